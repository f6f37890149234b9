#include "input/encode.h"

#include <cmath>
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

bool is_arrow(int key) { return key == KEY_UP || key == KEY_DOWN || key == KEY_LEFT || key == KEY_RIGHT; }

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

// The control byte of Ctrl with a key, or -1: letters give key - 64 (0x01-0x1a), and the
// keys that stand for @ [ \ ] give NUL, ESC, FS and GS, as on a VT100 keyboard.
int control_byte(int key) {
    if (key >= KEY_A && key <= KEY_Z) return key - 64;
    switch (key) {
        case KEY_SPACE: return 0x00;
        case KEY_LEFT_BRACKET: return 0x1b;
        case KEY_BACKSLASH: return 0x1c;
        case KEY_RIGHT_BRACKET: return 0x1d;
        default: return -1;
    }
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

// Sends a typed character, with ESC in front when Alt is held.
void put_char(InputBuf *out, bool alt, uint32_t cp) {
    char u[4];
    const int n = utf8_encode(cp, u);
    if (n > 0) put_key(out, alt, u, size_t(n));
}

// Backspace and the special keys: the keys the program repeats itself.
bool repeats_itself(int key) {
    if (key == KEY_BACKSPACE) return true;
    for (const SpecialKey &k : kSpecialKeys)
        if (k.key == key) return true;
    return false;
}

// The bytes of Backspace or a special key, or nothing (Ctrl+arrows are left to key bindings).
void put_repeating_key(InputBuf *out, const Screen &s, int key, int mods) {
    const bool ctrl = mods & MOD_CONTROL, alt = mods & MOD_ALT;
    if (key == KEY_BACKSPACE) {
        put_key(out, alt, ctrl ? "\x08" : "\x7f");
        return;
    }
    if (ctrl && is_arrow(key)) return;
    for (const SpecialKey &k : kSpecialKeys)
        if (k.key == key) put_key(out, alt, s.app_cursor_keys ? k.app_cursor : k.normal);
}

}  // namespace

void encode_keys(const KeyInput &in, const Screen &s, RepeatState &rs, double now_ms, int delay_ms, int interval_ms,
                 InputBuf *out, std::vector<size_t> *pastes) {
    KeyBits fired;  // keys the program repeats that went down this frame
    for (size_t i = 0; i < in.strokes.size(); i++) {
        const KeyStroke &k = in.strokes[i];
        const bool ctrl = k.mods & MOD_CONTROL, alt = k.mods & MOD_ALT, shift = k.mods & MOD_SHIFT;
        // Control letters, with Alt left alone: Ctrl+Alt chords belong to bindings and to the
        // window system, not to the child.
        const bool control_letters = ctrl && !alt;
        if (k.key < 0) {
            // The letters some window systems still deliver with Ctrl held went as control
            // bytes with their keys.
            if (!(control_letters && is_ascii_letter(k.cp))) put_char(out, alt, k.cp);
            continue;
        }
        const int key = k.key;
        if (key >= kGfxKeyCount || is_modifier_key(key)) continue;
        if (pastes && is_paste_chord(k)) {
            if (!out->full) pastes->push_back(out->len);  // nothing after a refused sequence either
            continue;
        }
        if (control_letters && control_byte(key) >= 0) {
            const char c = char(control_byte(key));
            inbuf_put(out, &c, 1);
            continue;
        }
        if (repeats_itself(key)) {
            // Pressed: it fires now and its slot starts timing; the window system's repeats are
            // left to the slot.
            if (k.repeat) continue;
            fired.set(size_t(key));
            if (repeat_fire_at(rs, key, true, in.down, now_ms, delay_ms, interval_ms))
                put_repeating_key(out, s, key, k.mods);
            continue;
        }
        if (key == KEY_ENTER || key == KEY_KP_ENTER) {
            put_key(out, alt, "\r");
        } else if (key == KEY_TAB) {
            // Ctrl+Tab switches tabs in the window; the child never sees it.
            if (ctrl) continue;
            if (shift)
                inbuf_put(out, "\x1b[Z", 3);  // CBT, back-tab
            else
                put_key(out, alt, "\t");
        } else if (key == KEY_ESCAPE) {
            inbuf_put(out, &kEsc, 1);
        } else if (alt && !ctrl) {
            // The window library reports no text while Alt is held on some systems: then the
            // text comes from the key itself, as on a US keyboard. When it does report the
            // text, the character follows the key and is sent instead.
            const bool text_follows = i + 1 < in.strokes.size() && in.strokes[i + 1].key < 0;
            if (uint32_t cp = us_key_char(key, shift); cp && !text_follows) put_char(out, true, cp);
        }
    }
    // Repeats of held keys the program times itself, in table order after the frame's strokes.
    // Every slot runs, even for a key that sends nothing, so it stays in step.
    auto held = [&](int key) {
        if (fired[size_t(key)]) return;
        if (repeat_fire_at(rs, key, false, in.down, now_ms, delay_ms, interval_ms))
            put_repeating_key(out, s, key, in.mods);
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
                  InputBuf *out) {
    if (local_only || movement == 0 || !std::isfinite(movement) || local_scroll) return false;
    const bool up = movement > 0;
    if (s.mouse_mode != 0) {
        // The wheel is reported as a press only; its buttons are never released.
        mouse_report(s, mouse_mod_bits(mods) + (up ? kMouseWheelUp : kMouseWheelDown), col, row, 'M', out);
        return true;
    }
    if (s.alt_active && s.alt_scroll) {
        // Programs on the alternate screen (pagers, editors) have no scrollback of ours to
        // show, so the wheel becomes cursor keys for them, as with xterm's alternateScroll.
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
