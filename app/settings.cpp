/*
 * Fills the default settings record and turns the settings into the memory budgets each new pane's
 * screen gets. The other functions are small independent helpers that the configuration file and
 * the command line use to read numbers and keep padding and cell spacing in range.
 */
#include "app/settings.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/paths.h"

void settings_defaults(AppSettings *s) {
    *s = AppSettings();
    // An empty home falls back to paths relative to the working directory.
    std::string home = home_dir();
    if (!home.empty()) {
        s->log_dir = home + "/.quillo/logs";
        s->rec_dir = home + "/Downloads";
        s->screenshot_dir = home + "/Desktop";
    } else {
        s->log_dir = "./quillo-logs";
        s->rec_dir = "./";
        s->screenshot_dir = "./";
    }
}

ScreenLimits settings_screen_limits(const AppSettings &s, ImagePool *pool) {
    // Clamped to [0, kMemoryBudgetMbMax] before the shift, so a negative value gives 0 and the
    // largest, 65536 MiB, is 2^36 bytes, well inside 64 bits.
    auto mib = [](int mb) { return uint64_t(std::clamp(mb, 0, kMemoryBudgetMbMax)) << 20; };
    ScreenLimits limits;
    limits.scrollback_bytes = mib(s.scrollback_max_mb);
    // Four bytes a pixel: 256 MiB, 268435456 bytes, allows 67108864 pixels.
    limits.image_px = mib(s.image_memory_mb) / 4;
    if (pool) pool->max_px = mib(s.image_memory_total_mb) / 4;
    limits.pool = pool;
    return limits;
}

void settings_wipe(std::string *secret) {
    // explicit_bzero is not removed as a dead store the way a plain memset before a free can be.
    if (!secret->empty()) explicit_bzero(secret->data(), secret->size());
    secret->clear();
}

int settings_read_int(const char *text) {
    // strtol stops at the long range; where long is wider than int, these checks bring
    // "3000000000" down to INT_MAX.
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

double settings_read_decimal(const char *text) {
    // Read in the "C" locale whatever the process's own is, so "0.5" is never cut at the "."
    // under a locale whose decimal mark is a comma.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c_locale ? strtod_l(text, nullptr, c_locale) : strtod(text, nullptr);
}

int settings_clamp_padding(int n) { return n < kPaddingMin ? kPaddingMin : n > kPaddingMax ? kPaddingMax : n; }

int settings_clamp_spacing(int n) { return n < 0 ? 0 : n > kCellSpacingMax ? kCellSpacingMax : n; }

WindowMinSize settings_min_window_size(const CellLook &look, int tab_bar_pos) {
    WindowMinSize m;
    // Padding is counted once per side: a 9 px cell with 4 px padding gives 2 × (90 + 4) = 188,
    // and a side tab bar adds 140.
    m.w = 2 * (10 * look.cell_w + look.pad_x);
    m.h = 5 * look.cell_h + 2 * look.pad_y;
    if (tab_bar_pos == TAB_BAR_LEFT || tab_bar_pos == TAB_BAR_RIGHT)
        m.w += kSideTabBarMinExtraW;
    else
        m.h += kTopTabBarH;
    return m;
}

void settings_apply_padding(CellLook *look, int n) { look->pad_x = look->pad_y = settings_clamp_padding(n); }

void settings_apply_spacing(CellLook *look, int n) {
    look->spacing = settings_clamp_spacing(n);
    // Rebuilt from the base width, so calling this again replaces the old spacing instead of
    // adding to it.
    look->cell_w = look->base_cell_w + look->spacing;
}
