#include "input/repeat.h"

namespace {

RepeatSlot *slot_of(RepeatState &st, int key) {
    for (RepeatSlot &s : st.slots)
        if (s.key == key) return &s;
    return nullptr;
}

// A free slot, else the first one whose key has been let go without our noticing (its key
// was not polled on the frame it came up).
RepeatSlot *slot_to_take(RepeatState &st, const KeyBits &down) {
    for (RepeatSlot &s : st.slots)
        if (s.key < 0) return &s;
    for (RepeatSlot &s : st.slots)
        if (s.key >= kGfxKeyCount || !down[size_t(s.key)]) return &s;
    return nullptr;
}

}  // namespace

bool repeat_fire_at(RepeatState &st, int key, bool pressed, const KeyBits &down, double now_ms, int delay_ms,
                    int interval_ms) {
    if (key < 0 || key >= kGfxKeyCount) return false;
    RepeatSlot *slot = slot_of(st, key);
    if (pressed) {
        // With every slot held by another key the press still fires; it just never repeats.
        if (!slot) slot = slot_to_take(st, down);
        if (slot) *slot = RepeatSlot{key, now_ms, now_ms};
        return true;
    }
    if (!down[size_t(key)]) {
        if (slot) slot->key = -1;
        return false;
    }
    if (!slot || delay_ms <= 0 || interval_ms <= 0) return false;
    if (now_ms - slot->pressed_ms < delay_ms || now_ms - slot->fired_ms < interval_ms) return false;
    slot->fired_ms = now_ms;
    return true;
}
