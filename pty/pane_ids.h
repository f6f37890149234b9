// The pane-id map: which pane id a daemon session was started with, kept in
// ~/.config/quillo/pane_ids so a shell that outlives the window keeps its id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kPaneIdsMax = 256;

struct PaneIdPair {
    uint32_t session = 0;
    int32_t pane = 0;
};
// The map as this process holds it: read from the file on first use.
struct PaneIdMap {
    std::vector<PaneIdPair> pairs;
    bool loaded = false;
};

// "$HOME/.config/quillo/pane_ids", or "" without a home.
std::string pane_ids_path();
// Reads the file once per map (later calls do nothing).
void pane_rc_ids_load(PaneIdMap &m);
// Rewrites the file: a temporary file in the same directory renamed into place, so a crash
// leaves either the old map or the new one. False when it cannot be written.
bool pane_rc_ids_flush(const PaneIdMap &m);
// Records (session, pane); the oldest pair goes when 256 are held.
void pane_rc_id_record(PaneIdMap &m, uint32_t session, int32_t pane);
// Forgets a session whose pane is freed for good.
void pane_rc_id_forget(PaneIdMap &m, uint32_t session);
// The pane id recorded for a session, or 0.
int32_t pane_rc_id_lookup(PaneIdMap &m, uint32_t session);
// Forgets the in-memory map so the next use reads the file again (as a fresh process would).
void pane_rc_ids_reset(PaneIdMap &m);
