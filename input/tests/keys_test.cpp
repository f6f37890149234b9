// The keyboard encoder: each key with each modifier and cursor-key mode, the frame limit, and
// key names.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "input/encode.h"
#include "input/key_names.h"
#include "test_screen.h"

namespace {

// An empty mode string leaves the screen in its starting modes, and the expected bytes of the
// cases that use it show normal cursor keys and a numeric keypad.
constexpr const char *kNormal = "";
// Cases using this expect SS3 forms such as ESC O A for the arrows, Home and End, while Page Up,
// Page Down, Insert and Delete keep their CSI ~ forms.
constexpr const char *kAppCursor = "\x1b[?1h";  // DECCKM set by the child

// One frame in which `keys` went down (and stay down) with `mods` held, then `chars` were
// typed and `repeated` were repeated by the window system, in that order.
KeyInput frame(int mods, std::vector<int> keys, std::u32string chars = U"", std::vector<int> repeated = {}) {
    KeyInput in;
    // The frame-wide modifier state is also copied into every stroke below, so each key and
    // character of the frame carries the same mods.
    in.mods = mods;
    // The comma joins two effects in one loop body: each key becomes a press stroke and is also
    // marked down. The held-key test shows that down alone sends nothing, so the stroke is what
    // makes a press heard.
    for (int k : keys) in.strokes.push_back(KeyStroke{k, mods}), in.down.set(size_t(k));
    // Characters use key -1 with the code point in the third field, and they come after every key,
    // so a case like ctrl+c with U"cC" puts the letters after their key press.
    for (char32_t c : chars) in.strokes.push_back(KeyStroke{-1, mods, uint32_t(c)});
    // The fourth field marks a repeat from the window system, and the key is also marked down
    // because a repeated key is still held.
    for (int k : repeated) in.strokes.push_back(KeyStroke{k, mods, 0, true}), in.down.set(size_t(k));
    return in;
}

// Strokes as they came: keys (pressed and held) and characters, each with its modifiers.
KeyInput strokes(std::vector<KeyStroke> list) {
    KeyInput in;
    for (const KeyStroke &k : list)
        if (k.key >= 0) in.down.set(size_t(k.key));
    // in.mods stays 0 here, so each stroke's own modifiers are all the encoder gets. This lets the
    // frame-order cases mix chords such as ctrl+c and alt+f in one frame.
    in.strokes = std::move(list);
    return in;
}
// KeyStroke fields in the order these helpers fill them: key, mods, code point, repeat flag, and
// the release flag that up below sets; a character stroke has key -1.
KeyStroke key(int k, int mods = 0) { return KeyStroke{k, mods}; }
KeyStroke ch(char32_t c, int mods = 0) { return KeyStroke{-1, mods, uint32_t(c)}; }

// Encodes one frame into a buffer of cap bytes with a fresh RepeatState, so no case sees state
// left by another. cap defaults to the frame limit and is made smaller only by the limit test.
std::string encode(const KeyInput &in, const Screen &s, size_t cap = kInputFrameBytes) {
    // The buffer is cut to out.len on return, so its zero fill never shows. Expected strings that
    // hold NUL bytes are built with an explicit length, because a std::string made from a bare
    // literal stops at the first NUL.
    std::string buf(cap, '\0');
    InputBuf out = inbuf(buf.data(), cap);
    RepeatState rs;
    encode_keys(in, s, rs, 0, 400, 30, &out);
    return buf.substr(0, out.len);
}

// One table row: modes is escape text the screen parses before encoding, in is the frame, and want
// is the exact byte string expected.
struct KeyCase {
    const char *name;
    const char *modes;
    KeyInput in;
    std::string want;
};

TEST(Keys, EachKeyWithEachModifierAndMode) {
    const int C = MOD_CONTROL, A = MOD_ALT, S = MOD_SHIFT;
    // Split literals such as "\x1b" "b" stop the hex escape from swallowing a following letter
    // that is itself a hex digit, which would make one wrong byte. "\x1bx" needs no split because
    // x is not a hex digit.
    const KeyCase cases[] = {
        // Control letters and the four control punctuation keys.
        {"ctrl+c", kNormal, frame(C, {KEY_C}), "\x03"},
        {"ctrl+z then ctrl+a", kNormal, frame(C, {KEY_Z, KEY_A}), "\x1a\x01"},
        {"ctrl+shift+b", kNormal, frame(C | S, {KEY_B}), "\x02"},
        {"ctrl+c auto-repeated", kNormal, frame(C, {}, U"", {KEY_C}), "\x03"},
        {"ctrl+alt+c is ESC and the control letter", kNormal, frame(C | A, {KEY_C}), "\x1b\x03"},
        {"ctrl+v is a control letter", kNormal, frame(C, {KEY_V}), "\x16"},
        {"ctrl+space", kNormal, frame(C, {KEY_SPACE}), std::string(1, '\0')},
        {"ctrl+[ ctrl+\\ ctrl+]", kNormal, frame(C, {KEY_LEFT_BRACKET, KEY_BACKSLASH, KEY_RIGHT_BRACKET}),
         "\x1b\x1c\x1d"},
        {"ctrl+c drops the letter typed with it", kNormal, frame(C, {KEY_C}, U"cC"), "\x03"},
        {"ctrl keeps other characters", kNormal, frame(C, {KEY_1}, U"1\u00e9"), "1\xc3\xa9"},
        {"ctrl with a key of no control byte sends the key", kNormal, frame(C, {KEY_1}), "1"},
        {"ctrl+2 to ctrl+8", kNormal, frame(C, {KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8}),
         std::string("\0\x1b\x1c\x1d\x1e\x1f\x7f", 7)},
        {"ctrl+/ and ctrl+_", kNormal, strokes({key(KEY_SLASH, C), key(KEY_MINUS, C | S)}), "\x1f\x1f"},
        {"ctrl+grave and ctrl+~", kNormal, strokes({key(KEY_GRAVE_ACCENT, C), key(KEY_GRAVE_ACCENT, C | S)}),
         std::string("\0\x1e", 2)},
        {"ctrl+? stays ?", kNormal, frame(C | S, {KEY_SLASH}), "?"},
        // Typed text.
        {"ascii", kNormal, frame(0, {}, U"ls -l"), "ls -l"},
        {"two three and four bytes", kNormal, frame(0, {}, U"\u00e9\u20ac\U0001F600"),
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"surrogate code point dropped", kNormal, frame(0, {}, U"a\xd800z"), "az"},
        {"alt+x", kNormal, frame(A, {KEY_X}, U"x"), "\x1bx"},
        {"alt+b without text from the window", kNormal, frame(A, {KEY_B}),
         "\x1b"
         "b"},
        {"alt+shift+1 without text", kNormal, frame(A | S, {KEY_1}), "\x1b!"},
        {"alt+. and alt+f repeated, without text", kNormal, frame(A, {KEY_PERIOD}, U"", {KEY_F}),
         "\x1b.\x1b"
         "f"},
        {"alt+shift+[ without text", kNormal, frame(A | S, {KEY_LEFT_BRACKET}), "\x1b{"},
        {"ctrl+alt+x without text", kNormal, frame(C | A, {KEY_X}), "\x1b\x18"},
        {"alt+f5 carries the modifier", kNormal, frame(A, {KEY_F5}), "\x1b[15;3~"},
        {"alt before each character", kNormal, frame(A, {}, U"\u00e9b"),
         "\x1b\xc3\xa9\x1b"
         "b"},
        {"shift changes no character", kNormal, frame(S, {KEY_A}, U"A"), "A"},
        {"keypad digit arrives as text", kNormal, frame(0, {KEY_KP_5}, U"5"), "5"},
        {"keypad in application keypad mode", "\x1b=", frame(0, {KEY_KP_5}, U"5"), "\x1bOu"},
        {"keypad operators and enter, application", "\x1b=",
         strokes({key(KEY_KP_ADD), ch('+'), key(KEY_KP_DIVIDE), ch('/'), key(KEY_KP_ENTER)}), "\x1bOk\x1bOo\x1bOM"},
        {"keypad operators, numeric", kNormal, strokes({key(KEY_KP_MULTIPLY), ch('*'), key(KEY_KP_ENTER)}), "*\r"},
        {"keypad without numlock: editing keys", kNormal, frame(0, {KEY_KP_7, KEY_KP_8, KEY_KP_3, KEY_KP_DECIMAL}),
         "\x1b[H\x1b[A\x1b[6~\x1b[3~"},
        {"keypad without numlock, application cursor", kAppCursor, frame(0, {KEY_KP_4, KEY_KP_5}), "\x1bOD\x1bOE"},
        {"keypad without numlock, ctrl", kNormal, frame(C, {KEY_KP_8}), "\x1b[1;5A"},
        // Enter, Tab, Backspace, Escape.
        {"enter", kNormal, frame(0, {KEY_ENTER}), "\r"},
        {"keypad enter", kNormal, frame(0, {KEY_KP_ENTER}), "\r"},
        {"alt+enter", kNormal, frame(A, {KEY_ENTER}), "\x1b\r"},
        {"tab", kNormal, frame(0, {KEY_TAB}), "\t"},
        {"alt+tab", kNormal, frame(A, {KEY_TAB}), "\x1b\t"},
        {"shift+tab", kNormal, frame(S, {KEY_TAB}), "\x1b[Z"},
        {"alt+shift+tab", kNormal, frame(A | S, {KEY_TAB}), "\x1b[Z"},
        {"ctrl+tab, when no binding takes it, is a tab", kNormal, frame(C, {KEY_TAB}), "\t"},
        {"ctrl+shift+tab, when no binding takes it, is a back-tab", kNormal, frame(C | S, {KEY_TAB}), "\x1b[Z"},
        {"backspace", kNormal, frame(0, {KEY_BACKSPACE}), "\x7f"},
        {"ctrl+backspace", kNormal, frame(C, {KEY_BACKSPACE}), "\x08"},
        {"alt+backspace", kNormal, frame(A, {KEY_BACKSPACE}), "\x1b\x7f"},
        {"ctrl+alt+backspace", kNormal, frame(C | A, {KEY_BACKSPACE}), "\x1b\x08"},
        {"escape", kNormal, frame(0, {KEY_ESCAPE}), "\x1b"},
        {"alt+escape is one ESC", kNormal, frame(A, {KEY_ESCAPE}), "\x1b"},
        // Special keys in both cursor-key modes.
        {"up", kNormal, frame(0, {KEY_UP}), "\x1b[A"},
        {"up, application", kAppCursor, frame(0, {KEY_UP}), "\x1bOA"},
        {"down right left", kNormal, frame(0, {KEY_DOWN, KEY_RIGHT, KEY_LEFT}), "\x1b[B\x1b[C\x1b[D"},
        {"down right left, application", kAppCursor, frame(0, {KEY_DOWN, KEY_RIGHT, KEY_LEFT}), "\x1bOB\x1bOC\x1bOD"},
        {"home end", kNormal, frame(0, {KEY_HOME, KEY_END}), "\x1b[H\x1b[F"},
        {"home end, application", kAppCursor, frame(0, {KEY_HOME, KEY_END}), "\x1bOH\x1bOF"},
        {"page up down", kNormal, frame(0, {KEY_PAGE_UP, KEY_PAGE_DOWN}), "\x1b[5~\x1b[6~"},
        {"page up down, application", kAppCursor, frame(0, {KEY_PAGE_UP, KEY_PAGE_DOWN}), "\x1b[5~\x1b[6~"},
        {"insert delete, application", kAppCursor, frame(0, {KEY_INSERT, KEY_DELETE}), "\x1b[2~\x1b[3~"},
        {"f1-f4", kNormal, frame(0, {KEY_F1, KEY_F2, KEY_F3, KEY_F4}), "\x1bOP\x1bOQ\x1bOR\x1bOS"},
        {"f5-f12 skip 16 and 22", kNormal,
         frame(0, {KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12}),
         "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"},
        {"f13 is VT220's", kNormal, frame(0, {KEY_F13}), "\x1b[25~"},
        {"f13-f20", kNormal, frame(0, {KEY_F13, KEY_F16, KEY_F20}), "\x1b[25~\x1b[29~\x1b[34~"},
        {"f21 has no sequence", kNormal, frame(0, {KEY_F21}), ""},
        // Modified special keys as xterm sends them, the same in both cursor-key modes.
        {"alt+up", kNormal, frame(A, {KEY_UP}), "\x1b[1;3A"},
        {"alt+f5, application", kAppCursor, frame(A, {KEY_F5}), "\x1b[15;3~"},
        {"shift+up", kNormal, frame(S, {KEY_UP}), "\x1b[1;2A"},
        {"ctrl+up", kNormal, frame(C, {KEY_UP}), "\x1b[1;5A"},
        {"ctrl+arrows, application", kAppCursor, frame(C, {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT}),
         "\x1b[1;5A\x1b[1;5B\x1b[1;5D\x1b[1;5C"},
        {"ctrl+left and ctrl+right", kNormal, frame(C, {KEY_LEFT, KEY_RIGHT}), "\x1b[1;5D\x1b[1;5C"},
        {"ctrl+shift+alt+home", kNormal, frame(C | S | A, {KEY_HOME}), "\x1b[1;8H"},
        {"shift+end, application", kAppCursor, frame(S, {KEY_END}), "\x1b[1;2F"},
        {"ctrl+delete and shift+insert", kNormal, strokes({key(KEY_DELETE, C), key(KEY_INSERT, S)}),
         "\x1b[3;5~\x1b[2;2~"},
        {"ctrl+page up, shift+page down", kNormal, strokes({key(KEY_PAGE_UP, C), key(KEY_PAGE_DOWN, S)}),
         "\x1b[5;5~\x1b[6;2~"},
        {"shift+f1 and ctrl+f4", kNormal, strokes({key(KEY_F1, S), key(KEY_F4, C)}), "\x1b[1;2P\x1b[1;5S"},
        {"shift+f5, ctrl+shift+f12", kNormal, strokes({key(KEY_F5, S), key(KEY_F12, C | S)}), "\x1b[15;2~\x1b[24;6~"},
        {"super changes nothing", kNormal, frame(MOD_SUPER, {KEY_UP}), "\x1b[A"},
        // Modifier keys alone, and the order of one frame.
        {"modifiers alone", kNormal, frame(C | S | A, {KEY_LEFT_SHIFT, KEY_RIGHT_CONTROL, KEY_LEFT_ALT}), ""},
        // Several strokes in one frame (fast typing, a slow frame) go in the order they came,
        // each with its own modifiers.
        {"frame order: as typed", kNormal,
         strokes({key(KEY_UP), key(KEY_ESCAPE), key(KEY_A), ch('a'), key(KEY_BACKSPACE), key(KEY_B), ch('b'),
                  key(KEY_ENTER), key(KEY_L), ch('l')}),
         "\x1b[A\x1b"
         "a\x7f"
         "b\rl"},
        {"frame order: enter before the next command", kNormal,
         strokes({key(KEY_ENTER), key(KEY_L), ch('l'), key(KEY_S), ch('s'), key(KEY_ENTER)}), "\rls\r"},
        {"frame order: each chord with its modifiers", kNormal,
         strokes({key(KEY_C, C), key(KEY_X), ch('x'), key(KEY_B, C), key(KEY_F, A), key(KEY_UP, A)}),
         "\x03x\x02\x1b"
         "f\x1b[1;3A"},
        {"frame order: the same key twice", kNormal,
         strokes({key(KEY_ENTER), key(KEY_ENTER), key(KEY_BACKSPACE), key(KEY_BACKSPACE)}), "\r\r\x7f\x7f"},
        {"frame order: control letter then text", kNormal, frame(C, {KEY_D}, U"1"),
         "\x04"
         "1"},
    };
    // A new screen per case keeps the modes of one case out of the next, and the case name is
    // added to any failure message.
    for (const KeyCase &c : cases) {
        ScreenPtr s = screen_with(c.modes);
        EXPECT_EQ(visible(encode(c.in, *s)), visible(c.want)) << c.name;
    }
}

// Enter, Tab, Escape and control letters follow the window system's repeat; they are not
// sent again merely for being held.
TEST(Keys, HeldKeysWithoutTheirOwnRepeatSendOnlyOnPressAndSystemRepeat) {
    ScreenPtr s = screen_with(kNormal);
    KeyInput held;
    // Four keys are marked held with no strokes at all, as in a frame that comes after their
    // press.
    held.down.set(KEY_ENTER).set(KEY_TAB).set(KEY_ESCAPE).set(KEY_C);
    held.mods = MOD_CONTROL;
    // Held without a stroke, nothing is sent, even with Control down so that C would be a control
    // letter.
    EXPECT_EQ(encode(held, *s), "");
    held.mods = 0;
    // A window-system repeat stroke of Enter is what sends it again, and only once.
    held.strokes.push_back(KeyStroke{KEY_ENTER, 0, 0, true});
    EXPECT_EQ(encode(held, *s), "\r");
}

TEST(Keys, FrameLimitDropsWholeSequencesAndEverythingAfter) {
    ScreenPtr s = screen_with(kNormal);
    // Plain text stops at exactly the limit.
    std::string got = encode(frame(0, {}, std::u32string(5000, U'a')), *s);
    EXPECT_EQ(got, std::string(kInputFrameBytes, 'a'));

    // 1365 three-byte characters take 4095 bytes; the next one is dropped whole, and the
    // Enter that would still fit is not sent after a gap.
    KeyInput euros = frame(0, {}, std::u32string(1366, U'\u20ac'));
    euros.strokes.push_back(key(KEY_ENTER));
    got = encode(euros, *s);
    // This is asserted rather than expected, so the substr below never runs on a shorter string.
    ASSERT_EQ(got.size(), 4095u);
    // The last three bytes are one whole euro sign, so no character was cut partway.
    EXPECT_EQ(got.substr(4092), "\xe2\x82\xac");

    // An Alt pair is one sequence: a buffer with room for 2.5 pairs takes two.
    EXPECT_EQ(visible(encode(frame(MOD_ALT, {}, U"xyz"), *s, 5)), visible("\x1bx\x1by"));
    // A special key that does not fit whole is not cut.
    EXPECT_EQ(visible(encode(strokes({ch('a'), ch('b'), key(KEY_F5)}), *s, 6)), "ab");
}

// modifyOtherKeys, as vim and emacs ask for it: level 2 sends every modified key that is not
// Shift with a printable one as CSI 27;m;char ~, level 1 only the chords legacy bytes lose.
TEST(Keys, ModifyOtherKeys) {
    const int C = MOD_CONTROL, A = MOD_ALT, S = MOD_SHIFT;
    // CSI > 4 ; n m sets the modifyOtherKeys level. As the reset cases show, CSI > 4 m, CSI > 4 n
    // and RIS each bring it back to legacy bytes.
    const char *level2 = "\x1b[>4;2m", *level1 = "\x1b[>4;1m";
    // The middle number is 1 plus Shift 1, Alt 2 and Control 4, and the last is the character
    // code. So ctrl+a is 5;97, ctrl+shift+a is 1+1+4 = 6 with 65 for the shifted A, and alt+x is
    // 3;120.
    const KeyCase cases[] = {
        {"ctrl+a", level2, frame(C, {KEY_A}), "\x1b[27;5;97~"},
        {"ctrl+shift+a", level2, frame(C | S, {KEY_A}), "\x1b[27;6;65~"},
        {"alt+x", level2, frame(A, {KEY_X}), "\x1b[27;3;120~"},
        {"alt+x with its text", level2, frame(A, {KEY_X}, U"x"), "\x1b[27;3;120~"},
        {"ctrl+1", level2, frame(C, {KEY_1}), "\x1b[27;5;49~"},
        {"ctrl+enter", level2, frame(C, {KEY_ENTER}), "\x1b[27;5;13~"},
        {"shift+enter", level2, frame(S, {KEY_ENTER}), "\x1b[27;2;13~"},
        {"ctrl+tab", level2, frame(C, {KEY_TAB}), "\x1b[27;5;9~"},
        {"shift+tab stays back-tab", level2, frame(S, {KEY_TAB}), "\x1b[Z"},
        {"shift+a is text", level2, frame(S, {KEY_A}, U"A"), "A"},
        {"plain text", level2, frame(0, {KEY_A}, U"a"), "a"},
        {"special keys keep their forms", level2, frame(C, {KEY_UP}), "\x1b[1;5A"},
        {"level 1: ctrl+a stays a control letter", level1, frame(C, {KEY_A}), "\x01"},
        {"level 1: alt+x stays ESC x", level1, frame(A, {KEY_X}, U"x"), "\x1bx"},
        {"level 1: ctrl+1", level1, frame(C, {KEY_1}), "\x1b[27;5;49~"},
        {"level 1: ctrl+shift+a", level1, frame(C | S, {KEY_A}), "\x1b[27;6;65~"},
        {"level 1: ctrl+enter", level1, frame(C, {KEY_ENTER}), "\x1b[27;5;13~"},
        {"reset by CSI > 4 m", "\x1b[>4;2m\x1b[>4m", frame(C, {KEY_A}), "\x01"},
        {"reset by CSI > 4 n", "\x1b[>4;2m\x1b[>4n", frame(C, {KEY_A}), "\x01"},
        {"reset by RIS",
         "\x1b[>4;2m\x1b"
         "c",
         frame(C, {KEY_A}), "\x01"},
    };
    for (const KeyCase &c : cases) {
        ScreenPtr s = screen_with(c.modes);
        EXPECT_EQ(visible(encode(c.in, *s)), visible(c.want)) << c.name;
    }
}

// A release stroke, with the fifth field set.
KeyStroke up(int k, int mods = 0) { return KeyStroke{k, mods, 0, false, true}; }
// A repeat stroke, with the fourth field set, as in frame.
KeyStroke rep(int k, int mods = 0) { return KeyStroke{k, mods, 0, true}; }

// The progressive keyboard protocol with each of its flags, pushed the way a program does.
TEST(Keys, ProgressiveKeyboardProtocol) {
    const int C = MOD_CONTROL, A = MOD_ALT, S = MOD_SHIFT;
    // CSI > flags u pushes a set of flags: 1 disambiguate, 2 event types, 4 alternate keys, 8 all
    // keys as escape codes and 16 associated text. So 3, 5 and 24 are sums of these.
    const char *dis = "\x1b[>1u", *events = "\x1b[>3u", *alts = "\x1b[>5u", *all = "\x1b[>8u", *text = "\x1b[>24u";
    // Reports read CSI code;mods:event u. For example, 97;5:3u is a with Control (1+4) released
    // (event 3), 97;5:2u is a repeat, and a third field carries the text, as in 97;2;65u. CSI =
    // flags ; n u sets the flags (n = 1 replaces, 2 adds, 3 removes), and CSI < n u pops n
    // entries. The main and alternate screens keep separate stacks.
    const KeyCase cases[] = {
        {"disambiguate: escape", dis, frame(0, {KEY_ESCAPE}), "\x1b[27u"},
        {"disambiguate: ctrl+a", dis, frame(C, {KEY_A}), "\x1b[97;5u"},
        {"disambiguate: ctrl+shift+a", dis, frame(C | S, {KEY_A}), "\x1b[97;6u"},
        {"disambiguate: alt+x", dis, frame(A, {KEY_X}), "\x1b[120;3u"},
        {"disambiguate: ctrl+i is not tab", dis, strokes({key(KEY_I, C), key(KEY_TAB)}), "\x1b[105;5u\t"},
        {"disambiguate: text is text", dis, strokes({key(KEY_A), ch('a'), key(KEY_A, S), ch('A')}), "aA"},
        {"disambiguate: enter, tab and backspace stay", dis, frame(0, {KEY_ENTER, KEY_TAB, KEY_BACKSPACE}), "\r\t\x7f"},
        {"disambiguate: ctrl+enter, shift+tab, ctrl+backspace", dis,
         strokes({key(KEY_ENTER, C), key(KEY_TAB, S), key(KEY_BACKSPACE, C)}), "\x1b[13;5u\x1b[9;2u\x1b[127;5u"},
        {"disambiguate: arrows keep their forms", dis, strokes({key(KEY_UP), key(KEY_LEFT, C)}), "\x1b[A\x1b[1;5D"},
        {"disambiguate: f3", dis, strokes({key(KEY_F3), key(KEY_F3, S)}), "\x1bOR\x1b[13;2~"},
        {"disambiguate: keypad", dis, strokes({key(KEY_KP_1, C)}), "\x1b[57400;5u"},
        {"disambiguate: no releases", dis, strokes({key(KEY_A), ch('a'), up(KEY_A)}), "a"},
        {"disambiguate: modifier keys alone say nothing", dis, strokes({key(KEY_LEFT_CONTROL)}), ""},
        {"events: release of a letter", events, strokes({key(KEY_A), ch('a'), up(KEY_A)}), "a\x1b[97;1:3u"},
        {"events: repeat of ctrl+a", events, strokes({rep(KEY_A, C)}), "\x1b[97;5:2u"},
        {"events: release of up", events, strokes({key(KEY_UP), up(KEY_UP)}), "\x1b[A\x1b[1;1:3A"},
        {"events: no release without its press", events, strokes({up(KEY_B, C), up(KEY_UP)}), ""},
        {"events: enter's release is not reported", events, strokes({key(KEY_ENTER), up(KEY_ENTER)}), "\r"},
        {"alternate keys: ctrl+shift+a", alts, frame(C | S, {KEY_A}), "\x1b[97:65;6u"},
        {"alternate keys: ctrl+shift+2", alts, frame(C | S, {KEY_2}), "\x1b[50:64;6u"},
        {"all: a letter", all, strokes({key(KEY_A), ch('a')}), "\x1b[97u"},
        {"all: shift+a", all, strokes({key(KEY_A, S), ch('A')}), "\x1b[97;2u"},
        {"all: enter and backspace", all, frame(0, {KEY_ENTER, KEY_BACKSPACE}), "\x1b[13u\x1b[127u"},
        {"all: modifier keys", all, strokes({key(KEY_LEFT_SHIFT), key(KEY_RIGHT_CONTROL)}), "\x1b[57441u\x1b[57448u"},
        {"all: text without a key", all, strokes({ch(U'\u00e9')}), "\xc3\xa9"},
        {"all + text", text, strokes({key(KEY_A, S), ch('A')}), "\x1b[97;2;65u"},
        {"all + text, plain", text, strokes({key(KEY_A), ch('a')}), "\x1b[97;;97u"},
        {"events only: legacy presses, CSI u releases", "\x1b[>2u", strokes({key(KEY_A, C), up(KEY_A, C)}),
         "\x01\x1b[97;5:3u"},
        {"set replaces", "\x1b[>8u\x1b[=1;1u", frame(C, {KEY_A}), "\x1b[97;5u"},
        {"set adds", "\x1b[>1u\x1b[=8;2u", strokes({key(KEY_A), ch('a')}), "\x1b[97u"},
        {"set removes", "\x1b[>9u\x1b[=8;3u", strokes({key(KEY_A), ch('a')}), "a"},
        {"pop returns to legacy", "\x1b[>1u\x1b[<u", frame(C, {KEY_A}), "\x01"},
        {"pop one of two", "\x1b[>1u\x1b[>8u\x1b[<1u", frame(C, {KEY_A}), "\x1b[97;5u"},
        {"pop more than there are", "\x1b[>1u\x1b[<9u", frame(C, {KEY_A}), "\x01"},
        {"RIS empties the stack",
         "\x1b[>1u\x1b"
         "c",
         frame(C, {KEY_A}), "\x01"},
        {"the alternate screen has its own stack", "\x1b[>1u\x1b[?1049h", frame(C, {KEY_A}), "\x01"},
        {"and the main screen keeps its own", "\x1b[?1049h\x1b[>1u\x1b[?1049l", frame(C, {KEY_A}), "\x01"},
        {"back from the alternate screen", "\x1b[>1u\x1b[?1049h\x1b[>8u\x1b[?1049l", frame(C, {KEY_A}), "\x1b[97;5u"},
    };
    for (const KeyCase &c : cases) {
        ScreenPtr s = screen_with(c.modes);
        EXPECT_EQ(visible(encode(c.in, *s)), visible(c.want)) << c.name;
    }
}

// The program's own repeats of held special keys are repeat events in the progressive
// protocol with event types.
TEST(Keys, ProgressiveProtocolRepeatsOfHeldKeys) {
    // Flags 3 are disambiguate plus event types, so a repeat can be reported.
    ScreenPtr s = screen_with("\x1b[>3u");
    // One RepeatState and one output buffer serve both calls, which is what lets the second call
    // know the key was pressed earlier.
    RepeatState rs;
    std::string buf(64, '\0');
    InputBuf out = inbuf(buf.data(), buf.size());
    KeyInput press = strokes({key(KEY_UP)});
    // The press at time 0 sends the plain ESC [ A, because arrows keep their legacy form.
    encode_keys(press, *s, rs, 0, 400, 30, &out);
    KeyInput held;
    held.down.set(KEY_UP);
    // The second call, at 450 with the same other arguments, has no strokes, only Up still down.
    // It produces a repeat event: 1;1:2A means no modifiers with event type 2.
    encode_keys(held, *s, rs, 450, 400, 30, &out);
    EXPECT_EQ(visible(buf.substr(0, out.len)), visible("\x1b[A\x1b[1;1:2A"));
}

// Runs a command and returns what it printed.
std::string run(const char *cmd) {
    std::string o;
    // If the command cannot be started, the result is empty, which the terminfo test turns into a
    // failed assertion.
    if (FILE *p = popen(cmd, "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0) o.append(b, n);
        pclose(p);
    }
    return o;
}

// A terminfo string value: \E is ESC, ^X a control character, \\ and the other backslash
// escapes the characters they name.
std::string terminfo_bytes(const std::string &v) {
    std::string o;
    for (size_t i = 0; i < v.size(); i++) {
        // A trailing lone backslash has no next character, so it falls through and is copied as
        // is.
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char e = v[++i];
            o += e == 'E' || e == 'e' ? '\x1b' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        } else if (v[i] == '^' && i + 1 < v.size()) {
            const char c = v[++i];
            // ^? is DEL; any other ^X keeps the low five bits, so ^H (0x48) becomes 0x08.
            o += c == '?' ? '\x7f' : char(c & 0x1f);
        } else {
            o += v[i];
        }
    }
    return o;
}

// Every key capability of the xterm-256color entry, which TERM promises to the programs in a
// pane, equals what the encoder sends for that key. The entry describes keypad-transmit
// mode (smkx: application cursor keys and keypad), with NumLock on for the keypad's digits.
TEST(Keys, EveryKeyCapabilityOfXterm256color) {
    // -1 puts one capability on each line, and -x adds the extended names such as kUP5. stderr is
    // discarded, so a missing entry shows up as empty output.
    const std::string entry = run("infocmp -1 -x xterm-256color 2>/dev/null");
    ASSERT_FALSE(entry.empty()) << "infocmp (ncurses-bin) is needed; tools/setup installs it";
    const int C = MOD_CONTROL, A = MOD_ALT, S = MOD_SHIFT;
    // The modifier of the numbered forms: kUP is 2 (Shift), kUP3 Alt, ... kUP7 Control+Alt.
    const int kNumbered[8] = {0, 0, S, A, S | A, C, C | S, C | A};
    // Maps each capability name to the frame that should produce it. Keypad digits and operators
    // carry their character as text, the form they arrive in with NumLock on; kbeg and kp5 have no
    // text.
    std::map<std::string, KeyInput> keys = {
        {"kcuu1", frame(0, {KEY_UP})},
        {"kcud1", frame(0, {KEY_DOWN})},
        {"kcuf1", frame(0, {KEY_RIGHT})},
        {"kcub1", frame(0, {KEY_LEFT})},
        {"khome", frame(0, {KEY_HOME})},
        {"kend", frame(0, {KEY_END})},
        {"kich1", frame(0, {KEY_INSERT})},
        {"kdch1", frame(0, {KEY_DELETE})},
        {"kpp", frame(0, {KEY_PAGE_UP})},
        {"knp", frame(0, {KEY_PAGE_DOWN})},
        {"kbs", frame(0, {KEY_BACKSPACE})},
        {"kcbt", frame(S, {KEY_TAB})},
        {"kent", frame(0, {KEY_KP_ENTER})},
        {"kri", frame(S, {KEY_UP})},
        {"kind", frame(S, {KEY_DOWN})},
        {"kbeg", frame(0, {KEY_KP_5})},
        {"kp5", frame(0, {KEY_KP_5})},
        {"ka1", frame(0, {KEY_KP_7}, U"7")},
        {"ka2", frame(0, {KEY_KP_8}, U"8")},
        {"ka3", frame(0, {KEY_KP_9}, U"9")},
        {"kb1", frame(0, {KEY_KP_4}, U"4")},
        {"kb2", frame(0, {KEY_KP_5}, U"5")},
        {"kb3", frame(0, {KEY_KP_6}, U"6")},
        {"kc1", frame(0, {KEY_KP_1}, U"1")},
        {"kc2", frame(0, {KEY_KP_2}, U"2")},
        {"kc3", frame(0, {KEY_KP_3}, U"3")},
        {"kpADD", frame(0, {KEY_KP_ADD}, U"+")},
        {"kpSUB", frame(0, {KEY_KP_SUBTRACT}, U"-")},
        {"kpMUL", frame(0, {KEY_KP_MULTIPLY}, U"*")},
        {"kpDIV", frame(0, {KEY_KP_DIVIDE}, U"/")},
        {"kpDOT", frame(0, {KEY_KP_DECIMAL}, U".")},
        {"kpZRO", frame(0, {KEY_KP_0}, U"0")},
    };
    // F1-F12, then with Shift (kf13-), Control (kf25-), Control+Shift (kf37-), Alt (kf49-) and
    // Alt+Shift (kf61-).
    const int kFnMods[6] = {0, S, C, C | S, A, A | S};
    // n - 1 divided by 12 gives the modifier row, and its remainder gives the key. For example,
    // kf26 gives 25 / 12 = 2, Control, with KEY_F1 + 1, so it is ctrl+F2. This relies on KEY_F1 to
    // KEY_F12 being consecutive.
    for (int n = 1; n <= 72; n++)
        keys["kf" + std::to_string(n)] = frame(kFnMods[(n - 1) / 12], {KEY_F1 + (n - 1) % 12});
    const struct {
        const char *name;
        int key;
    } numbered[] = {{"kUP", KEY_UP},       {"kDN", KEY_DOWN},      {"kLFT", KEY_LEFT},  {"kRIT", KEY_RIGHT},
                    {"kHOM", KEY_HOME},    {"kEND", KEY_END},      {"kIC", KEY_INSERT}, {"kDC", KEY_DELETE},
                    {"kPRV", KEY_PAGE_UP}, {"kNXT", KEY_PAGE_DOWN}};
    // The bare name (kUP) takes Shift from kNumbered[2], and the suffixes 3 to 7 take the other
    // rows.
    for (const auto &k : numbered) {
        keys[k.name] = frame(kNumbered[2], {k.key});
        for (int m = 3; m <= 7; m++) keys[k.name + std::to_string(m)] = frame(kNumbered[m], {k.key});
    }
    // Capabilities for keys this keyboard does not have: the mouse prefix and the keypad comma.
    const std::set<std::string> no_key = {"kmous", "kpCMA"};

    // Sets application cursor keys plus application keypad, the modes smkx turns on.
    ScreenPtr s = screen_with("\x1b[?1h\x1b=");  // smkx
    int checked = 0;
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        const size_t a = line.find_first_not_of(" \t");
        // Key capabilities are the lines whose first non-blank character is k.
        if (a == std::string::npos || line[a] != 'k') continue;
        const size_t eq = line.find('=', a);
        // Boolean and numeric capabilities have no '='.
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(a, eq - a);
        std::string value = line.substr(eq + 1);
        // Each capability ends with a comma separator, which is not part of its value.
        if (!value.empty() && value.back() == ',') value.pop_back();
        if (no_key.count(name)) continue;
        auto it = keys.find(name);
        // A key capability that the map lacks fails the test, so a new one in the entry cannot go
        // unchecked.
        if (it == keys.end()) {
            ADD_FAILURE() << "no key for the capability " << name;
            continue;
        }
        EXPECT_EQ(visible(encode(it->second, *s)), visible(terminfo_bytes(value))) << name;
        checked++;
    }
    // A lower bound, so a run that parses only a few lines still fails. The map holds 72 function
    // keys, 60 numbered forms and 32 other keys.
    EXPECT_GT(checked, 150);
}

TEST(Keys, InputBufferRefusesWholeAndStaysClosed) {
    char mem[4];
    // The buffer has four bytes of room.
    InputBuf b = inbuf(mem, sizeof mem);
    // Two bytes fit, leaving two.
    EXPECT_TRUE(inbuf_put(&b, "ab", 2));
    // Three bytes do not fit in two, so none of them is written.
    EXPECT_FALSE(inbuf_put(&b, "cde", 3));
    // One byte would fit, but after a refusal the buffer is marked full and takes nothing more.
    EXPECT_FALSE(inbuf_put(&b, "f", 1));
    EXPECT_EQ(std::string(mem, b.len), "ab");
    EXPECT_TRUE(b.full);
}

TEST(KeyNames, LettersDigitsFunctionKeysKeypadNamesAndCodes) {
    const struct {
        int key;
        const char *want;
    } cases[] = {
        {KEY_A, "a"},
        {KEY_Z, "z"},
        {KEY_0, "0"},
        {KEY_9, "9"},
        {KEY_F1, "f1"},
        {KEY_F25, "f25"},
        {KEY_KP_0, "kp_0"},
        {KEY_KP_9, "kp_9"},
        {KEY_SPACE, "space"},
        {KEY_EQUAL, "equal"},
        {KEY_GRAVE_ACCENT, "grave"},
        {KEY_ESCAPE, "escape"},
        {KEY_ENTER, "enter"},
        {KEY_PAGE_UP, "page_up"},
        {KEY_BACKSLASH, "backslash"},
        {KEY_KP_ENTER, "kp_enter"},
        {KEY_KP_EQUAL, "kp_equal"},
        {KEY_CAPS_LOCK, "key280"},
        {KEY_LEFT_SHIFT, "key340"},
        {-1, "key-1"},
    };
    char buf[16];
    // Keys with no name in the table come back as "key" followed by their number, as caps lock,
    // left shift and -1 show.
    for (const auto &c : cases) EXPECT_STREQ(key_to_name(c.key, buf, sizeof buf), c.want) << c.key;
    char small[4];
    // A 4-byte buffer holds three characters and the terminator, so "backspace" is cut to "bac".
    EXPECT_STREQ(key_to_name(KEY_BACKSPACE, small, sizeof small), "bac");
}

}  // namespace
