// The window record and the frame loop that drives it.
#pragma once

#include <cstdint>
#include <string>

struct GfxWindow;
struct Pane;
struct Renderer;

struct AppWindow {
    GfxWindow *win = nullptr;
    Pane *pane = nullptr;  // the one terminal this window shows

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

// Runs the frame loop until the window is asked to close or its shell ends.
void app_run(AppWindow *w);

// Frees the off-screen frame (before the window's GL context goes).
void app_frame_release();

// Lays the window's pane out for a framebuffer of width x height pixels: the grid that fits
// inside the padding, at least 1 x 1. Resizes the screen and the child when it changed.
void app_layout(AppWindow *w, int width, int height);
