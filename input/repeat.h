// The program's own key repeat for Backspace and the special keys, timed from the settings
// rather than from the window system, so the delay and rate are the same on every desktop.
#pragma once

#include <bitset>

#include "gfx/window.h"

using KeyBits = std::bitset<kGfxKeyCount>;

constexpr int kRepeatSlots = 16;

struct RepeatSlot {
    int key = -1;           // -1 = free
    double pressed_ms = 0;  // when the key went down
    double fired_ms = 0;    // when it last fired (the press counts)
};

struct RepeatState {
    RepeatSlot slots[kRepeatSlots];
    // Keys whose press went to the child and whose release has not: a release is reported
    // only for these, so the release of a chord a key binding took never reaches a program.
    KeyBits pressed;
};

// The program's key repeat: the slots, and the delay before the first repeat and the interval
// between repeats in milliseconds, from the settings; 0 or less in either turns repeating off.
// The application owns one and hands it to input_poll.
struct KeyRepeat {
    RepeatState state;
    int initial_ms = 300;
    int rate_ms = 25;
};

// Whether `key` fires in this frame: on the frame it was pressed, and then, while it stays
// down, every interval_ms once delay_ms have passed since the press. `pressed` says the key
// went down this frame, `down` which keys are held now (a slot whose key is no longer held
// may be taken by another key); now_ms is the frame's time on any monotonic clock.
bool repeat_fire_at(RepeatState &st, int key, bool pressed, const KeyBits &down, double now_ms, int delay_ms,
                    int interval_ms);
