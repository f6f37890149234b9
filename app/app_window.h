// The window record and the frame loop that drives it.
#pragma once

#include <csignal>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_scheduler.h"
#include "app/settings.h"
#include "app/ssh_launch.h"
#include "gfx/texture.h"
#include "input/encode.h"
#include "input/keybind.h"
#include "input/repeat.h"
#include "rc/transport.h"
#include "ui/tabs.h"

struct App;
struct GfxWindow;
struct Pane;
struct Renderer;

// Where the pointer was when the left button went down: a quick press and move arrive in one
// frame, and the selection must start where the press was, not where the pointer went.
struct PressPoint {
    double cursor_x = -1, cursor_y = -1;  // last reported pointer position (window units)
    double x = -1, y = -1;                // at the last left press
    bool fresh = false;                   // a press not yet taken
};

// The new-tab menu's pages: its three rows, or the saved SSH hosts.
enum PlusMenuPage { PLUS_MENU_MAIN = 0, PLUS_MENU_SSH = 1 };
// What the last paint showed of a window's active pane, enough to tell which of its rows a
// later paint must redo: a hash of each row's cells, and what else a row's pixels depend on.
struct ShownPane {
    const Pane *pane = nullptr;
    int cols = 0, rows = 0, cur_x = -1, cur_y = -1, view_offset = 0;
    bool alt = false, selection = false, search = false, images = false;
    uint64_t look = 0;  // palette, default colours, cursor colour and style, reverse video
    std::vector<uint64_t> rows_hash;
};

struct AppWindow {
    App *app = nullptr;  // the application the window belongs to
    GfxWindow *win = nullptr;
    Renderer *renderer = nullptr;  // draws every tab of the window; main() owns it
    TabStrip tabs;
    int width = 0, height = 0;  // framebuffer pixels, as of this turn
    bool plus_menu_open = false;
    int plus_menu_page = PLUS_MENU_MAIN;
    std::vector<std::string> menu_hosts;  // the saved hosts' names, read when that page opens
    bool pointer_in = false;              // the pointer is over the window
    double mouse_x = -1, mouse_y = -1;    // pointer in framebuffer pixels
    bool mouse_consumed = false;          // this frame's mouse belonged to the window, not the child
    bool keys_consumed = false;           // this frame's keys and text did

    // Frame timing: `dirty` says something shown changed in this turn; the loop hands it to the
    // scheduler, which says when to paint and how long to sleep.
    FrameScheduler sched;
    bool dirty = true;
    int blink_phase_shown = -1;       // the cursor-blink phase of the last paint
    bool only_blink_unshown = false;  // the blink is all that changed since the last paint
    // Every unshown change is the active tab's output, keys sent to its child or the blink: the
    // paint may then redo only the rows that differ from `shown`.
    bool only_rows_unshown = false;
    ShownPane shown;
    double started = -1;   // when the loop first ran the window
    int last_active = -1;  // the active tab at the last turn
    bool was_focused = false;

    bool is_primary = true;
    bool close_requested = false;
    bool focused = false;
    int last_focus_reported = -1;  // focus state last sent to the child (-1 none yet)
    std::string shown_title;

    // The window's input: its half-typed key sequence, the left press its event hook recorded
    // (the hook is installed once), the mouse reports' state, and the drag-scroll of a selection
    // (fractional lines owed, and when the last frame's input was taken).
    PendingSeq pending;
    PressPoint press;
    bool event_hooked = false;
    MouseTrack mouse_track;
    double drag_scroll_acc = 0, last_input_frame = 0;

    GfxRenderTarget frame_target;  // the off-screen frame, when frames are drawn off screen

    // What the window's panes reach of it, and how their shells start (bound by app_window_bind).
    PaneWindowHooks pane_hooks;
};

// A `run` command's shell command: it runs on its own thread so the window goes on, and the
// frame loop sends the reply once the worker marks it done.
struct RunJob {
    RcReplyTo to;
    int source_pane = 0;  // the asking pane's id, for an in-pane request
    pid_t pid = -1;
    std::thread worker;
    bool done = false;  // under RunJobs::lock
    std::string reply;
};

// The `run` commands in flight. The workers write under the lock; the frame loop takes the
// finished ones out.
struct RunJobs {
    std::mutex lock;
    std::list<RunJob> jobs;
};

// The application: what one quillo process runs. It owns its windows (one for now), knows
// which one has the focus, and keeps the run's flags and counters. main() makes one and passes
// it down; whatever acts on every window reaches them through it.
// Binds a window to its application: its panes' hooks (focus, the active tab, labels, the
// clipboard, the in-pane remote-control request) and the shells' spawn record.
void app_window_bind(App *app, AppWindow *w);

struct App {
    PaneSpawnConfig spawn;       // how every shell starts: look, environment, pane ids
    AppWindow win0;              // the primary window
    AppWindow *focused = &win0;  // the window that keys, actions and remote control go to
    bool headless = false;       // --headless: the window stays hidden and takes no input
    bool perf_focused = false;   // QUILLO_PERF_FOCUSED=1 with --headless: paced as if focused
    uint64_t paint_frames = 0;   // frames painted since start
    KeyMap keymap;               // the key bindings: the defaults and the user's file
    KeyRepeat key_repeat;        // the special keys' repeat, timed from the settings
    RcServer rc;                 // remote control: its socket, listener thread and queue
    AppConfig config;            // what the config file set: the settings, start-up values, theme
    RunJobs runs;                // the `run` commands still going
    SshLaunches ssh_launches;    // SSH tabs still connecting

    App() {
        app_window_bind(this, &win0);
        rc.pane_env = &spawn.env;
    }
    App(const App &) = delete;
    App &operator=(const App &) = delete;
};

// Set by SIGTERM, SIGINT or SIGHUP: the frame loop ends at its next turn and quillo shuts
// down as when its window is closed (shells hung up, the remote-control socket removed). A
// process-wide fact: a signal handler can only reach a global, and only one of this type.
extern volatile sig_atomic_t g_quit_signal;

// The application's windows in visiting order.
std::vector<AppWindow *> app_windows(App *app);

// Runs the frame loop until the window is asked to close, its shell ends or a signal asks
// quillo to quit.
void app_run(AppWindow *w);
// One turn of the loop: remote control, geometry, output, input, painting when due, then the
// sleep until the next thing to do. False when the loop should end.
bool app_turn(AppWindow *w);

// Frees the off-screen frame (before the window's GL context goes).
void app_frame_release(AppWindow *w);

// Opens the new-tab menu on `page` (PlusMenuPage; the SSH page reads the saved hosts again),
// or closes it when page is -1.
void app_plus_menu_show(AppWindow *w, int page);
// The terminal area of the window: its size minus the tab bar.
PaneRect app_terminal_area(const AppWindow *w);
// The active tab's focused pane and its rectangle; null when the window has no tab.
Pane *app_active_pane(AppWindow *w, PaneRect *rect = nullptr);
// Opens a local tab in the window; false (with a message on standard error) when it cannot.
bool app_open_tab(AppWindow *w);
// Splits the active pane (PANE_SPLIT_V or PANE_SPLIT_H) with a shell of the active pane's grid
// size; prints "quillo: split failed: %s" when the shell cannot start.
bool app_split(AppWindow *w, int kind);
