// The process-wide settings record, its defaults, the start-up values the configuration file
// can persist, and the operations that apply padding and cell spacing.
#pragma once

#include <cstddef>
#include <string>

#include "term/screen.h"

// Longest texts kept, in bytes (the buffers of the record hold one more for the zero).
constexpr size_t kSettingsDirMax = 4095;  // log_dir, rec_dir, screenshot_dir
constexpr size_t kCursorColorMax = 15;    // "#rrggbb" or "rrggbb"
constexpr size_t kThemeNameMax = 63;      // AppConfig::default_theme
constexpr size_t kLaunchNameMax = 127;    // an SSH profile or saved-session name
constexpr size_t kRcPasswordMax = 127;    // remote_control_password
constexpr size_t kPersistedFontPathMax = 1023;

constexpr int kLaunchItemsMax = 16;

// The memory budgets' defaults and limits, in MiB (term/screen.h explains the defaults).
constexpr int kScrollbackMaxMbDefault = int(kDefaultScrollbackBytes >> 20);
constexpr int kImageMemoryMbDefault = int((kDefaultImagePixels * 4) >> 20);
constexpr int kImageMemoryTotalMbDefault = int((kDefaultProcessImagePixels * 4) >> 20);
constexpr int kMemoryBudgetMbMax = 65536;
constexpr int kHudFields = 7;

enum CursorStyle { CURSOR_DEFAULT = 0, CURSOR_BLOCK = 1, CURSOR_UNDERLINE = 2, CURSOR_BAR = 3, CURSOR_BLINK = 4 };

enum StartupWindow {
    STARTUP_DEFAULT = 0,
    STARTUP_MAXIMIZED = 2,
    STARTUP_SMALL = 3,
    STARTUP_MEDIUM = 4,
    STARTUP_LARGE = 5,
    STARTUP_FILL = 6,
    STARTUP_BORDERLESS = 7,  // also "fullscreen"
};

enum HudCorner { HUD_TOP_RIGHT = 0, HUD_TOP_LEFT = 1, HUD_BOTTOM_RIGHT = 2, HUD_BOTTOM_LEFT = 3 };

// The overlay fields, in the order of the hud_field_* arrays.
enum HudField { HUD_HOST, HUD_IP, HUD_LOAD, HUD_MEM, HUD_DISK, HUD_CPU, HUD_GRAPH };
// Colour index 8, for the graph only: green, yellow or red by level.
constexpr int kHudColorByLevel = 8;

enum TabBarPos { TAB_BAR_TOP = 0, TAB_BAR_BOTTOM = 1, TAB_BAR_LEFT = 2, TAB_BAR_RIGHT = 3 };

enum LaunchKind { LAUNCH_LOCAL = 0, LAUNCH_SSH = 1, LAUNCH_SESSION = 2 };

enum Phosphor { PHOSPHOR_NONE = 0, PHOSPHOR_GREEN = 1, PHOSPHOR_AMBER = 2, PHOSPHOR_BLUE = 3 };

// The visual effects of a rendered export: seven strengths in [0, 1], a phosphor tint and
// the export speed in [0.05, 16].
struct RecEffects {
    float crt = 0, bloom = 0, vhs = 0, glitch = 0, grain = 0, halftone = 0, decay = 0;
    int phosphor = PHOSPHOR_NONE;
    float speed = 1.0f;
    bool operator==(const RecEffects &) const = default;
};

// A tab opened at start when nothing is restored: a local shell, an SSH profile or a saved
// session, by name.
struct LaunchItem {
    int kind = LAUNCH_LOCAL;
    std::string name;
    bool operator==(const LaunchItem &) const = default;
};

struct AppSettings {
    bool log_enabled = false;
    std::string log_dir;
    int log_max_mb = 50;
    int log_keep_days = 30;
    int key_repeat_initial_ms = 300;
    int key_repeat_rate_ms = 25;
    int cursor_style = CURSOR_DEFAULT;
    std::string cursor_color;
    int startup_window = STARTUP_DEFAULT;
    std::string rec_dir;
    bool show_hud = true;
    int hud_pos = HUD_BOTTOM_RIGHT;
    int hud_x = -1, hud_y = -1;  // a dragged overlay's position; -1 places it in its corner
    float hud_scale = 1.0f;
    bool hud_field_on[kHudFields] = {true, true, true, true, true, true, true};
    int hud_field_color[kHudFields] = {0, 0, 0, 0, 0, 0, kHudColorByLevel};
    int hud_field_size[kHudFields] = {12, 12, 12, 12, 12, 12, 12};
    LaunchItem launch[kLaunchItemsMax];
    int launch_count = 0;
    int launch_active = 0;
    RecEffects rec_effects;
    bool ligatures = false;
    std::string screenshot_dir;
    bool local_drag_select = true;
    bool local_scroll = false;
    bool alternate_scroll = true;  // the wheel over a full-screen program without mouse reports sends arrow keys
    bool claude_no_altscreen = true;
    bool global_hotkey = true;  // read, shown and saved; nothing else depends on it
    bool allow_remote_control = false;
    bool inline_media_images = true;
    bool inline_media_audio = true;
    int tab_bar_pos = TAB_BAR_TOP;
    int tab_sidebar_w = 200;
    std::string remote_control_password;  // a user secret, kept as typed
    bool auto_update_check = true;
    bool update_send_id = true;
    // What a child can make the program hold, in MiB: each pane's history, the pictures of one
    // pane, and the pictures of every pane together (RGBA, four bytes a pixel). The oldest go
    // first when output passes them.
    int scrollback_max_mb = kScrollbackMaxMbDefault;
    int image_memory_mb = kImageMemoryMbDefault;
    int image_memory_total_mb = kImageMemoryTotalMbDefault;

    bool operator==(const AppSettings &) const = default;
};

// Font, size, padding and cell spacing from the configuration file. They are not part of the
// record: start-up weighs them against the command line, and the file gets them back from the
// renderer's current values.
struct PersistedStartup {
    bool font_path_given = false;
    std::string font_path;  // "~" already expanded; at most kPersistedFontPathMax bytes
    bool font_size_given = false;
    int font_size = 0;
    bool padding_given = false;
    int padding = 0;  // within [kPaddingMin, kPaddingMax]
    bool cell_spacing_given = false;
    int cell_spacing = 0;    // within [0, kCellSpacingMax]
    bool log_given = false;  // the file said log_enabled one way or the other

    bool operator==(const PersistedStartup &) const = default;
};

// What the config file sets for the run: the settings, the start-up values it keeps and the
// theme new panes get. The App holds one and hands it to whatever reads or writes it.
struct AppConfig {
    AppSettings settings;
    PersistedStartup persisted;
    std::string default_theme;  // "" for the built-in colours
};

// Fills `s` with the built-in defaults. The three directories come from HOME:
// "$HOME/.quillo/logs", "$HOME/Downloads" and "$HOME/Desktop", or without a home
// "./quillo-logs", "./" and "./".
void settings_defaults(AppSettings *s);

// The budgets every new pane's screen gets from the settings; `pool` is the process's picture
// pool, whose limit is set here too.
ScreenLimits settings_screen_limits(const AppSettings &s, ImagePool *pool);

// Zeroes a secret's bytes before clearing it, so the text does not linger in freed memory.
void settings_wipe(std::string *secret);

// Numbers as the command line and the configuration file read them. Both accept leading
// blanks and a sign and stop at the first character that does not fit; text without a number
// reads as 0. Integers beyond the int range stop at its ends. Decimals use a "." whatever the
// locale.
int settings_read_int(const char *text);
double settings_read_decimal(const char *text);

// ---- Padding and cell spacing ----

constexpr int kPaddingMin = 0;
constexpr int kPaddingMax = 64;      // pixels
constexpr int kCellSpacingMax = 32;  // pixels added to each cell's width
constexpr int kSideTabBarMinExtraW = 140;
constexpr int kTopTabBarH = 30;

int settings_clamp_padding(int n);
int settings_clamp_spacing(int n);

// The renderer's cell metrics and insets, as far as the apply operations change them.
struct CellLook {
    int base_cell_w = 0;  // the font's own advance
    int cell_w = 0;       // base_cell_w + spacing
    int cell_h = 0;
    int pad_x = 0, pad_y = 0;
    int spacing = 0;
};

struct WindowMinSize {
    int w = 0, h = 0;
};

// The smallest window that still holds 20 columns by 5 rows: width 2 × (10 × cell width +
// horizontal padding), plus room for a side tab bar; height 5 × cell height + 2 × vertical
// padding, plus a top or bottom tab bar.
WindowMinSize settings_min_window_size(const CellLook &look, int tab_bar_pos);

// The apply operations set the values only: the caller re-lays out its windows afterwards.
// Sets both paddings to n within [0, 64].
void settings_apply_padding(CellLook *look, int n);
// Sets the cell spacing to n within [0, 32] and the cell width to the font's advance plus the
// spacing.
void settings_apply_spacing(CellLook *look, int n);
