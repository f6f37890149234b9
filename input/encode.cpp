#include "input/encode.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "term/screen.h"

bool inbuf_put(InputBuf *b, const char *bytes, size_t n) {
    if (b->full || n > b->cap - b->len) {
        b->full = true;
        return false;
    }
    std::memcpy(b->data + b->len, bytes, n);
    b->len += n;
    return true;
}

// --- Keyboard --------------------------------------------------------------------------------

// PC-style function keys as xterm sends them; F1-F4 are SS3 in both modes, and only the
// cursor keys, Home and End change with DECCKM.
const SpecialKey kSpecialKeys[kSpecialKeyCount] = {
    {KEY_UP, "\x1b[A", "\x1bOA"},        {KEY_DOWN, "\x1b[B", "\x1bOB"},        {KEY_RIGHT, "\x1b[C", "\x1bOC"},
    {KEY_LEFT, "\x1b[D", "\x1bOD"},      {KEY_HOME, "\x1b[H", "\x1bOH"},        {KEY_END, "\x1b[F", "\x1bOF"},
    {KEY_PAGE_UP, "\x1b[5~", "\x1b[5~"}, {KEY_PAGE_DOWN, "\x1b[6~", "\x1b[6~"}, {KEY_INSERT, "\x1b[2~", "\x1b[2~"},
    {KEY_DELETE, "\x1b[3~", "\x1b[3~"},  {KEY_F1, "\x1bOP", "\x1bOP"},          {KEY_F2, "\x1bOQ", "\x1bOQ"},
    {KEY_F3, "\x1bOR", "\x1bOR"},        {KEY_F4, "\x1bOS", "\x1bOS"},          {KEY_F5, "\x1b[15~", "\x1b[15~"},
    {KEY_F6, "\x1b[17~", "\x1b[17~"},    {KEY_F7, "\x1b[18~", "\x1b[18~"},      {KEY_F8, "\x1b[19~", "\x1b[19~"},
    {KEY_F9, "\x1b[20~", "\x1b[20~"},    {KEY_F10, "\x1b[21~", "\x1b[21~"},     {KEY_F11, "\x1b[23~", "\x1b[23~"},
    {KEY_F12, "\x1b[24~", "\x1b[24~"},
};

namespace {

constexpr char kEsc = '\x1b';

// One key's bytes, with the ESC that Alt puts in front (xterm's metaSendsEscape) kept in the
// same sequence so the pair is never split by the frame limit.
void put_key(InputBuf *out, bool alt, const char *seq, size_t n) {
    char tmp[16];
    size_t k = 0;
    if (alt) tmp[k++] = kEsc;
    std::memcpy(tmp + k, seq, n);
    inbuf_put(out, tmp, k + n);
}
void put_key(InputBuf *out, bool alt, const char *seq) { put_key(out, alt, seq, std::strlen(seq)); }

void put_format(InputBuf *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void put_format(InputBuf *out, const char *fmt, ...) {
    char buf[96];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) inbuf_put(out, buf, std::min(size_t(n), sizeof buf - 1));
}

bool is_ascii_letter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The character of a printable key on a US keyboard, with or without Shift; 0 for others.
uint32_t us_key_char(int key, bool shift) {
    if (key >= KEY_A && key <= KEY_Z) return uint32_t(key - KEY_A + (shift ? 'A' : 'a'));
    static constexpr char kShiftedDigits[] = ")!@#$%^&*(";
    if (key >= KEY_0 && key <= KEY_9) return uint32_t(shift ? kShiftedDigits[key - KEY_0] : key);
    static constexpr struct {
        int key;
        char plain, shifted;
    } kPunct[] = {
        {KEY_SPACE, ' ', ' '},      {KEY_APOSTROPHE, '\'', '"'},   {KEY_COMMA, ',', '<'},
        {KEY_MINUS, '-', '_'},      {KEY_PERIOD, '.', '>'},        {KEY_SLASH, '/', '?'},
        {KEY_SEMICOLON, ';', ':'},  {KEY_EQUAL, '=', '+'},         {KEY_LEFT_BRACKET, '[', '{'},
        {KEY_BACKSLASH, '\\', '|'}, {KEY_RIGHT_BRACKET, ']', '}'}, {KEY_GRAVE_ACCENT, '`', '~'},
    };
    for (const auto &p : kPunct)
        if (p.key == key) return uint32_t(shift ? p.shifted : p.plain);
    return 0;
}

// What Control makes of a character, as X11's XLookupString does and xterm sends: @ to ~
// and space lose all but their low five bits, 2 is NUL, 3 to 7 are ESC to US, 8 is DEL and /
// is US. -1 when Control leaves the character as it is.
int control_of(uint32_t c) {
    if ((c >= '@' && c <= '~') || c == ' ') return int(c & 0x1f);
    if (c == '2') return 0x00;
    if (c >= '3' && c <= '7') return int(c - '3' + 0x1b);
    if (c == '8') return 0x7f;
    if (c == '/') return 0x1f;
    return -1;
}

// Sends a typed character, with ESC in front when Alt is held.
void put_char(InputBuf *out, bool alt, uint32_t cp) {
    char u[4];
    const int n = utf8_encode(cp, u);
    if (n > 0) put_key(out, alt, u, size_t(n));
}

// xterm's modifier parameter: 1, plus 1 for Shift, 2 for Alt and 4 for Control.
int xterm_modifier(int mods) {
    return 1 + (mods & MOD_SHIFT ? 1 : 0) + (mods & MOD_ALT ? 2 : 0) + (mods & MOD_CONTROL ? 4 : 0);
}

// The keys xterm sends as CSI sequences: CSI number ~, or a final letter (number 1) that
// the cursor keys, Home, End and F1-F4 use. Unmodified, the letters go as SS3 for F1-F4 and,
// with application cursor keys, for the cursor keys, Home and End.
struct FunctionalKey {
    int key;
    int number;
    char final;
};
constexpr FunctionalKey kFunctionalKeys[] = {
    {KEY_UP, 1, 'A'},   {KEY_DOWN, 1, 'B'},   {KEY_RIGHT, 1, 'C'},  {KEY_LEFT, 1, 'D'},    {KEY_HOME, 1, 'H'},
    {KEY_END, 1, 'F'},  {KEY_INSERT, 2, '~'}, {KEY_DELETE, 3, '~'}, {KEY_PAGE_UP, 5, '~'}, {KEY_PAGE_DOWN, 6, '~'},
    {KEY_F1, 1, 'P'},   {KEY_F2, 1, 'Q'},     {KEY_F3, 1, 'R'},     {KEY_F4, 1, 'S'},      {KEY_F5, 15, '~'},
    {KEY_F6, 17, '~'},  {KEY_F7, 18, '~'},    {KEY_F8, 19, '~'},    {KEY_F9, 20, '~'},     {KEY_F10, 21, '~'},
    {KEY_F11, 23, '~'}, {KEY_F12, 24, '~'},   {KEY_F13, 25, '~'},   {KEY_F14, 26, '~'},    {KEY_F15, 28, '~'},
    {KEY_F16, 29, '~'}, {KEY_F17, 31, '~'},   {KEY_F18, 32, '~'},   {KEY_F19, 33, '~'},    {KEY_F20, 34, '~'},
};
const FunctionalKey *functional_key(int key) {
    for (const FunctionalKey &f : kFunctionalKeys)
        if (f.key == key) return &f;
    return nullptr;
}

// A functional key as xterm sends it: modified as CSI 1;m X or CSI n;m ~ in both cursor-key
// modes (Alt is part of m, not an ESC in front).
void put_functional(InputBuf *out, const Screen &s, const FunctionalKey &f, int mods) {
    const int m = xterm_modifier(mods);
    if (f.final == '~') {
        if (m == 1)
            put_format(out, "\x1b[%d~", f.number);
        else
            put_format(out, "\x1b[%d;%d~", f.number, m);
    } else if (m > 1) {
        put_format(out, "\x1b[1;%d%c", m, f.final);
    } else {
        const bool ss3 = (f.final >= 'P' && f.final <= 'S') || s.app_cursor_keys;
        put_format(out, "\x1b%c%c", ss3 ? 'O' : '[', f.final);
    }
}

// The keypad. In application keypad mode (DECKPAM) its keys send SS3 and a letter; in
// numeric mode the digits and operators send their characters. With NumLock off the digit
// keys are the editing keys printed on them (the window system then reports no character).
struct KeypadKey {
    int key;
    char app;     // SS3 letter in application keypad mode
    int editing;  // the key it is with NumLock off, or -1
};
constexpr KeypadKey kKeypad[] = {
    {KEY_KP_0, 'p', KEY_INSERT},    {KEY_KP_1, 'q', KEY_END},          {KEY_KP_2, 'r', KEY_DOWN},
    {KEY_KP_3, 's', KEY_PAGE_DOWN}, {KEY_KP_4, 't', KEY_LEFT},         {KEY_KP_5, 'u', -1},
    {KEY_KP_6, 'v', KEY_RIGHT},     {KEY_KP_7, 'w', KEY_HOME},         {KEY_KP_8, 'x', KEY_UP},
    {KEY_KP_9, 'y', KEY_PAGE_UP},   {KEY_KP_DECIMAL, 'n', KEY_DELETE}, {KEY_KP_DIVIDE, 'o', -1},
    {KEY_KP_MULTIPLY, 'j', -1},     {KEY_KP_SUBTRACT, 'm', -1},        {KEY_KP_ADD, 'k', -1},
    {KEY_KP_ENTER, 'M', -1},        {KEY_KP_EQUAL, 'X', -1},
};
const KeypadKey *keypad_key(int key) {
    for (const KeypadKey &k : kKeypad)
        if (k.key == key) return &k;
    return nullptr;
}

// Backspace and the special keys: the keys the program repeats itself.
bool repeats_itself(int key) {
    if (key == KEY_BACKSPACE) return true;
    for (const SpecialKey &k : kSpecialKeys)
        if (k.key == key) return true;
    return false;
}

// --- The progressive keyboard protocol ---

// Its numbers for keys that have no character; text keys use their unshifted character.
// Keys with a final letter or '~' keep xterm's forms.
struct KittyKey {
    int key;
    int number;
    char final;
};
constexpr KittyKey kKittyKeys[] = {
    {KEY_ESCAPE, 27, 'u'},
    {KEY_ENTER, 13, 'u'},
    {KEY_TAB, 9, 'u'},
    {KEY_BACKSPACE, 127, 'u'},
    {KEY_INSERT, 2, '~'},
    {KEY_DELETE, 3, '~'},
    {KEY_LEFT, 1, 'D'},
    {KEY_RIGHT, 1, 'C'},
    {KEY_UP, 1, 'A'},
    {KEY_DOWN, 1, 'B'},
    {KEY_PAGE_UP, 5, '~'},
    {KEY_PAGE_DOWN, 6, '~'},
    {KEY_HOME, 1, 'H'},
    {KEY_END, 1, 'F'},
    {KEY_CAPS_LOCK, 57358, 'u'},
    {KEY_SCROLL_LOCK, 57359, 'u'},
    {KEY_NUM_LOCK, 57360, 'u'},
    {KEY_PRINT_SCREEN, 57361, 'u'},
    {KEY_PAUSE, 57362, 'u'},
    {KEY_MENU, 57363, 'u'},
    {KEY_F1, 1, 'P'},
    {KEY_F2, 1, 'Q'},
    {KEY_F3, 13, '~'},
    {KEY_F4, 1, 'S'},
    {KEY_F5, 15, '~'},
    {KEY_F6, 17, '~'},
    {KEY_F7, 18, '~'},
    {KEY_F8, 19, '~'},
    {KEY_F9, 20, '~'},
    {KEY_F10, 21, '~'},
    {KEY_F11, 23, '~'},
    {KEY_F12, 24, '~'},
    {KEY_LEFT_SHIFT, 57441, 'u'},
    {KEY_LEFT_CONTROL, 57442, 'u'},
    {KEY_LEFT_ALT, 57443, 'u'},
    {KEY_LEFT_SUPER, 57444, 'u'},
    {KEY_RIGHT_SHIFT, 57447, 'u'},
    {KEY_RIGHT_CONTROL, 57448, 'u'},
    {KEY_RIGHT_ALT, 57449, 'u'},
    {KEY_RIGHT_SUPER, 57450, 'u'},
};
constexpr int kKittyF13 = 57376, kKittyKeypad0 = 57399;

// The key's number and final in the progressive protocol; false for a key it has no number for.
bool kitty_key(int key, int *number, char *final) {
    *final = 'u';
    for (const KittyKey &k : kKittyKeys)
        if (k.key == key) {
            *number = k.number;
            *final = k.final;
            return true;
        }
    if (key >= KEY_F13 && key <= KEY_F25) {
        *number = kKittyF13 + (key - KEY_F13);
    } else if (key >= KEY_KP_0 && key <= KEY_KP_EQUAL) {
        *number = kKittyKeypad0 + (key - KEY_KP_0);
    } else if (const uint32_t c = us_key_char(key, false)) {
        *number = int(c);
    } else {
        return false;
    }
    return true;
}

// Its modifier field: 1 plus Shift 1, Alt 2, Control 4, Super 8.
int kitty_modifier(int mods) { return xterm_modifier(mods) + (mods & MOD_SUPER ? 8 : 0); }

enum KeyEvent { EVENT_PRESS = 1, EVENT_REPEAT = 2, EVENT_RELEASE = 3 };

// What one keyboard frame is encoded with.
struct KeyContext {
    const Screen &s;
    InputBuf *out;
    uint8_t kitty;       // the progressive protocol's flags in force
    uint8_t other_keys;  // modifyOtherKeys level
};

// A key in the progressive protocol's escape form: CSI number[:shifted] ; mods[:event] ;
// text u (or the legacy final letter or '~'), leaving out the fields that say nothing.
void put_kitty_escape(const KeyContext &c, int key, int mods, KeyEvent ev, uint32_t text) {
    int number;
    char final;
    if (!kitty_key(key, &number, &final)) return;
    const int m = kitty_modifier(mods);
    uint32_t shifted = 0;
    if ((c.kitty & KBD_ALTERNATE_KEYS) && (mods & MOD_SHIFT) && final == 'u') {
        const uint32_t sc = us_key_char(key, true);
        if (sc && sc != uint32_t(number)) shifted = sc;
    }
    const bool action = (c.kitty & KBD_EVENT_TYPES) && ev != EVENT_PRESS;
    const bool with_text = (c.kitty & KBD_ASSOCIATED_TEXT) && (c.kitty & KBD_ALL_AS_ESCAPES) && text >= 0x20 &&
                           text != 0x7f && ev != EVENT_RELEASE;
    if (final != 'u' && m == 1 && !action && !with_text) {
        // Unmodified keys with a letter or '~' keep their legacy form.
        if (const FunctionalKey *f = functional_key(key)) put_functional(c.out, c.s, *f, 0);
        return;
    }
    std::string seq = "\x1b[";
    if (number != 1 || shifted || m > 1 || action || with_text) seq += std::to_string(number);
    if (shifted) seq += ":" + std::to_string(shifted);
    if (m > 1 || action || with_text) {
        seq += ';';
        if (m > 1 || action) seq += std::to_string(m);
        if (action) seq += ":" + std::to_string(int(ev));
    }
    if (with_text) seq += ";" + std::to_string(text);
    seq += final;
    inbuf_put(c.out, seq);
}

// --- xterm's encoding ---

// modifyOtherKeys: a key with modifiers as CSI 27 ; m ; character ~, where the legacy bytes
// would lose the modifiers. Level 2 does so for every chord but Shift with a printable key;
// level 1 only where legacy has nothing to tell the chord apart (Control with a key Control
// does not change, Control+Shift with a letter, and Enter, Tab and Backspace with Control).
bool put_other_key(const KeyContext &c, int key, int mods, uint32_t ch) {
    if (!c.other_keys || !(mods & (MOD_CONTROL | MOD_ALT | MOD_SHIFT))) return false;
    const bool printable = ch >= 0x20 && ch != 0x7f;
    if (printable && !(mods & (MOD_CONTROL | MOD_ALT))) return false;  // Shift alone is the text
    if (c.other_keys == 1) {
        if (!(mods & MOD_CONTROL)) return false;
        const bool ambiguous = !printable || control_of(ch) < 0 || ((mods & MOD_SHIFT) && is_ascii_letter(ch));
        if (!ambiguous) return false;
    }
    if (key == KEY_TAB && mods == MOD_SHIFT) return false;  // back-tab keeps CBT
    put_format(c.out, "\x1b[27;%d;%u~", xterm_modifier(mods), ch);
    return true;
}

// Backspace or a special key, pressed or repeated.
void put_repeating_key(const KeyContext &c, int key, int mods, KeyEvent ev) {
    if (c.kitty & (KBD_DISAMBIGUATE | KBD_ALL_AS_ESCAPES)) {
        // Unmodified Backspace stays DEL, so a shell left in this mode can still be typed at;
        // its release is reported only with every key as an escape.
        if (key == KEY_BACKSPACE && !(c.kitty & KBD_ALL_AS_ESCAPES) && !mods) {
            if (ev != EVENT_RELEASE) put_key(c.out, false, "\x7f");
            return;
        }
        put_kitty_escape(c, key, mods, ev, 0);
        return;
    }
    if ((c.kitty & KBD_EVENT_TYPES) && ev == EVENT_RELEASE) {
        put_kitty_escape(c, key, mods, ev, 0);
        return;
    }
    if (key == KEY_BACKSPACE) {
        // xterm: DEL, BS with Control, and ESC in front with Alt.
        put_key(c.out, mods & MOD_ALT, mods & MOD_CONTROL ? "\x08" : "\x7f");
        return;
    }
    if (const FunctionalKey *f = functional_key(key)) put_functional(c.out, c.s, *f, mods);
}

// The legacy (xterm) form of a key that is not one the program repeats. `text` is the
// character the window system reported for it, 0 when none; *text_used says the key
// encoded that character itself.
void put_legacy_key(const KeyContext &c, int key, int mods, uint32_t text, bool *text_used) {
    const bool ctrl = mods & MOD_CONTROL, alt = mods & MOD_ALT, shift = mods & MOD_SHIFT;
    *text_used = false;
    if (const KeypadKey *kp = keypad_key(key)) {
        const bool editing = kp->editing >= 0 && text == 0;  // NumLock off
        if (editing) {
            if (const FunctionalKey *f = functional_key(kp->editing)) put_functional(c.out, c.s, *f, mods);
            return;
        }
        if (key == KEY_KP_5 && text == 0) {  // KP_Begin
            const int m = xterm_modifier(mods);
            if (m > 1)
                put_format(c.out, "\x1b[1;%dE", m);
            else
                put_format(c.out, "\x1b%cE", c.s.app_cursor_keys ? 'O' : '[');
            return;
        }
        if (c.s.app_keypad) {
            put_format(c.out, "\x1bO%c", kp->app);
            *text_used = text != 0;
            return;
        }
        if (key == KEY_KP_ENTER) {
            if (!put_other_key(c, KEY_ENTER, mods, '\r')) put_key(c.out, alt, "\r");
        }
        return;  // the digits and operators arrive as their characters
    }
    if (const FunctionalKey *f = functional_key(key)) {  // F13 and up
        put_functional(c.out, c.s, *f, mods);
        return;
    }
    switch (key) {
        case KEY_ENTER:
            if (!put_other_key(c, key, mods, '\r')) put_key(c.out, alt, "\r");
            return;
        case KEY_TAB:
            if (put_other_key(c, key, mods, '\t')) return;
            if (shift)
                inbuf_put(c.out, "\x1b[Z", 3);  // CBT, back-tab
            else
                put_key(c.out, alt, "\t");
            return;
        case KEY_ESCAPE:
            if (!put_other_key(c, key, mods, 0x1b)) inbuf_put(c.out, "\x1b", 1);  // Alt adds no second ESC
            return;
        default: break;
    }
    const uint32_t plain = us_key_char(key, false);
    if (!plain) return;
    // The character the chord stands for: the window system's, else a US keyboard's.
    const uint32_t ch = text ? text : us_key_char(key, shift);
    if (put_other_key(c, key, mods, ch)) {
        *text_used = text != 0;
        return;
    }
    if (ctrl) {
        // The control character X11 makes of the key; a key Control leaves alone sends its
        // character, which the window system may report itself.
        const int cb = control_of(us_key_char(key, shift));
        if (cb >= 0) {
            const char b = char(cb);
            put_key(c.out, alt, &b, 1);
        } else if (!text) {
            put_char(c.out, alt, ch);
        }
        return;
    }
    if (alt && !text) put_char(c.out, true, ch);  // no text from the window system: a US key's
}

// The progressive protocol's form of a key (press, repeat or release). False when the key
// goes in its legacy form instead. *text_used as above.
bool put_kitty_key(const KeyContext &c, int key, int mods, KeyEvent ev, uint32_t text, bool *text_used) {
    *text_used = false;
    const bool all = c.kitty & KBD_ALL_AS_ESCAPES;
    if (ev == EVENT_RELEASE && !(c.kitty & KBD_EVENT_TYPES)) return true;
    if (is_modifier_key(key) && !all) return true;
    if (!all) {
        const bool plain = !(mods & ~MOD_SHIFT);
        if (plain && text && key != KEY_ENTER && key != KEY_TAB) {
            // A key that types text sends the text; only its release needs an escape.
            if (ev == EVENT_RELEASE) put_kitty_escape(c, key, mods, ev, 0);
            return ev == EVENT_RELEASE;
        }
        if ((key == KEY_ENTER || key == KEY_TAB || key == KEY_BACKSPACE) && !mods) {
            if (ev == EVENT_RELEASE) return true;  // reported only with every key as escapes
            return false;
        }
        if (!(c.kitty & KBD_DISAMBIGUATE) && ev != EVENT_RELEASE) return false;
    }
    if (key == KEY_KP_ENTER && !all && !mods && ev != EVENT_RELEASE) return false;
    put_kitty_escape(c, key, mods, ev, text);
    *text_used = text != 0;
    return true;
}

}  // namespace

void encode_keys(const KeyInput &in, const Screen &s, RepeatState &rs, double now_ms, int delay_ms, int interval_ms,
                 InputBuf *out) {
    const KeyContext c{s, out, kbd_flags(s.kbd, s.alt_active), s.kbd.modify_other_keys};
    KeyBits fired;           // keys the program repeats that went down this frame
    bool skip_text = false;  // the character that follows was sent with its key
    for (size_t i = 0; i < in.strokes.size(); i++) {
        const KeyStroke &k = in.strokes[i];
        const bool ctrl = k.mods & MOD_CONTROL, alt = k.mods & MOD_ALT;
        if (k.key < 0) {
            if (skip_text) {
                skip_text = false;
                continue;
            }
            // The letters some window systems still deliver with Ctrl held went as control
            // bytes with their keys.
            if (ctrl && !alt && is_ascii_letter(k.cp)) continue;
            if (c.kitty & KBD_ALL_AS_ESCAPES) {
                // Text without a key (composed, or from an input method) goes as text.
                put_char(out, false, k.cp);
                continue;
            }
            put_char(out, alt, k.cp);
            continue;
        }
        skip_text = false;
        const int key = k.key;
        if (key >= kGfxKeyCount) continue;
        const KeyEvent ev = k.release ? EVENT_RELEASE : k.repeat ? EVENT_REPEAT : EVENT_PRESS;
        if (ev == EVENT_RELEASE) {
            if (!rs.pressed[size_t(key)]) continue;
            rs.pressed.reset(size_t(key));
        } else {
            rs.pressed.set(size_t(key));
        }
        // The character the window system reported for this key, when it follows it.
        const uint32_t text = i + 1 < in.strokes.size() && in.strokes[i + 1].key < 0 ? in.strokes[i + 1].cp : 0;
        if (repeats_itself(key)) {
            if (ev == EVENT_RELEASE) {
                if (c.kitty & KBD_EVENT_TYPES) put_repeating_key(c, key, k.mods, ev);
                continue;
            }
            // Pressed: it fires now and its slot starts timing; the window system's repeats are
            // left to the slot.
            if (k.repeat) continue;
            fired.set(size_t(key));
            if (repeat_fire_at(rs, key, true, in.down, now_ms, delay_ms, interval_ms))
                put_repeating_key(c, key, k.mods, EVENT_PRESS);
            continue;
        }
        bool used = false;
        if (c.kitty && put_kitty_key(c, key, k.mods, ev, text, &used)) {
            skip_text = used;
            continue;
        }
        if (ev == EVENT_RELEASE || is_modifier_key(key)) continue;
        put_legacy_key(c, key, k.mods, text, &used);
        skip_text = used;
    }
    // Repeats of held keys the program times itself, in table order after the frame's strokes.
    // Every slot runs, even for a key that sends nothing, so it stays in step.
    auto held = [&](int key) {
        if (fired[size_t(key)]) return;
        if (repeat_fire_at(rs, key, false, in.down, now_ms, delay_ms, interval_ms))
            put_repeating_key(c, key, in.mods, EVENT_REPEAT);
    };
    held(KEY_BACKSPACE);
    for (const SpecialKey &k : kSpecialKeys) held(k.key);
}

// --- Mouse -----------------------------------------------------------------------------------

namespace {

// Parts of a report's button code, as xterm defines them: the modifier bits, the number
// that means "no button" (a legacy release, or motion with nothing held), the motion flag
// and the wheel, which X calls buttons 4 and 5.
constexpr int kMouseAltBit = 8, kMouseCtrlBit = 16;
constexpr int kMouseNoButton = 3;
constexpr int kMouseMotionBit = 32;
constexpr int kMouseWheelUp = 64, kMouseWheelDown = 65;
// The legacy form carries each number as one byte offset by 32 (its cells are 1-based,
// hence 33 for column and row).
constexpr int kLegacyOffset = 32;

}  // namespace

bool mouse_reporting(const Screen &s, int mods) { return s.mouse_mode != 0 && !(mods & MOD_SHIFT); }

int mouse_mod_bits(int mods) { return (mods & MOD_ALT ? kMouseAltBit : 0) | (mods & MOD_CONTROL ? kMouseCtrlBit : 0); }

bool mouse_report(const Screen &s, int code, int col, int row, char final, InputBuf *out) {
    if (s.mouse_sgr) {
        char seq[48];
        int n = std::snprintf(seq, sizeof seq, "\x1b[<%d;%d;%d%c", code, col + 1, row + 1, final);
        return inbuf_put(out, seq, size_t(n));
    }
    if (col >= kLegacyMouseCellLimit || row >= kLegacyMouseCellLimit || code + kLegacyOffset > 255) return false;
    const char seq[6] = {
        kEsc, '[', 'M', char(code + kLegacyOffset), char(col + 1 + kLegacyOffset), char(row + 1 + kLegacyOffset)};
    return inbuf_put(out, seq, sizeof seq);
}

void mouse_encode_button(const Screen &s, MouseTrack *t, int button, bool press, int mods, int col, int row,
                         InputBuf *out) {
    if (button < REPORT_LEFT || button > REPORT_RIGHT) return;
    const uint8_t bit = uint8_t(1u << button);
    const int code = mouse_mod_bits(mods) + button;
    bool sent;
    if (press) {
        if (!mouse_reporting(s, mods)) return;
        t->pressed |= bit;
        sent = mouse_report(s, code, col, row, 'M', out);
    } else {
        if (!(t->pressed & bit)) return;
        t->pressed &= uint8_t(~bit);
        if (s.mouse_mode == 0) return;
        // SGR names the button released; the legacy form only says that one was.
        sent = s.mouse_sgr ? mouse_report(s, code, col, row, 'm', out)
                           : mouse_report(s, mouse_mod_bits(mods) + kMouseNoButton, col, row, 'M', out);
    }
    if (sent) t->last_col = col, t->last_row = row;
}

void mouse_encode_motion(const Screen &s, MouseTrack *t, int held, int mods, int col, int row, bool local_drag_select,
                         InputBuf *out) {
    if (local_drag_select || !mouse_reporting(s, mods)) return;
    if (col == t->last_col && row == t->last_row) return;
    // 1002 reports drags only, 1003 any motion; 1000 reports no motion at all.
    const bool wanted = s.mouse_mode == 1003 || (s.mouse_mode == 1002 && held >= 0);
    if (!wanted) return;
    const int code = mouse_mod_bits(mods) + (held >= 0 ? held : kMouseNoButton) + kMouseMotionBit;
    if (mouse_report(s, code, col, row, 'M', out)) t->last_col = col, t->last_row = row;
}

// --- Wheel -----------------------------------------------------------------------------------

// Lines per wheel notch, locally and in alternate scroll.
constexpr double kWheelLinesPerNotch = 3.0;

// A wheel never moves further than this in one frame; it keeps the arithmetic in range
// whatever the window system reports.
constexpr double kWheelMaxLines = double(kInputFrameBytes);

int wheel_rows(double movement) {
    if (!std::isfinite(movement)) return 0;
    return int(std::fmax(-kWheelMaxLines, std::fmin(kWheelMaxLines, movement * kWheelLinesPerNotch)));
}

bool wheel_to_app(const Screen &s, int col, int row, bool local_only, int mods, double movement, bool local_scroll,
                  bool alternate_scroll, InputBuf *out) {
    if (local_only || movement == 0 || !std::isfinite(movement) || local_scroll) return false;
    const bool up = movement > 0;
    if (s.mouse_mode != 0) {
        // The wheel is reported as a press only; its buttons are never released.
        mouse_report(s, mouse_mod_bits(mods) + (up ? kMouseWheelUp : kMouseWheelDown), col, row, 'M', out);
        return true;
    }
    if (s.alt_active && (s.alt_scroll || alternate_scroll)) {
        // Programs on the alternate screen (pagers, editors) have no scrollback of ours to
        // show, so the wheel becomes cursor keys for them, as with xterm's alternateScroll and
        // by default in the common Linux terminals.
        const long n =
            std::lround(std::fmax(1.0, std::fmin(kWheelMaxLines, std::fabs(movement) * kWheelLinesPerNotch)));
        const char *seq = s.app_cursor_keys ? (up ? "\x1bOA" : "\x1bOB") : (up ? "\x1b[A" : "\x1b[B");
        for (long i = 0; i < n && inbuf_put(out, seq, 3); i++) {
        }
        return true;
    }
    return false;
}

// --- Focus -----------------------------------------------------------------------------------

void focus_report(const Screen &s, bool focused, int *last_reported, InputBuf *out) {
    const int now = focused ? 1 : 0;
    if (*last_reported == now) return;
    *last_reported = now;
    if (s.focus_reporting) inbuf_put(out, focused ? "\x1b[I" : "\x1b[O", 3);
}
