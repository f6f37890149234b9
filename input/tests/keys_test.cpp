// The keyboard encoder: each key with each modifier and cursor-key mode, the frame limit, and
// key names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/encode.h"
#include "input/key_names.h"
#include "test_screen.h"

namespace {

constexpr const char *kNormal = "";
constexpr const char *kAppCursor = "\x1b[?1h";  // DECCKM set by the child

// One frame in which `keys` went down (and stay down) with `mods` held, then `chars` were
// typed and `repeated` were repeated by the window system, in that order.
KeyInput frame(int mods, std::vector<int> keys, std::u32string chars = U"", std::vector<int> repeated = {}) {
    KeyInput in;
    in.mods = mods;
    for (int k : keys) in.strokes.push_back(KeyStroke{k, mods}), in.down.set(size_t(k));
    for (char32_t c : chars) in.strokes.push_back(KeyStroke{-1, mods, uint32_t(c)});
    for (int k : repeated) in.strokes.push_back(KeyStroke{k, mods, 0, true}), in.down.set(size_t(k));
    return in;
}

// Strokes as they came: keys (pressed and held) and characters, each with its modifiers.
KeyInput strokes(std::vector<KeyStroke> list) {
    KeyInput in;
    for (const KeyStroke &k : list)
        if (k.key >= 0) in.down.set(size_t(k.key));
    in.strokes = std::move(list);
    return in;
}
KeyStroke key(int k, int mods = 0) { return KeyStroke{k, mods}; }
KeyStroke ch(char32_t c, int mods = 0) { return KeyStroke{-1, mods, uint32_t(c)}; }

std::string encode(const KeyInput &in, const Screen &s, size_t cap = kInputFrameBytes) {
    std::string buf(cap, '\0');
    InputBuf out = inbuf(buf.data(), cap);
    RepeatState rs;
    encode_keys(in, s, rs, 0, 400, 30, &out);
    return buf.substr(0, out.len);
}

struct KeyCase {
    const char *name;
    const char *modes;
    KeyInput in;
    std::string want;
};

TEST(Keys, EachKeyWithEachModifierAndMode) {
    const int C = MOD_CONTROL, A = MOD_ALT, S = MOD_SHIFT;
    const KeyCase cases[] = {
        // Control letters and the four control punctuation keys.
        {"ctrl+c", kNormal, frame(C, {KEY_C}), "\x03"},
        {"ctrl+z then ctrl+a", kNormal, frame(C, {KEY_Z, KEY_A}), "\x1a\x01"},
        {"ctrl+shift+b", kNormal, frame(C | S, {KEY_B}), "\x02"},
        {"ctrl+c auto-repeated", kNormal, frame(C, {}, U"", {KEY_C}), "\x03"},
        {"ctrl+alt+c sends nothing", kNormal, frame(C | A, {KEY_C}), ""},
        {"ctrl+space", kNormal, frame(C, {KEY_SPACE}), std::string(1, '\0')},
        {"ctrl+[ ctrl+\\ ctrl+]", kNormal, frame(C, {KEY_LEFT_BRACKET, KEY_BACKSLASH, KEY_RIGHT_BRACKET}),
         "\x1b\x1c\x1d"},
        {"ctrl+c drops the letter typed with it", kNormal, frame(C, {KEY_C}, U"cC"), "\x03"},
        {"ctrl keeps other characters", kNormal, frame(C, {KEY_1}, U"1\u00e9"), "1\xc3\xa9"},
        {"ctrl with a key of no control byte", kNormal, frame(C, {KEY_1}), ""},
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
        {"ctrl+alt+x without text", kNormal, frame(C | A, {KEY_X}), ""},
        {"alt+f5 is no text", kNormal, frame(A, {KEY_F5}), "\x1b\x1b[15~"},
        {"alt before each character", kNormal, frame(A, {}, U"\u00e9b"),
         "\x1b\xc3\xa9\x1b"
         "b"},
        {"shift changes no character", kNormal, frame(S, {KEY_A}, U"A"), "A"},
        {"keypad digit arrives as text", kNormal, frame(0, {KEY_KP_5}, U"5"), "5"},
        {"keypad in application keypad mode", "\x1b=", frame(0, {KEY_KP_5}, U"5"), "5"},
        // Enter, Tab, Backspace, Escape.
        {"enter", kNormal, frame(0, {KEY_ENTER}), "\r"},
        {"keypad enter", kNormal, frame(0, {KEY_KP_ENTER}), "\r"},
        {"alt+enter", kNormal, frame(A, {KEY_ENTER}), "\x1b\r"},
        {"tab", kNormal, frame(0, {KEY_TAB}), "\t"},
        {"alt+tab", kNormal, frame(A, {KEY_TAB}), "\x1b\t"},
        {"shift+tab", kNormal, frame(S, {KEY_TAB}), "\x1b[Z"},
        {"alt+shift+tab", kNormal, frame(A | S, {KEY_TAB}), "\x1b[Z"},
        {"ctrl+tab switches tabs", kNormal, frame(C, {KEY_TAB}), ""},
        {"ctrl+shift+tab switches tabs", kNormal, frame(C | S, {KEY_TAB}), ""},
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
        {"f13 has no sequence", kNormal, frame(0, {KEY_F13}), ""},
        {"alt+up", kNormal, frame(A, {KEY_UP}), "\x1b\x1b[A"},
        {"alt+f5, application", kAppCursor, frame(A, {KEY_F5}), "\x1b\x1b[15~"},
        {"shift+up changes nothing", kNormal, frame(S, {KEY_UP}), "\x1b[A"},
        {"ctrl+up sends nothing", kNormal, frame(C, {KEY_UP}), ""},
        {"ctrl+arrows, application", kAppCursor, frame(C, {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT}), ""},
        {"ctrl+home and ctrl+delete still go", kNormal, frame(C, {KEY_HOME, KEY_DELETE}), "\x1b[H\x1b[3~"},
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
         "f\x1b\x1b[A"},
        {"frame order: the same key twice", kNormal,
         strokes({key(KEY_ENTER), key(KEY_ENTER), key(KEY_BACKSPACE), key(KEY_BACKSPACE)}), "\r\r\x7f\x7f"},
        {"frame order: control letter then text", kNormal, frame(C, {KEY_D}, U"1"),
         "\x04"
         "1"},
    };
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
    held.down.set(KEY_ENTER).set(KEY_TAB).set(KEY_ESCAPE).set(KEY_C);
    held.mods = MOD_CONTROL;
    EXPECT_EQ(encode(held, *s), "");
    held.mods = 0;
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
    ASSERT_EQ(got.size(), 4095u);
    EXPECT_EQ(got.substr(4092), "\xe2\x82\xac");

    // An Alt pair is one sequence: a buffer with room for 2.5 pairs takes two.
    EXPECT_EQ(visible(encode(frame(MOD_ALT, {}, U"xyz"), *s, 5)), visible("\x1bx\x1by"));
    // A special key that does not fit whole is not cut.
    EXPECT_EQ(visible(encode(strokes({ch('a'), ch('b'), key(KEY_F5)}), *s, 6)), "ab");
}

// Control+V marks where the clipboard goes among the frame's other keys, each time it comes;
// with Shift it is not the chord, and a caller that takes no pastes gets the control byte.
TEST(Keys, PasteChordsMarkTheirPlaces) {
    ScreenPtr s = screen_with(kNormal);
    struct Case {
        const char *name;
        KeyInput in;
        std::string want;
        std::vector<size_t> pastes;
    };
    const Case cases[] = {
        {"between letters", strokes({ch('a'), key(KEY_V, MOD_CONTROL), ch('b'), key(KEY_ENTER)}), "ab\r", {1}},
        {"twice, first", strokes({key(KEY_V, MOD_CONTROL), ch('x'), key(KEY_V, MOD_CONTROL)}), "x", {0, 1}},
        {"with Alt", strokes({key(KEY_V, MOD_CONTROL | MOD_ALT)}), "", {0}},
        {"with Shift", strokes({key(KEY_V, MOD_CONTROL | MOD_SHIFT)}), "\x16", {}},
        {"Control+C is not", strokes({key(KEY_C, MOD_CONTROL)}), "\x03", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string buf(kInputFrameBytes, '\0');
        InputBuf out = inbuf(buf.data(), buf.size());
        RepeatState rs;
        std::vector<size_t> pastes;
        encode_keys(c.in, *s, rs, 0, 400, 30, &out, &pastes);
        EXPECT_EQ(visible(buf.substr(0, out.len)), visible(c.want));
        EXPECT_EQ(pastes, c.pastes);
    }
    EXPECT_EQ(encode(strokes({key(KEY_V, MOD_CONTROL)}), *s), "\x16");
}

TEST(Keys, InputBufferRefusesWholeAndStaysClosed) {
    char mem[4];
    InputBuf b = inbuf(mem, sizeof mem);
    EXPECT_TRUE(inbuf_put(&b, "ab", 2));
    EXPECT_FALSE(inbuf_put(&b, "cde", 3));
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
    for (const auto &c : cases) EXPECT_STREQ(key_to_name(c.key, buf, sizeof buf), c.want) << c.key;
    char small[4];
    EXPECT_STREQ(key_to_name(KEY_BACKSPACE, small, sizeof small), "bac");
}

}  // namespace
