// Key-binding actions for a window.
#include "app/actions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_window.h"
#include "app/rc_dispatch.h"
#include "app/settings.h"
#include "app/ssh_launch.h"
#include "gfx/window.h"
#include "input/paste.h"
#include "input/send.h"
#include "pty/pty.h"
#include "rc/client.h"
#include "rc/transport.h"
#include "rec/screenshot.h"
#include "render/fonts.h"
#include "render/renderer.h"
#include "term/search.h"
#include "term/selection.h"
#include "ui/pane.h"
#include "ui/search_bar.h"

namespace {

// The font size that KA_FONT_RESET restores. It is also the starting size for increase and
// decrease when the window has neither a tab nor a renderer.
constexpr int kFontResetSize = 20;

// A case-insensitive name sets the position directly, so "Left" gives kTabBarLeft. A null or
// unmatched arg advances the current position one step instead, so an empty arg while at the
// bottom moves the bar to the left.
void set_tab_bar_position(TabDefaults *d, const char *arg) {
    struct Pos {
        const char *name;
        int pos;
    } names[] = {{"top", kTabBarTop}, {"bottom", kTabBarBottom}, {"left", kTabBarLeft}, {"right", kTabBarRight}};
    for (const Pos &p : names)
        if (arg && strcasecmp(arg, p.name) == 0) {
            d->bar_pos = p.pos;
            return;
        }
    // Cycle top -> bottom -> left -> right -> top; an unknown stored value becomes bottom.
    int cur = d->bar_pos;
    d->bar_pos = cur == kTabBarTop      ? kTabBarBottom
                 : cur == kTabBarBottom ? kTabBarLeft
                 : cur == kTabBarLeft   ? kTabBarRight
                 : cur == kTabBarRight  ? kTabBarTop
                                        : kTabBarBottom;
}

// Runs "quillo @ ARGS" in-process. A command that itself runs a key binding's remote_control
// may go one level deeper, no further.
void run_remote_control(App *app, const char *args) {
    // The depth is static, so it is shared by every window and every call. The outer call runs at
    // 0 and a nested one at 1; a call arriving at depth 2 returns without doing anything.
    static int depth = 0;
    if (depth > 1) return;
    std::vector<std::string> words = keybind_split_words(args);
    if (words.empty()) return;
    // The argv entries point into the strings held by `words`, so `words` must stay alive until
    // build_request has finished.
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    char target[256] = "";
    const std::string request = build_request(int(argv.size()), argv.data(), target, sizeof target, nullptr, 0);
    RcBuf reply;
    depth++;
    rc_dispatch_request(app, request.c_str(), &reply);
    depth--;
    // Failure is detected by a substring search of the reply text. Any reply without "ok":false,
    // including an empty one, prints nothing.
    if (reply.s.find("\"ok\":false") != std::string::npos)
        std::fprintf(stderr, "quillo: keybinding remote_control %s: %s\n", args, reply.s.c_str());
}

// What an action acts on: the window, its tabs, and the active tab and pane (either may be
// missing), looked up once before the steps below.
struct ActionTarget {
    // The window whose key was pressed.
    AppWindow *w;
    TabStrip *ts;
    // The active tab's index in ts.
    int index;
    // Null when the window has no tab.
    Tab *tab;
    // The active pane; null when there is none, in which case s is null too.
    Pane *p;
    // The active pane's screen, which can be null even when p is set.
    Screen *s;
};

// Each step runs the actions of its kind and says whether `action` was one of them.

// Tabs: open, close (a pane too), select, move, rename.
bool tab_step(const ActionTarget &target, int action, const char *args) {
    // The binding copies the six pointers and the index; [[maybe_unused]] is needed because no
    // single step uses every one of them.
    [[maybe_unused]] auto [w, ts, index, tab, p, s] = target;
    switch (action) {
        case KA_NEW_TAB: {
            char err[256] = "";
            // The new tab's grid is the active pane's, or 80 x 24.
            const int cols = s ? s->cols : 80, rows = s ? s->rows : 24;
            // An error is printed only when tab_open fails and also wrote a message; a failure
            // that leaves err empty stays silent.
            if (!tab_open(ts, w->renderer, w->width, w->height, cols, rows, err, sizeof err) && *err)
                std::fprintf(stderr, "quillo: cannot open a tab: %s\n", err);
            return true;
        }
        case KA_CLOSE_TAB:
            if (tab) tab_close(ts, index);
            return true;
        case KA_CLOSE_PANE:
            if (tab) tab_close_active_pane(ts, index);
            return true;
        case KA_NEXT_TAB:
        case KA_PREVIOUS_TAB:
            // Adding count - 1 and taking the remainder steps back one without going negative.
            // With 3 tabs, previous from index 0 gives (0 + 2) % 3 = 2, and next from index 2
            // gives 0.
            if (ts->count > 0) tab_select(ts, (index + (action == KA_NEXT_TAB ? 1 : ts->count - 1)) % ts->count);
            return true;
        case KA_MOVE_TAB_FORWARD:
        case KA_MOVE_TAB_BACKWARD:
            // At least two tabs are needed to reorder. Forward from the last tab wraps around to
            // position 0.
            if (ts->count >= 2)
                tab_reorder_move(ts, index, (index + (action == KA_MOVE_TAB_FORWARD ? 1 : ts->count - 1)) % ts->count);
            return true;
        case KA_GOTO_TAB: {
            // Tab numbers are 1-based, so "3" selects index 2. An empty or non-numeric arg parses
            // as 0 and is ignored, as is any number above ts->count.
            const long n = std::strtol(args, nullptr, 10);
            if (n >= 1 && n <= ts->count) tab_select(ts, int(n - 1));
            return true;
        }
        case KA_RENAME_TAB:
            if (tab) tab_rename_begin(ts, index);
            return true;
        case KA_NEW_SSH_TAB:
            // With a host (a saved one's name, or [user@]host[:port]) it connects at once;
            // without one the new-tab menu offers the saved hosts.
            if (*args) {
                if (!ssh_launch_open(w, args)) std::fprintf(stderr, "quillo: ssh launch slots exhausted\n");
            } else {
                app_plus_menu_show(w, PLUS_MENU_SSH);
            }
            return true;
        default: return false;
    }
}

// The panes of the active tab: splits, focus, maximise, broadcast.
bool pane_step(const ActionTarget &target, int action) {
    [[maybe_unused]] auto [w, ts, index, tab, p, s] = target;
    switch (action) {
        case KA_SPLIT_VERTICAL:
        case KA_SPLIT_HORIZONTAL:
            if (tab) app_split(w, action == KA_SPLIT_VERTICAL ? PANE_SPLIT_V : PANE_SPLIT_H);
            return true;
        case KA_NEXT_PANE:
            if (tab) tab_focus_next(tab);
            return true;
        case KA_PREVIOUS_PANE:
            if (tab) tab_focus_prev(tab);
            return true;
        case KA_FOCUS_PANE_LEFT:
        case KA_FOCUS_PANE_RIGHT:
        case KA_FOCUS_PANE_UP:
        case KA_FOCUS_PANE_DOWN: {
            static constexpr int kDir[] = {PANE_DIR_LEFT, PANE_DIR_RIGHT, PANE_DIR_UP, PANE_DIR_DOWN};
            // Indexing kDir by action - KA_FOCUS_PANE_LEFT requires the four focus actions to be
            // consecutive, in the order left, right, up, down.
            if (tab) tab_focus_direction(tab, app_terminal_area(w), kDir[action - KA_FOCUS_PANE_LEFT]);
            return true;
        }
        case KA_TOGGLE_MAXIMIZE:
            if (tab) tab_toggle_maximize(tab);
            return true;
        // The flag belongs to the strip, not a tab; app_paste and key input read it for whichever
        // tab is active.
        case KA_TOGGLE_BROADCAST: ts->broadcast = !ts->broadcast; return true;
        default: return false;
    }
}

// The clipboard and the selection.
bool selection_step(const ActionTarget &target, int action) {
    [[maybe_unused]] auto [w, ts, index, tab, p, s] = target;
    switch (action) {
        // pane_copy_selection itself returns when p is null.
        case KA_COPY: pane_copy_selection(p); return true;
        // app_paste ignores an empty clipboard.
        case KA_PASTE: app_paste(w, clipboard_get()); return true;
        case KA_SELECT_ALL:
            // Checking s is enough, because s is only set when p is set.
            if (s) pane_view_op(p, [](Screen *sc, Selection *sel) { select_all(sc, sel); });
            return true;
        case KA_SELECT_LAST_OUTPUT:
            if (s) pane_view_op(p, [](Screen *sc, Selection *sel) { select_last_output(sc, sel); });
            return true;
        default: return false;
    }
}

// The view: scrolling and jumps between prompts.
bool view_step(const ActionTarget &target, int action) {
    [[maybe_unused]] auto [w, ts, index, tab, p, s] = target;
    switch (action) {
        case KA_SCROLL_LINE_UP:
        case KA_SCROLL_LINE_DOWN:
        case KA_SCROLL_PAGE_UP:
        case KA_SCROLL_PAGE_DOWN: {
            if (!s) return true;
            // A page is one row less than the screen. A 24-row screen scrolls 23 rows, and a 1-row
            // screen gives a page of 0, which skips page scrolling.
            const int page = s->rows - 1;
            if ((action == KA_SCROLL_PAGE_UP || action == KA_SCROLL_PAGE_DOWN) && page <= 0) return true;
            // A positive d moves back into the history and a negative one toward the live screen.
            const int d = action == KA_SCROLL_LINE_UP     ? 1
                          : action == KA_SCROLL_LINE_DOWN ? -1
                          : action == KA_SCROLL_PAGE_UP   ? page
                                                          : -page;
            pane_view_op(p, [d](Screen *sc, Selection *sel) { selection_scroll_view(sc, sel, d); });
            return true;
        }
        case KA_SCROLL_HOME:
        case KA_SCROLL_END:
            if (s)
                pane_view_op(p, [action](Screen *sc, Selection *sel) {
                    // Home sets the view offset to sb_count, the oldest scrollback line; End sets
                    // 0, the live screen.
                    selection_set_view(sc, sel, action == KA_SCROLL_HOME ? sc->sb_count : 0);
                });
            return true;
        case KA_PREVIOUS_PROMPT:
        case KA_NEXT_PROMPT:
            if (s)
                pane_view_op(
                    p, [action](Screen *sc, Selection *sel) { jump_prompt(sc, sel, action == KA_PREVIOUS_PROMPT); });
            return true;
        default: return false;
    }
}

// The rest: fonts, the search bar, key bindings, typed text, screenshots, remote control
// and the tab bar's place.
bool program_step(const ActionTarget &target, int action, const char *args) {
    [[maybe_unused]] auto [w, ts, index, tab, p, s] = target;
    switch (action) {
        case KA_FONT_INCREASE:
        case KA_FONT_DECREASE:
        case KA_FONT_RESET: {
            // The current size comes from the active tab, else from the renderer, else from
            // kFontResetSize. At 14, increase asks for 15; app_set_font_size clamps the request to
            // the allowed range.
            const int cur = tab ? tab->font_size : (w->renderer ? w->renderer->font_size : kFontResetSize);
            app_set_font_size(w,
                              action == KA_FONT_RESET ? kFontResetSize : cur + (action == KA_FONT_INCREASE ? 1 : -1));
            return true;
        }
        case KA_SEARCH:
            if (p) search_open(&p->search);
            return true;
        case KA_RELOAD_KEYBINDINGS:
            keymap_reload(&w->app->keymap);
            // Every window's half-typed sequence is cleared, because it was built against the
            // table that was just replaced.
            for (AppWindow *win : app_windows(w->app)) win->pending.count = 0;
            return true;
        case KA_CLEAR_TERMINAL:
            // A single form-feed byte (Ctrl+L) goes to the child. Nothing is sent when the pane
            // has no pty.
            if (p && p->sh.pty) pty_write(p->sh.pty, "\x0c", 1);
            return true;
        case KA_SEND_TEXT: {
            if (!p) return true;
            // The arg's escapes are decoded first, so the bytes sent can differ from the arg text.
            const std::string bytes = keybind_unescape(args);
            input_send(p->sh.pty, s, bytes.data(), bytes.size());
            return true;
        }
        case KA_SCREENSHOT:
            if (tab)
                screenshot_active_pane(w->renderer, tab, app_terminal_area(w), w->app->config.settings.screenshot_dir,
                                       gfx_time());
            return true;
        // The new state is the opposite of the current allow flag.
        case KA_TOGGLE_REMOTE_CONTROL: rc_set_enabled(w->app->rc, !w->app->rc.config.allow); return true;
        case KA_REMOTE_CONTROL: run_remote_control(w->app, args); return true;
        case KA_TAB_BAR_POSITION:
            // The position is set in the tab defaults of every window, not just this one.
            for (AppWindow *win : app_windows(w->app)) set_tab_bar_position(&win->tabs.defaults, args);
            return true;
        default: return false;
    }
}

}  // namespace

int app_set_font_size(AppWindow *w, int size) {
    size = std::clamp(size, kFontSizeMin, kFontSizeMax);
    // When there is no renderer, or the renderer rejects the size, nothing changes, but the
    // clamped size is still returned.
    if (!w->renderer || !renderer_set_font_size(w->renderer, size)) return size;
    // One renderer draws every tab, so the size is the window's until tabs draw with fonts of
    // their own; tabs without a font of their own follow the renderer's cells.
    for (int i = 0; i < w->tabs.count; i++) {
        Tab *t = w->tabs.tabs[i];
        // Tabs with font_custom keep their size. Every other tab takes the renderer's size and has
        // its cell width and height zeroed.
        if (t->font_custom) continue;
        t->font_size = w->renderer->font_size;
        t->cell_w = t->cell_h = 0;
    }
    // Layout runs only after every tab's size is updated, over one terminal area computed once.
    const PaneRect outer = app_terminal_area(w);
    for (int i = 0; i < w->tabs.count; i++) resize_tab_panes(w->renderer, w->tabs.tabs[i], outer);
    w->dirty = true;
    return size;
}

bool app_keymap_tick(App *app, double now) {
    bool reloaded;
    KeyMap *km = &app->keymap;
    // An empty path means the file has never been loaded: it loads now and stamps last_check so
    // watching starts from this moment. Afterwards keymap_watch decides whether to reload.
    if (km->path.empty()) {
        keymap_reload(km);
        km->last_check = now;
        reloaded = true;
    } else {
        reloaded = keymap_watch(km, now);
    }
    if (reloaded)
        for (AppWindow *w : app_windows(app)) w->pending.count = 0;
    return reloaded;
}

void pane_sync_selection(Pane *p) {
    // Does nothing for a null pane or a pane without a screen.
    if (p && p->sh.screen) selection_sync(p->sh.screen, &p->sel, &p->sel_seen);
}

bool pane_copy_selection(Pane *p) {
    if (!p || !p->sh.screen || !p->sel.active) return false;
    // Synced before the text is read, so that output or scrolling since the last sync does not
    // shift the selected rows.
    pane_sync_selection(p);
    const std::string text = selection_text(p->sh.screen, p->sel);
    // An empty selection text leaves the clipboard unchanged.
    if (text.empty()) return false;
    clipboard_set(text.c_str());
    return true;
}

void app_paste(AppWindow *w, const std::string &text) {
    if (text.empty()) return;
    Tab *tab = tabs_active(&w->tabs);
    Pane *active = app_active_pane(w);
    // Each pane gets its own encoding, made against its own screen, before the bytes go to its
    // pty.
    auto paste_into = [&](Pane *p) {
        if (!p || !p->sh.screen) return;
        const std::string bytes = paste_encode(*p->sh.screen, text);
        input_send(p->sh.pty, p->sh.screen, bytes.data(), bytes.size());
    };
    // Broadcasting applies only when the tab has at least two panes; otherwise only the active
    // pane gets the paste.
    if (w->tabs.broadcast && tab && pane_tree_count(tab->root) >= 2) {
        for (PaneNode *n = pane_tree_first_leaf(tab->root); n; n = pane_tree_next_leaf(n)) paste_into(n->pane);
    } else {
        paste_into(active);
    }
}

void kb_exec(AppWindow *w, int action, const char *args) {
    TabStrip *ts = &w->tabs;
    Pane *p = app_active_pane(w);
    // The target is built once. The steps are chained with ||, so only the first step that claims
    // the action runs, even if that action closes the tab or pane.
    const ActionTarget target{w, ts, tabs_active_index(ts), tabs_active(ts), p, p ? p->sh.screen : nullptr};
    // Null args become "" so that the steps can read args without a null check.
    if (!args) args = "";
    // The window repaints after any action, including one that no step handles.
    w->dirty = true;
    // The SSH form, more windows, the remote-control information screen, settings, the designer,
    // logs, help and the manual arrive with their own parts; until then their keys (and
    // discard_event's) are only consumed.
    tab_step(target, action, args) || pane_step(target, action) || selection_step(target, action) ||
        view_step(target, action) || program_step(target, action, args);
}

bool app_key_binding(AppWindow *w, int key, int mods, bool text_field, const std::function<void()> &before_action) {
    PendingSeq *pending = &w->pending;
    // In a text field, a key without Control skips the bindings unless a sequence is already
    // pending, so a continuation still reaches them.
    if (text_field && !(mods & MOD_CONTROL) && pending->count == 0) return false;
    const KeyBinding *b = nullptr;
    const int r = keybind_feed(&w->app->keymap, pending, key, mods, &b);
    // Returning false leaves the key for the child or the field.
    if (r == KEYFEED_UNBOUND) return false;
    w->dirty = true;
    // Any other result consumes the key without running an action, for example a prefix that
    // extends the pending sequence.
    if (r == KEYFEED_MATCHED && b) {
        // In a text field, these three return false so that the field does its own copy, paste and
        // select-all.
        if (text_field && (b->action == KA_COPY || b->action == KA_PASTE || b->action == KA_SELECT_ALL)) return false;
        const std::string args = b->args;  // a reload inside the action may rebuild the table
        const int action = b->action;
        // before_action runs after the binding's fields are copied and just before the action
        // itself.
        if (before_action) before_action();
        kb_exec(w, action, args.c_str());
    }
    return true;
}

void draw_window_overlays(AppWindow *w, int width, int height) {
    // The prompt is drawn only while a sequence is half typed and the window has a renderer.
    if (w->pending.count > 0 && w->renderer)
        draw_pending_prompt(w->renderer->font, keybind_pending_text(w->pending), width, height);
}
