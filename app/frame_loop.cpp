// The frame loop: drain child output, take input, paint when due, sleep when idle.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/actions.h"
#include "app/app_input.h"
#include "app/app_window.h"
#include "app/rc_dispatch.h"
#include "app/ssh_launch.h"
#include "app/tab_input.h"
#include "gfx/draw.h"
#include "gfx/texture.h"
#include "gfx/window.h"
#include "pty/pty.h"
#include "rc/pane_ops.h"
#include "render/draw_pane.h"
#include "render/renderer.h"
#include "ssh/profiles.h"
#include "term/parser.h"
#include "ui/pane.h"
#include "ui/tab_bar.h"

std::vector<AppWindow *> app_windows(App *app) { return {&app->win0}; }

namespace {

AppWindow *window_of(void *window) { return static_cast<AppWindow *>(window); }

bool pane_in_tab(const Tab *tab, const Pane *p) {
    for (PaneNode *n = tab ? pane_tree_first_leaf(tab->root) : nullptr; n; n = pane_tree_next_leaf(n))
        if (n->pane == p) return true;
    return false;
}

bool hook_window_focused(void *window, const Pane *) { return window_of(window)->focused; }

bool hook_tab_is_active(void *window, const Pane *p) { return pane_in_tab(tabs_active(&window_of(window)->tabs), p); }

const char *hook_tab_label(void *window, const Pane *p) {
    TabStrip &ts = window_of(window)->tabs;
    for (int i = 0; i < ts.count; i++)
        if (pane_in_tab(ts.tabs[i], p)) return tab_label(&ts, i);
    return "quillo";
}

// The parser hands the in-pane request its screen alone; the screen's pane knows its window.
void hook_rc_request(Screen *s, const uint8_t *bytes, size_t len) {
    const Pane *p = static_cast<const Pane *>(s->host.user);
    rc_dcs_hook(window_of(p->hooks->window)->app->rc, s, bytes, len);
}

}  // namespace

void app_window_bind(App *app, AppWindow *w) {
    w->app = app;
    PaneWindowHooks &h = w->pane_hooks;
    h.window = w;
    h.spawn = &app->spawn;
    h.window_focused = hook_window_focused;
    h.tab_is_active = hook_tab_is_active;
    h.tab_label = hook_tab_label;
    h.set_clipboard = clipboard_set;
    h.rc_request = hook_rc_request;
    w->tabs.pane_hooks = &w->pane_hooks;
}

namespace {

// Every turn repaints during the first seconds, while fonts and sizes settle.
constexpr double kStartupRepaintS = 2.0;
// The cursor blinks in half-second phases of the loop's clock (the renderer draws the phase of
// the frame's time), and the caret of a tab title being edited in quarter seconds (the tab
// bar's), so the loop wakes at each phase boundary.
constexpr double kBlinkPhasesPerS = 2.0;
constexpr double kCaretPhasesPerS = 4.0;
// Completion marks are not set for panes younger than this: their first prompt is not news.
constexpr double kQuietAfterOpenS = 2.0;

bool cursor_blinks(const Screen *s) { return s->cursor_visible && (s->cursor_style == 4 || s->cursor_style == 0); }

template <class Fn>
void for_each_pane(Tab *tab, Fn &&fn) {
    for (PaneNode *n = pane_tree_first_leaf(tab->root); n; n = pane_tree_next_leaf(n))
        if (n->pane) fn(n);
}

void refresh_title(AppWindow *w) {
    Pane *p = app_active_pane(w);
    if (p && !p->sh.title_dirty && !w->shown_title.empty()) return;
    if (p) p->sh.title_dirty = 0;
    std::string t = p && p->sh.title[0] ? p->sh.title : tab_label(&w->tabs, tabs_active_index(&w->tabs));
    if (t != w->shown_title) {
        w->shown_title = t;
        window_set_title(w->win, t.c_str());
    }
}

// Frames are drawn straight into the window. With QUILLO_FRAME_OFFSCREEN=1 each frame is drawn
// into the window's frame_target first and shown as one textured quad, so that its pixels stay
// readable afterwards (screenshots, effects); that costs a full-window copy per frame.
bool frame_offscreen() {
    static const bool on = [] {
        const char *v = getenv("QUILLO_FRAME_OFFSCREEN");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}

// What a frame shows: the panes, the tab bar and whatever is over them.
void draw_frame(AppWindow *w, double now) {
    int fw = std::max(w->width, 1), fh = std::max(w->height, 1);
    draw_clear(GfxColor{0, 0, 0, 255});
    const GfxFontAtlas *font = w->renderer->font;
    int px = w->pointer_in ? int(w->mouse_x) : -1, py = w->pointer_in ? int(w->mouse_y) : -1;
    draw_tab_contents(w->renderer, &w->tabs, app_terminal_area(w), w->focused, now, px, py);
    draw_tab_bar(&w->tabs, font, fw, fh, now);
    if (w->plus_menu_open && w->plus_menu_page == PLUS_MENU_SSH)
        draw_menu_list(&w->tabs, font, fw, fh, w->menu_hosts, "(no saved hosts in ~/.ssh/config)", px, py);
    else if (w->plus_menu_open)
        draw_plus_menu(&w->tabs, font, fw, fh, px, py);
    if (w->pointer_in && !w->app->headless) draw_tab_bar_tooltip(&w->tabs, font, fw, fh, px, py);
    draw_window_overlays(w, fw, fh);
}

void count_paint(AppWindow *w, double now) {
    sched_painted(w->sched, now);
    w->only_blink_unshown = false;
    w->only_rows_unshown = true;  // until something else changes
    if (w->app->paint_frames == 0 && getenv("QUILLO_DEBUG") && *getenv("QUILLO_DEBUG"))
        std::fprintf(stderr, "quillo: first frame painted\n");
    w->app->paint_frames++;
}

void paint(AppWindow *w, double now) {
    refresh_title(w);
    int fw = std::max(w->width, 1), fh = std::max(w->height, 1);
    window_begin_frame(w->win);
    if (frame_offscreen() && (w->frame_target.color.width != fw || w->frame_target.color.height != fh)) {
        target_free(&w->frame_target);
        w->frame_target = target_create(fw, fh);
    }
    const bool offscreen = w->frame_target.fbo != 0;
    if (offscreen) target_begin(w->frame_target);
    draw_frame(w, now);
    if (offscreen) {
        target_end();
        draw_target(w->frame_target, GfxRect{0, 0, float(fw), float(fh)}, GfxColor{255, 255, 255, 255});
    }
    window_end_frame(w->win);
    count_paint(w, now);
}

// Draws the frame clipped to [x0, x1) x [y0, y1) and presents that rectangle alone; false when
// it is empty.
bool paint_region(AppWindow *w, double now, int x0, int y0, int x1, int y1) {
    if (x1 <= x0 || y1 <= y0) return false;
    window_begin_frame_region(w->win, x0, y0, x1 - x0, y1 - y0);
    draw_frame(w, now);
    window_end_frame_region(w->win, x0, y0, x1 - x0, y1 - y0);
    count_paint(w, now);
    return true;
}

// A blink that is all there is to show repaints the cursor's cell alone: the frame is drawn
// clipped to it and only it is presented. False when the window cannot present part of a
// frame (then the whole frame is painted).
bool paint_cursor_cell(AppWindow *w, double now) {
    if (frame_offscreen() || !window_can_present_region(w->win)) return false;
    PaneRect rect;
    Pane *p = app_active_pane(w, &rect);
    const Screen *s = p ? p->sh.screen : nullptr;
    const Renderer *r = w->renderer;
    if (!s) return false;
    // The cursor's cell and the next (a wide character's cursor covers two), with a pixel of
    // margin for the outline an unfocused cursor gets.
    int x0 = rect.x + r->pad_x + s->cur_x * r->cell_w - 1, y0 = rect.y + r->pad_y + s->cur_y * r->cell_h - 1;
    int x1 = std::min(x0 + 2 * r->cell_w + 2, w->width), y1 = std::min(y0 + r->cell_h + 2, w->height);
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    return paint_region(w, now, x0, y0, x1, y1);
}

// FNV-1a over whole words: the row hashes below run over every shown cell at each paint.
uint64_t hash_words(uint64_t h, const void *data, size_t bytes) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (; bytes >= 8; bytes -= 8, p += 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        h = (h ^ v) * 1099511628211ull;
    }
    for (; bytes; bytes--, p++) h = (h ^ *p) * 1099511628211ull;
    return h;
}

constexpr uint64_t kHashSeed = 1469598103934665603ull;

// What the active pane looks like now, to compare with the last paint.
ShownPane shown_now(AppWindow *w) {
    ShownPane v;
    Tab *tab = tabs_active(&w->tabs);
    Pane *p = app_active_pane(w);
    const Screen *s = p ? p->sh.screen : nullptr;
    // One pane alone in its tab: the rows of others are not tracked.
    if (!s || pane_tree_count(tab->root) != 1) return v;
    v.pane = p;
    v.cols = s->cols, v.rows = s->rows, v.cur_x = s->cur_x, v.cur_y = s->cur_y, v.view_offset = s->view_offset;
    v.alt = s->alt_active, v.selection = p->sel.active, v.search = p->search.search_open;
    v.images = s->image_count > 0;
    uint64_t look = hash_words(kHashSeed, s->palette, sizeof s->palette);
    const uint32_t extra[] = {s->default_fg,   s->default_bg,     s->cursor_color,
                              s->cursor_style, s->cursor_visible, s->reverse_video};
    v.look = hash_words(look, extra, sizeof extra);
    v.rows_hash.resize(size_t(s->rows));
    for (int y = 0; y < s->rows; y++)
        v.rows_hash[size_t(y)] = hash_words(kHashSeed, screen_row(s, y), sizeof(Cell) * size_t(s->cols));
    return v;
}

// The rows [*first, *last] of the active pane that changed since the last paint showed it, when
// they are all that changed there; false when the whole window must be painted.
bool changed_rows(const ShownPane &was, const ShownPane &now, int *first, int *last) {
    if (!now.pane || now.pane != was.pane || now.cols != was.cols || now.rows != was.rows || now.alt != was.alt ||
        now.look != was.look)
        return false;
    // A scrolled view, a selection, the search bar and pictures draw over rows in ways the
    // row hashes do not see.
    for (const ShownPane *v : {&was, &now})
        if (v->view_offset != 0 || v->selection || v->search || v->images) return false;
    int lo = now.rows, hi = -1;
    for (int y = 0; y < now.rows; y++)
        if (now.rows_hash[size_t(y)] != was.rows_hash[size_t(y)]) lo = std::min(lo, y), hi = std::max(hi, y);
    // The cursor's rows, old and new: it moves, and blinks.
    for (int y : {was.cur_y, now.cur_y})
        if (y >= 0 && y < now.rows) lo = std::min(lo, y), hi = std::max(hi, y);
    if (hi < lo) return false;
    // Most of the grid changed (a scroll): a whole frame costs no more.
    if (hi - lo + 1 > now.rows / 2) return false;
    *first = lo, *last = hi;
    return true;
}

// Paints only the rows [first, last] of the active pane (with a pixel of margin), the frame
// drawn clipped to them and only they presented. False when the window cannot present part
// of a frame.
bool paint_rows(AppWindow *w, double now, int first, int last) {
    if (frame_offscreen() || !window_can_present_region(w->win)) return false;
    PaneRect rect;
    if (!app_active_pane(w, &rect)) return false;
    const Renderer *r = w->renderer;
    int y0 = std::max(rect.y + r->pad_y + first * r->cell_h - 1, 0);
    int y1 = std::min(rect.y + r->pad_y + (last + 1) * r->cell_h + 1, w->height);
    int x0 = std::max(rect.x, 0), x1 = std::min(rect.x + rect.w, w->width);
    return paint_region(w, now, x0, y0, x1, y1);
}

// Panes whose child has ended and whose output has all been shown leave their tab; a tab left
// without panes closes.
void remove_dead_panes(AppWindow *w) {
    TabStrip *ts = &w->tabs;
    for (int i = ts->count - 1; i >= 0; i--) {
        Tab *tab = ts->tabs[i];
        for (PaneNode *n = pane_tree_first_leaf(tab->root); n;) {
            if (!n->pane || !pane_is_dead(&n->pane->sh)) {
                n = pane_tree_next_leaf(n);
                continue;
            }
            w->dirty = true;
            if (pane_tree_count(tab->root) == 1) {
                tab_close(ts, i);
                break;
            }
            // Closed as the active pane; the focus stays where it was unless it was this one.
            PaneNode *keep = tab->active != n ? tab->active : nullptr;
            tab->active = n;
            pane_close_active(tab);
            if (keep) tab->active = keep;
            n = pane_tree_first_leaf(tab->root);  // the tree changed: look again from the start
        }
    }
}

// What a turn's drain found.
struct Drained {
    bool shown = false;          // output was fed into a pane of the shown tab
    bool backlog = false;        // a pane has output left in its ring after its turn's share
    double hold_until = kNever;  // when the earliest held synchronized update must be let go (ms)
};

// Child output of every pane, with the tabs' activity and the panes' completion marks.
Drained drain_panes(AppWindow *w, double now) {
    Drained out;
    TabStrip *ts = &w->tabs;
    Tab *active = tabs_active(ts);
    bool app_focused = w->focused;
    for (int i = 0; i < ts->count; i++) {
        Tab *tab = ts->tabs[i];
        bool shown = tab == active;
        for_each_pane(tab, [&](PaneNode *n) {
            Pane *p = n->pane;
            Screen *s = p->sh.screen;
            size_t took = pane_drain(&p->sh);
            if (took >= kDrainTurnBytes) out.backlog = true;
            bool fed = took > 0;
            if (s && screen_sync_tick(s, term_now_ms())) fed = true;
            if (fed) {
                if (shown)
                    out.shown = true;
                else
                    tab->activity = 1;
            }
            if (!s) return;
            if (s->sync_active) out.hold_until = std::min(out.hold_until, s->sync_started_ms + kSyncHoldMaxMs);
            bool quiet = now - p->created_at <= kQuietAfterOpenS;
            if (s->commands_finished != p->commands_seen) {
                p->commands_seen = s->commands_finished;
                if (!quiet && (!shown || !app_focused)) {
                    p->finished = 1;
                    p->finished_status = int(s->last_status) - 1;
                }
            }
            if (p->title_kind != p->title_kind_prev) {
                if (p->title_kind_prev == 1 && (p->title_kind == 0 || p->title_kind == 3) && !quiet && !shown) {
                    p->finished = 1;
                    p->finished_status = 0;
                }
                p->title_kind_prev = p->title_kind;
            }
            pane_refresh_cwd(&p->sh, now * 1000.0);
            if (p->sh.title_dirty && shown) w->dirty = true;
        });
    }
    // The shown tab's marks are acknowledged.
    if (active) {
        if (active->activity) w->dirty = true;
        active->activity = 0;
        if (app_focused)
            for_each_pane(active, [&](PaneNode *n) {
                Pane *p = n->pane;
                if (p->attention || p->finished) w->dirty = true;
                p->attention = 0;
                p->finished = 0;
                if (const char *v = pane_uvar_get(p, "status")) {
                    int cls = status_word_class(v);
                    if (cls == PANE_STATUS_DONE || cls == PANE_STATUS_FAILED || cls == PANE_STATUS_ATTENTION)
                        rc_uvar_set(&p->uvars, "status=");
                }
            });
    }
    return out;
}

// A key other than a modifier is held: the program's own key repeat fires while it is.
bool key_held() {
    for (int k = KEY_SPACE; k < kGfxKeyCount; k++)
        if (k < KEY_LEFT_SHIFT || k > KEY_RIGHT_SUPER)
            if (key_down(k)) return true;
    return false;
}

}  // namespace

void app_plus_menu_show(AppWindow *w, int page) {
    w->dirty = true;
    w->plus_menu_open = page >= 0;
    if (page < 0) return;
    w->plus_menu_page = page;
    w->menu_hosts.clear();
    if (page == PLUS_MENU_SSH)
        for (const SshProfile &p : ssh_profiles_read(ssh_config_path())) w->menu_hosts.push_back(p.name);
}

PaneRect app_terminal_area(const AppWindow *w) {
    const TabDefaults &d = w->tabs.defaults;
    return pane_tree_terminal_outer(w->width, w->height, d.bar_pos, d.sidebar_w);
}

Pane *app_active_pane(AppWindow *w, PaneRect *rect) {
    Tab *tab = tabs_active(&w->tabs);
    Pane *p = tab ? active_pane_of(tab) : nullptr;
    if (p && rect) {
        PaneRect outer = app_terminal_area(w);
        if (!leaf_rect(tab, tab->active, outer, rect)) *rect = outer;
    }
    return p;
}

bool app_open_tab(AppWindow *w) {
    char err[256] = "";
    int cols = 80, rows = 24;
    if (Pane *p = app_active_pane(w)) cols = p->sh.screen->cols, rows = p->sh.screen->rows;
    if (!tab_open(&w->tabs, w->renderer, w->width, w->height, cols, rows, err, sizeof err)) {
        if (*err) std::fprintf(stderr, "quillo: cannot open a tab: %s\n", err);
        return false;
    }
    w->dirty = true;
    return true;
}

bool app_split(AppWindow *w, int kind) {
    Tab *tab = tabs_active(&w->tabs);
    Pane *p = app_active_pane(w);
    if (!tab || !p) return false;
    char err[256] = "";
    if (!tab_split(tab, kind, p->sh.screen->cols, p->sh.screen->rows, err, sizeof err)) {
        if (*err) std::fprintf(stderr, "quillo: split failed: %s\n", err);
        return false;
    }
    w->dirty = true;
    return true;
}

volatile sig_atomic_t g_quit_signal = 0;

bool app_turn(AppWindow *w) {
    if (window_should_close(w->win) || w->tabs.count == 0 || g_quit_signal) return false;
    double now = gfx_time();
    if (w->started < 0) {
        w->started = now;
        w->sched.pacing.frame_s = 1.0 / window_refresh_rate(w->win);
    }
    // This window's input is what the accessors read.
    window_make_current(w->win);
    w->app->focused = w;
    if (rc_app_frame(w->app)) w->dirty = true;
    if (w->tabs.count == 0) return false;  // a request closed the last tab

    // Focus and repaint requests.
    w->focused = w->app->perf_focused || (!w->app->headless && window_is_focused(w->win));
    if (w->focused != w->was_focused) w->dirty = true;  // the cursor's look follows the focus
    w->was_focused = w->focused;
    if (window_was_resized(w->win) || now - w->started < kStartupRepaintS) w->dirty = true;
    int active_index = tabs_active_index(&w->tabs);
    if (active_index != w->last_active) {
        w->last_active = active_index;
        w->dirty = true;
    }

    // Geometry: every tab's panes follow the terminal area.
    window_framebuffer_size(w->win, &w->width, &w->height);
    if (w->width > 0 && w->height > 0) {
        PaneRect outer = app_terminal_area(w);
        Tab *shown = tabs_active(&w->tabs);
        for (int i = 0; i < w->tabs.count; i++)
            if (resize_tab_panes(w->renderer, w->tabs.tabs[i], outer) && w->tabs.tabs[i] == shown) w->dirty = true;
    }

    // Dead panes leave; the window closes with its last tab.
    remove_dead_panes(w);
    if (w->tabs.count == 0) return false;

    // Child output.
    // SSH tabs whose connection is up (or failed), then child output.
    ssh_launch_collect(w);
    Drained drained = drain_panes(w, now);
    if (drained.shown) sched_output(w->sched, now);

    // Input: the tab bar and the panes' mouse handling first, then the active pane's child.
    // Keys that reached the child wait for its echo; anything else input did shows at once.
    bool window_input = app_tab_input(w);
    bool pane_input = app_input_frame(w);
    if (w->tabs.count == 0) return false;
    int strokes = 0;
    key_strokes(&strokes);
    const bool to_child = pane_input && !window_input && strokes > 0 && !w->keys_consumed;
    if (window_input || pane_input) sched_input(w->sched, now, to_child);
    const bool other_change = w->dirty || drained.shown || window_input || pane_input;
    // What a paint of rows alone cannot show: anything but the shown tab's output and keys
    // for its child (whose own effects, the view back at the bottom and the selection gone,
    // the row comparison sees).
    if (w->dirty || window_input || (pane_input && !to_child)) w->only_rows_unshown = false;

    // Cursor blink (and the caret of a tab title being edited): a new phase repaints.
    Pane *p = app_active_pane(w);
    Screen *s = p ? p->sh.screen : nullptr;
    double next_timer = kNever;
    const double per_s = w->tabs.renaming ? kCaretPhasesPerS : kBlinkPhasesPerS;
    if (w->focused && ((s && cursor_blinks(s)) || w->tabs.renaming)) {
        double phases = std::floor(now * per_s);
        int phase = int(static_cast<long long>(phases) % 2);
        if (phase != w->blink_phase_shown) {
            // Nothing else unshown: the paint can be the cursor's cell alone.
            if (!other_change && !w->sched.dirty) w->only_blink_unshown = true;
            w->dirty = true;
        }
        next_timer = (phases + 1) / per_s;
    }
    if (other_change) w->only_blink_unshown = false;
    if (w->dirty) {
        sched_changed(w->sched, now);
        w->dirty = false;
    }

    // Paint when due. A blink alone has nothing to wait for: it shows in the turn its phase begins.
    if (sched_paint_due(w->sched, now, w->focused) || (w->only_blink_unshown && w->sched.dirty)) {
        w->blink_phase_shown = int(static_cast<long long>(std::floor(now * per_s)) % 2);
        int first = 0, last = 0;
        if (w->only_blink_unshown && !w->tabs.renaming && paint_cursor_cell(w, now)) {
        } else if (!(w->only_rows_unshown && !w->tabs.renaming && changed_rows(w->shown, shown_now(w), &first, &last) &&
                     paint_rows(w, now, first, last))) {
            paint(w, now);
        }
        w->shown = shown_now(w);
    }

    // Sleep until the next paint, timer or event. Timers: the blink (or a title's caret), a
    // held synchronized update, a pending search, a selection being dragged, the key repeat
    // while a key is held, and the first seconds' repaints (the scheduler's). The reader
    // threads, the remote-control listener, workers and the quit signals post an event when
    // they have news, so nothing is polled. The key-binding file is looked at (at most once a
    // second) when the loop wakes for something else: editing it elsewhere and coming back to
    // the window is such a wake.
    if (drained.hold_until != kNever)
        next_timer = std::min(next_timer, now + (drained.hold_until - term_now_ms()) / 1000);
    if (!w->app->headless && key_held()) {
        const KeyRepeat &kr = w->app->key_repeat;
        next_timer = std::min(next_timer, now + std::max(1, std::min(kr.initial_ms, kr.rate_ms)) / 1000.0);
    }
    if (now - w->started < kStartupRepaintS) next_timer = std::min(next_timer, w->started + kStartupRepaintS);
    // A changed search query is searched a moment after the last edit.
    if (p && p->search.recompute_at > 0) next_timer = std::min(next_timer, p->search.recompute_at);
    // A selection dragged past the pane's edge scrolls the view while the pointer rests there.
    if (p && p->sel.dragging) next_timer = std::min(next_timer, now + w->sched.pacing.frame_s);
    // Requests a pane wrote in-band were queued while its output was fed: they are served at
    // the start of the next turn, which then comes at once.
    const bool queued = rc_queue_length(w->app->rc) > 0;
    const double wait = sched_wait(w->sched, gfx_time(), w->focused, next_timer, drained.backlog || queued);
    Pane *echo_pane = w->sched.key_waiting && !w->sched.echoed && wait > 0 ? app_active_pane(w) : nullptr;
    if (echo_pane && echo_pane->sh.pty) {
        // A key just went to the child: its echo comes through the pane's ring, and waiting on
        // the ring shows it sooner than the wake through the window system would. The wait is
        // bounded by the echo wait; events that came meanwhile are taken right after.
        pty_wait_output(echo_pane->sh.pty, int(std::ceil(std::min(wait, w->sched.pacing.echo_wait_s) * 1000)));
        gfx_poll_events();
    } else {
        gfx_wait_events(wait);
    }
    return true;
}

void app_run(AppWindow *w) {
    while (app_turn(w)) {
    }
}

void app_frame_release(AppWindow *w) { target_free(&w->frame_target); }
