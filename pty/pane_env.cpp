/*
 * Builds the environment pairs handed to new shells. pane_env_rebuild remakes the cached pairs
 * list from the config fields and the remote-control pairs, so it must run after any config
 * change. pane_env_rc_set edits the remote-control pairs and then rebuilds. pane_env_for copies
 * the cached list for one pane and inserts its id, and pane_env_unset names what a local shell
 * must not inherit.
 */
#include "pty/pane_env.h"

#include <cstring>

static constexpr char kClaudeVar[] = "CLAUDE_CODE_DISABLE_ALTERNATE_SCREEN";

static void push_capped(std::vector<std::string> &list, std::string pair) {
    // Beyond 32 entries further pairs are silently dropped, so the last remote-control pairs are
    // lost first.
    if (int(list.size()) < kPaneEnvPairsMax) list.push_back(std::move(pair));
}

void pane_env_rebuild(PaneEnv &env) {
    std::vector<std::string> list;
    if (env.config.claude_no_altscreen) push_capped(list, std::string(kClaudeVar) + "=1");
    if (!env.config.listen_on.empty()) push_capped(list, "QUILLO_LISTEN_ON=" + env.config.listen_on);
    if (!env.config.exe.empty()) push_capped(list, "QUILLO_EXE=" + env.config.exe);
    if (!env.config.public_key.empty()) push_capped(list, "QUILLO_PUBLIC_KEY=" + env.config.public_key);
    for (const std::string &p : env.rc_pairs) push_capped(list, p);
    env.pairs = std::move(list);
}

void pane_env_rc_set(PaneEnv &env, const char *name, const char *value) {
    if (name && *name) {
        size_t nlen = strlen(name);
        size_t found = env.rc_pairs.size();
        for (size_t i = 0; i < env.rc_pairs.size(); i++) {
            const std::string &e = env.rc_pairs[i];
            // Requiring '=' right after the name keeps FOO from matching FOOBAR=...; if several
            // entries match, the last one wins.
            if (e.size() > nlen && e.compare(0, nlen, name) == 0 && e[nlen] == '=') found = i;
        }
        if (found < env.rc_pairs.size()) {
            if (value) {
                env.rc_pairs[found] = std::string(name) + "=" + value;
            } else {
                // The last entry moves into the gap.
                env.rc_pairs[found] = std::move(env.rc_pairs.back());
                env.rc_pairs.pop_back();
            }
        } else if (value && int(env.rc_pairs.size()) < kRcEnvPairsMax) {
            env.rc_pairs.push_back(std::string(name) + "=" + value);
        }
    }
    pane_env_rebuild(env);
}

std::vector<std::string> pane_env_for(const PaneEnv &env, int pane_id) {
    std::vector<std::string> list = env.pairs;
    if (pane_id > 0) {
        // The id goes right after the alternate-screen pair when the setting puts that pair first,
        // otherwise at the front.
        size_t at = env.config.claude_no_altscreen && !list.empty() ? 1 : 0;
        list.insert(list.begin() + long(at), "QUILLO_PANE_ID=" + std::to_string(pane_id));
        // Inserting into a full list of 32 drops the last pair to stay within the cap.
        if (int(list.size()) > kPaneEnvPairsMax) list.pop_back();
    }
    return list;
}

std::vector<std::string> pane_env_unset(const PaneEnv &env) {
    // With the setting on, the variable is set explicitly, so there is nothing to remove.
    if (env.config.claude_no_altscreen) return {};
    return {kClaudeVar};
}
