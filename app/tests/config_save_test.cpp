// Writing the configuration file: its text, a round trip of every field, file and directory
// modes, and saves that fail without losing the old file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/config.h"
#include "app/tests/temp_home.h"

namespace {

// Every field away from its default, in values the file keeps exactly.
AppSettings full_settings() {
    // Each value is picked so a lost or misread field shows: paths and names carry inner blanks,
    // and every fraction is a multiple of 1/8, which a binary float holds exactly, so 0.125 prints
    // as "0.125" and parses back to the same float.
    AppSettings s;
    s.log_enabled = true;
    s.log_dir = "/data/quillo logs";
    s.log_max_mb = 123;
    s.log_keep_days = 7;
    s.key_repeat_initial_ms = 450;
    s.key_repeat_rate_ms = 40;
    s.cursor_style = CURSOR_BAR;
    s.cursor_color = "#ff8800";
    s.startup_window = STARTUP_LARGE;
    s.rec_dir = "/data/rec";
    s.show_hud = false;
    s.hud_pos = HUD_TOP_LEFT;
    s.hud_x = 15;
    s.hud_y = 30;
    s.hud_scale = 1.5f;
    // Fields alternate on and off and get color f+1 and size 10+f, so no two fields share a line;
    // index 6, the graph field in the format test, gives "on,7,16", and index 5, cpu, gives
    // "off,6,15".
    for (int f = 0; f < kHudFields; f++) {
        s.hud_field_on[f] = f % 2 == 0;
        s.hud_field_color[f] = f + 1;
        s.hud_field_size[f] = 10 + f;
    }
    // One item of each kind: the local item has an empty name and is written as plain "local", the
    // others as "ssh:web" and "session:work day"; launch_active points at the last of the three.
    s.launch[0] = {LAUNCH_LOCAL, ""};
    s.launch[1] = {LAUNCH_SSH, "web"};
    s.launch[2] = {LAUNCH_SESSION, "work day"};
    s.launch_count = 3;
    s.launch_active = 2;
    // Brace order follows the RecEffects members: the first value is crt and the last speed, which
    // the format test expects as "effects.crt=0.250" and "effects.speed=2.500"; the eighth sets
    // the phosphor color.
    s.rec_effects = {0.25f, 0.5f, 0.125f, 0.75f, 1.0f, 0.375f, 0.625f, PHOSPHOR_AMBER, 2.5f};
    s.ligatures = true;
    s.screenshot_dir = "/data/shots";
    s.local_drag_select = false;
    s.local_scroll = true;
    s.claude_no_altscreen = false;
    s.global_hotkey = false;
    s.allow_remote_control = true;
    s.inline_media_images = false;
    s.inline_media_audio = false;
    s.tab_bar_pos = TAB_BAR_RIGHT;
    s.tab_sidebar_w = 260;
    // The password holds a blank, an '=', a '#' and non-ASCII bytes; the round trip requires it
    // back unchanged, so the reader may split only at the first '=' and must not take the later
    // '#' as the start of a comment.
    s.remote_control_password = "pa ss=w\xc3\xb6rd#1";
    s.auto_update_check = false;
    s.update_send_id = false;
    return s;
}

ConfigLook full_look() {
    // These four go to the persisted startup values rather than AppSettings; the font path carries
    // a blank so it must survive as one whole value too.
    ConfigLook look;
    look.font_path = "/usr/share/fonts/Mono Regular.ttf";
    look.font_size = 15;
    look.padding = 9;
    look.cell_spacing = 2;
    return look;
}

// Everything one read of the text fills in: the settings, the persisted startup values and the
// theme name.
struct Loaded {
    AppSettings s;
    PersistedStartup p;
    std::string theme;
};

// Starting from settings_defaults means a key missing from the text leaves its default, which is
// how left-out lines, such as an empty directory, come back.
Loaded read_back(const std::string &text) {
    Loaded l;
    settings_defaults(&l.s);
    config_read_text(text.data(), text.size(), ConfigTargets{&l.s, &l.p, &l.theme});
    return l;
}

// With the empty theme and a default ConfigLook, the defaults test shows neither a theme nor a
// font_path line, so callers pass these only when a test needs them.
std::string format(const AppSettings &s, const std::string &theme = "", const ConfigLook &look = ConfigLook()) {
    std::string text;
    config_format(s, theme, look, &text);
    return text;
}

// Splits the text at each '\n', skips empty lines and lines that start with '#', and keeps what
// comes before the first '='; a line with no '=' is kept whole. A last line without '\n' gets npos
// from find, which takes the rest and ends the loop. For "# x\nfont_size=20\n" the result is
// {"font_size"}.
std::vector<std::string> keys_of(const std::string &text) {
    std::vector<std::string> keys;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl - at);
        if (!line.empty() && line[0] != '#') keys.push_back(line.substr(0, line.find('=')));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return keys;
}

// Names come in readdir order without "." and ".."; a directory that cannot be opened gives an
// empty list. The tests compare against a single name, so the order never matters there.
std::vector<std::string> dir_entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace

TEST(ConfigFormat, DefaultsGiveThisText) {
    // HOME is set before settings_defaults so the three directory defaults it fills in land under
    // /home/u, as the expected text spells out.
    setenv("HOME", "/home/u", 1);
    AppSettings s;
    settings_defaults(&s);
    // Lines such as theme, cursor_style, launch, effects, hud_scale, hud_x, ligatures and
    // remote_control_password are missing from this text; the next test shows where they go once
    // their values are set.
    const char *want =
        "# quillo defaults \xe2\x80\x94 rewritten by Settings \xe2\x86\x92 Save as Default\n"
        "font_size=20\npadding=6\ncell_spacing=0\n"
        "log_enabled=false\nlog_max_mb=50\nlog_keep_days=30\n"
        "log_dir=/home/u/.quillo/logs\nrec_dir=/home/u/Downloads\nscreenshot_dir=/home/u/Desktop\n"
        "key_repeat_initial_ms=300\nkey_repeat_rate_ms=25\n"
        "scrollback_max_mb=256\nimage_memory_mb=128\nimage_memory_total_mb=256\n"
        "startup_window=default\n"
        "show_hud=true\nhud_pos=br\n"
        "hud_field_host=on,0,12\nhud_field_ip=on,0,12\nhud_field_load=on,0,12\nhud_field_mem=on,0,12\n"
        "hud_field_disk=on,0,12\nhud_field_cpu=on,0,12\nhud_field_graph=on,8,12\n"
        "local_drag_select=true\nlocal_scroll=false\nalternate_scroll=true\nclaude_no_altscreen=true\nglobal_hotkey="
        "true\n"
        "allow_remote_control=false\n"
        "tab_bar_pos=top\ntab_sidebar_w=200\n"
        "inline_media_images=true\ninline_media_audio=true\n"
        "auto_update_check=true\nupdate_send_id=true\n";
    // Whole-text equality pins the header, the key order and every number at once, so any change
    // to a default or to the layout must change this string as well.
    EXPECT_EQ(format(s), want);
}

TEST(ConfigFormat, OptionalLinesInTheirPlaces) {
    // The full key order when every optional line is written: optional keys slot in between the
    // fixed ones, e.g. font_path before font_size, and cursor_style, cursor_color and theme after
    // image_memory_total_mb.
    std::vector<std::string> want = {"font_path",
                                     "font_size",
                                     "padding",
                                     "cell_spacing",
                                     "log_enabled",
                                     "log_max_mb",
                                     "log_keep_days",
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
                                     "launch.0",
                                     "launch.1",
                                     "launch.2",
                                     "launch_active",
                                     "effects.crt",
                                     "effects.phosphor",
                                     "effects.bloom",
                                     "effects.vhs",
                                     "effects.glitch",
                                     "effects.grain",
                                     "effects.halftone",
                                     "effects.decay",
                                     "effects.speed",
                                     "ligatures",
                                     "show_hud",
                                     "hud_pos",
                                     "hud_scale",
                                     "hud_x",
                                     "hud_y",
                                     "hud_field_host",
                                     "hud_field_ip",
                                     "hud_field_load",
                                     "hud_field_mem",
                                     "hud_field_disk",
                                     "hud_field_cpu",
                                     "hud_field_graph",
                                     "local_drag_select",
                                     "local_scroll",
                                     "alternate_scroll",
                                     "claude_no_altscreen",
                                     "global_hotkey",
                                     "allow_remote_control",
                                     "tab_bar_pos",
                                     "tab_sidebar_w",
                                     "inline_media_images",
                                     "inline_media_audio",
                                     "remote_control_password",
                                     "auto_update_check",
                                     "update_send_id"};
    std::string text = format(full_settings(), "Solarized Dark", full_look());
    EXPECT_EQ(keys_of(text), want);
    // Spot checks of how values are spelled: enums as words, effects with three decimals,
    // hud_scale with two, and each hud field as on or off, then color, then size.
    for (const char *line :
         {"launch.0=local\n", "launch.1=ssh:web\n", "launch.2=session:work day\n", "effects.crt=0.250\n",
          "effects.phosphor=amber\n", "effects.speed=2.500\n", "hud_scale=1.50\n", "hud_field_graph=on,7,16\n",
          "hud_field_cpu=off,6,15\n", "ligatures=true\n", "cursor_style=bar\n", "startup_window=large\n",
          "hud_pos=tl\n", "tab_bar_pos=right\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Each row changes one value and then either requires one whole line or requires that no line
// begins with a given key.
TEST(ConfigFormat, WordsForEveryEnumeratedValue) {
    struct Row {
        std::function<void(AppSettings &)> set;
        const char *line;  // null: the key is left out
        // When non-null, no line may begin with this text; a prefix such as "effects." or "launch"
        // covers a whole group of keys.
        const char *key;
    };
    // Out-of-range enum values fall back: cursor_style 9 is left out just like CURSOR_DEFAULT,
    // startup_window 1 and 42 are written as default, hud_pos 17 as br and tab_bar_pos -3 as top,
    // the same words the defaults text uses.
    const Row rows[] = {
        {[](AppSettings &s) { s.cursor_style = CURSOR_DEFAULT; }, nullptr, "cursor_style"},
        {[](AppSettings &s) { s.cursor_style = CURSOR_BLOCK; }, "cursor_style=block", nullptr},
        {[](AppSettings &s) { s.cursor_style = CURSOR_UNDERLINE; }, "cursor_style=underline", nullptr},
        {[](AppSettings &s) { s.cursor_style = CURSOR_BLINK; }, "cursor_style=blink", nullptr},
        {[](AppSettings &s) { s.cursor_style = 9; }, nullptr, "cursor_style"},
        {[](AppSettings &s) { s.startup_window = 1; }, "startup_window=default", nullptr},
        {[](AppSettings &s) { s.startup_window = STARTUP_MAXIMIZED; }, "startup_window=maximized", nullptr},
        {[](AppSettings &s) { s.startup_window = STARTUP_SMALL; }, "startup_window=small", nullptr},
        {[](AppSettings &s) { s.startup_window = STARTUP_MEDIUM; }, "startup_window=medium", nullptr},
        {[](AppSettings &s) { s.startup_window = STARTUP_FILL; }, "startup_window=fill", nullptr},
        {[](AppSettings &s) { s.startup_window = STARTUP_BORDERLESS; }, "startup_window=borderless", nullptr},
        {[](AppSettings &s) { s.startup_window = 42; }, "startup_window=default", nullptr},
        {[](AppSettings &s) { s.hud_pos = HUD_TOP_RIGHT; }, "hud_pos=tr", nullptr},
        {[](AppSettings &s) { s.hud_pos = HUD_BOTTOM_LEFT; }, "hud_pos=bl", nullptr},
        {[](AppSettings &s) { s.hud_pos = 17; }, "hud_pos=br", nullptr},
        {[](AppSettings &s) { s.tab_bar_pos = TAB_BAR_BOTTOM; }, "tab_bar_pos=bottom", nullptr},
        {[](AppSettings &s) { s.tab_bar_pos = TAB_BAR_LEFT; }, "tab_bar_pos=left", nullptr},
        {[](AppSettings &s) { s.tab_bar_pos = -3; }, "tab_bar_pos=top", nullptr},
        {[](AppSettings &s) { s.rec_effects.phosphor = PHOSPHOR_GREEN; }, "effects.phosphor=green", nullptr},
        {[](AppSettings &s) { s.rec_effects.phosphor = PHOSPHOR_BLUE; }, "effects.phosphor=blue", nullptr},
        {[](AppSettings &s) {
             // crt and speed this close to 0 and 1 write no effects line at all, whereas decay
             // 0.001 and speed 0.98 in the rows below are written.
             s.rec_effects.crt = 0.0005f;
             s.rec_effects.speed = 1.005f;
         },
         nullptr, "effects."},
        {[](AppSettings &s) { s.rec_effects.speed = 0.98f; }, "effects.speed=0.980", nullptr},
        {[](AppSettings &s) { s.rec_effects.decay = 0.001f; }, "effects.decay=0.001", nullptr},
        {[](AppSettings &s) { s.hud_scale = 1.0005f; }, nullptr, "hud_scale"},
        {[](AppSettings &s) { s.hud_scale = -1.0f; }, nullptr, "hud_scale"},
        {[](AppSettings &s) { s.hud_scale = 0.5f; }, "hud_scale=0.50", nullptr},
        {[](AppSettings &s) {
             // A position with one negative coordinate leaves both hud_x and hud_y out; the next
             // row shows that 0,0 is still written as a pair.
             s.hud_x = 5;
             s.hud_y = -1;
         },
         nullptr, "hud_x"},
        {[](AppSettings &s) {
             s.hud_x = 0;
             s.hud_y = 0;
         },
         "hud_x=0\nhud_y=0", nullptr},
        {[](AppSettings &s) { s.ligatures = false; }, nullptr, "ligatures"},
        {[](AppSettings &s) { s.log_dir.clear(); }, nullptr, "log_dir"},
        {[](AppSettings &s) {
             // With no items, neither launch.N lines nor launch_active are written, even though
             // launch_active points past the end.
             s.launch_count = 0;
             s.launch_active = 4;
         },
         nullptr, "launch"},
    };
    // A freshly constructed AppSettings per row keeps one row's change from showing up in the
    // next.
    for (const Row &r : rows) {
        AppSettings s;
        r.set(s);
        std::string text = format(s);
        if (r.line) {
            // A '\n' on both sides makes the match a whole line, so "hud_x=0" cannot match inside
            // "hud_x=05"; the leading one always exists because the text opens with the header
            // comment line.
            EXPECT_NE(text.find(std::string("\n") + r.line + "\n"), std::string::npos) << r.line << "\n" << text;
        }
        if (r.key) {
            // With only a leading '\n' the key matches at the start of any line, whatever follows
            // it.
            EXPECT_EQ(text.find(std::string("\n") + r.key), std::string::npos) << r.key << "\n" << text;
        }
    }
}

using ConfigSave = TempHome;

// Saves into the fixture's home, then loads the file back through the same call the program uses
// at start.
TEST_F(ConfigSave, RoundTripOfEveryField) {
    AppConfig cfg;
    const AppSettings want = full_settings();
    const ConfigLook look = full_look();
    cfg.settings = want;
    cfg.default_theme = "Solarized Dark";
    char err[256] = "";
    ASSERT_TRUE(config_save(cfg, look, err)) << err;

    // All three parts are reset before loading, so every match below must come from the file and
    // not from what was saved.
    settings_defaults(&cfg.settings);
    cfg.default_theme.clear();
    cfg.persisted = PersistedStartup();
    PaneEnv env;
    config_load_into_defaults(&cfg, &env);
    EXPECT_EQ(cfg.settings, want);
    EXPECT_EQ(cfg.default_theme, "Solarized Dark");
    // The loader reports font_path and the log settings as given because the saved file carries
    // those lines.
    EXPECT_TRUE(cfg.persisted.font_path_given);
    EXPECT_EQ(cfg.persisted.font_path, look.font_path);
    EXPECT_EQ(cfg.persisted.font_size, look.font_size);
    EXPECT_EQ(cfg.persisted.padding, look.padding);
    EXPECT_EQ(cfg.persisted.cell_spacing, look.cell_spacing);
    EXPECT_TRUE(cfg.persisted.log_given);

    // A second save of what was read gives the same file.
    std::string first = read_file(config_file());
    // Saving what was read yields the same bytes, so repeated saves of an unchanged configuration
    // do not drift.
    ASSERT_TRUE(config_save(cfg, look, err)) << err;
    EXPECT_EQ(read_file(config_file()), first);
}

// Random settings within every field's accepted values survive a write and a read.
TEST(ConfigFormat, RandomSettingsRoundTrip) {
    // HOME is fixed so the directory defaults restored below match /home/r exactly.
    setenv("HOME", "/home/r", 1);
    // A fixed seed makes every run draw the same 300 settings, and SCOPED_TRACE names the
    // iteration that failed.
    std::mt19937 rng(7);
    // Inclusive on both ends: pick(10, 18) gives one of 10 to 18.
    auto pick = [&](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
    // Lengths run from 0 to max and only 0x21 to 0x7e are drawn, so no control character or line
    // break appears and no value is cut short; '#' and '=' can still appear.
    auto text = [&](size_t max) {
        std::string t;
        size_t n = rng() % (max + 1);
        for (size_t i = 0; i < n; i++) t.push_back(char(pick(0x21, 0x7e)));  // no blanks at either end
        // For n > 2 the middle index n/2 is never the first or last, e.g. n = 3 puts the blank at
        // index 1.
        if (n > 2) t[n / 2] = ' ';
        return t;
    };
    // 1 is not drawn; the table test shows it is written with the same word, default, as the
    // unknown 42.
    const int startup_values[] = {0, 2, 3, 4, 5, 6, 7};
    for (int iter = 0; iter < 300; iter++) {
        SCOPED_TRACE(iter);
        AppSettings s;
        settings_defaults(&s);
        s.log_enabled = rng() & 1;
        s.log_dir = text(300);
        s.log_max_mb = pick(0, 100000);
        s.log_keep_days = pick(0, 36500);
        s.key_repeat_initial_ms = pick(0, 2000);
        s.key_repeat_rate_ms = pick(0, 500);
        s.scrollback_max_mb = pick(1, kMemoryBudgetMbMax);
        s.image_memory_mb = pick(0, kMemoryBudgetMbMax);
        s.image_memory_total_mb = pick(0, kMemoryBudgetMbMax);
        s.cursor_style = pick(0, 4);
        s.cursor_color = text(kCursorColorMax);
        s.startup_window = startup_values[pick(0, 6)];
        s.rec_dir = text(300);
        s.show_hud = rng() & 1;
        s.hud_pos = pick(0, 3);
        // Both coordinates are set together, since the table shows a pair with a negative
        // coordinate is left out; in the other iterations they keep their defaults.
        if (rng() & 1) {
            s.hud_x = pick(0, 5000);
            s.hud_y = pick(0, 5000);
        }
        // Hundredths from 0.50 to 2.00, matching the two decimals hud_scale is written with.
        s.hud_scale = float(pick(50, 200) / 100.0);
        for (int f = 0; f < kHudFields; f++) {
            s.hud_field_on[f] = rng() & 1;
            // The graph field takes color 0 to 8 and the others 0 to 7; the defaults text gives
            // the graph color 8.
            s.hud_field_color[f] = pick(0, f == HUD_GRAPH ? 8 : 7);
            s.hud_field_size[f] = pick(10, 18);
        }
        s.launch_count = pick(0, kLaunchItemsMax);
        for (int i = 0; i < s.launch_count; i++) {
            s.launch[i].kind = pick(0, 2);
            // Local items carry an empty name, matching the plain "local" word they are written
            // as.
            s.launch[i].name = s.launch[i].kind == LAUNCH_LOCAL ? "" : text(kLaunchNameMax);
        }
        // With no items launch_active keeps its default, and the writer leaves it out anyway.
        if (s.launch_count > 0) s.launch_active = pick(0, s.launch_count - 1);
        RecEffects &e = s.rec_effects;
        // Two of three draws give 0, otherwise thousandths from 0 to 1, matching the three
        // decimals effects are written with; speed is 1 half the time, else 0.050 to 16.000.
        for (float *v : {&e.crt, &e.bloom, &e.vhs, &e.glitch, &e.grain, &e.halftone, &e.decay})
            *v = rng() % 3 ? 0.0f : float(pick(0, 1000) / 1000.0);
        e.phosphor = pick(0, 3);
        e.speed = rng() % 2 ? 1.0f : float(pick(50, 16000) / 1000.0);
        s.ligatures = rng() & 1;
        s.screenshot_dir = text(300);
        s.local_drag_select = rng() & 1;
        s.local_scroll = rng() & 1;
        s.alternate_scroll = rng() & 1;
        s.claude_no_altscreen = rng() & 1;
        s.global_hotkey = rng() & 1;
        s.allow_remote_control = rng() & 1;
        s.inline_media_images = rng() & 1;
        s.inline_media_audio = rng() & 1;
        s.tab_bar_pos = pick(0, 3);
        s.tab_sidebar_w = pick(1, 2000);
        s.remote_control_password = text(kRcPasswordMax);
        s.auto_update_check = rng() & 1;
        s.update_send_id = rng() & 1;
        // An empty directory is left out of the file and reads back as the default.
        if (s.log_dir.empty()) s.log_dir = "/home/r/.quillo/logs";
        if (s.rec_dir.empty()) s.rec_dir = "/home/r/Downloads";
        if (s.screenshot_dir.empty()) s.screenshot_dir = "/home/r/Desktop";
        std::string theme = text(kThemeNameMax);
        // ConfigLook fields in order: a font path up to 200 characters, font size 6 to 96, padding
        // 0 to 64 and cell spacing 0 to 32.
        ConfigLook look{text(200), pick(6, 96), pick(0, 64), pick(0, 32)};

        // The round trip runs through text only, without touching a file.
        Loaded l = read_back(format(s, theme, look));
        // ASSERT ends the test at the first mismatch rather than reporting every later iteration
        // as well.
        ASSERT_EQ(l.s, s);
        EXPECT_EQ(l.theme, theme);
        EXPECT_EQ(l.p.font_path, look.font_path);
        EXPECT_EQ(l.p.font_size, look.font_size);
        EXPECT_EQ(l.p.padding, look.padding);
        EXPECT_EQ(l.p.cell_spacing, look.cell_spacing);
    }
}

// A line break inside a value must not become a line of its own: typed into a name, it
// would otherwise smuggle any key into the file.
TEST(ConfigFormat, ValuesStopAtALineBreak) {
    AppSettings s;
    // The password keeps only "abc"; what follows the break would otherwise have set
    // allow_remote_control.
    s.remote_control_password = "abc\nallow_remote_control=true";
    // '\r' ends a value too, so "\r\n" leaves "web" and the log_max_mb text after it is not read.
    s.launch[0] = {LAUNCH_SSH, "web\r\nlog_max_mb=1"};
    s.launch_count = 1;
    // A value that starts with a break is empty once cut, and its whole line is then dropped, so
    // rec_dir keeps its default.
    s.screenshot_dir = "\rrec_dir=/elsewhere";
    std::string text = format(s, "Nord\nshow_hud=false");
    EXPECT_EQ(text.find("screenshot_dir="), std::string::npos) << "nothing is left before the break";
    Loaded l = read_back(text);
    EXPECT_NE(l.s.rec_dir, "/elsewhere");
    EXPECT_EQ(l.s.remote_control_password, "abc");
    EXPECT_FALSE(l.s.allow_remote_control);
    EXPECT_EQ(l.s.launch[0].name, "web");
    // 50 is the log_max_mb of the defaults text, so the "=1" after the break was not taken.
    EXPECT_EQ(l.s.log_max_mb, 50);
    EXPECT_EQ(l.theme, "Nord");
    EXPECT_TRUE(l.s.show_hud);
}

TEST_F(ConfigSave, FileIsPrivateAndItsDirectoryToo) {
    AppConfig cfg;
    // Masks of none, the usual 022 and 0277, which would strip the owner's write and search bits
    // from a new directory; the modes expected below show the save sets them itself. Each pass
    // removes ~/.config so both directories are made anew.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        std::string cmd = "rm -rf '" + home + "/.config'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        umask(mask);
        settings_defaults(&cfg.settings);
        cfg.settings.remote_control_password = "only-me";
        char err[256] = "";
        ASSERT_TRUE(config_save(cfg, ConfigLook(), err)) << err;
        // The file gets 0600 and both directories 0700, since the file can hold the remote control
        // password.
        EXPECT_EQ(file_mode(config_file()), 0600u);
        EXPECT_EQ(file_mode(config_dir()), 0700u);
        EXPECT_EQ(file_mode(home + "/.config"), 0700u);
        EXPECT_NE(read_file(config_file()).find("remote_control_password=only-me\n"), std::string::npos);
        // Only config.ini remains, so any temporary file used while writing is gone after a
        // successful save.
        EXPECT_EQ(dir_entries(config_dir()), std::vector<std::string>{"config.ini"}) << "no temporary file left";
    }
}

TEST_F(ConfigSave, AnOpenFileBecomesPrivateAndAnOpenDirectoryIsLeftAlone) {
    AppConfig cfg;
    // Directories that already exist keep their 0755, while the file, written 0644 by hand, is
    // narrowed to 0600 by the save.
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(config_dir().c_str(), 0755), 0);
    // Written by hand, readable by everyone, with a password in it.
    write_file(config_file(), "remote_control_password=typed by hand\nlog_max_mb=70\n", 0644);
    settings_defaults(&cfg.settings);
    PaneEnv env;
    // Loading first hands the save the hand-written values, which must come out again in the new
    // text.
    config_load_into_defaults(&cfg, &env);
    EXPECT_EQ(cfg.settings.remote_control_password, "typed by hand");
    char err[256] = "";
    ASSERT_TRUE(config_save(cfg, ConfigLook(), err)) << err;
    EXPECT_EQ(file_mode(config_file()), 0600u);
    EXPECT_EQ(file_mode(config_dir()), 0755u);
    std::string text = read_file(config_file());
    EXPECT_NE(text.find("remote_control_password=typed by hand\n"), std::string::npos);
    EXPECT_NE(text.find("log_max_mb=70\n"), std::string::npos);
}

TEST_F(ConfigSave, ThroughASymbolicLinkTheLinkStays) {
    AppConfig cfg;
    ASSERT_EQ(mkdir((home + "/dotfiles").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config_dir().c_str(), 0700), 0);
    std::string target = home + "/dotfiles/quillo.ini";
    write_file(target, "log_max_mb=70\n", 0644);
    // The relative link climbs from the config directory past .config to home and then into
    // dotfiles.
    ASSERT_EQ(symlink("../../dotfiles/quillo.ini", config_file().c_str()), 0);

    settings_defaults(&cfg.settings);
    PaneEnv env;
    config_load_into_defaults(&cfg, &env);
    ASSERT_EQ(cfg.settings.log_max_mb, 70);
    // The value read through the link is changed so the save has something new to write.
    cfg.settings.log_max_mb = 80;
    char err[256] = "";
    ASSERT_TRUE(config_save(cfg, ConfigLook(), err)) << err;

    struct stat st;
    // lstat does not follow the link, so S_ISLNK shows the save wrote through it instead of
    // putting a regular file in its place; the target gets the new text and mode 0600.
    ASSERT_EQ(lstat(config_file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(read_file(target).find("log_max_mb=80\n"), std::string::npos);
    EXPECT_EQ(file_mode(target), 0600u);
}

// A save that cannot be made changes nothing: the old file keeps its text and mode and no
// temporary file is left behind.
TEST_F(ConfigSave, FailedSavesLeaveTheOldFile) {
    AppConfig cfg;
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config_dir().c_str(), 0700), 0);
    const std::string old_text = "log_max_mb=70\nremote_control_password=old\n";
    write_file(config_file(), old_text, 0600);
    // 20000 bytes is well past the 4096-byte file-size limit of the second case, so that write
    // fails partway.
    const std::string new_text(20000, '#');

    // Text, mode and a directory holding only config.ini are checked after every case.
    auto expect_untouched = [&](const char *how) {
        SCOPED_TRACE(how);
        EXPECT_EQ(read_file(config_file()), old_text);
        EXPECT_EQ(file_mode(config_file()), 0600u);
        EXPECT_EQ(dir_entries(config_dir()), std::vector<std::string>{"config.ini"});
    };

    // 1. The directory cannot be written. Root writes anywhere, so as root the save runs in a
    //    child that has become an ordinary user first.
    if (geteuid() == 0) {
        // The path down to the config directory is opened to 0755 so the ordinary user can reach
        // the directory but not write in it.
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);
        ASSERT_EQ(chmod(home.c_str(), 0755), 0);
        ASSERT_EQ(chmod((home + "/.config").c_str(), 0755), 0);
        ASSERT_EQ(chmod(config_dir().c_str(), 0755), 0);
        int status = run_in_child([&] {
            // Group first, then user: once the process is no longer root, setgid would be refused.
            // The child returns 0 only when the write fails with "Permission denied"; 1 and 2 tell
            // a wrong success from a wrong message, 3 a failed switch.
            if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
            char err[256] = "";
            if (config_write_file(config_file(), new_text, err)) return 1;
            return strstr(err, "Permission denied") ? 0 : 2;
        });
        EXPECT_EQ(status, 0);
    } else {
        // 0500 takes away write on the directory; 0700 is restored afterwards so the later cases
        // can write there.
        ASSERT_EQ(chmod(config_dir().c_str(), 0500), 0);
        char err[256] = "";
        EXPECT_FALSE(config_write_file(config_file(), new_text, err));
        EXPECT_NE(strstr(err, "Permission denied"), nullptr) << err;
        ASSERT_EQ(chmod(config_dir().c_str(), 0700), 0);
    }
    expect_untouched("unwritable directory");

    // 2. The write itself fails halfway (the file-size limit stands in for a full disk).
    int status = run_in_child([&] {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both 4096 bytes, below the 20000 to be written.
        struct rlimit lim = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
        char err[256] = "";
        if (config_write_file(config_file(), new_text, err)) return 1;
        return strstr(err, "cannot write") ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    expect_untouched("failed write");

    // 3. Something else stands where the file should go.
    ASSERT_EQ(unlink(config_file().c_str()), 0);
    ASSERT_EQ(mkdir(config_file().c_str(), 0700), 0);
    write_file(config_file() + "/inside", "kept");
    char err[256] = "";
    EXPECT_FALSE(config_write_file(config_file(), new_text, err));
    EXPECT_EQ(read_file(config_file() + "/inside"), "kept");
    EXPECT_EQ(dir_entries(config_dir()), std::vector<std::string>{"config.ini"});

    // 4. The directory cannot be made: a file is in the way.
    std::string cmd = "rm -rf '" + home + "/.config'";
    // With ~/.config gone and a regular file at that path, the config directory cannot be created;
    // the save fails and the file stays as it was.
    ASSERT_EQ(system(cmd.c_str()), 0);
    write_file(home + "/.config", "not a directory");
    EXPECT_FALSE(config_save(cfg, ConfigLook(), err));
    EXPECT_EQ(read_file(home + "/.config"), "not a directory");

    // A status of -2 means the child could not be set up without a home, and the case is skipped.
    status = run_without_home([&] {
        char err[256] = "";
        return !config_save(cfg, ConfigLook(), err) && strcmp(err, "no home directory") == 0 ? 0 : 1;
    });
    if (status == -2) GTEST_SKIP() << "needs root for a user without a home";
    EXPECT_EQ(status, 0);
}

// Under a locale whose decimal mark is a comma, fractions are still written and read with a
// point. The test builds such a locale (German) in its own directory and skips where the
// system cannot.
TEST_F(ConfigSave, FractionsIgnoreTheLocale) {
    // localedef builds the locale inside the test root; LOCPATH points setlocale there and is
    // unset once the locale is loaded.
    std::string locdir = root + "/locale";
    std::string cmd = "localedef -i de_DE -f UTF-8 '" + locdir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (mkdir(locdir.c_str(), 0700) != 0 || system(cmd.c_str()) != 0) GTEST_SKIP() << "cannot build a comma locale";
    setenv("LOCPATH", locdir.c_str(), 1);
    const char *set = setlocale(LC_NUMERIC, "de_DE.UTF-8");
    unsetenv("LOCPATH");
    if (!set) GTEST_SKIP() << "comma locale not loadable";
    char probe[16];
    // The probe confirms printf really writes a comma; its result is checked only after the locale
    // is set back.
    snprintf(probe, sizeof probe, "%.1f", 0.5);
    bool comma = std::string(probe) == "0,5";

    AppSettings s;
    s.hud_scale = 1.5f;
    s.rec_effects.crt = 0.25f;
    std::string text = format(s);
    Loaded l = read_back(text);
    // The command line must also read "0.5" with a point under the same locale.
    std::vector<std::string> words = {"quillo", "--opacity", "0.5"};
    std::vector<char *> argv;
    // argv takes the strings' own buffers since cmdline_parse wants char *; /dev/null swallows
    // anything it prints.
    for (std::string &w : words) argv.push_back(w.data());
    CmdLine cl;
    FILE *devnull = fopen("/dev/null", "w");
    CmdLineOutcome outcome = cmdline_parse(3, argv.data(), &cl, devnull, devnull);
    fclose(devnull);
    // Everything that needs the comma locale runs before this reset and every ASSERT comes after
    // it, so a failing check returns early without leaving LC_NUMERIC switched for the tests that
    // follow.
    setlocale(LC_NUMERIC, "C");

    ASSERT_TRUE(comma) << "the locale did not switch the decimal mark";
    EXPECT_NE(text.find("hud_scale=1.50\n"), std::string::npos);
    EXPECT_NE(text.find("effects.crt=0.250\n"), std::string::npos);
    // Exact equality holds because 1.5, 0.25 and 0.5 are exact in binary floating point.
    EXPECT_EQ(l.s.hud_scale, 1.5f);
    EXPECT_EQ(l.s.rec_effects.crt, 0.25f);
    EXPECT_EQ(outcome, CMDLINE_RUN);
    EXPECT_EQ(cl.opacity, 0.5f);
}
