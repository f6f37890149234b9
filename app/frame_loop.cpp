// The frame loop: drain child output, take input, paint when due, sleep when idle.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_input.h"
#include "app/app_window.h"
#include "gfx/draw.h"
#include "gfx/texture.h"
#include "gfx/window.h"
#include "pty/pty.h"
#include "render/draw_pane.h"
#include "render/renderer.h"
#include "term/parser.h"
#include "ui/pane.h"

AppWindow g_win0;
AppWindow *g_cur_win = &g_win0;
Renderer *g_renderer = nullptr;
bool g_headless = false;
bool g_perf_focused = false;
uint64_t g_paint_frames = 0;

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

bool cursor_blinks(const Screen *s) { return s->cursor_visible && (s->cursor_style == 4 || s->cursor_style == 0); }

void refresh_title(AppWindow *w) {
    PaneShell &sh = w->pane->sh;
    if (!sh.title_dirty) return;
    sh.title_dirty = 0;
    std::string t = sh.title[0] ? sh.title : "quillo";
    if (t != w->shown_title) {
        w->shown_title = t;
        window_set_title(w->win, t.c_str());
    }
}

// The frame is drawn off-screen and then shown: the panes' pixels stay readable for
// screenshots and effects, and the window gets one textured quad.
GfxRenderTarget g_frame_target;

void paint(AppWindow *w, double now) {
    refresh_title(w);
    int fw = 0, fh = 0;
    window_framebuffer_size(w->win, &fw, &fh);
    fw = std::max(fw, 1), fh = std::max(fh, 1);
    window_begin_frame(w->win);
    if (g_frame_target.color.width != fw || g_frame_target.color.height != fh) {
        target_free(&g_frame_target);
        g_frame_target = target_create(fw, fh);
    }
    bool offscreen = g_frame_target.fbo != 0;
    if (offscreen) target_begin(g_frame_target);
    draw_clear(GfxColor{0, 0, 0, 255});
    renderer_draw(g_renderer, w->pane->sh.screen, w->focused, nullptr, 0, 0, now, -1, -1);
    if (offscreen) {
        target_end();
        draw_target(g_frame_target, GfxRect{0, 0, float(fw), float(fh)}, GfxColor{255, 255, 255, 255});
    }
    window_end_frame(w->win);
    w->last_paint = now;
    w->dirty = false;
    w->paint_pending = false;
    if (g_paint_frames == 0 && getenv("QUILLO_DEBUG") && *getenv("QUILLO_DEBUG"))
        std::fprintf(stderr, "quillo: first frame painted\n");
    g_paint_frames++;
}

}  // namespace

void app_layout(AppWindow *w, int width, int height) {
    const Renderer *r = g_renderer;
    int cw = std::max(r->cell_w, 1), ch = std::max(r->cell_h, 1);
    int cols = std::max(1, (width - 2 * r->pad_x) / cw);
    int rows = std::max(1, (height - 2 * r->pad_y) / ch);
    Pane *p = w->pane;
    Pty *pty = p->sh.pty;
    if (pty && (pty->cell_w != cw || pty->cell_h != ch)) {
        // The child's pixel size report changes even when the grid does not.
        pty->cell_w = cw;
        pty->cell_h = ch;
        if (pty->cols > 0 && pty->rows > 0) pty_apply_winsize(pty);
    }
    Screen *s = p->sh.screen;
    if (cols == s->cols && rows == s->rows) return;
    screen_resize(s, cols, rows);
    if (pty) {
        pty->cols = cols;
        pty->rows = rows;
        pty_apply_winsize(pty);
    }
    w->dirty = true;
}

void app_run(AppWindow *w) {
    const double started = gfx_time();
    while (!window_should_close(w->win)) {
        double now = gfx_time();
        g_cur_win = w;
        Pane *p = w->pane;
        Screen *s = p->sh.screen;

        // Focus and repaint requests.
        w->focused = g_perf_focused || (!g_headless && window_is_focused(w->win));
        if (window_was_resized(w->win) || now - started < kStartupRepaintS) w->dirty = true;

        // Geometry.
        int fw = 0, fh = 0;
        window_framebuffer_size(w->win, &fw, &fh);
        if (fw > 0 && fh > 0) app_layout(w, fw, fh);

        // Child output.
        if (pane_drain(&p->sh) > 0) w->dirty = true;
        if (screen_sync_tick(s, term_now_ms())) w->dirty = true;
        if (pane_is_dead(&p->sh)) break;  // the shell ended: its window closes
        pane_refresh_cwd(&p->sh, now * 1000.0);
        if (p->sh.title_dirty) w->dirty = true;

        // Input.
        bool had_input = app_input_frame(w);
        if (had_input) w->dirty = true;

        // Cursor blink.
        if (w->focused && cursor_blinks(s) && now - w->last_blink >= kBlinkS) {
            w->last_blink = now;
            w->blink_on = !w->blink_on;
            w->dirty = true;
        }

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
            if (w->focused && cursor_blinks(s)) t = std::min(t, std::max(0.001, kBlinkS - (now - w->last_blink)));
            gfx_wait_events(t);
        }
    }
}

void app_frame_release() { target_free(&g_frame_target); }
