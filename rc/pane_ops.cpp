/*
 * Turns remote-control arguments into effects on one Screen and reads results back out of it.
 * rc_unescape and rc_key_bytes produce the bytes that send-text and send-key write, rc_apply_color
 * and rc_colors_json set and report colours, rc_screen_text renders rows as plain or SGR text, and
 * rc_uvar_set edits a KEY=VALUE list. The functions share no state and work only on the object
 * they are handed. rc_screen_text depends on sgr_for and same_look agreeing, so that a sequence is
 * written only where the printed form changes.
 */
#include "rc/pane_ops.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "rc/json.h"
#include "term/osc.h"
#include "term/screen.h"

namespace {

struct NamedKey {
    const char *name;
    const char *bytes;
};
// Cursor keys are always sent in normal (not application) mode.
constexpr NamedKey kKeys[] = {
    {"enter", "\r"},       {"return", "\r"},        {"tab", "\t"},         {"escape", "\033"},  {"esc", "\033"},
    {"space", " "},        {"backspace", "\x7f"},   {"delete", "\033[3~"}, {"del", "\033[3~"},  {"up", "\033[A"},
    {"down", "\033[B"},    {"right", "\033[C"},     {"left", "\033[D"},    {"home", "\033[H"},  {"end", "\033[F"},
    {"pageup", "\033[5~"}, {"pagedown", "\033[6~"}, {"f1", "\033OP"},      {"f2", "\033OQ"},    {"f3", "\033OR"},
    {"f4", "\033OS"},      {"f5", "\033[15~"},      {"f6", "\033[17~"},    {"f7", "\033[18~"},  {"f8", "\033[19~"},
    {"f9", "\033[20~"},    {"f10", "\033[21~"},     {"f11", "\033[23~"},   {"f12", "\033[24~"},
};

// Longer key names are cut to this many bytes before lower-casing and prefix stripping.
constexpr size_t kKeyNameMax = 63;

bool take_prefix(std::string &s, const char *prefix) {
    size_t n = strlen(prefix);
    if (s.compare(0, n, prefix) != 0) return false;
    s.erase(0, n);
    return true;
}

// SGR for one cell's look; `first` leaves out nothing, it is always a full "0;..." form.
std::string sgr_for(const Cell &c) {
    // Each sequence begins with a reset, so it describes the cell fully without relying on the
    // previous one.
    std::string s = "\033[0";
    if (c.attrs & ATTR_BOLD) s += ";1";
    if (c.attrs & ATTR_FAINT) s += ";2";
    if (c.attrs & ATTR_ITALIC) s += ";3";
    if (c.attrs & ATTR_UNDERLINE) s += ";4";
    if (c.attrs & ATTR_INVERSE) s += ";7";
    if (c.attrs & ATTR_STRIKE) s += ";9";
    // A colour that is not the default, as 38/48;5;index or 38/48;2;r;g;b.
    auto colour = [&s](unsigned which, bool is_default, bool indexed, uint32_t v) {
        if (is_default) return;
        char b[48];
        // An indexed colour keeps only the value's low byte; a direct colour unpacks 0xRRGGBB, so
        // a foreground of 0x102030 gives ";38;2;16;32;48".
        if (indexed)
            snprintf(b, sizeof b, ";%u;5;%u", which, v & 0xff);
        else
            snprintf(b, sizeof b, ";%u;2;%u;%u;%u", which, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
        s += b;
    };
    colour(38, c.attrs & ATTR_FG_DEFAULT, c.attrs & ATTR_FG_INDEXED, c.fg);
    colour(48, c.attrs & ATTR_BG_DEFAULT, c.attrs & ATTR_BG_INDEXED, c.bg);
    return s + "m";
}

// The attributes the ANSI form shows, with the colour of each side only when it is not the
// default; two cells that print the same SGR compare equal.
bool same_look(const Cell &a, const Cell &b) {
    constexpr uint16_t kShown = ATTR_BOLD | ATTR_FAINT | ATTR_ITALIC | ATTR_UNDERLINE | ATTR_INVERSE | ATTR_STRIKE |
                                ATTR_FG_DEFAULT | ATTR_BG_DEFAULT | ATTR_FG_INDEXED | ATTR_BG_INDEXED;
    // The mode flags are compared first, so cells with equal colour numbers but different modes
    // still differ.
    if ((a.attrs & kShown) != (b.attrs & kShown)) return false;
    // A side's value is compared only when it is printed; a default side's leftover value is
    // ignored.
    if (!(a.attrs & ATTR_FG_DEFAULT) && a.fg != b.fg) return false;
    if (!(a.attrs & ATTR_BG_DEFAULT) && a.bg != b.bg) return false;
    return true;
}

}  // namespace

size_t rc_unescape(std::string *text) {
    std::string &t = *text;
    // w never passes r, so the text is rewritten in place without overwriting bytes not yet read.
    size_t w = 0;
    for (size_t r = 0; r < t.size(); r++) {
        char c = t[r];
        if (c != '\\' || r + 1 >= t.size()) {
            t[w++] = c;
            continue;
        }
        char e = t[++r];
        switch (e) {
            case '0': t[w++] = '\0'; break;
            case 'e': t[w++] = '\033'; break;
            case 'n': t[w++] = '\n'; break;
            case 'r': t[w++] = '\r'; break;
            case 't': t[w++] = '\t'; break;
            case 'x': {
                int v = 0, n = 0;
                while (n < 2 && r + 1 < t.size() && hex_value(t[r + 1]) >= 0) v = v * 16 + hex_value(t[++r]), n++;
                // "\x" followed by no hex digit yields a plain 'x'.
                t[w++] = n ? char(v) : 'x';
                break;
            }
            default: t[w++] = e; break;
        }
    }
    t.resize(w);
    return w;
}

void rc_key_bytes(const char *name, std::string *out) {
    std::string k(name, strnlen(name, kKeyNameMax));
    for (char &c : k) c = char(tolower((unsigned char)c));
    bool ctrl = false, alt = false;
    for (;;) {
        // Modifiers may repeat in any order: "alt+ctrl+x" and "ctrl+alt+x" both give ESC followed
        // by 0x18.
        if (take_prefix(k, "ctrl+") || take_prefix(k, "control+")) {
            ctrl = true;
        } else if (take_prefix(k, "alt+") || take_prefix(k, "meta+") || take_prefix(k, "opt+")) {
            alt = true;
        } else {
            break;
        }
    }
    if (alt) out->push_back('\033');
    for (const NamedKey &nk : kKeys) {
        if (k == nk.name) {
            // ctrl+space gives NUL; ctrl on any other named key is ignored.
            if (ctrl && k == "space") {
                out->push_back('\0');
            } else {
                out->append(nk.bytes);
            }
            return;
        }
    }
    if (ctrl && k.size() == 1) {
        char up = char(toupper((unsigned char)k[0]));
        // Ctrl folds '@' to '_' onto 0 to 31: "ctrl+c" upper-cases to 'C' (0x43) and masks to
        // 0x03.
        if (up >= '@' && up <= '_') {
            out->push_back(char(up & 0x1f));
            return;
        }
        if (k[0] == ' ') {
            out->push_back('\0');
            return;
        }
    }
    // An unknown name is sent as its lower-cased text, so "ctrl+hello" sends "hello" without ctrl.
    out->append(k);
}

bool rc_apply_color(Screen *s, const char *key, const char *value) {
    uint32_t c = 0;
    // The colour value is parsed first, so a bad value fails even under a valid key and nothing
    // changes.
    if (!s || !key || !value || !parse_hex_colour(value, &c)) return false;
    if (!strcmp(key, "foreground") || !strcmp(key, "fg")) {
        uint32_t old = s->default_fg;
        s->default_fg = c;
        // The previous default is handed over so cells still drawn in it can follow; 0 selects
        // foreground, 1 background.
        remap_default_recolour(s, old, 0);
        return true;
    }
    if (!strcmp(key, "background") || !strcmp(key, "bg")) {
        uint32_t old = s->default_bg;
        s->default_bg = c;
        remap_default_recolour(s, old, 1);
        return true;
    }
    if (!strcmp(key, "cursor")) {
        s->cursor_color = c;
        return true;
    }
    if (!strncmp(key, "color", 5) && key[5]) {
        int n = 0;
        for (const char *p = key + 5; *p; p++) {
            // The n > 255 check stops the sum early, so a long digit string cannot overflow;
            // "color256" fails after the loop.
            if (*p < '0' || *p > '9' || n > 255) return false;
            n = n * 10 + (*p - '0');
        }
        if (n > 255) return false;
        uint32_t old = s->palette[n];
        s->palette[n] = c;
        palette_relink(s, n, old);
        return true;
    }
    return false;
}

std::string rc_colors_json(const Screen *s) {
    char b[kHexColourBytes];
    std::string out = "{\"foreground\":\"";
    format_hex_colour(s->default_fg, b);
    out += b;
    out += "\",\"background\":\"";
    format_hex_colour(s->default_bg, b);
    out += b;
    out += "\",\"cursor\":\"";
    format_hex_colour(s->cursor_color, b);
    out += b;
    out += '"';
    for (int i = 0; i < 256; i++) {
        format_hex_colour(s->palette[i], b);
        out += ",\"color" + std::to_string(i) + "\":\"" + b + '"';
    }
    return out + "}";
}

std::string rc_screen_text(Screen *s, bool all, bool ansi) {
    std::string out;
    if (!s) return out;
    int total = screen_total_rows(s);
    // Without `all`, the live screen is the last s->rows rows; a smaller total starts at row 0.
    int first = all ? 0 : total - s->rows;
    if (first < 0) first = 0;
    for (int row = first; row < total; row++) {
        std::string line;
        size_t keep = 0;  // bytes up to the last non-blank cell
        bool have_look = false;
        Cell look{};
        for (int col = 0; col < s->cols; col++) {
            Cell c = screen_cell_abs(s, col, row);
            // A wide character's spacer column is skipped, because the character itself already
            // spans both columns.
            if (c.attrs & ATTR_WIDE_SPACER) continue;
            if (ansi && (!have_look || !same_look(c, look))) {
                line += sgr_for(c);
                look = c;
                have_look = true;
            }
            uint32_t cp = c.cp ? c.cp : ' ';
            utf8_append(line, cp);
            // Attribute changes count as content: a reset must not be cut from a coloured blank.
            if (cp != ' ' || (ansi && !cell_is_blank(c))) keep = line.size();
        }
        // Trailing blanks are cut: for "ab  " keep ends just after 'b'.
        line.resize(keep);
        out += line;
        if (ansi) out += "\033[0m";
        out += '\n';
    }
    return out;
}

bool rc_uvar_set(std::vector<std::string> *vars, const char *entry) {
    // An '=' must follow at least one key byte, so "=v" and "k" are refused.
    const char *eq = entry ? strchr(entry, '=') : nullptr;
    if (!eq || eq == entry) return false;
    std::string e(entry, strnlen(entry, kRcUserVarMax));
    size_t klen = size_t(eq - entry);
    // The kRcUserVarMax cut can fall before the '=', for example with a 200-byte key.
    if (klen >= e.size()) return false;  // the key alone was cut off
    auto same_key = [&](const std::string &v) {
        // The key and its '=' must both match, so "k=" does not match "kk=1".
        return v.size() > klen && v.compare(0, klen + 1, e, 0, klen + 1) == 0;
    };
    for (size_t i = 0; i < vars->size(); i++) {
        if (!same_key((*vars)[i])) continue;
        if (e.size() == klen + 1) {
            vars->erase(vars->begin() + long(i));
        } else {
            (*vars)[i] = e;
        }
        return true;
    }
    // Removing a key that is absent still reports success, but a new key is refused once the list
    // is full.
    if (e.size() == klen + 1) return true;  // removing a key that is not there
    if (vars->size() >= kRcUserVarsMax) return false;
    vars->push_back(e);
    return true;
}
