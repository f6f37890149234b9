#include "app/app_input.h"

#include "app/app_window.h"
#include "app/settings.h"
#include "gfx/window.h"
#include "input/encode.h"
#include "input/paste.h"
#include "input/poll.h"
#include "input/send.h"
#include "render/renderer.h"
#include "pty/pty.h"
#include "ui/pane.h"

namespace {

MouseTrack g_mouse_track;

// Input for the active pane; while broadcasting, for every pane of the active tab (each
// through its own screen's view).
void send_to_panes(AppWindow *w, Pane *active, const char *bytes, size_t len) {
    Tab *tab = tabs_active(&w->tabs);
    if (!w->tabs.broadcast || !tab) {
        input_send(active->sh.pty, active->sh.screen, bytes, len);
        return;
    }
    for (PaneNode *n = pane_tree_first_leaf(tab->root); n; n = pane_tree_next_leaf(n))
        if (n->pane && n->pane->sh.screen) input_send(n->pane->sh.pty, n->pane->sh.screen, bytes, len);
}

}  // namespace

bool app_input_frame(AppWindow *w) {
    PaneRect rect;
    Pane *p = app_active_pane(w, &rect);
    if (!p || !p->sh.screen) return false;
    Screen *s = p->sh.screen;
    bool handled = false;

    // Focus changes reach a child that asked for them, headless or not.
    char fbuf[8];
    InputBuf fb = inbuf(fbuf, sizeof fbuf);
    focus_report(*s, w->focused, &w->last_focus_reported, &fb);
    if (fb.len) pty_write(p->sh.pty, fbuf, fb.len);

    if (g_headless) return false;  // a hidden window takes no input
    if (w->keys_consumed) {
        while (char_next() != 0) {
        }
    }

    // Control+V pastes the clipboard, cleaned so it cannot end a bracketed paste early.
    int mods = input_mods();
    if (!w->keys_consumed && (mods & MOD_CONTROL) && (mods & MOD_SHIFT) == 0 && key_pressed(KEY_V)) {
        std::string text = clipboard_get();
        while (char_next() != 0) {
        }
        if (!text.empty()) {
            std::string bytes = paste_encode(*s, text);
            send_to_panes(w, p, bytes.data(), bytes.size());
            return true;
        }
    }

    char buf[kInputFrameBytes];
    WheelReport wheel;
    size_t n = w->keys_consumed ? 0 : input_poll(*s, buf, &wheel);
    if (n) {
        send_to_panes(w, p, buf, n);
        handled = true;
    }
    if (w->mouse_consumed) return handled;

    const Renderer *r = g_renderer;
    PaneArea area;
    int fw = 0, fh = 0, ww = 0, wh = 0;
    window_framebuffer_size(w->win, &fw, &fh);
    window_size(w->win, &ww, &wh);
    // Mouse positions come in window units; the grid is laid out in framebuffer pixels.
    double sx = ww > 0 ? double(fw) / ww : 1, sy = wh > 0 ? double(fh) / wh : 1;
    area.x = rect.x / sx;
    area.y = rect.y / sy;
    area.w = rect.w / sx;
    area.h = rect.h / sy;
    area.pad_x = r->pad_x / sx;
    area.pad_y = r->pad_y / sy;
    area.cell_w = r->cell_w / sx;
    area.cell_h = r->cell_h / sy;
    int scroll_rows = 0;
    char mbuf[512];
    size_t m = input_poll_mouse(*s, area, &g_mouse_track, wheel, g_app_settings.local_drag_select,
                                g_app_settings.local_scroll, mbuf, sizeof mbuf, &scroll_rows);
    if (m) {
        pty_write(p->sh.pty, mbuf, m);
        handled = true;
    }
    if (scroll_rows) {
        screen_scroll_view(s, scroll_rows);
        handled = true;
    }
    return handled;
}
