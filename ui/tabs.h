// The tabs of a window: opening, closing, selecting, renaming and reordering them, their
// labels and status classes. A window keeps its tabs in a TabStrip; every operation here
// acts on the strip it is given and runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/pane_tree.h"

struct Renderer;

constexpr int kMaxTabs = 16;
constexpr size_t kTabLabelBytes = 320;  // a formatted tab label, with its terminator
// A second click on the same tab within this many seconds starts renaming it.
constexpr double kRenameClickS = 0.45;
// The pointer must move this far along the bar before a press on a tab becomes a drag.
constexpr int kTabDragStartPx = 6;

// Pane status classes, larger is more urgent.
enum PaneStatusClass {
    PANE_STATUS_NONE = 0,
    PANE_STATUS_DONE = 2,
    PANE_STATUS_WORKING = 3,
    PANE_STATUS_FAILED = 4,
    PANE_STATUS_ATTENTION = 5,
};

// What every new tab of a strip starts with and where its bar sits: set from the settings at
// start-up and when they change.
struct TabDefaults {
    int bar_pos = 0;      // kTabBarTop ... kTabBarRight; other values count as top
    int sidebar_w = 200;  // the tab_sidebar_w setting
    char theme[64] = {};  // the default theme ("" = none)
};

// What the bar shows beside the tabs: set by the window code each frame.
struct TabBarStatus {
    bool recording = false;
    int rec_seconds = 0;   // elapsed whole seconds of the recording
    bool rc_live = false;  // remote control is listening
};

struct TabStrip {
    Tab *tabs[kMaxTabs] = {};  // display order
    int count = 0;
    int active = 0;       // read it through tabs_active_index
    Tab *prev = nullptr;  // the tab active before the current one

    // Clicks, drag-to-reorder and the in-place rename.
    int last_clicked = -1;
    double last_click_time = -1e9;
    int pressed = -1;     // tab index under a held press, -1 none
    float press_pos = 0;  // pointer position along the bar at the press
    bool dragging = false;
    bool renaming = false;
    int rename_index = -1;
    char rename_buf[128] = {};
    int caret = 0;  // byte offset in rename_buf

    float scroll = 0;        // scroll offset of the tab list in pixels
    bool broadcast = false;  // input goes to every pane of the active tab
    PaneRect rc_pill;        // where the "RC ON" pill was drawn, for clicks
    PaneDrag divider;        // a divider drag in the active tab
    TabBarStatus status;     // the recording and remote-control pills
    TabDefaults defaults;    // the bar's place and what new tabs start with
    // tab_label's text, one buffer per tab position, so every tab's label can be held at once.
    char labels[kMaxTabs][kTabLabelBytes] = {};
    const PaneWindowHooks *pane_hooks = nullptr;  // the window's, given to every pane it opens
};

// The active index forced into [0, count - 1] (0 with no tabs).
int tabs_active_index(TabStrip *ts);
// The active tab, or null with no tabs.
Tab *tabs_active(TabStrip *ts);
// The index of a tab in the strip, or -1.
int tabs_index_of(const TabStrip *ts, const Tab *tab);
// Makes tab `index` active, remembering the one before; out-of-range indices are ignored.
void tab_select(TabStrip *ts, int index);

// Resets a tab's appearance to the defaults: the renderer's font, font size and base cell size,
// and `theme`.
void tab_set_default_appearance(Tab *tab, const Renderer *r, const char *theme);

// Opens a tab with a local shell in the active pane's working directory, sized for a window of
// win_w x win_h pixels (fallback_cols x fallback_rows when that gives nothing), appends it and
// makes it active. Null at 16 tabs (err empty) or when the shell could not start (err says
// why); nothing is left behind then.
Tab *tab_open(TabStrip *ts, const Renderer *r, int win_w, int win_h, int fallback_cols, int fallback_rows, char *err,
              size_t err_len);
// Opens a tab whose one pane's child is `child`, a connection being made (see
// pane_create_attached), sized as tab_open does; appends it, and makes it active when asked.
// The tab owns `child` from here on. Null at 16 tabs (child closed, err empty) or when out of
// memory.
Tab *tab_open_attached(TabStrip *ts, const Renderer *r, int win_w, int win_h, Pty *child, bool activate, char *err,
                       size_t err_len);
// Closes tab `index` with every pane in it; out-of-range indices are ignored. The tab that was
// active before it becomes active again when it was the active one.
void tab_close(TabStrip *ts, int index);
// Closes the active pane of tab `index`, closing the tab when it is its only pane.
void tab_close_active_pane(TabStrip *ts, int index);
// Commits a rename in progress (an empty buffer clears the name).
void tab_rename_commit(TabStrip *ts);
// Starts renaming tab `index` with its current name.
void tab_rename_begin(TabStrip *ts, int index);
void tab_rename_cancel(TabStrip *ts);
// Moves tab `from` to `to`, the tabs between shifting by one; commits a pending rename first.
// Negative, equal or out-of-range indices are ignored.
void tab_reorder_move(TabStrip *ts, int from, int to);

// What the tab bar shows for the tab at `pos` ("quillo" when there is none there). The text
// lives in the strip's buffer for that position, so the labels of every tab can be held at once.
const char *tab_label(TabStrip *ts, int pos);
const char *tab_label_suffix(const Tab *tab);
// The status class of a pane, and of a status word ("working", "failed", ...).
int pane_status(const Pane *pane);
int status_word_class(const char *word);
// The most urgent status over a tab's panes.
int tab_status(const Tab *tab);
