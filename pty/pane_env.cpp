#include "pty/pane_env.h"

#include <cstring>

PaneEnvConfig g_pane_env_config;
std::vector<std::string> g_pane_env_pairs;
std::vector<std::string> g_rc_env_pairs;

static constexpr char kClaudeVar[] = "CLAUDE_CODE_DISABLE_ALTERNATE_SCREEN";

static void push_capped(std::vector<std::string> &list, std::string pair) {
    if (int(list.size()) < kPaneEnvPairsMax) list.push_back(std::move(pair));
}

void pane_env_rebuild() {
    std::vector<std::string> list;
    if (g_pane_env_config.claude_no_altscreen) push_capped(list, std::string(kClaudeVar) + "=1");
    if (!g_pane_env_config.listen_on.empty())
        push_capped(list, "QUILLO_LISTEN_ON=" + g_pane_env_config.listen_on);
    if (!g_pane_env_config.exe.empty()) push_capped(list, "QUILLO_EXE=" + g_pane_env_config.exe);
    if (!g_pane_env_config.public_key.empty())
        push_capped(list, "QUILLO_PUBLIC_KEY=" + g_pane_env_config.public_key);
    for (const std::string &p : g_rc_env_pairs) push_capped(list, p);
    g_pane_env_pairs = std::move(list);
}

void pane_env_rc_set(const char *name, const char *value) {
    if (name && *name) {
        size_t nlen = strlen(name);
        size_t found = g_rc_env_pairs.size();
        for (size_t i = 0; i < g_rc_env_pairs.size(); i++) {
            const std::string &e = g_rc_env_pairs[i];
            if (e.size() > nlen && e.compare(0, nlen, name) == 0 && e[nlen] == '=') found = i;
        }
        if (found < g_rc_env_pairs.size()) {
            if (value) {
                g_rc_env_pairs[found] = std::string(name) + "=" + value;
            } else {
                // The last entry moves into the gap.
                g_rc_env_pairs[found] = std::move(g_rc_env_pairs.back());
                g_rc_env_pairs.pop_back();
            }
        } else if (value && int(g_rc_env_pairs.size()) < kRcEnvPairsMax) {
            g_rc_env_pairs.push_back(std::string(name) + "=" + value);
        }
    }
    pane_env_rebuild();
}

std::vector<std::string> pane_env_for(int pane_id) {
    std::vector<std::string> list = g_pane_env_pairs;
    if (pane_id > 0) {
        size_t at = g_pane_env_config.claude_no_altscreen && !list.empty() ? 1 : 0;
        list.insert(list.begin() + long(at), "QUILLO_PANE_ID=" + std::to_string(pane_id));
        if (int(list.size()) > kPaneEnvPairsMax) list.pop_back();
    }
    return list;
}

std::vector<std::string> pane_env_unset() {
    if (g_pane_env_config.claude_no_altscreen) return {};
    return {kClaudeVar};
}
