#include "app/app_input.h"

#include <algorithm>
#include <cmath>

#include "app/actions.h"
#include "app/app_window.h"
#include "app/settings.h"
#include "base/text.h"
#include "gfx/window.h"
#include "input/encode.h"
#include "input/keybind.h"
#include "input/launch.h"
#include "input/paste.h"
#include "input/poll.h"
#include "input/send.h"
#include "pty/pty.h"
#include "render/renderer.h"
#include "term/screen.h"
#include "ui/pane.h"
#include "ui/search_bar.h"

namespace {

// Dragging a selection past the top or bottom edge scrolls (distance in cells x 10 + 6)
// lines a second, at most kDragScrollMax.
constexpr double kDragScrollPerCell = 10, kDragScrollBase = 6, kDragScrollMax = 120;
// A link's text handed to the opener is cut to this many bytes.
constexpr size_t kLinkTextMax = 1020;

// The window's event hook (its user pointer is the AppWindow).
void on_window_event(void *user, const GfxEvent &e) {
    PressPoint &pp = static_cast<AppWindow *>(user)->press;
    if (e.type == EVENT_CURSOR) pp.cursor_x = e.x, pp.cursor_y = e.y;
    if (e.type == EVENT_MOUSE_BUTTON && e.key == MOUSE_LEFT && e.action == ACTION_PRESS && pp.cursor_x >= 0) {
        pp.x = pp.cursor_x, pp.y = pp.cursor_y;
        pp.fresh = true;
    }
}

// Input for the active pane; while broadcasting, for every pane of the active tab (each
// through its own screen's view). Typing clears a selection that is not being dragged.
void send_to_pane(Pane *p, const char *bytes, size_t len) {
    input_send(p->sh.pty, p->sh.screen, bytes, len);
    if (len && !p->sel.dragging) p->sel.active = 0;
}
void send_to_panes(AppWindow *w, Pane *active, const char *bytes, size_t len) {
    Tab *tab = tabs_active(&w->tabs);
    if (!w->tabs.broadcast || !tab) {
        send_to_pane(active, bytes, len);
        return;
    }
    for (PaneNode *n = pane_tree_first_leaf(tab->root); n; n = pane_tree_next_leaf(n))
        if (n->pane && n->pane->sh.screen) send_to_pane(n->pane, bytes, len);
}

void sync_all_panes(AppWindow *w) {
    for (int i = 0; i < w->tabs.count; i++)
        for (PaneNode *n = pane_tree_first_leaf(w->tabs.tabs[i]->root); n; n = pane_tree_next_leaf(n))
            if (n->pane) pane_sync_selection(n->pane);
}

// A press with Control on a link: the cell's hyperlink target, else the URL written there.
// Both go through the same scheme check in open_terminal_link.
void open_link_at(Screen *s, int col, int row) {
    const Cell cell = screen_view_cell(s, col, row);
    if (cell.link && cell.link <= s->link_count && s->links && s->links[cell.link - 1] && s->links[cell.link - 1][0]) {
        open_terminal_link(s->links[cell.link - 1]);
        return;
    }
    int a, b;
    if (!url_at_view_pos(s, col, row, &a, &b)) return;
    std::string text;
    for (int x = a; x <= b; x++) {
        const Cell c = screen_view_cell(s, x, row);
        if (!(c.attrs & ATTR_WIDE_SPACER)) utf8_append(text, c.cp ? c.cp : ' ');
    }
    if (text.size() > kLinkTextMax) text.resize(kLinkTextMax);
    open_terminal_link(text.c_str());
}

// The left button over the active pane when the child does not have the mouse: selection by
// drag, double and triple click, and Control+click on links. True when anything changed.
bool selection_mouse(AppWindow *w, Pane *p, PaneRect rect, double now) {
    Screen *s = p->sh.screen;
    const Renderer *r = w->renderer;
    const int mods = input_mods();
    const double dt = std::clamp(now - w->last_input_frame, 0.0, 0.1);
    w->last_input_frame = now;
    if (!r || r->cell_w <= 0 || r->cell_h <= 0) return false;
    if (mouse_reporting(*s, mods) && !p->sel.dragging) return false;

    const double px = w->mouse_x, py = w->mouse_y;
    const double fx = (px - rect.x - r->pad_x) / r->cell_w, fy = (py - rect.y - r->pad_y) / r->cell_h;
    const int col = std::clamp(int(std::floor(fx)), 0, std::max(s->cols - 1, 0));
    const int row_raw = int(std::floor(fy));
    const int row = std::clamp(row_raw, 0, std::max(s->rows - 1, 0));

    // The press is taken where it happened.
    PressPoint &pp = w->press;
    const bool press = mouse_pressed(MOUSE_LEFT);
    double qx = px, qy = py;
    if (press && pp.fresh) {
        int ww = 0, wh = 0;
        window_size(w->win, &ww, &wh);
        qx = pp.x * (ww > 0 ? double(w->width) / ww : 1);
        qy = pp.y * (wh > 0 ? double(w->height) / wh : 1);
    }
    pp.fresh = false;
    const bool press_inside = qx >= rect.x && qy >= rect.y && qx < rect.x + rect.w && qy < rect.y + rect.h;
    if (press && press_inside) {
        if (p->search.search_open && search_bar_hit(rect, int(qx), int(qy))) return false;  // the bar's own
        const int pc = std::clamp(int(std::floor((qx - rect.x - r->pad_x) / r->cell_w)), 0, std::max(s->cols - 1, 0));
        const int pr = std::clamp(int(std::floor((qy - rect.y - r->pad_y) / r->cell_h)), 0, std::max(s->rows - 1, 0));
        pane_sync_selection(p);
        if (mods & MOD_CONTROL) {
            open_link_at(s, pc, pr);
            return true;
        }
        selection_press(s, &p->sel, &p->clicks, pc, pr, now);
        if (p->sel.dragging) selection_drag(&p->sel, col, row);  // the pointer may have moved on
        w->drag_scroll_acc = 0;
        return true;
    }
    if (!p->sel.dragging) return false;
    if (!mouse_down(MOUSE_LEFT)) {
        selection_drag(&p->sel, col, row);
        selection_release(&p->sel);
        // A finished selection becomes the primary selection, as in every X11 program.
        if (p->sel.active) {
            const std::string text = selection_text(s, p->sel);
            if (!text.empty()) primary_set(text.c_str());
        }
        return true;
    }
    // Beyond an edge the view scrolls and carries the selection with it.
    if (row_raw < 0 || row_raw >= s->rows) {
        const double cells = row_raw < 0 ? -fy : fy - s->rows;
        const double rate = std::min(std::ceil(cells) * kDragScrollPerCell + kDragScrollBase, kDragScrollMax);
        w->drag_scroll_acc += rate * dt;
        const int n = int(w->drag_scroll_acc);
        w->drag_scroll_acc -= n;
        if (n > 0) {
            pane_sync_selection(p);
            selection_scroll_view(s, &p->sel, row_raw < 0 ? n : -n);
            p->sel_seen.view = s->view_offset;
        }
    }
    const bool moved = p->sel.end_col != col || p->sel.end_row != row;
    selection_drag(&p->sel, col, row);
    return moved;
}

}  // namespace

bool app_input_frame(AppWindow *w) {
    PaneRect rect;
    Pane *p = app_active_pane(w, &rect);
    if (!p || !p->sh.screen) return false;
    Screen *s = p->sh.screen;
    bool handled = false;
    const double now = gfx_time();

    // Focus changes reach a child that asked for them, headless or not.
    char fbuf[8];
    InputBuf fb = inbuf(fbuf, sizeof fbuf);
    focus_report(*s, w->focused, &w->last_focus_reported, &fb);
    if (fb.len) pty_write(p->sh.pty, fbuf, fb.len);

    // The key-binding file: loaded once, then watched.
    if (app_keymap_tick(w->app, now)) handled = true;
    // Selections follow the output drained this turn.
    sync_all_panes(w);

    if (w->app->headless) return handled;  // a hidden window takes no input
    if (!w->event_hooked) {
        window_set_event_hook(w->win, on_window_event, w);
        w->event_hooked = true;
    }
    // The frame's key presses in the order they came, with the modifiers held at each.
    int nstrokes = 0;
    const GfxStroke *strokes = key_strokes(&nstrokes);
    const auto count = size_t(nstrokes);

    // What the child gets of this frame's keys: everything but the chords a binding takes
    // (with the character that came with each), in order. The keys typed ahead of a chord
    // go before its action runs, so they reach the pane they were typed at and come before a
    // paste; those after it go to the pane that is active then. A text field (the search
    // bar, a tab being renamed) has the frame's keys instead, and Control chords still reach
    // the bindings there.
    const bool renaming = w->tabs.renaming;
    const bool typing = !w->keys_consumed && !renaming && !p->search.search_open;
    char buf[kInputFrameBytes];
    const WheelReport wheel = w->keys_consumed ? WheelReport{} : input_wheel();
    const KeyInput frame_keys = typing ? input_key_frame() : KeyInput{};
    size_t given = 0;  // strokes before this one went to the child or to a binding
    auto give = [&](size_t to) {
        if (typing && !w->keys_consumed && to > given) {
            const size_t n = input_encode_strokes(*s, &w->app->key_repeat, frame_keys, given, to, buf);
            if (n) {
                send_to_panes(w, p, buf, n);
                handled = true;
            }
        }
        given = std::max(given, to);
    };
    if (!w->keys_consumed || renaming) {
        const bool field = p->search.search_open || renaming;
        for (size_t i = 0; i < count; i++) {
            const GfxStroke &k = strokes[i];
            // Typed characters are for the child or a field; releases and modifier keys alone
            // are no chords.
            if (k.key < 0 || k.release || is_modifier_key(k.key)) continue;
            if (!app_key_binding(w, k.key, k.mods, field, [&] { give(i); })) continue;
            give(i);
            given = i + 1 < count && strokes[i + 1].key < 0 ? i + 2 : i + 1;
            handled = true;
            if (field) w->keys_consumed = true;
            // The action may have closed the pane or switched tabs.
            p = app_active_pane(w, &rect);
            if (!p || !p->sh.screen) return true;
            s = p->sh.screen;
            if (p->search.search_open) w->keys_consumed = true;  // a search bar opened: the rest is for it
        }
    }

    // The search bar has the keys while it is open.
    if (!w->keys_consumed && p->search.search_open) {
        const GfxFontAtlas *font = w->renderer ? w->renderer->font : nullptr;
        if (search_handle_input(p, font, rect, now, int(w->mouse_x), int(w->mouse_y))) handled = true;
        w->keys_consumed = true;
    } else if (p->search.search_open) {
        // A pending search still runs when this frame's keys went to a binding.
        selection_sync(s, &p->sel, &p->sel_seen);
        if (search_tick(&p->search, s, &p->sel, now)) handled = true;
        p->sel_seen.view = s->view_offset;
    }
    give(count);
    pane_sync_selection(p);  // typing returned the view to the live screen
    if (w->mouse_consumed) return handled;

    if (selection_mouse(w, p, rect, now)) handled = true;
    if (p->search.search_open) return handled;  // the bar scrolls with the wheel itself
    // The middle button pastes the primary selection, unless the child has the mouse.
    if (mouse_pressed(MOUSE_MIDDLE) && !mouse_reporting(*s, input_mods()) && w->mouse_x >= rect.x &&
        w->mouse_y >= rect.y && w->mouse_x < rect.x + rect.w && w->mouse_y < rect.y + rect.h) {
        app_paste(w, primary_get());
        handled = true;
    }

    const Renderer *r = w->renderer;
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
    size_t m = input_poll_mouse(*s, area, &w->mouse_track, wheel, w->app->config.settings.local_drag_select,
                                w->app->config.settings.local_scroll, w->app->config.settings.alternate_scroll, mbuf,
                                sizeof mbuf, &scroll_rows);
    if (m) {
        pty_write(p->sh.pty, mbuf, m);
        handled = true;
    }
    if (scroll_rows) {
        screen_scroll_view(s, scroll_rows);
        pane_sync_selection(p);
        handled = true;
    }
    return handled;
}
