// Colour themes: the text format, the built-in table and applying a theme to a Screen.
#pragma once

#include <cstdint>

struct Screen;

struct Theme {
    char name[64];
    uint32_t background;
    uint32_t foreground;
    uint32_t cursor;
    uint32_t colors[16];
};

constexpr int kMaxThemes = 512;

extern Theme g_themes[kMaxThemes];
extern int g_theme_count;
extern bool g_themes_loaded;

// Parses one theme text; false when it lacks a background or a foreground.
bool theme_parse(const char *name, const char *text, Theme *out);

// Fills g_themes from the compiled-in table, once.
void themes_load_builtins();

// Looks a built-in theme up by exact name (loads the table first); null when unknown.
const Theme *theme_find(const char *name);

void screen_apply_theme(Screen *s, const Theme *t);
