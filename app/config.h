// The configuration file ~/.config/quillo/config.ini: one "key=value" per line, read into the
// settings record at start-up and written back whole by "Save as Default".
#pragma once

#include <cstddef>
#include <string>

#include "app/settings.h"
#include "pty/pane_env.h"

// Longest line the reader looks at; the rest of a longer line is skipped.
constexpr size_t kConfigLineMax = 2047;

// "$HOME/.config/quillo/config.ini", or "" without a home.
std::string config_path();

// Where reading puts what it finds.
struct ConfigTargets {
    AppSettings *settings;
    PersistedStartup *persisted;
    std::string *theme;  // the theme name for new panes
};

// Applies one line of the file. Blank lines, "#" comments, lines without "=", unknown keys
// and values out of their range change nothing.
void config_read_line(const char *line, const ConfigTargets &t);

// Applies a whole text, line by line. Any bytes at all are safe; a zero byte ends its line.
void config_read_text(const char *text, size_t n, const ConfigTargets &t);

// Reads the file at `path`. False, with nothing changed, when it is missing, unreadable or not
// a regular file (a FIFO or a directory in its place is not waited on).
bool config_read_file(const std::string &path, const ConfigTargets &t);

// Reads config_path() into `cfg` (a missing file keeps the defaults), then rebuilds the pane
// environment so claude_no_altscreen takes effect.
void config_load_into_defaults(AppConfig *cfg, PaneEnv *env);

// What the file keeps that is not in the settings record: the start-up font and size
// (g_default_font_path, g_default_font_size) and the renderer's padding and cell spacing.
struct ConfigLook {
    std::string font_path;  // "" writes no font_path line
    int font_size = 20;
    int padding = 6;
    int cell_spacing = 0;
};

// The text of the file for these values, in the file's fixed order.
void config_format(const AppSettings &s, const std::string &theme, const ConfigLook &look, std::string *out);

// Writes `text` to `path` safely: the directory (and its missing parents) is created with mode
// 0700, the text goes to a new temporary file beside the target, created with mode 0600, and is
// renamed over it. A failure leaves the old file untouched and reports why in `err`. When
// `path` is a symbolic link the file it points to is replaced, and the link stays.
bool config_write_file(const std::string &path, const std::string &text, char err[256]);

// Saves the settings and default theme of `cfg`, and `look`, to config_path().
bool config_save(const AppConfig &cfg, const ConfigLook &look, char err[256]);
