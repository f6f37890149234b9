// Reading the configuration file: line syntax, every key's rule, and bytes that are not a
// configuration at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/tests/temp_home.h"
#include "pty/spawn_config.h"

namespace {

// The three targets that config_read_text fills: the settings, the persisted start-up values and
// the theme name.
struct Loaded {
    AppSettings s;
    PersistedStartup p;
    std::string theme;
};

Loaded read_text(const std::string &text) {
    Loaded l;
    // The settings start from their defaults, so each row can see which lines were ignored. The
    // persisted values and the theme start default-constructed.
    settings_defaults(&l.s);
    // The text is passed as data plus size, so zero bytes inside it reach the reader.
    config_read_text(text.data(), text.size(), ConfigTargets{&l.s, &l.p, &l.theme});
    return l;
}

struct Row {
    const char *name;
    std::string text;
    std::function<void(const Loaded &)> check;
};

void run_rows(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
        // Failures are labelled with the row's name.
        SCOPED_TRACE(r.name);
        r.check(read_text(r.text));
    }
}

}  // namespace

TEST(ConfigRead, LineSyntax) {
    // 3000 characters, well over kConfigLineMax, so the log_dir line gets cut.
    const std::string long_dir(3000, 'd');
    run_rows({
        {"blanks around key and value, CRLF", "  \t log_max_mb \t=  70 \t\r\n",
         [](const Loaded &l) { EXPECT_EQ(l.s.log_max_mb, 70); }},
        {"comment", "# log_max_mb=70\n", [](const Loaded &l) { EXPECT_EQ(l.s.log_max_mb, 50); }},
        {"indented comment", "   #log_max_mb=70\n", [](const Loaded &l) { EXPECT_EQ(l.s.log_max_mb, 50); }},
        {"no equals sign", "log_max_mb 70\n", [](const Loaded &l) { EXPECT_EQ(l.s.log_max_mb, 50); }},
        {"value runs to the end of the line", "cursor_color=#a=b\n",
         [](const Loaded &l) { EXPECT_EQ(l.s.cursor_color, "#a=b"); }},
        {"keys are case-sensitive", "LOG_MAX_MB=70\n", [](const Loaded &l) { EXPECT_EQ(l.s.log_max_mb, 50); }},
        {"empty key", "=70\n", [](const Loaded &l) { EXPECT_EQ(l.s.log_max_mb, 50); }},
        {"empty value reads as 0", "log_max_mb=\n", [](const Loaded &l) { EXPECT_EQ(l.s.log_max_mb, 0); }},
        {"later lines win", "log_max_mb=60\nlog_max_mb=70\n", [](const Loaded &l) { EXPECT_EQ(l.s.log_max_mb, 70); }},
        {"last line without a newline", "log_keep_days=3\nlog_max_mb=70",
         [](const Loaded &l) {
             // A last line without a newline is still read. The rows above show log_max_mb's
             // default of 50 surviving comments, missing '=', an empty key and upper-case keys,
             // while an empty value reads as 0.
             EXPECT_EQ(l.s.log_max_mb, 70);
             EXPECT_EQ(l.s.log_keep_days, 3);
         }},
        {"blank lines", "\n\n   \n\t\nlog_max_mb=70\n\n", [](const Loaded &l) { EXPECT_EQ(l.s.log_max_mb, 70); }},
        {"a zero byte ends its line", std::string("log_max_mb=7") + '\0' + "0\nlog_keep_days=9\n",
         [](const Loaded &l) {
             // "log_max_mb=7" is read as 7. The "0" after the zero byte, up to the newline, is
             // dropped, and the next line is read as usual.
             EXPECT_EQ(l.s.log_max_mb, 7);
             EXPECT_EQ(l.s.log_keep_days, 9);
         }},
        {"unknown keys", "colour=red\nfont_size_extra=9\nlaunch=x\nhud_field_gpu=off\neffects=1\n",
         [](const Loaded &l) {
             // Unknown keys, including near misses of real keys such as "launch" without a dot,
             // leave every setting and start-up value at its default.
             AppSettings d;
             settings_defaults(&d);
             EXPECT_EQ(l.s, d);
             EXPECT_EQ(l.p, PersistedStartup());
         }},
        // A line over 2047 characters is cut there; what follows on the same line is never
        // read as a line of its own.
        {"over-long line", "log_dir=" + long_dir + "\nlog_max_mb=70\n",
         [&](const Loaded &l) {
             // 8 is the length of "log_dir=", so the value holds what is left of the kept line.
             // The following line is still read.
             EXPECT_EQ(l.s.log_dir, long_dir.substr(0, kConfigLineMax - 8));
             EXPECT_EQ(l.s.log_max_mb, 70);
         }},
        {"tail of an over-long line", "cursor_color=" + std::string(2100, 'a') + "log_max_mb=70\nlog_keep_days=9\n",
         [](const Loaded &l) {
             // "cursor_color=" plus 2100 letters puts "log_max_mb=70" inside the dropped tail, so
             // log_max_mb stays 50. The kept value is then cut to the colour's own limit of 15
             // characters, and the next real line is still read.
             EXPECT_EQ(l.s.cursor_color, std::string(15, 'a'));
             EXPECT_EQ(l.s.log_max_mb, 50);
             EXPECT_EQ(l.s.log_keep_days, 9);
         }},
    });
}

TEST(ConfigRead, NumbersOutsideTheirRangeLeaveTheSetting) {
    struct Num {
        const char *key;
        // A pointer to member lets one loop check each int setting with the same five probes.
        int AppSettings::*field;
        int lo, hi, dflt;
    };
    const Num nums[] = {
        {"log_keep_days", &AppSettings::log_keep_days, 0, 36500, 30},
        {"log_max_mb", &AppSettings::log_max_mb, 0, 100000, 50},
        {"key_repeat_initial_ms", &AppSettings::key_repeat_initial_ms, 0, 2000, 300},
        {"key_repeat_rate_ms", &AppSettings::key_repeat_rate_ms, 0, 500, 25},
        {"scrollback_max_mb", &AppSettings::scrollback_max_mb, 1, 65536, 256},
        {"image_memory_mb", &AppSettings::image_memory_mb, 0, 65536, 128},
        {"image_memory_total_mb", &AppSettings::image_memory_total_mb, 0, 65536, 256},
    };
    for (const Num &n : nums) {
        SCOPED_TRACE(n.key);
        auto line = [&](long v) { return std::string(n.key) + "=" + std::to_string(v) + "\n"; };
        // Both bounds are accepted. One past either side leaves the default, rather than clamping.
        EXPECT_EQ(read_text(line(n.lo)).s.*n.field, n.lo);
        EXPECT_EQ(read_text(line(n.hi)).s.*n.field, n.hi);
        EXPECT_EQ(read_text(line(n.lo - 1)).s.*n.field, n.dflt);
        EXPECT_EQ(read_text(line(n.hi + 1)).s.*n.field, n.dflt);
        // 99999999999 does not fit a 32-bit int, and it leaves the default instead of wrapping
        // into range.
        EXPECT_EQ(read_text(line(99999999999)).s.*n.field, n.dflt);
        // Only the leading digits are read, so "12abc" gives 12.
        EXPECT_EQ(read_text(std::string(n.key) + "=12abc\n").s.*n.field, 12);
    }
}

TEST(ConfigRead, EveryKeysRule) {
    run_rows({
        {"hud_scale too big", "hud_scale=3\n", [](const Loaded &l) { EXPECT_EQ(l.s.hud_scale, 1.0f); }},
        {"hud_scale lower bound", "hud_scale=0.5\n", [](const Loaded &l) { EXPECT_EQ(l.s.hud_scale, 0.5f); }},
        {"hud_scale upper bound", "hud_scale=2\n", [](const Loaded &l) { EXPECT_EQ(l.s.hud_scale, 2.0f); }},
        {"hud_scale not a number", "hud_scale=nan\nhud_scale=big\n",
         [](const Loaded &l) { EXPECT_EQ(l.s.hud_scale, 1.0f); }},
        {"graph field with the level colour", "hud_field_graph=on,8,18\n",
         [](const Loaded &l) {
             // A colour of 8 is accepted for the graph field, the only field with that extra
             // colour.
             EXPECT_TRUE(l.s.hud_field_on[HUD_GRAPH]);
             EXPECT_EQ(l.s.hud_field_color[HUD_GRAPH], 8);
             EXPECT_EQ(l.s.hud_field_size[HUD_GRAPH], 18);
         }},
        {"level colour is for the graph only", "hud_field_cpu=off,8,9\n",
         [](const Loaded &l) {
             // Each part of the value is checked on its own. "off" is applied, while colour 8 and
             // size 9 are out of range for this field and keep 0 and 12.
             EXPECT_FALSE(l.s.hud_field_on[HUD_CPU]);
             EXPECT_EQ(l.s.hud_field_color[HUD_CPU], 0);
             EXPECT_EQ(l.s.hud_field_size[HUD_CPU], 12);
         }},
        {"field on alone", "hud_field_host=off\nhud_field_ip=true\nhud_field_load=1\nhud_field_mem=yes\n",
         [](const Loaded &l) {
             // "yes" reads as off for a field, unlike "true" and "1".
             EXPECT_FALSE(l.s.hud_field_on[HUD_HOST]);
             EXPECT_TRUE(l.s.hud_field_on[HUD_IP]);
             EXPECT_TRUE(l.s.hud_field_on[HUD_LOAD]);
             EXPECT_FALSE(l.s.hud_field_on[HUD_MEM]);
         }},
        {"field colour and size bounds", "hud_field_disk=on,7,10\nhud_field_mem=on,-1,19\n",
         [](const Loaded &l) {
             // Colour 7 and size 10 are the accepted edges. -1 and 19 are refused and keep 0 and
             // 12.
             EXPECT_EQ(l.s.hud_field_color[HUD_DISK], 7);
             EXPECT_EQ(l.s.hud_field_size[HUD_DISK], 10);
             EXPECT_EQ(l.s.hud_field_color[HUD_MEM], 0);
             EXPECT_EQ(l.s.hud_field_size[HUD_MEM], 12);
         }},
        // Cut to 31 characters before it is split: the size's digits past the cut are lost.
        {"field value cut first", "hud_field_load=on,2," + std::string(26, '0') + "16\n",
         [](const Loaded &l) {
             // "on,2," is 5 characters and the 26 zeros make 31, so the cut keeps only zeros for
             // the size. Size 0 is out of range and the size stays 12.
             EXPECT_EQ(l.s.hud_field_color[HUD_LOAD], 2);
             EXPECT_EQ(l.s.hud_field_size[HUD_LOAD], 12);
         }},
        {"launch items accumulate", "launch.0=local\nlaunch.0=ssh:web\nlaunch.zz=session:work\nlaunch.=shell\n",
         [](const Loaded &l) {
             // Each launch.<anything> line appends an item, whatever the suffix: a repeated "0",
             // "zz" or nothing. A value without "ssh:" or "session:", such as "local" or "shell",
             // becomes a local item with no name.
             ASSERT_EQ(l.s.launch_count, 4);
             EXPECT_EQ(l.s.launch[0], (LaunchItem{LAUNCH_LOCAL, ""}));
             EXPECT_EQ(l.s.launch[1], (LaunchItem{LAUNCH_SSH, "web"}));
             EXPECT_EQ(l.s.launch[2], (LaunchItem{LAUNCH_SESSION, "work"}));
             EXPECT_EQ(l.s.launch[3], (LaunchItem{LAUNCH_LOCAL, ""}));
         }},
        {"launch items stop at 16",
         [] {
             std::string t;
             for (int i = 0; i < 20; i++) t += "launch." + std::to_string(i) + "=ssh:h" + std::to_string(i) + "\n";
             return t;
         }(),
         [](const Loaded &l) {
             // Of 20 lines only the first 16 are kept, so launch[15] is h15. A longer launch name
             // is cut to 127 characters, and a negative launch_active reads as 0.
             ASSERT_EQ(l.s.launch_count, 16);
             EXPECT_EQ(l.s.launch[15].name, "h15");
         }},
        {"launch name cut", "launch.0=ssh:" + std::string(200, 'n') + "\n",
         [](const Loaded &l) { EXPECT_EQ(l.s.launch[0].name, std::string(127, 'n')); }},
        {"launch_active", "launch_active=-4\n", [](const Loaded &l) { EXPECT_EQ(l.s.launch_active, 0); }},
        {"launch_active positive", "launch_active=3\n", [](const Loaded &l) { EXPECT_EQ(l.s.launch_active, 3); }},
        {"unknown cursor style", "cursor_style=bar\ncursor_style=beam\n",
         [](const Loaded &l) { EXPECT_EQ(l.s.cursor_style, CURSOR_BAR); }},
        {"cursor styles", "cursor_style=underline\n", [](const Loaded &l) { EXPECT_EQ(l.s.cursor_style, 2); }},
        {"tab bar word case", "tab_bar_pos=left\ntab_bar_pos=TOP\n",
         [](const Loaded &l) { EXPECT_EQ(l.s.tab_bar_pos, TAB_BAR_TOP); }},
        {"tab bar right", "tab_bar_pos=right\n", [](const Loaded &l) { EXPECT_EQ(l.s.tab_bar_pos, TAB_BAR_RIGHT); }},
        {"startup window", "startup_window=fullscreen\n",
         [](const Loaded &l) { EXPECT_EQ(l.s.startup_window, STARTUP_BORDERLESS); }},
        {"unknown startup window", "startup_window=small\nstartup_window=Maximized\n",
         [](const Loaded &l) { EXPECT_EQ(l.s.startup_window, STARTUP_DEFAULT); }},
        {"unknown hud corner", "hud_pos=tl\nhud_pos=middle\n",
         [](const Loaded &l) { EXPECT_EQ(l.s.hud_pos, HUD_TOP_LEFT); }},
        {"hud position any integer", "hud_x=-20\nhud_y=4000\n",
         [](const Loaded &l) {
             // The HUD offsets take any integer, negative or large. A side bar width of zero or
             // less keeps 200.
             EXPECT_EQ(l.s.hud_x, -20);
             EXPECT_EQ(l.s.hud_y, 4000);
         }},
        {"side bar width", "tab_sidebar_w=0\ntab_sidebar_w=-5\n",
         [](const Loaded &l) { EXPECT_EQ(l.s.tab_sidebar_w, 200); }},
        {"side bar width taken", "tab_sidebar_w=260\n", [](const Loaded &l) { EXPECT_EQ(l.s.tab_sidebar_w, 260); }},
        {"effects",
         "effects.crt=1.5\neffects.bloom=-0.5\neffects.vhs=0.25\neffects.glitch=nan\neffects.phosphor=amber\n"
         "effects.speed=0.01\neffects.sparkle=1\n",
         [](const Loaded &l) {
             // Out-of-range levels are clamped rather than refused: 1.5 gives 1 and -0.5 gives 0.
             // NaN gives 0. A speed of 0.01 leaves 1, while 100 is clamped to 16 in the next row.
             const RecEffects &e = l.s.rec_effects;
             EXPECT_EQ(e.crt, 1.0f);
             EXPECT_EQ(e.bloom, 0.0f);
             EXPECT_EQ(e.vhs, 0.25f);
             EXPECT_EQ(e.glitch, 0.0f);
             EXPECT_EQ(e.phosphor, PHOSPHOR_AMBER);
             EXPECT_EQ(e.speed, 1.0f);
         }},
        {"effect speed bounds", "effects.speed=100\n",
         [](const Loaded &l) { EXPECT_EQ(l.s.rec_effects.speed, 16.0f); }},
        {"effect speed taken", "effects.speed=0.05\n",
         [](const Loaded &l) { EXPECT_EQ(l.s.rec_effects.speed, 0.05f); }},
        {"phosphor unknown or empty", "effects.phosphor=green\neffects.phosphor=\n",
         [](const Loaded &l) { EXPECT_EQ(l.s.rec_effects.phosphor, PHOSPHOR_NONE); }},
        {"strict switches", "log_enabled=on\nligatures=on\n",
         [](const Loaded &l) {
             // log_enabled and ligatures take "1" and "true" but not "on". The line still sets
             // log_given even though its value reads false.
             EXPECT_FALSE(l.s.log_enabled);
             EXPECT_TRUE(l.p.log_given);
             EXPECT_FALSE(l.s.ligatures);
         }},
        {"strict switches true", "log_enabled=1\nligatures=true\n",
         [](const Loaded &l) {
             EXPECT_TRUE(l.s.log_enabled);
             EXPECT_TRUE(l.s.ligatures);
         }},
        {"loose switches",
         "show_hud=on\nlocal_scroll=1\nalternate_scroll=off\nallow_remote_control=true\nglobal_hotkey=yes\nupdate_send_"
         "id=TRUE\n",
         [](const Loaded &l) {
             // These switches take "on", "1" and "true", while "yes" and the upper-case "TRUE"
             // read as off.
             EXPECT_TRUE(l.s.show_hud);
             EXPECT_TRUE(l.s.local_scroll);
             EXPECT_FALSE(l.s.alternate_scroll);
             EXPECT_TRUE(l.s.allow_remote_control);
             EXPECT_FALSE(l.s.global_hotkey);
             EXPECT_FALSE(l.s.update_send_id);
         }},
        {"persisted font values", "font_size=14\npadding=500\ncell_spacing=40\n",
         [](const Loaded &l) {
             // Padding 500 is clamped to 64 and cell_spacing 40 to 32, each with its given flag
             // set. With no font_path line, its flag stays false.
             EXPECT_TRUE(l.p.font_size_given);
             EXPECT_EQ(l.p.font_size, 14);
             EXPECT_TRUE(l.p.padding_given);
             EXPECT_EQ(l.p.padding, 64);
             EXPECT_TRUE(l.p.cell_spacing_given);
             EXPECT_EQ(l.p.cell_spacing, 32);
             EXPECT_FALSE(l.p.font_path_given);
         }},
        {"negative padding", "padding=-2\ncell_spacing=-1\n",
         [](const Loaded &l) {
             // Negative values clamp to 0.
             EXPECT_EQ(l.p.padding, 0);
             EXPECT_EQ(l.p.cell_spacing, 0);
         }},
        {"texts are cut",
         "cursor_color=#0123456789abcdef0\ntheme=" + std::string(80, 't') +
             "\nremote_control_password=" + std::string(140, 'p') + "\n",
         [](const Loaded &l) {
             // Each text has its own limit: 15 characters for the cursor colour, 63 for the theme,
             // 127 for the password.
             EXPECT_EQ(l.s.cursor_color, "#0123456789abcd");
             EXPECT_EQ(l.theme, std::string(63, 't'));
             EXPECT_EQ(l.s.remote_control_password, std::string(127, 'p'));
         }},
        {"directories as written", "log_dir=~/logs\nrec_dir=/tmp/r ec\nscreenshot_dir=shots\n",
         [](const Loaded &l) {
             // Directories are kept as written: "~" is not expanded, and inner spaces stay.
             EXPECT_EQ(l.s.log_dir, "~/logs");
             EXPECT_EQ(l.s.rec_dir, "/tmp/r ec");
             EXPECT_EQ(l.s.screenshot_dir, "shots");
         }},
    });
}

using ConfigFile = TempHome;

TEST_F(ConfigFile, FontPathExpandsTheHome) {
    // Only font_path expands a leading "~" to the home. A long path is cut to
    // kPersistedFontPathMax characters.
    Loaded l = read_text("font_path=~/fonts/Mono.ttf\n");
    EXPECT_TRUE(l.p.font_path_given);
    EXPECT_EQ(l.p.font_path, home + "/fonts/Mono.ttf");
    l = read_text("font_path=/f/" + std::string(1100, 'x') + "\n");
    EXPECT_EQ(l.p.font_path.size(), kPersistedFontPathMax);
}

TEST_F(ConfigFile, MissingOrOddFilesKeepTheDefaults) {
    Loaded l;
    settings_defaults(&l.s);
    const AppSettings defaults = l.s;
    ConfigTargets t{&l.s, &l.p, &l.theme};
    // False for a missing file, for a directory in its place, and for a FIFO.
    EXPECT_FALSE(config_read_file(config_file(), t));

    // mkdir does not create parents, so each level of the path is made in turn.
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config_dir().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config_file().c_str(), 0700), 0);  // a directory where the file should be
    EXPECT_FALSE(config_read_file(config_file(), t));
    ASSERT_EQ(rmdir(config_file().c_str()), 0);

    // A FIFO in its place is refused at once instead of waiting for a writer.
    ASSERT_EQ(mkfifo(config_file().c_str(), 0600), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(config_read_file(config_file(), t));
    // The five-second limit would catch an open that blocks on the FIFO waiting for a writer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The failed reads leave every target as it was.
    EXPECT_EQ(l.s, defaults);
    EXPECT_EQ(l.p, PersistedStartup());
}

TEST_F(ConfigFile, LoadIntoDefaultsReadsTheHomeFileAndRebuildsThePaneEnvironment) {
    AppConfig cfg;
    PaneEnv env;
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config_dir().c_str(), 0700), 0);
    // Looks for the variable among the pane environment's "NAME=value" pairs.
    auto has_claude = [&env] {
        for (const std::string &p : env.pairs)
            if (p.starts_with("CLAUDE_CODE_DISABLE_ALTERNATE_SCREEN=")) return true;
        return false;
    };
    // Each pass resets the targets first, so any value seen can only come from the file written in
    // that pass.
    for (bool on : {false, true}) {
        write_file(config_file(), std::string("claude_no_altscreen=") + (on ? "on" : "off") +
                                      "\ntheme=Dracula\nremote_control_password=pw\nfont_size=14\n");
        settings_defaults(&cfg.settings);
        cfg.persisted = PersistedStartup();
        cfg.default_theme.clear();
        config_load_into_defaults(&cfg, &env);
        EXPECT_EQ(cfg.settings.claude_no_altscreen, on);
        EXPECT_EQ(has_claude(), on);
        EXPECT_EQ(cfg.default_theme, "Dracula");
        EXPECT_EQ(cfg.settings.remote_control_password, "pw");
        EXPECT_EQ(cfg.persisted.font_size, 14);
    }

    // Without a home there is no file to read; the defaults stay.
    int status = run_without_home([&] {
        settings_defaults(&cfg.settings);
        cfg.persisted = PersistedStartup();
        config_load_into_defaults(&cfg, &env);
        // The child's check also needs the variable left by the last pass, which had
        // claude_no_altscreen on, still present in env.
        return cfg.persisted == PersistedStartup() && has_claude() ? 0 : 1;
    });
    // run_without_home returns -2 when it cannot set up a user without a home.
    if (status == -2) GTEST_SKIP() << "needs root for a user without a home";
    EXPECT_EQ(status, 0);
}

// The reader must take any bytes without crashing and never leave a setting outside the
// range its rule allows. Random bytes, and random mixtures of real keys, values and
// separators, a few thousand times (the libFuzzer target fuzz/config_fuzz.cpp does the same
// without a time limit).
TEST(ConfigRead, AnyBytesLeaveEverySettingInItsRange) {
    // Real keys, separators and edge values are mixed in, so random text often forms plausible
    // lines. "=" and "\n" appear twice, so they are picked twice as often.
    const char *tokens[] = {
        "font_path",
        "font_size",
        "padding",
        "cell_spacing",
        "log_enabled",
        "log_keep_days",
        "log_max_mb",
        "log_dir",
        "rec_dir",
        "screenshot_dir",
        "key_repeat_initial_ms",
        "key_repeat_rate_ms",
        "scrollback_max_mb",
        "image_memory_mb",
        "image_memory_total_mb",
        "cursor_style",
        "cursor_color",
        "theme",
        "startup_window",
        "launch.",
        "launch_active",
        "effects.crt",
        "effects.phosphor",
        "effects.speed",
        "effects.decay",
        "ligatures",
        "show_hud",
        "hud_pos",
        "hud_scale",
        "hud_x",
        "hud_y",
        "hud_field_graph",
        "hud_field_cpu",
        "local_scroll",
        "tab_bar_pos",
        "tab_sidebar_w",
        "remote_control_password",
        "=",
        "=",
        "\n",
        "\n",
        "\r\n",
        " ",
        "\t",
        "#",
        ",",
        "ssh:",
        "session:",
        "~",
        "~/",
        "-",
        "1",
        "0",
        "8",
        "18",
        "0.5",
        "2",
        "16",
        "100001",
        "99999999999",
        "nan",
        "inf",
        "-inf",
        "1e999",
        "on",
        "true",
        "off",
        "green",
        "bar",
        "left",
        "tl",
        "fullscreen",
    };
    const std::string long_token(3000, 'x');
    // A fixed seed makes every run read the same 4000 texts, so a failing iteration can be
    // replayed.
    std::mt19937 rng(20240601);
    for (int iter = 0; iter < 4000; iter++) {
        std::string text;
        // Up to 79 parts per text. Three picks in ten add a random byte, one in ten adds a
        // 3000-character token longer than a line, and six in ten add a token from the list.
        size_t parts = rng() % 80;
        for (size_t i = 0; i < parts; i++) {
            unsigned pick = rng() % 10;
            if (pick < 3) {
                text.push_back(char(rng() & 0xff));
            } else if (pick == 3) {
                text += long_token;
            } else {
                text += tokens[rng() % std::size(tokens)];
            }
        }
        Loaded l = read_text(text);
        const AppSettings &s = l.s;
        SCOPED_TRACE(iter);
        // The first setting out of range ends the test, and the trace gives the iteration to
        // replay.
        ASSERT_GE(s.launch_count, 0);
        ASSERT_LE(s.launch_count, kLaunchItemsMax);
        for (int i = 0; i < s.launch_count; i++) {
            ASSERT_LE(s.launch[i].name.size(), kLaunchNameMax);
            ASSERT_TRUE(s.launch[i].kind >= LAUNCH_LOCAL && s.launch[i].kind <= LAUNCH_SESSION);
        }
        ASSERT_GE(s.launch_active, 0);
        ASSERT_TRUE(s.log_max_mb >= 0 && s.log_max_mb <= 100000);
        ASSERT_TRUE(s.log_keep_days >= 0 && s.log_keep_days <= 36500);
        ASSERT_TRUE(s.key_repeat_initial_ms >= 0 && s.key_repeat_initial_ms <= 2000);
        ASSERT_TRUE(s.key_repeat_rate_ms >= 0 && s.key_repeat_rate_ms <= 500);
        ASSERT_TRUE(s.scrollback_max_mb >= 1 && s.scrollback_max_mb <= kMemoryBudgetMbMax);
        ASSERT_TRUE(s.image_memory_mb >= 0 && s.image_memory_mb <= kMemoryBudgetMbMax);
        ASSERT_TRUE(s.image_memory_total_mb >= 0 && s.image_memory_total_mb <= kMemoryBudgetMbMax);
        ASSERT_TRUE(s.cursor_style >= 0 && s.cursor_style <= 4);
        ASSERT_TRUE(s.hud_pos >= 0 && s.hud_pos <= 3);
        ASSERT_TRUE(s.tab_bar_pos >= 0 && s.tab_bar_pos <= 3);
        // The check allows 0 or 2 through 7, but not 1.
        ASSERT_TRUE(s.startup_window == 0 || (s.startup_window >= 2 && s.startup_window <= 7));
        ASSERT_TRUE(s.hud_scale >= 0.5f && s.hud_scale <= 2.0f);
        ASSERT_GT(s.tab_sidebar_w, 0);
        for (int f = 0; f < kHudFields; f++) {
            ASSERT_TRUE(s.hud_field_size[f] >= 10 && s.hud_field_size[f] <= 18);
            // The graph field's colour may reach 8, and every other field's colour at most 7, as
            // in the rows above.
            ASSERT_TRUE(s.hud_field_color[f] >= 0 && s.hud_field_color[f] <= (f == HUD_GRAPH ? 8 : 7));
        }
        const RecEffects &e = s.rec_effects;
        // The effect levels stay within 0 to 1 even with the nan, inf and 1e999 tokens.
        for (float v : {e.crt, e.bloom, e.vhs, e.glitch, e.grain, e.halftone, e.decay}) ASSERT_TRUE(v >= 0 && v <= 1);
        ASSERT_TRUE(e.phosphor >= 0 && e.phosphor <= 3);
        ASSERT_TRUE(e.speed >= 0.05f && e.speed <= 16.0f);
        ASSERT_TRUE(l.p.padding >= 0 && l.p.padding <= 64);
        ASSERT_TRUE(l.p.cell_spacing >= 0 && l.p.cell_spacing <= 32);
        ASSERT_LE(l.p.font_path.size(), kPersistedFontPathMax);
        ASSERT_LE(s.cursor_color.size(), kCursorColorMax);
        ASSERT_LE(l.theme.size(), kThemeNameMax);
        ASSERT_LE(s.remote_control_password.size(), kRcPasswordMax);
        // log_dir is bounded by the line limit, because its value comes from a line that has been
        // cut.
        ASSERT_LE(s.log_dir.size(), kConfigLineMax);
    }
}
