// The frame loop: drain child output, take input, paint when due, sleep when idle.
#include <algorithm>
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

// Paint pacing: a focused window repaints for output at most this often (input repaints
// at once); an unfocused one at most every kUnfocusedPaintS.
constexpr double kFocusedPaintS = 0.125;
constexpr double kUnfocusedPaintS = 0.5;
// Every turn repaints during the first seconds, while fonts and sizes settle.
constexpr double kStartupRepaintS = 2.0;
constexpr double kBlinkS = 0.53;
constexpr double kSleepFocusedS = 0.004;
constexpr double kSleepUnfocusedS = 0.2;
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
    if (offscreen) {
        target_end();
        draw_target(w->frame_target, GfxRect{0, 0, float(fw), float(fh)}, GfxColor{255, 255, 255, 255});
    }
    window_end_frame(w->win);
    w->last_paint = now;
    w->dirty = false;
    w->paint_pending = false;
    if (w->app->paint_frames == 0 && getenv("QUILLO_DEBUG") && *getenv("QUILLO_DEBUG"))
        std::fprintf(stderr, "quillo: first frame painted\n");
    w->app->paint_frames++;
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

// Child output of every pane, with the tabs' activity and the panes' completion marks.
void drain_panes(AppWindow *w, double now) {
    TabStrip *ts = &w->tabs;
    Tab *active = tabs_active(ts);
    bool app_focused = w->focused;
    for (int i = 0; i < ts->count; i++) {
        Tab *tab = ts->tabs[i];
        bool shown = tab == active;
        for_each_pane(tab, [&](PaneNode *n) {
            Pane *p = n->pane;
            Screen *s = p->sh.screen;
            bool fed = pane_drain(&p->sh) > 0;
            if (s && screen_sync_tick(s, term_now_ms())) fed = true;
            if (fed) {
                if (shown)
                    w->dirty = true;
                else
                    tab->activity = 1;
            }
            if (!s) return;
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

void app_run(AppWindow *w) {
    const double started = gfx_time();
    int last_active = -1;
    while (!window_should_close(w->win) && w->tabs.count > 0 && !g_quit_signal) {
        double now = gfx_time();
        w->app->focused = w;
        if (rc_app_frame(w->app)) w->dirty = true;
        if (w->tabs.count == 0) break;  // a request closed the last tab

        // Focus and repaint requests.
        w->focused = w->app->perf_focused || (!w->app->headless && window_is_focused(w->win));
        if (window_was_resized(w->win) || now - started < kStartupRepaintS) w->dirty = true;
        int active_index = tabs_active_index(&w->tabs);
        if (active_index != last_active) {
            last_active = active_index;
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
        if (w->tabs.count == 0) break;

        // SSH tabs whose connection is up (or failed), then child output.
        ssh_launch_collect(w);
        drain_panes(w, now);

        // Input: the tab bar and the panes' mouse handling first, then the active pane's child.
        bool had_input = app_tab_input(w);
        if (app_input_frame(w)) had_input = true;
        if (had_input) w->dirty = true;
        if (w->tabs.count == 0) break;

        // Cursor blink.
        Pane *p = app_active_pane(w);
        Screen *s = p ? p->sh.screen : nullptr;
        if (s && w->focused && cursor_blinks(s) && now - w->last_blink >= kBlinkS) {
            w->last_blink = now;
            w->blink_on = !w->blink_on;
            w->dirty = true;
        }
        if (w->tabs.renaming && w->focused) w->dirty = true;

        // Paint when due.
        bool painted = false;
        if (w->dirty) {
            double since = now - w->last_paint;
            bool due = w->focused ? (had_input || since >= kFocusedPaintS) : since >= kUnfocusedPaintS;
            if (due) {
                paint(w, now);
                painted = true;
            } else {
                w->paint_pending = true;
            }
        }

        // Wait: a painted frame already paced the loop and polled events.
        if (!painted) {
            double t = w->focused ? kSleepFocusedS : kSleepUnfocusedS;
            if (w->paint_pending && !w->focused) {
                // An unfocused window's deferred paint: nothing to show before it is due.
                double until = kUnfocusedPaintS - (now - w->last_paint);
                t = std::max(t, std::min(until, kUnfocusedPaintS));
            }
            if (s && w->focused && cursor_blinks(s)) t = std::min(t, std::max(0.001, kBlinkS - (now - w->last_blink)));
            gfx_wait_events(t);
        }
    }
}

void app_frame_release(AppWindow *w) { target_free(&w->frame_target); }
