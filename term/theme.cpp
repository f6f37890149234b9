// Colour themes: the text format, the built-in table and applying a theme to a Screen.
//
// A theme text is a list of "key=value" lines in the spirit of X resources and the colour
// files most terminals share ("background=1d1f21", "color4=#81a2be"). The rules are kept
// deliberately literal: the key is not trimmed at its end, so "color7 = #ffffff" names the
// key "color7 " and is ignored, exactly as a reader that stops at the first '=' would.
#include "term/theme.h"

#include <cstring>
#include <vector>

#include "base/text.h"
#include "term/osc.h"
#include "term/screen.h"

namespace {

struct EmbeddedTheme {
    const char *name;
    const char *text;
};

#include "term/themes_data.inc"

// Longest line read as one; the rest of a longer line is read as a line of its own.
constexpr size_t kMaxThemeLine = 255;
constexpr size_t kMaxThemeName = sizeof(Theme::name) - 1;
constexpr int kThemePaletteSize = 16;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Two hex digits at p (which holds at least two characters) as one byte; -1 when not hex.
int hex_byte(const char *p) {
    int hi = hex_value(p[0]), lo = hex_value(p[1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// "rgb:hh/hh/hh" (two digits per channel, nothing hex may follow), or at least six characters
// whose first six are hex digits RRGGBB. The value is [v, v + n), not NUL-terminated.
bool parse_theme_colour(const char *v, size_t n, uint32_t *out) {
    if (n >= 4 && std::strncmp(v, "rgb:", 4) == 0) {
        v += 4;
        n -= 4;
        if (n < 8 || v[2] != '/' || v[5] != '/' || (n > 8 && hex_value(v[8]) >= 0)) return false;
        int r = hex_byte(v), g = hex_byte(v + 3), b = hex_byte(v + 6);
        if (r < 0 || g < 0 || b < 0) return false;
        *out = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        return true;
    }
    if (n < 6) return false;
    int r = hex_byte(v), g = hex_byte(v + 2), b = hex_byte(v + 4);
    if (r < 0 || g < 0 || b < 0) return false;
    *out = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    return true;
}

// Palette index named by a "colorN" key (N decimal, so color7 and color07 agree); -1 otherwise.
int palette_key(const char *k, size_t n) {
    if (n <= 5 || std::strncmp(k, "color", 5) != 0) return -1;
    int index = 0;
    for (size_t i = 5; i < n; i++) {
        if (k[i] < '0' || k[i] > '9') return -1;
        index = index * 10 + (k[i] - '0');
        if (index >= kThemePaletteSize) return -1;  // also stops overflow on long digit runs
    }
    return index;
}

bool key_is(const char *k, size_t n, const char *word) {
    return std::strlen(word) == n && std::memcmp(k, word, n) == 0;
}

struct ParsedTheme {
    Theme t{};
    bool have_bg = false, have_fg = false, have_cursor = false;
};

// One line of at most kMaxThemeLine characters, without its '\n'.
void parse_theme_line(const char *p, size_t n, ParsedTheme *pt) {
    while (n > 0 && is_blank(*p)) p++, n--;
    if (n == 0 || *p == '!' || *p == '#') return;
    const char *eq = static_cast<const char *>(std::memchr(p, '=', n));
    if (!eq) return;
    size_t key_len = size_t(eq - p);
    const char *v = eq + 1;
    size_t vn = n - key_len - 1;
    while (vn > 0 && is_blank(*v)) v++, vn--;
    if (vn > 0 && *v == '#') v++, vn--;
    uint32_t c;
    if (!parse_theme_colour(v, vn, &c)) return;
    if (key_is(p, key_len, "background")) {
        pt->t.background = c;
        pt->have_bg = true;
    } else if (key_is(p, key_len, "foreground")) {
        pt->t.foreground = c;
        pt->have_fg = true;
    } else if (key_is(p, key_len, "cursor")) {
        pt->t.cursor = c;
        pt->have_cursor = true;
    } else if (int i = palette_key(p, key_len); i >= 0) {
        pt->t.colors[i] = c;
    }
}

}  // namespace

bool theme_parse(const char *name, const char *text, Theme *out) {
    if (!text || !out) return false;
    ParsedTheme pt;
    const char *p = text;
    while (*p) {
        const char *nl = std::strchr(p, '\n');
        size_t n = nl ? size_t(nl - p) : std::strlen(p);
        if (n > kMaxThemeLine) {
            parse_theme_line(p, kMaxThemeLine, &pt);
            p += kMaxThemeLine;
            continue;
        }
        parse_theme_line(p, n, &pt);
        p += n;
        if (*p == '\n') p++;
    }
    if (!pt.have_bg || !pt.have_fg) return false;
    // No cursor colour, or 000000 (read as "unset", as a black cursor would vanish on the
    // dark backgrounds most themes have), gives a cursor in the text colour.
    if (!pt.have_cursor || pt.t.cursor == 0) pt.t.cursor = pt.t.foreground;
    if (name) {
        size_t len = strnlen(name, kMaxThemeName);
        std::memcpy(pt.t.name, name, len);
        pt.t.name[len] = '\0';
    }
    *out = pt.t;
    return true;
}

std::span<const Theme> themes_builtin() {
    // A constant of the program, built once (thread-safely) on first use.
    static const std::vector<Theme> table = [] {
        std::vector<Theme> themes;
        for (const EmbeddedTheme &e : k_embedded_themes) {
            if (int(themes.size()) >= kMaxThemes) break;
            Theme t{};
            if (theme_parse(e.name, e.text, &t)) themes.push_back(t);
        }
        return themes;
    }();
    return table;
}

void themes_load_builtins() { themes_builtin(); }

const Theme *theme_find(const char *name) {
    if (!name) return nullptr;
    for (const Theme &t : themes_builtin())
        if (std::strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

void screen_apply_theme(Screen *s, const Theme *t) {
    if (!s || !t) return;
    // Cells written with the old default as a direct colour (by a program that read it back
    // with OSC 10/11, say) become default cells again, so they follow the new theme.
    if (t->foreground != s->default_fg) {
        uint32_t old = s->default_fg;
        s->default_fg = t->foreground;
        remap_default_recolour(s, old, 0);
    }
    if (t->background != s->default_bg) {
        uint32_t old = s->default_bg;
        s->default_bg = t->background;
        remap_default_recolour(s, old, 1);
    }
    s->cursor_color = t->cursor;
    for (int i = 0; i < kThemePaletteSize; i++) s->palette[i] = t->colors[i];
}
