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

}  // namespace

bool app_input_frame(AppWindow *w) {
    Pane *p = w->pane;
    Screen *s = p->sh.screen;
    bool handled = false;

    // Focus changes reach a child that asked for them, headless or not.
    char fbuf[8];
    InputBuf fb = inbuf(fbuf, sizeof fbuf);
    focus_report(*s, w->focused, &w->last_focus_reported, &fb);
    if (fb.len) pty_write(p->sh.pty, fbuf, fb.len);

    if (g_headless) return false;  // a hidden window takes no input

    // Control+V pastes the clipboard, cleaned so it cannot end a bracketed paste early.
    int mods = input_mods();
    if ((mods & MOD_CONTROL) && (mods & MOD_SHIFT) == 0 && key_pressed(KEY_V)) {
        std::string text = clipboard_get();
        while (char_next() != 0) {
        }
        if (!text.empty()) {
            std::string bytes = paste_encode(*s, text);
            input_send(p->sh.pty, s, bytes.data(), bytes.size());
            return true;
        }
    }

    char buf[kInputFrameBytes];
    WheelReport wheel;
    size_t n = input_poll(*s, buf, &wheel);
    if (n) {
        input_send(p->sh.pty, s, buf, n);
        handled = true;
    }

    const Renderer *r = g_renderer;
    PaneArea area;
    int fw = 0, fh = 0, ww = 0, wh = 0;
    window_framebuffer_size(w->win, &fw, &fh);
    window_size(w->win, &ww, &wh);
    // Mouse positions come in window units; the grid is laid out in framebuffer pixels.
    double sx = ww > 0 ? double(fw) / ww : 1, sy = wh > 0 ? double(fh) / wh : 1;
    area.w = fw / sx;
    area.h = fh / sy;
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
