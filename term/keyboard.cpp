/*
 * Keeps the keyboard-protocol state for each screen: kbd_push, kbd_pop and kbd_set change the top
 * of the chosen screen's flag stack, and kbd_flags reads that top for the input encoder.
 */
#include "term/keyboard.h"

#include <algorithm>
#include <cstring>

uint8_t kbd_flags(const KeyboardModes &k, bool alt) {
    const int s = alt ? 1 : 0;
    // An empty stack reports 0, meaning no enhancements.
    return k.depth[s] ? k.stack[s][k.depth[s] - 1] : 0;
}

void kbd_push(KeyboardModes *k, bool alt, uint32_t flags) {
    const int s = alt ? 1 : 0;
    if (k->depth[s] == kKbdStackDepth) {
        // Full: the oldest entry goes, so the newest program's flags are always kept.
        std::memmove(k->stack[s], k->stack[s] + 1, kKbdStackDepth - 1);
        k->depth[s]--;
    }
    k->stack[s][k->depth[s]++] = uint8_t(flags & kKbdFlagMask);
}

void kbd_pop(KeyboardModes *k, bool alt, uint32_t n) {
    const int s = alt ? 1 : 0;
    // n is clamped to depth so the uint8_t cannot wrap: depth 3 with n 10 leaves 0.
    k->depth[s] = uint8_t(k->depth[s] - std::min<uint32_t>(n, k->depth[s]));
}

void kbd_set(KeyboardModes *k, bool alt, uint32_t flags, uint32_t mode) {
    if (mode < 1 || mode > 3) return;
    const int s = alt ? 1 : 0;
    // An empty stack gets a zero entry first, so mode 2 adds to no flags and mode 3 removes from
    // none.
    if (k->depth[s] == 0) k->stack[s][k->depth[s]++] = 0;
    uint8_t &top = k->stack[s][k->depth[s] - 1];
    const auto f = uint8_t(flags & kKbdFlagMask);
    // Example: top 5 with flags 4 in mode 3 gives 1.
    top = mode == 1 ? f : mode == 2 ? uint8_t(top | f) : uint8_t(top & ~f);
}

void kbd_set_modify_other_keys(KeyboardModes *k, uint32_t level) {
    k->modify_other_keys = uint8_t(std::min(level, 2u));
}

void kbd_reset(KeyboardModes *k) { *k = KeyboardModes{}; }
