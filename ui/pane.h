// A pane: one terminal with its shell, and what the window keeps about it (attention,
// completion marks, the title's activity kind). The pane tree that arranges panes in tabs
// builds on this record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pty/pane.h"
#include "pty/spawn_config.h"
#include "term/search.h"
#include "term/selection.h"

struct PaneWindowHooks;

struct Pane {
    PaneShell sh;           // the Pty, the Screen, rc_id, title, title_dirty and cwd
    double created_at = 0;  // seconds on the program's clock
    uint8_t attention = 0;
    uint8_t finished = 0;
    int32_t finished_status = 0;
    int32_t commands_seen = 0;
    uint8_t title_kind = 0;          // 0 none, 1 working, 2 needs attention, 3 done
    uint8_t title_kind_running = 0;  // a kind was seen while a command ran
    uint8_t title_kind_prev = 0;
    double last_attention_notify = -1e9;  // last "needs attention" notification
    double last_notify = -1e9;            // last notification the child asked for
    // User variables, "KEY=VALUE" each: the one store that remote control fills (set-user-vars,
    // through rc_uvar_set), matching (`var:`) and listing read, and the tab bar's status reads.
    std::vector<std::string> uvars;
    // The selection, the multi-click state and the search bar (term/selection.h,
    // term/search.h); sel_seen is the view the selection was last moved with.
    Selection sel;
    ClickState clicks;
    SelectionSeen sel_seen;
    SearchState search;
    const PaneWindowHooks *hooks = nullptr;  // the window's, set by pane_create
};

// The value of user variable `key`, or null when the pane has none.
const char *pane_uvar_get(const Pane *pane, const char *key);

// Where a pane reaches the window it is shown in and how its shell is started: the window owns
// one, hands it to every pane it opens, and keeps it for as long as those panes live.
struct PaneWindowHooks {
    void *window = nullptr;            // handed back to the calls below
    PaneSpawnConfig *spawn = nullptr;  // the shell's look, environment and pane ids (required)
    bool (*window_focused)(void *window, const Pane *pane) = nullptr;  // its window has focus
    bool (*tab_is_active)(void *window, const Pane *pane) = nullptr;   // its tab is the one shown
    const char *(*tab_label)(void *window, const Pane *pane) = nullptr;
    void (*set_clipboard)(const char *text) = nullptr;
    void (*rc_request)(Screen *s, const uint8_t *bytes, size_t len) = nullptr;  // ScreenHost::rc_request
    bool headless = false;
};

// The program's clock in seconds (monotonic).
double pane_clock();

// Starts a shell in a new pane of cols x rows in `cwd` ("" = home) and binds its screen's
// callbacks to the pane and to the window's `hooks`. `rc_id` (0 = none) is the pane id its shell
// is given in QUILLO_PANE_ID. Null with a reason when the shell cannot be started.
Pane *pane_create(int cols, int rows, const std::string &cwd, int rc_id, const PaneWindowHooks *hooks, char err[256]);
// A pane whose child is `child`, a connection still being made (a PTY_PROMPT stand-in, say),
// with its screen and callbacks as pane_create gives them. The pane owns `child` from here
// on, even when it returns null (out of memory).
Pane *pane_create_attached(int cols, int rows, Pty *child, int rc_id, const PaneWindowHooks *hooks, char err[256]);
// Puts `child` in place of the pane's current child (which is closed), at the screen's size.
void pane_replace_child(Pane *pane, Pty *child);
void pane_destroy(Pane *pane);

// Marks the pane as wanting attention (a bell, a notification) per the window's focus.
void pane_mark_attention(Pane *pane, bool bell);

// What a title says about the program that set it: 1 working, 2 needs attention, 3 done.
uint8_t title_activity_kind(const char *title);

// Runs fn(screen, selection) for a change of the pane's view, carrying the selection along:
// it first catches up with output that scrolled since it was last moved, then the view's new
// place is remembered as seen.
template <class Fn>
void pane_view_op(Pane *p, Fn &&fn) {
    Screen *s = p->sh.screen;
    selection_sync(s, &p->sel, &p->sel_seen);
    fn(s, &p->sel);
    p->sel_seen.view = s->view_offset;
    p->sel_seen.pushed = s->sb_pushed;
}
