/*
 * Turns each frame's pointer and keys into tab-strip and pane actions before the active pane's
 * child sees them. app_tab_input first scales the pointer to framebuffer pixels and feeds the
 * rename editor while a rename is open. It then handles a left press in a fixed order: an open
 * new-tab menu first, then the bar through bar_click, then the terminal area's maximise buttons,
 * dividers and focus clicks, returning as soon as one of them takes the press. A divider drag or a
 * tab press started by that press goes on in later frames through TabStrip state (divider,
 * pressed, dragging, press_pos) until the button is released.
 */
#include "app/tab_input.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/app_window.h"
#include "app/settings.h"
#include "app/ssh_launch.h"
#include "base/text.h"
#include "gfx/window.h"
#include "rec/screenshot.h"
#include "render/renderer.h"
#include "ui/tab_bar.h"

namespace {

// The rename editor: typed text at the caret, Backspace, Delete, the arrows, Home and End,
// Enter to commit, Escape to give up.
bool rename_keys(TabStrip *ts) {
    // Reports whether the name or the caret moved, so the caller knows to redraw.
    bool changed = false;
    char *buf = ts->rename_buf;
    // len is kept in step with every insertion, so later edits in the same frame use the current
    // length.
    int len = int(std::strlen(buf));
    // The caret can be left past the end of the text, so it is clamped before any memmove indexes
    // by it.
    ts->caret = std::clamp(ts->caret, 0, len);
    // A held key acts on its first press and again on each repeat.
    auto pressed = [](int key) { return key_pressed(key) || key_repeated(key); };
    // char_next hands out this frame's typed code points until it returns 0. Each one is encoded
    // to UTF-8 and inserted at the caret.
    while (uint32_t cp = char_next()) {
        std::string enc;
        utf8_append(enc, cp);
        // Keeps len plus the encoded size at most sizeof - 1, so the terminating zero always fits.
        // A character that does not fit is dropped, but a shorter one later in the same frame may
        // still go in.
        if (len + int(enc.size()) >= int(sizeof ts->rename_buf)) continue;
        // The +1 moves the terminating zero along with the tail, opening a gap of the encoded
        // length at the caret.
        std::memmove(buf + ts->caret + enc.size(), buf + ts->caret, size_t(len - ts->caret + 1));
        std::memcpy(buf + ts->caret, enc.data(), enc.size());
        ts->caret += int(enc.size());
        len += int(enc.size());
        changed = true;
    }
    // Steps back over continuation bytes (10xxxxxx), then one more byte to reach the lead byte.
    // For example, with "aé" stored as a, C3, A9 and the caret at 3, i stops at 2 and the lambda
    // returns 1, the start of é.
    auto char_start = [&](int i) {  // the start of the UTF-8 character before byte i
        while (i > 0 && (uint8_t(buf[i - 1]) & 0xc0) == 0x80) i--;
        return i > 0 ? i - 1 : 0;
    };
    // Moves past the lead byte at i and any continuation bytes after it. In the same "aé", i=1
    // goes to 2, skips A9 and returns 3, which is len. Any i at or past the end returns len.
    auto char_end = [&](int i) {
        if (i >= len) return len;
        i++;
        while (i < len && (uint8_t(buf[i]) & 0xc0) == 0x80) i++;
        return i;
    };
    // Removes the whole character before the caret and shifts the tail, with its zero, left over
    // it.
    if (pressed(KEY_BACKSPACE) && ts->caret > 0) {
        int from = char_start(ts->caret);
        std::memmove(buf + from, buf + ts->caret, size_t(len - ts->caret + 1));
        ts->caret = from;
        changed = true;
    }
    // Removes the character at the caret. The caret itself stays where it is.
    if (pressed(KEY_DELETE) && ts->caret < len) {
        int to = char_end(ts->caret);
        std::memmove(buf + ts->caret, buf + to, size_t(len - to + 1));
        changed = true;
    }
    // Arrow, Home and End presses count as a change even at either end of the text.
    if (pressed(KEY_LEFT)) ts->caret = char_start(ts->caret), changed = true;
    if (pressed(KEY_RIGHT)) ts->caret = char_end(ts->caret), changed = true;
    if (pressed(KEY_HOME)) ts->caret = 0, changed = true;
    if (pressed(KEY_END)) ts->caret = int(std::strlen(buf)), changed = true;
    // Enter and Escape act only on the press itself, not on key repeats.
    if (key_pressed(KEY_ENTER) || key_pressed(KEY_KP_ENTER)) {
        tab_rename_commit(ts);
        changed = true;
    } else if (key_pressed(KEY_ESCAPE)) {
        tab_rename_cancel(ts);
        changed = true;
    }
    return changed;
}

// Handles a press inside the bar. A close box closes its tab. A second press on the same tab
// within kRenameClickS starts a rename. Any other press on a tab selects it and arms a press that
// app_tab_input may later turn into a reorder drag. A press off the tabs runs the button it hit.
void bar_click(AppWindow *w, const TabBarHit &hit, double now, float along) {
    TabStrip *ts = &w->tabs;
    const GfxFontAtlas *font = w->renderer->font;
    // The close box is checked first, so closing a tab never selects it beforehand.
    if (hit.tab >= 0 && hit.close) {
        tab_close(ts, hit.tab);
        return;
    }
    if (hit.tab >= 0) {
        if (hit.tab == ts->last_clicked && now - ts->last_click_time < kRenameClickS) {
            tab_rename_begin(ts, hit.tab);
            // Resetting to -1 makes a third quick press count as a new first press rather than a
            // second rename.
            ts->last_clicked = -1;
            return;
        }
        tab_select(ts, hit.tab);
        ts->last_clicked = hit.tab;
        ts->last_click_time = now;
        // pressed and press_pos record where the drag threshold is measured from in later frames.
        ts->pressed = hit.tab;
        ts->press_pos = along;
        ts->dragging = false;
        return;
    }
    if (hit.button[TB_PLUS]) {
        app_plus_menu_show(w, w->plus_menu_open ? -1 : PLUS_MENU_MAIN);
    } else if (hit.button[TB_SSH]) {
        app_plus_menu_show(w, PLUS_MENU_SSH);
    } else if (hit.button[TB_SPLIT_V]) {
        app_split(w, PANE_SPLIT_V);
    } else if (hit.button[TB_SPLIT_H]) {
        app_split(w, PANE_SPLIT_H);
    } else if (hit.button[TB_BCAST]) {
        ts->broadcast = !ts->broadcast;
    } else if (hit.button[TB_SNAP]) {
        screenshot_active_pane(w->renderer, tabs_active(ts), app_terminal_area(w),
                               w->app->config.settings.screenshot_dir, now);
    } else if (hit.scroll_back || hit.scroll_fwd) {
        TabBarLayout L = tb_layout(ts, font, w->width, w->height);
        // Scrolls by one tab's size, then clamps the scroll back into its range.
        ts->scroll += hit.scroll_back ? -float(L.tab_size) : float(L.tab_size);
        tab_scroll_clamp(ts, font, w->width, w->height);
    }
}

}  // namespace

bool app_tab_input(AppWindow *w) {
    // Both flags are cleared every frame, so last frame's flags can never hold back this frame's
    // input from the child.
    w->mouse_consumed = w->keys_consumed = false;
    TabStrip *ts = &w->tabs;
    // Without a window there is no input to take, and both flags stay false.
    if (w->app->headless) return false;
    const GfxFontAtlas *font = w->renderer->font;
    bool changed = false;

    // The pointer in framebuffer pixels.
    int ww = 0, wh = 0;
    window_size(w->win, &ww, &wh);
    double mx, my;
    mouse_position(&mx, &my);
    // Converts window coordinates to framebuffer pixels. For example, an 800-wide window with a
    // 1600-pixel framebuffer gives sx = 2, so a pointer at x = 100 becomes 200. A zero window size
    // falls back to a factor of 1.
    double sx = ww > 0 ? double(w->width) / ww : 1, sy = wh > 0 ? double(w->height) / wh : 1;
    mx *= sx, my *= sy;
    // A redraw is asked for only when the pointer moved, and only if it is over a tab or was
    // inside the window.
    if (mx != w->mouse_x || my != w->mouse_y) {
        // Tooltips, hover marks and the maximise button follow the pointer.
        if (tab_bar_hit_test(ts, font, w->width, w->height, int(mx), int(my)).tab >= 0 || w->pointer_in) changed = true;
    }
    w->mouse_x = mx, w->mouse_y = my;
    w->pointer_in = mx >= 0 && my >= 0 && mx < w->width && my < w->height;
    int px = int(mx), py = int(my);
    double now = gfx_time();

    // Keys are withheld from the child while renaming, so typed text goes into the name instead of
    // the shell.
    if (ts->renaming) {
        w->keys_consumed = true;
        if (rename_keys(ts)) changed = true;
    }

    TabBarLayout L = tb_layout(ts, font, w->width, w->height);
    bool in_bar = px >= L.bar.x && px < L.bar.x + L.bar.w && py >= L.bar.y && py < L.bar.y + L.bar.h;
    // The position along the bar's own axis: y for a vertical bar, x for a horizontal one.
    float along = float(L.vertical ? py : px);
    PaneRect outer = app_terminal_area(w);
    Tab *tab = tabs_active(ts);

    // The new-tab menu takes the next press, wherever it lands.
    if (w->plus_menu_open && mouse_pressed(MOUSE_LEFT)) {
        // The row comes from whichever menu page is shown, and is negative when the press misses
        // every row. Any press closes the menu.
        const bool hosts = w->plus_menu_page == PLUS_MENU_SSH;
        int row = hosts ? menu_list_hit(ts, font, w->width, w->height, int(w->menu_hosts.size()), px, py)
                        : plus_menu_hit(ts, font, w->width, w->height, px, py);
        TabBarHit hit = tab_bar_hit_test(ts, font, w->width, w->height, px, py);
        w->plus_menu_open = false;
        w->mouse_consumed = true;
        if (!hosts && row == 0) app_open_tab(w);
        if (!hosts && row == 1) app_plus_menu_show(w, PLUS_MENU_SSH);
        if (hosts && row >= 0) ssh_launch_open(w, w->menu_hosts[size_t(row)]);
        // A press that picked a row, or that landed on the plus or SSH button, ends here. A press
        // anywhere else only closes the menu and then goes on to be handled as an ordinary click.
        if (row >= 0 || hit.button[TB_PLUS] || hit.button[TB_SSH]) return true;
        changed = true;
    }
    if (w->plus_menu_open && key_pressed(KEY_ESCAPE)) {
        w->plus_menu_open = false;
        w->keys_consumed = true;
        return true;
    }

    if (mouse_pressed(MOUSE_LEFT)) {
        TabBarHit hit = tab_bar_hit_test(ts, font, w->width, w->height, px, py);
        // A press anywhere but on the tab under rename commits it.
        if (ts->renaming && !(hit.tab == ts->rename_index && !hit.close)) {
            tab_rename_commit(ts);
            changed = true;
        }
        // Presses in the bar return after bar_click, so the terminal area never sees them.
        if (in_bar) {
            w->mouse_consumed = true;
            bar_click(w, hit, now, along);
            return true;
        }
        if (tab) {
            PaneRect button;
            PaneNode *leaf = nullptr;
            if (pane_max_button(tab, outer, px, py, &button, &leaf) && px >= button.x && px < button.x + button.w &&
                py >= button.y && py < button.y + button.h) {
                // The pane whose button was hit becomes active first, then the tab's maximise
                // state is toggled.
                tab->active = leaf;
                tab_toggle_maximize(tab);
                w->mouse_consumed = true;
                return true;
            }
            // A press on a divider starts a drag kept in ts->divider, which the block below
            // carries on in later frames.
            if (pane_drag_begin(tab, outer, px, py, &ts->divider)) {
                w->mouse_consumed = true;
                return true;
            }
            if (pane_click_focus(tab, outer, px, py)) {
                // The click that moves the focus only moves it.
                w->mouse_consumed = true;
                return true;
            }
        }
    }

    // A divider being dragged.
    if (ts->divider.split) {
        w->mouse_consumed = true;
        // The divider follows the pointer while the button is held and is let go on release. Each
        // frame of the drag takes the mouse and returns.
        if (mouse_down(MOUSE_LEFT)) {
            pane_drag_move(tab, outer, &ts->divider, px, py);
        } else {
            pane_drag_end(tab, &ts->divider);
        }
        return true;
    }

    // A press on a tab becomes a reorder drag once the pointer has moved along the bar.
    if (ts->pressed >= 0) {
        w->mouse_consumed = true;
        if (!mouse_down(MOUSE_LEFT)) {
            ts->pressed = -1;
            ts->dragging = false;
        } else if (ts->pressed < ts->count) {
            // The kTabDragStartPx threshold lets a slightly shaky click stay a click.
            if (!ts->dragging && std::abs(along - ts->press_pos) > kTabDragStartPx) ts->dragging = true;
            if (ts->dragging) {
                float origin = float(L.vertical ? L.tabs.y : L.tabs.x);
                // Finds the slot under the pointer. For example, origin 0, scroll 0, tab_size 120
                // and along 250 give slot 2. max(1, ...) avoids dividing by zero when tab_size is
                // 0, and the clamp keeps the result to a real tab.
                int target = int((along - origin + ts->scroll) / float(std::max(1, L.tab_size)));
                target = std::clamp(target, 0, ts->count - 1);
                if (target != ts->pressed) {
                    tab_reorder_move(ts, ts->pressed, target);
                    // The press and the active tab follow the moved tab, so further motion is
                    // measured from its new slot.
                    ts->pressed = target;
                    ts->active = target;
                    changed = true;
                }
            }
        }
    }

    // The wheel over the bar scrolls an overflowing tab list.
    double dx, dy;
    mouse_wheel(&dx, &dy);
    // Uses the vertical wheel delta when there is one, otherwise the horizontal one. The wheel
    // over the bar is withheld from the child even when there is nothing to scroll.
    if (in_bar && (dx != 0 || dy != 0)) {
        w->mouse_consumed = true;
        if (tab_scroll_max(ts, font, w->width, w->height) > 0) {
            ts->scroll -= float((dy != 0 ? dy : dx) * kTabWheelPx);
            tab_scroll_clamp(ts, font, w->width, w->height);
            changed = true;
        }
    }
    // The pointer over the bar is withheld from the child even when nothing was pressed or
    // scrolled.
    if (in_bar) w->mouse_consumed = true;
    return changed;
}
