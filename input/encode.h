// What the child receives from the keyboard, the mouse, the wheel and focus changes: the
// encoders, written against explicit records so they run without a window. poll.h feeds them
// from the window library's per-frame state.
//
// The forms are xterm's: CSI and SS3 keys with their modifiers (DECCKM, DECKPAM),
// modifyOtherKeys, the X10-compatible mouse report of modes 1000/1002/1003 and its SGR form
// (1006), alternate scroll (1007), focus reports (1004); and the progressive keyboard
// protocol's CSI u forms when a program pushed its flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/repeat.h"

struct Screen;

// At most this much input is produced in one frame.
constexpr size_t kInputFrameBytes = 4096;

// A frame's bytes for the child, taken one whole sequence at a time. A sequence that does
// not fit is refused whole, and so is everything after it in the same frame: the child gets
// a prefix of what was typed, never a gap in the middle of it.
struct InputBuf {
    char *data = nullptr;
    size_t cap = 0;
    size_t len = 0;
    bool full = false;  // a sequence was refused; nothing more goes in
};
inline InputBuf inbuf(char *data, size_t cap) { return InputBuf{data, cap, 0, false}; }
bool inbuf_put(InputBuf *b, const char *bytes, size_t n);
inline bool inbuf_put(InputBuf *b, const std::string &s) { return inbuf_put(b, s.data(), s.size()); }

// --- Keyboard --------------------------------------------------------------------------------

// One key press, window-system repeat or release, or one typed character, with the
// modifiers held at that moment.
struct KeyStroke {
    int key = -1;          // KEY_*, or -1 for the typed character cp
    int mods = 0;          // MOD_* held, either key of the pair
    uint32_t cp = 0;       // the character, when key is -1
    bool repeat = false;   // auto-repeated by the window system
    bool release = false;  // the key went up
};

// One frame of the keyboard, as the window library reports it.
struct KeyInput {
    std::vector<KeyStroke> strokes;  // in the order they came
    KeyBits down;                    // held now
    int mods = 0;                    // MOD_* held now: the repeats the program makes itself carry them
};

inline bool is_modifier_key(int key) { return key >= KEY_LEFT_SHIFT && key <= KEY_RIGHT_SUPER; }

// The special keys with their normal and application-cursor sequences, in the order they
// are encoded.
struct SpecialKey {
    int key;
    const char *normal;
    const char *app_cursor;
};
constexpr int kSpecialKeyCount = 22;
extern const SpecialKey kSpecialKeys[kSpecialKeyCount];

// Encodes a frame of keys for a pane with screen `s`, one stroke at a time in the order they
// came, each with the modifiers it came with, as the screen's keyboard modes ask:
// - xterm's forms by default: control characters as X11 makes them (Control with a letter,
//   space, 2-8, [ \ ] / and the like), Alt as an ESC in front, typed text, Enter, Tab,
//   Backspace and Escape; the cursor keys, Home, End, Insert, Delete, PageUp, PageDown and
//   F1-F20 as CSI/SS3 sequences carrying the modifiers (CSI 1;m A, CSI n;m ~) in both
//   cursor-key modes; the keypad as SS3 letters in application keypad mode, and as the
//   editing keys printed on it when NumLock is off (the window system reports no character);
// - modifyOtherKeys (levels 1 and 2): modified keys as CSI 27;m;char ~;
// - the progressive keyboard protocol, with the flags on top of the screen's stack: CSI u
//   forms, releases and repeats, shifted keys and text as the flags ask.
// Backspace and the special keys fire through the repeat slots in `rs` with the given timing
// (the window system's own repeats of them are ignored), and their repeats follow the frame's
// strokes; everything else fires on the window system's press and repeat. An Alt or Control
// chord whose text the window system does not report gets the key's text on a US layout.
void encode_keys(const KeyInput &in, const Screen &s, RepeatState &rs, double now_ms, int delay_ms, int interval_ms,
                 InputBuf *out);

// --- Mouse -----------------------------------------------------------------------------------

// Button numbers of the report (the window library numbers right and middle the other way).
enum MouseReportButton : int { REPORT_LEFT = 0, REPORT_MIDDLE = 1, REPORT_RIGHT = 2 };

// Legacy reports carry column and row as one byte each, offset by 33: cells from this one on
// cannot be expressed.
constexpr int kLegacyMouseCellLimit = 223;

// What a window last reported to the child of its active pane.
struct MouseTrack {
    int32_t last_col = -1, last_row = -1;  // cell of the last report; -1 = none yet
    uint8_t pressed = 0;  // bit per report button whose press the child got and whose release it awaits
};

// Whether mouse events go to the child: a mouse mode is set and Shift is not held (Shift
// always keeps the mouse for local selection).
bool mouse_reporting(const Screen &s, int mods);
// Modifier bits of a report: Alt 8, Ctrl 16.
int mouse_mod_bits(int mods);
// One report in the screen's encoding: SGR "\e[<code;col+1;row+1" and `final`, else the six
// legacy bytes with code + 32 (the final is always 'M' there). False when the legacy form
// cannot carry the cell.
bool mouse_report(const Screen &s, int code, int col, int row, char final, InputBuf *out);
// A press or release of `button` at a cell. The release goes to the child exactly when its
// press did, so the child never sees a button stuck down or a release it did not expect.
void mouse_encode_button(const Screen &s, MouseTrack *t, int button, bool press, int mods, int col, int row,
                         InputBuf *out);
// Motion to a cell with `held` the report button held (-1 for none): reported in mode 1003
// always and in 1002 while a button is held, once per new cell, and never while the
// local_drag_select setting is on.
void mouse_encode_motion(const Screen &s, MouseTrack *t, int held, int mods, int col, int row, bool local_drag_select,
                         InputBuf *out);

// --- Wheel -----------------------------------------------------------------------------------

// Rows the view scrolls locally for a wheel movement (positive = up, into the scrollback):
// three per notch.
int wheel_rows(double movement);
// Gives a wheel movement to the child when it wants it: as a mouse report (code 64 up, 65
// down, plus the modifier bits) in a mouse mode, else as cursor-up or -down keys on the
// alternate screen, where a program without mouse reports (a pager) has no scrollback of ours
// to show, unless both the `alternate_scroll` setting and the screen's mode 1007 are off.
// False when the view should scroll locally instead: `local_only` (Shift held), no movement,
// the local_scroll setting, or the main screen without a mouse mode.
bool wheel_to_app(const Screen &s, int col, int row, bool local_only, int mods, double movement, bool local_scroll,
                  bool alternate_scroll, InputBuf *out);

// --- Focus -----------------------------------------------------------------------------------

// When `focused` differs from *last_reported (-1 = nothing reported yet) remembers it and,
// with focus reporting on, writes "\e[I" (gained) or "\e[O" (lost).
void focus_report(const Screen &s, bool focused, int *last_reported, InputBuf *out);
