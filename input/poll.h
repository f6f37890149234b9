// The frame loop's side of input encoding: reads the window library's state for this frame
// and runs the encoders of encode.h for the active pane. Key bindings have had their turn
// before these are called; whatever they consumed must not reach here.
#pragma once

#include <cstddef>

#include "input/encode.h"

struct KeyRepeat;

struct Screen;

// Shift, Control, Alt and Super held now (MOD_* bits), either key of each pair.
int input_mods();

// This frame's keyboard as the window library reports it: its strokes in order, the keys held.
KeyInput input_key_frame();

// The wheel of this frame: present when it moved and the right button is not held, with
// amount = the rows it would scroll locally (3 per notch, positive up) and the raw movement.
struct WheelReport {
    int amount = 0;
    bool present = false;
    double movement = 0;
};

// This frame's wheel.
WheelReport input_wheel();

// Encodes strokes [from, to) of a frame's keyboard for a pane with screen `s` into buf, which
// holds kInputFrameBytes, with the special keys repeating as `repeat` says; returns the bytes
// written.
size_t input_encode_strokes(const Screen &s, KeyRepeat *repeat, const KeyInput &in, size_t from, size_t to, char *buf);

// Encodes this frame's whole keyboard (see input_encode_strokes); also reports the wheel in
// *wheel_out.
size_t input_poll(const Screen &s, KeyRepeat *repeat, char *buf, WheelReport *wheel_out);

// Where a pane's grid lies in the window, in the units of the mouse position.
struct PaneArea {
    double x = 0, y = 0, w = 0, h = 0;  // the pane's rectangle
    double pad_x = 0, pad_y = 0;        // padding between its edge and the grid
    double cell_w = 1, cell_h = 1;
};

// The grid cell under a point, each coordinate clamped to the grid.
void pane_cell_at(const Screen &s, const PaneArea &a, double x, double y, int *col, int *row);

// Encodes this frame's mouse buttons, motion and wheel over the active pane into buf (up
// to cap bytes); returns the bytes written. Presses and the wheel count only over the pane;
// a drag whose press the child got keeps being reported (clamped to the grid) when it leaves
// the pane. When the wheel should scroll the view instead, *scroll_rows gets the rows
// (positive = into the scrollback), else 0.
size_t input_poll_mouse(const Screen &s, const PaneArea &area, MouseTrack *track, const WheelReport &wheel,
                        bool local_drag_select, bool local_scroll, bool alternate_scroll, char *buf, size_t cap,
                        int *scroll_rows);
