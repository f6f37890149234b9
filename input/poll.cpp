/*
 * Reads the window library's keyboard, wheel and mouse state for the current frame and turns it
 * into bytes for the active pane through the encoders of encode.h. input_poll samples the wheel
 * first, gathers the frame's held keys and strokes with input_key_frame, and hands them to
 * input_encode_strokes, which times special-key repeat from the caller's KeyRepeat.
 * input_poll_mouse is a separate pass: it maps the pointer to a grid cell with pane_cell_at and
 * encodes button edges, drag motion and the wheel against a MouseTrack that the caller keeps
 * between frames.
 */
#include "input/poll.h"

#include <algorithm>
#include <cmath>

#include "gfx/window.h"
#include "input/repeat.h"
#include "term/screen.h"

int input_mods() {
    int mods = 0;
    if (key_down(KEY_LEFT_SHIFT) || key_down(KEY_RIGHT_SHIFT)) mods |= MOD_SHIFT;
    if (key_down(KEY_LEFT_CONTROL) || key_down(KEY_RIGHT_CONTROL)) mods |= MOD_CONTROL;
    if (key_down(KEY_LEFT_ALT) || key_down(KEY_RIGHT_ALT)) mods |= MOD_ALT;
    if (key_down(KEY_LEFT_SUPER) || key_down(KEY_RIGHT_SUPER)) mods |= MOD_SUPER;
    return mods;
}

KeyInput input_key_frame() {
    KeyInput in;
    // The held set is sampled once per frame; kGfxKeyCount bounds both the loop and the bitset, so
    // each index fits.
    for (int k = 0; k < kGfxKeyCount; k++)
        if (key_down(k)) in.down.set(size_t(k));
    in.mods = input_mods();
    // Each stroke with the modifiers it came with, not the ones still held when the frame is
    // read: a quick Ctrl+C may be over by then.
    int count = 0;
    const GfxStroke *strokes = key_strokes(&count);
    for (int i = 0; i < count; i++)
        in.strokes.push_back(
            KeyStroke{strokes[i].key, strokes[i].mods, strokes[i].cp, strokes[i].repeat, strokes[i].release});
    return in;
}

WheelReport input_wheel() {
    double dx = 0, dy = 0;
    mouse_wheel(&dx, &dy);
    // While the right button is held, the report stays empty: that frame's wheel neither scrolls
    // locally nor reaches the child.
    if (dy != 0 && !mouse_down(MOUSE_RIGHT)) return WheelReport{wheel_rows(dy), true, dy};
    return WheelReport{};
}

size_t input_encode_strokes(const Screen &s, KeyRepeat *repeat, const KeyInput &in, size_t from, size_t to, char *buf) {
    KeyInput part;
    part.down = in.down;
    part.mods = in.mods;
    to = std::min(to, in.strokes.size());
    // Out-of-range bounds give an empty slice rather than a fault: to is clamped to the stroke
    // count, and from >= to leaves part.strokes empty, while the held keys and modifiers are still
    // passed on.
    if (from < to) part.strokes.assign(in.strokes.begin() + long(from), in.strokes.begin() + long(to));
    InputBuf out = inbuf(buf, kInputFrameBytes);
    // The frame time is scaled by 1000 into the milliseconds that the repeat delay and rate are
    // measured in.
    encode_keys(part, s, repeat->state, gfx_time() * 1000.0, repeat->initial_ms, repeat->rate_ms, &out);
    return out.len;
}

size_t input_poll(const Screen &s, KeyRepeat *repeat, char *buf, WheelReport *wheel_out) {
    *wheel_out = input_wheel();
    const KeyInput in = input_key_frame();
    return input_encode_strokes(s, repeat, in, 0, in.strokes.size(), buf);
}

void pane_cell_at(const Screen &s, const PaneArea &a, double x, double y, int *col, int *row) {
    // Example with cell size 8 and 10 columns: v = 20 gives floor(2.5) = 2; v = -3 gives -1,
    // clamped to 0; v = 200 gives 25, clamped to 9; and a grid of zero columns gives 0 through the
    // max.
    auto cell = [](double v, double size, int count) {
        double c = size > 0 ? std::floor(v / size) : 0;
        if (!(c >= 0)) return 0;  // also NaN
        return c >= count - 1 ? std::max(count - 1, 0) : int(c);
    };
    *col = cell(x - a.x - a.pad_x, a.cell_w, s.cols);
    *row = cell(y - a.y - a.pad_y, a.cell_h, s.rows);
}

namespace {

// The window library's buttons in report order: left, middle, right.
struct ButtonMap {
    int gfx;
    int report;
};
constexpr ButtonMap kButtons[] = {
    {MOUSE_LEFT, REPORT_LEFT}, {MOUSE_MIDDLE, REPORT_MIDDLE}, {MOUSE_RIGHT, REPORT_RIGHT}};

}  // namespace

size_t input_poll_mouse(const Screen &s, const PaneArea &area, MouseTrack *track, const WheelReport &wheel,
                        bool local_drag_select, bool local_scroll, bool alternate_scroll, char *buf, size_t cap,
                        int *scroll_rows) {
    *scroll_rows = 0;
    InputBuf out = inbuf(buf, cap);
    double x = 0, y = 0;
    mouse_position(&x, &y);
    const bool inside = x >= area.x && x < area.x + area.w && y >= area.y && y < area.y + area.h;
    int col, row;
    pane_cell_at(s, area, x, y, &col, &row);
    const int mods = input_mods();

    for (const ButtonMap &b : kButtons) {
        // A press counts only over the pane, but a release counts wherever the pointer is, so a
        // button pressed inside and let go outside still ends its press.
        const bool pressed = mouse_pressed(b.gfx) && inside, released = mouse_released(b.gfx);
        // Both in one frame: a click when the button is up now, else a release followed by a
        // new press.
        if (pressed && released && !mouse_down(b.gfx)) {
            mouse_encode_button(s, track, b.report, true, mods, col, row, &out);
            mouse_encode_button(s, track, b.report, false, mods, col, row, &out);
            continue;
        }
        if (released) mouse_encode_button(s, track, b.report, false, mods, col, row, &out);
        if (pressed) mouse_encode_button(s, track, b.report, true, mods, col, row, &out);
    }

    // The drag button is the first held button, in left, middle, right order, whose press the
    // track recorded; a button held without a recorded press is not reported as a drag.
    int held = -1;
    for (const ButtonMap &b : kButtons)
        if (mouse_down(b.gfx) && (track->pressed & (1u << b.report))) {
            held = b.report;
            break;
        }
    // Outside the pane, motion goes out only while such a button is held, and col and row were
    // already clamped to the grid by pane_cell_at.
    if (inside || held >= 0) mouse_encode_motion(s, track, held, mods, col, row, local_drag_select, &out);

    if (wheel.present && inside) {
        // A false return from wheel_to_app means the child did not take the wheel, so the caller
        // scrolls the view by the locally computed rows.
        if (!wheel_to_app(s, col, row, mods & MOD_SHIFT, mods, wheel.movement, local_scroll, alternate_scroll, &out))
            *scroll_rows = wheel.amount;
    }
    return out.len;
}
