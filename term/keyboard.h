// The keyboard protocols a program can ask the terminal for, as state the screen keeps and
// the input encoder reads: xterm's modifyOtherKeys, and the progressive keyboard protocol
// whose enhancement flags live on a stack per screen (the main and alternate screens each
// have their own, so a full-screen program's flags never reach the shell underneath).
#pragma once

#include <cstdint>

// The progressive protocol's enhancement flags.
enum KeyboardFlags : uint8_t {
    KBD_DISAMBIGUATE = 1,      // Escape, Alt and Control chords as CSI u, not legacy bytes
    KBD_EVENT_TYPES = 2,       // repeats and releases are reported as well
    KBD_ALTERNATE_KEYS = 4,    // the shifted key is reported beside the key
    KBD_ALL_AS_ESCAPES = 8,    // every key, text and modifiers included, as an escape code
    KBD_ASSOCIATED_TEXT = 16,  // the text a key produces rides along in its escape code
};
constexpr uint8_t kKbdFlagMask = 31;
// Pushes beyond this many entries drop the oldest one.
constexpr int kKbdStackDepth = 16;

struct KeyboardModes {
    uint8_t stack[2][kKbdStackDepth] = {};  // [0] main screen, [1] alternate screen
    uint8_t depth[2] = {};
    uint8_t modify_other_keys = 0;  // xterm's modifyOtherKeys level: 0, 1 or 2
};

// The flags in force on the main (alt false) or alternate screen: the top of its stack.
uint8_t kbd_flags(const KeyboardModes &k, bool alt);
// CSI > flags u: pushes the flags.
void kbd_push(KeyboardModes *k, bool alt, uint32_t flags);
// CSI < n u: pops n entries; popping more than there are empties the stack.
void kbd_pop(KeyboardModes *k, bool alt, uint32_t n);
// CSI = flags ; mode u: mode 1 sets the flags, 2 adds them, 3 removes them, on the top entry
// (an empty stack gets one). Other modes are ignored.
void kbd_set(KeyboardModes *k, bool alt, uint32_t flags, uint32_t mode);
// CSI > 4 ; level m: modifyOtherKeys; levels above 2 are taken as 2.
void kbd_set_modify_other_keys(KeyboardModes *k, uint32_t level);
// RIS: both stacks empty, modifyOtherKeys off.
void kbd_reset(KeyboardModes *k);
