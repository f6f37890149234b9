// Colour themes: the text format, the built-in table and applying a theme to a Screen.
#pragma once

#include <cstdint>
#include <span>

struct Screen;

struct Theme {
    char name[64];
    uint32_t background;
    uint32_t foreground;
    uint32_t cursor;
    uint32_t colors[16];
};

constexpr int kMaxThemes = 512;

// Parses one theme text; false when it lacks a background or a foreground.
bool theme_parse(const char *name, const char *text, Theme *out);

// The built-in themes, sorted by name: parsed from the compiled-in table the first time
// they are asked for, and never changed after.
std::span<const Theme> themes_builtin();
// Parses the built-in table now rather than at the first look-up (start-up calls this).
void themes_load_builtins();

// Looks a built-in theme up by exact name (loads the table first); null when unknown.
const Theme *theme_find(const char *name);

void screen_apply_theme(Screen *s, const Theme *t);
