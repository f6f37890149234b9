// Fuzz target for the configuration reader: config.ini is a file the user (or a dotfiles
// tool) edits, so whatever it holds must read without a crash and leave every setting within
// the range its rule allows.
//
// The input is the file's text. Beyond reading it, the target checks that the writer and the
// reader agree: the text written for what was read, read and written again, gives the same
// text from the second round on (a value that could break out of its line, or a number the
// writer prints in a form the reader takes differently, shows up as a difference).
// The same function runs in the libFuzzer build and in fuzz_config_replay, which replays the
// corpus in fuzz/corpus/config/ in every build.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/config.h"

namespace {

struct Read {
    AppSettings s;
    PersistedStartup p;
    std::string theme;
};

void read_into(Read *r, const char *text, size_t n) {
    settings_defaults(&r->s);
    r->p = PersistedStartup();
    r->theme.clear();
    config_read_text(text, n, ConfigTargets{&r->s, &r->p, &r->theme});
}

void fail(const char *what) {
    fprintf(stderr, "config_fuzz: %s\n", what);
    abort();
}

void check_ranges(const Read &r) {
    const AppSettings &s = r.s;
    if (s.launch_count < 0 || s.launch_count > kLaunchItemsMax) fail("launch_count");
    for (int i = 0; i < s.launch_count; i++)
        if (s.launch[i].name.size() > kLaunchNameMax) fail("launch name");
    if (s.launch_active < 0) fail("launch_active");
    if (s.log_max_mb < 0 || s.log_max_mb > 100000) fail("log_max_mb");
    if (s.log_keep_days < 0 || s.log_keep_days > 36500) fail("log_keep_days");
    if (s.key_repeat_initial_ms < 0 || s.key_repeat_initial_ms > 2000) fail("key_repeat_initial_ms");
    if (s.key_repeat_rate_ms < 0 || s.key_repeat_rate_ms > 500) fail("key_repeat_rate_ms");
    if (s.cursor_style < 0 || s.cursor_style > 4) fail("cursor_style");
    if (s.hud_pos < 0 || s.hud_pos > 3) fail("hud_pos");
    if (s.tab_bar_pos < 0 || s.tab_bar_pos > 3) fail("tab_bar_pos");
    if (!(s.hud_scale >= 0.5f && s.hud_scale <= 2.0f)) fail("hud_scale");
    if (s.tab_sidebar_w <= 0) fail("tab_sidebar_w");
    for (int f = 0; f < kHudFields; f++) {
        if (s.hud_field_size[f] < 10 || s.hud_field_size[f] > 18) fail("hud field size");
        if (s.hud_field_color[f] < 0 || s.hud_field_color[f] > (f == HUD_GRAPH ? 8 : 7)) fail("hud field colour");
    }
    const RecEffects &e = s.rec_effects;
    for (float v : {e.crt, e.bloom, e.vhs, e.glitch, e.grain, e.halftone, e.decay})
        if (!(v >= 0.0f && v <= 1.0f)) fail("effect strength");
    if (e.phosphor < 0 || e.phosphor > 3) fail("phosphor");
    if (!(e.speed >= 0.05f && e.speed <= 16.0f)) fail("effect speed");
    if (r.p.padding < kPaddingMin || r.p.padding > kPaddingMax) fail("padding");
    if (r.p.cell_spacing < 0 || r.p.cell_spacing > kCellSpacingMax) fail("cell_spacing");
    if (r.p.font_path.size() > kPersistedFontPathMax) fail("font_path");
    if (s.cursor_color.size() > kCursorColorMax) fail("cursor_color");
    if (r.theme.size() > kThemeNameMax) fail("theme");
    if (s.remote_control_password.size() > kRcPasswordMax) fail("remote_control_password");
}

std::string write(const Read &r) {
    ConfigLook look;
    look.font_path = r.p.font_path;
    look.font_size = r.p.font_size;
    look.padding = r.p.padding;
    look.cell_spacing = r.p.cell_spacing;
    std::string text;
    config_format(r.s, r.theme, look, &text);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A fixed home: the first round may expand a "~" in the font path, and a written path
    // has none left, so it reads back as itself.
    static bool once = (setenv("HOME", "/home/fuzz", 1), true);
    (void)once;

    Read first;
    read_into(&first, reinterpret_cast<const char *>(data), size);
    check_ranges(first);

    // The first round may still trim: a text cut at its limit can end in a blank, which the
    // reader drops. From the second round on nothing may change.
    std::string t1 = write(first);
    Read second;
    read_into(&second, t1.data(), t1.size());
    check_ranges(second);
    std::string t2 = write(second);
    Read third;
    read_into(&third, t2.data(), t2.size());
    if (write(third) != t2) fail("a written file does not read back as itself");
    return 0;
}
