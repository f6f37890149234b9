#include "pty/pane_ids.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/paths.h"

std::vector<PaneIdPair> g_pane_ids;
static bool g_pane_ids_loaded = false;

std::string pane_ids_path() {
    std::string home = home_dir();
    return home.empty() ? "" : home + "/.config/quillo/pane_ids";
}

void pane_rc_ids_reset() {
    g_pane_ids.clear();
    g_pane_ids_loaded = false;
}

void pane_rc_ids_load() {
    if (g_pane_ids_loaded) return;
    g_pane_ids_loaded = true;
    std::string path = pane_ids_path();
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "re");
    if (!f) return;
    // Lines are read in pieces of at most 63 characters; a longer line yields pieces that
    // do not parse and are skipped.
    char line[64];
    while (fgets(line, sizeof line, f) && int(g_pane_ids.size()) < kPaneIdsMax) {
        unsigned long session = 0;
        int pane = 0;
        if (sscanf(line, "%lu %d", &session, &pane) != 2) continue;
        if (session == 0 || session > UINT32_MAX || pane <= 0) continue;
        g_pane_ids.push_back({uint32_t(session), pane});
    }
    fclose(f);
}

bool pane_rc_ids_flush() {
    std::string path = pane_ids_path();
    if (path.empty()) return false;
    std::string dir = path.substr(0, path.rfind('/'));
    char err[256];
    if (!make_private_dirs(dir, err)) return false;
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        unlink(tmp.c_str());
        return false;
    }
    for (const PaneIdPair &p : g_pane_ids) fprintf(f, "%u %d\n", p.session, p.pane);
    bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

void pane_rc_id_record(uint32_t session, int32_t pane) {
    if (session == 0 || pane <= 0) return;
    pane_rc_ids_load();
    for (PaneIdPair &p : g_pane_ids) {
        if (p.session == session) {
            if (p.pane != pane) {
                p.pane = pane;
                pane_rc_ids_flush();
            }
            return;
        }
    }
    if (int(g_pane_ids.size()) >= kPaneIdsMax) g_pane_ids.erase(g_pane_ids.begin());
    g_pane_ids.push_back({session, pane});
    pane_rc_ids_flush();
}

void pane_rc_id_forget(uint32_t session) {
    pane_rc_ids_load();
    for (size_t i = 0; i < g_pane_ids.size(); i++) {
        if (g_pane_ids[i].session == session) {
            g_pane_ids[i] = g_pane_ids.back();
            g_pane_ids.pop_back();
            pane_rc_ids_flush();
            return;
        }
    }
}

int32_t pane_rc_id_lookup(uint32_t session) {
    pane_rc_ids_load();
    for (const PaneIdPair &p : g_pane_ids) {
        if (p.session == session) return p.pane;
    }
    return 0;
}
