// The part of a pane that concerns its shell: the Pty, the Screen it feeds, and what the
// child told about itself (title, working directory). The pane tree's Pane holds one of these
// (or takes over its fields); the headless driver and the tests use it on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pty/pty.h"
#include "pty/spawn_config.h"
#include "term/screen.h"

// How often a local pane's working directory is read from /proc.
constexpr double kCwdRefreshMs = 300.0;
constexpr int kPaneScrollback = 1000000;

struct PaneShell {
    Pty *pty = nullptr;
    Screen *screen = nullptr;
    int32_t rc_id = 0;        // the pane id (remote control, logs); 0 = none
    char title[256] = {};     // set by the child
    uint8_t title_dirty = 0;  // the title or directory changed: refresh the window title
    std::string cwd;
    double cwd_checked_ms = -1e9;
    // Every piece of output after it reached the screen: for the session log and recording.
    void (*output_hook)(void *user, const char *bytes, size_t len) = nullptr;
    void *output_user = nullptr;
    // The record the shell was started with (its owner's, which outlives the pane): the
    // pane-id map a daemon session's id is forgotten from.
    PaneSpawnConfig *spawn = nullptr;
};

// Starts the pane's shell (daemon first, then a local pseudo-terminal) with `spawn`'s
// environment and creates its Screen of cols x rows in `spawn`'s look, with host callbacks
// bound to the pane: the screen's answers go to the child, titles and directories to the
// pane. The pane keeps `spawn`, which must outlive it. False when no shell could be started
// (the pane keeps no Pty then) or the screen could not be made; err says why.
bool pane_open_local(PaneShell *pane, int cols, int rows, const std::string &cwd, PaneSpawnConfig &spawn,
                     char err[256]);

// Creates the pane's Screen of cols x rows in `spawn`'s look for a child the caller attaches
// (pane->pty may be set before or after). False when out of memory.
bool pane_open_screen(PaneShell *pane, int cols, int rows, PaneSpawnConfig &spawn, char err[256]);

// One turn of the frame loop for this pane: takes the buffered output in 64 KiB pieces, up
// to 2 MiB, and feeds it to the screen (and the output hook); then tells a local reader where
// the screen's cursor is and sends queued input. Returns the bytes fed.
size_t pane_drain(PaneShell *pane);
// Dead: the child's output has ended and all of it has been fed.
bool pane_is_dead(PaneShell *pane);
// Reads a local child's working directory at most every kCwdRefreshMs; a change replaces
// the stored one and marks the title dirty. An unreadable link changes nothing.
void pane_refresh_cwd(PaneShell *pane, double now_ms);
// Closes the shell (and forgets a daemon session's pane id in the spawn record's map) and
// frees the screen.
void pane_shell_free(PaneShell *pane);
