/*
 * Keeps a persistent map from daemon session ids to pane ids in a file under the home config
 * directory. Record, forget and lookup each load the map lazily on first use, and every change
 * rewrites the whole file. pane_rc_ids_reset empties the map and makes the next use reload it. The
 * file holds one "session pane" pair per line.
 */
#include "pty/pane_ids.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/paths.h"

std::string pane_ids_path() {
    std::string home = home_dir();
    // Without a home directory there is no path, so loading reads nothing and flushing fails.
    return home.empty() ? "" : home + "/.config/quillo/pane_ids";
}

void pane_rc_ids_reset(PaneIdMap &m) {
    m.pairs.clear();
    m.loaded = false;
}

void pane_rc_ids_load(PaneIdMap &m) {
    if (m.loaded) return;
    // Marked loaded before opening, so a missing or unreadable file is not retried on each call.
    m.loaded = true;
    std::string path = pane_ids_path();
    // The "e" mode sets close-on-exec, so spawned shells do not inherit the descriptor.
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "re");
    if (!f) return;
    // Lines are read in pieces of at most 63 characters; a longer line yields pieces that
    // do not parse and are skipped.
    char line[64];
    while (fgets(line, sizeof line, f) && int(m.pairs.size()) < kPaneIdsMax) {
        unsigned long session = 0;
        int pane = 0;
        if (sscanf(line, "%lu %d", &session, &pane) != 2) continue;
        // Zero sessions and non-positive panes are rejected, as record does; sessions above 32
        // bits are skipped rather than truncated.
        if (session == 0 || session > UINT32_MAX || pane <= 0) continue;
        m.pairs.push_back({uint32_t(session), pane});
    }
    fclose(f);
}

bool pane_rc_ids_flush(const PaneIdMap &m) {
    std::string path = pane_ids_path();
    if (path.empty()) return false;
    std::string text;
    for (const PaneIdPair &p : m.pairs) text += std::to_string(p.session) + " " + std::to_string(p.pane) + "\n";
    char err[256];
    // Passes mode 0600; the error text is discarded and only success is returned.
    return file_replace(path, text, 0600, err);
}

void pane_rc_id_record(PaneIdMap &m, uint32_t session, int32_t pane) {
    if (session == 0 || pane <= 0) return;
    pane_rc_ids_load(m);
    for (PaneIdPair &p : m.pairs) {
        if (p.session == session) {
            // An unchanged pair skips the rewrite.
            if (p.pane != pane) {
                p.pane = pane;
                pane_rc_ids_flush(m);
            }
            return;
        }
    }
    // At the limit the pair at the front is evicted to make room.
    if (int(m.pairs.size()) >= kPaneIdsMax) m.pairs.erase(m.pairs.begin());
    m.pairs.push_back({session, pane});
    pane_rc_ids_flush(m);
}

void pane_rc_id_forget(PaneIdMap &m, uint32_t session) {
    pane_rc_ids_load(m);
    for (size_t i = 0; i < m.pairs.size(); i++) {
        if (m.pairs[i].session == session) {
            // Order is not kept: the last pair fills the gap.
            m.pairs[i] = m.pairs.back();
            m.pairs.pop_back();
            pane_rc_ids_flush(m);
            return;
        }
    }
}

int32_t pane_rc_id_lookup(PaneIdMap &m, uint32_t session) {
    pane_rc_ids_load(m);
    for (const PaneIdPair &p : m.pairs) {
        if (p.session == session) return p.pane;
    }
    // 0 means no pane id is recorded for the session.
    return 0;
}
