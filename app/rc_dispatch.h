// Remote-control commands against the live windows: the dispatcher that turns one request into
// one reply, pane matching over every window, tab and pane, and the frame loop's entry points.
// Everything here runs on the frame loop, which owns the windows, tabs and panes.
#pragma once

#include <string>

#include "rc/json.h"

struct App;
struct AppWindow;
struct CmdLine;
struct Pane;
struct PaneNode;
struct Tab;

// One matched pane.
struct RcHit {
    AppWindow *win = nullptr;
    int win_index = 0;
    Tab *tab = nullptr;
    int tab_index = 0;
    PaneNode *leaf = nullptr;
    Pane *pane = nullptr;
};

// Runs one plain request (after any decryption) and fills `reply`; true when something visible
// changed. Every failure is an error reply.
bool rc_dispatch_request(App *app, const char *request, RcBuf *reply);
// The panes matching an expression (absent or empty: the focused pane), window by window, tab by
// tab, in leaf order; at most `capacity`.
int rc_collect(App *app, const char *expr, RcHit *out, int capacity);

// Start-up: the settings and the command line decide whether remote control starts.
void rc_app_startup(App *app, const CmdLine &cl);
// Once per turn of the frame loop, first thing: serves the queued requests and sends the replies
// of commands that finished off the loop. True when something visible changed.
bool rc_app_frame(App *app);
// Shutdown: stops the listener and removes its socket; waits for running shell commands.
void rc_app_shutdown(App *app);
