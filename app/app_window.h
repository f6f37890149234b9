// The window record and the frame loop that drives it.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "ui/tabs.h"

struct GfxWindow;
struct Pane;
struct Renderer;

struct AppWindow {
    GfxWindow *win = nullptr;
    TabStrip tabs;
    int width = 0, height = 0;  // framebuffer pixels, as of this turn
    bool plus_menu_open = false;
    bool pointer_in = false;    // the pointer is over the window
    double mouse_x = -1, mouse_y = -1;  // pointer in framebuffer pixels
    bool mouse_consumed = false;  // this frame's mouse belonged to the window, not the child
    bool keys_consumed = false;   // this frame's keys and text did

    // Frame timing.
    double last_blink = 0;  // last cursor-blink toggle
    double last_paint = -1e9;
    bool dirty = true;
    bool blink_on = true;
    bool paint_pending = false;  // a paint was deferred while unfocused

    bool is_primary = true;
    bool close_requested = false;
    bool focused = false;
    int last_focus_reported = -1;  // focus state last sent to the child (-1 none yet)
    std::string shown_title;
};

extern AppWindow g_win0;
extern AppWindow *g_cur_win;
extern Renderer *g_renderer;
extern bool g_headless;
extern bool g_perf_focused;
extern uint64_t g_paint_frames;

// Set by SIGTERM, SIGINT or SIGHUP: the frame loop ends at its next turn and quillo shuts
// down as when its window is closed (shells hung up, the remote-control socket removed).
extern volatile sig_atomic_t g_quit_signal;

// Runs the frame loop until the window is asked to close, its shell ends or a signal asks
// quillo to quit.
void app_run(AppWindow *w);

// Frees the off-screen frame (before the window's GL context goes).
void app_frame_release();

// The terminal area of the window: its size minus the tab bar.
PaneRect app_terminal_area(const AppWindow *w);
// The active tab's focused pane and its rectangle; null when the window has no tab.
Pane *app_active_pane(AppWindow *w, PaneRect *rect = nullptr);
// Opens a local tab in the window; false (with a message on standard error) when it cannot.
bool app_open_tab(AppWindow *w);
// Splits the active pane (PANE_SPLIT_V or PANE_SPLIT_H) with a shell of the active pane's grid
// size; prints "quillo: split failed: %s" when the shell cannot start.
bool app_split(AppWindow *w, int kind);
