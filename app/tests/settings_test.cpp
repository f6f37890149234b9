// The settings record's defaults, the number readers, and padding and spacing.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "app/settings.h"
#include "app/tests/temp_home.h"

using SettingsDefaults = TempHome;

// Each directory is the home joined to a fixed suffix; the runs below check that the same suffixes
// hang off the password database's home when HOME gives none.
TEST_F(SettingsDefaults, DirectoriesFollowTheHome) {
    AppSettings s;
    settings_defaults(&s);
    EXPECT_EQ(s.log_dir, home + "/.quillo/logs");
    EXPECT_EQ(s.rec_dir, home + "/Downloads");
    EXPECT_EQ(s.screenshot_dir, home + "/Desktop");

    // Without HOME (unset or empty) the password database names the home.
    const std::string listed = passwd_home_of_this_user();
    // An empty listing would make the loop compare against bare suffixes such as "/Downloads" and
    // test the no-home case by accident.
    ASSERT_FALSE(listed.empty());
    // An unset HOME and an empty one must fall back alike: the first pass unsets it, the second
    // sets it to "".
    for (bool set_empty : {false, true}) {
        if (set_empty)
            setenv("HOME", "", 1);
        else
            unsetenv("HOME");
        // Calling settings_defaults again on the same record must overwrite the earlier
        // directories, so nothing of the fixture's home may linger.
        settings_defaults(&s);
        EXPECT_EQ(s.log_dir, listed + "/.quillo/logs");
        EXPECT_EQ(s.rec_dir, listed + "/Downloads");
        EXPECT_EQ(s.screenshot_dir, listed + "/Desktop");
    }

    // With no home at all, the directories are the current one.
    int status = run_without_home([] {
        AppSettings t;
        settings_defaults(&t);
        // Without any home the log directory gets its own name in the current directory, not
        // "./.quillo/logs".
        return t.log_dir == "./quillo-logs" && t.rec_dir == "./" && t.screenshot_dir == "./" ? 0 : 1;
    });
    if (status == -2) GTEST_SKIP() << "needs root for a user without a home";
    EXPECT_EQ(status, 0);
}

// Fields are first pushed off their defaults (log_max_mb 1, launch_count 3, a password, the
// graph's color 2), so the test proves settings_defaults overwrites them rather than a fresh
// record merely starting right.
TEST_F(SettingsDefaults, ResetsEveryFieldToItsBuiltInValue) {
    AppSettings s;
    s.log_max_mb = 1;
    s.launch_count = 3;
    s.remote_control_password = "x";
    s.hud_field_color[HUD_GRAPH] = 2;
    settings_defaults(&s);

    EXPECT_FALSE(s.log_enabled);
    EXPECT_EQ(s.log_max_mb, 50);
    EXPECT_EQ(s.log_keep_days, 30);
    EXPECT_EQ(s.key_repeat_initial_ms, 300);
    EXPECT_EQ(s.key_repeat_rate_ms, 25);
    EXPECT_EQ(s.cursor_style, CURSOR_DEFAULT);
    EXPECT_EQ(s.startup_window, STARTUP_DEFAULT);
    EXPECT_TRUE(s.show_hud);
    EXPECT_EQ(s.hud_pos, HUD_BOTTOM_RIGHT);
    EXPECT_EQ(s.hud_x, -1);
    EXPECT_EQ(s.hud_y, -1);
    EXPECT_EQ(s.hud_scale, 1.0f);
    for (int f = 0; f < kHudFields; f++) {
        EXPECT_TRUE(s.hud_field_on[f]);
        // Only the graph field gets kHudColorByLevel; every other field's color is 0.
        EXPECT_EQ(s.hud_field_color[f], f == HUD_GRAPH ? kHudColorByLevel : 0);
        EXPECT_EQ(s.hud_field_size[f], 12);
    }
    EXPECT_EQ(s.launch_count, 0);
    EXPECT_EQ(s.launch_active, 0);
    // The effects equal a value-initialized RecEffects, whose speed is 1.0f.
    EXPECT_EQ(s.rec_effects, RecEffects());
    EXPECT_EQ(s.rec_effects.speed, 1.0f);
    EXPECT_FALSE(s.ligatures);
    EXPECT_TRUE(s.local_drag_select);
    EXPECT_FALSE(s.local_scroll);
    EXPECT_TRUE(s.alternate_scroll);
    EXPECT_TRUE(s.claude_no_altscreen);
    EXPECT_TRUE(s.global_hotkey);
    EXPECT_FALSE(s.allow_remote_control);
    EXPECT_TRUE(s.inline_media_images);
    EXPECT_TRUE(s.inline_media_audio);
    EXPECT_EQ(s.tab_bar_pos, TAB_BAR_TOP);
    EXPECT_EQ(s.tab_sidebar_w, 200);
    EXPECT_EQ(s.remote_control_password, "");
    EXPECT_TRUE(s.auto_update_check);
    EXPECT_TRUE(s.update_send_id);
    EXPECT_EQ(s.scrollback_max_mb, 256);
    EXPECT_EQ(s.image_memory_mb, 128);
    EXPECT_EQ(s.image_memory_total_mb, 256);
}

// The memory settings become the budgets of new panes' screens, in bytes and pixels.
TEST(SettingsApply, MemoryBudgetsBecomeScreenLimits) {
    AppSettings s;
    settings_defaults(&s);
    ImagePool pool;
    // The defaults give the kDefault budgets, and the total image budget lands in the pool passed
    // in.
    ScreenLimits limits = settings_screen_limits(s, &pool);
    EXPECT_EQ(limits.scrollback_bytes, kDefaultScrollbackBytes);
    EXPECT_EQ(limits.image_px, kDefaultImagePixels);
    EXPECT_EQ(pool.max_px, kDefaultProcessImagePixels);
    EXPECT_EQ(limits.pool, &pool);

    s.scrollback_max_mb = 1;
    s.image_memory_mb = 0;  // no pictures at all
    s.image_memory_total_mb = -5;
    limits = settings_screen_limits(s, nullptr);
    // One megabyte becomes 1 << 20 = 1048576 bytes.
    EXPECT_EQ(limits.scrollback_bytes, 1u << 20);
    EXPECT_EQ(limits.image_px, 0u);
    // With a null pool the limits carry none, and the negative total has nowhere to go.
    EXPECT_EQ(limits.pool, nullptr);
}

// Traced: leading blanks and a sign are taken, reading stops at the first non-digit ("12abc" is
// 12), "0x10" stops at the x and gives 0, "010" is ten and not octal, junk or "" gives 0, and
// values past the int range clamp to INT_MAX or INT_MIN.
TEST(SettingsNumbers, ReadAsDecimalWithoutErrorChecking) {
    struct Row {
        const char *text;
        int want;
    };
    const Row ints[] = {
        {"42", 42},
        {"  -7", -7},
        {"+9", 9},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"0x10", 0},
        {"010", 10},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Row &r : ints) EXPECT_EQ(settings_read_int(r.text), r.want) << r.text;

    struct Dec {
        const char *text;
        double want;
    };
    const Dec decs[] = {{"0.5", 0.5}, {" 1.25x", 1.25}, {"-2", -2.0},       {"+.75", 0.75},
                        {"abc", 0.0}, {"", 0.0},        {"1e400", HUGE_VAL}};
    for (const Dec &d : decs) EXPECT_EQ(settings_read_decimal(d.text), d.want) << d.text;
    // NaN never equals itself, so it is checked apart from the table; "1e400" overflows a double
    // to HUGE_VAL.
    EXPECT_TRUE(std::isnan(settings_read_decimal("nan")));
}

TEST(SettingsApply, PaddingAndSpacingAreClamped) {
    struct Row {
        int padding_in, padding_want, spacing_in, spacing_want;
    };
    // Padding is clamped to 0..64 and spacing to 0..32: 500 becomes 64, 33 becomes 32, -5 and -1
    // become 0.
    const Row rows[] = {{-5, 0, -1, 0}, {0, 0, 0, 0}, {12, 12, 3, 3}, {64, 64, 32, 32}, {500, 64, 33, 32}};
    for (const Row &r : rows) {
        CellLook look;
        // The cell width is rebuilt from base_cell_w, so with spacing 32 it becomes 9 + 32 = 41.
        look.base_cell_w = 9;
        look.cell_w = 9;
        settings_apply_padding(&look, r.padding_in);
        EXPECT_EQ(look.pad_x, r.padding_want);
        EXPECT_EQ(look.pad_y, r.padding_want);
        settings_apply_spacing(&look, r.spacing_in);
        EXPECT_EQ(look.spacing, r.spacing_want);
        EXPECT_EQ(look.cell_w, 9 + r.spacing_want);
    }
}

TEST(SettingsApply, MinimumWindowHoldsTwentyColumnsAndFiveRowsPlusTheTabBar) {
    CellLook look;
    look.cell_w = 10;
    look.cell_h = 20;
    look.pad_x = 6;
    look.pad_y = 4;
    struct Row {
        int tab_bar_pos, w, h;
    };
    // Twenty columns of 10 plus two pads of 6 give 212; five rows of 20 plus two pads of 4 give
    // 108; a top or bottom bar adds 30 to the height (138), a side bar 140 to the width (352).
    const Row rows[] = {
        {TAB_BAR_TOP, 2 * (100 + 6), 100 + 8 + 30},
        {TAB_BAR_BOTTOM, 212, 138},
        {TAB_BAR_LEFT, 212 + 140, 108},
        {TAB_BAR_RIGHT, 352, 108},
    };
    for (const Row &r : rows) {
        WindowMinSize m = settings_min_window_size(look, r.tab_bar_pos);
        EXPECT_EQ(m.w, r.w) << r.tab_bar_pos;
        EXPECT_EQ(m.h, r.h) << r.tab_bar_pos;
    }
}

TEST(SettingsWipe, ClearsTheSecret) {
    std::string secret = "hunter2";
    settings_wipe(&secret);
    EXPECT_TRUE(secret.empty());
    // A second wipe of an already empty string must also succeed.
    settings_wipe(&secret);  // an empty one is fine too
}
