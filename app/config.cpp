/*
 * Loads and saves the user's defaults as a text file of key=value lines, where blank lines and
 * lines starting with '#' are skipped. When reading, config_read_file rejects anything that is not
 * a regular file and passes the bytes to LineCutter, which hands each line to config_read_line;
 * that trims the key and value and passes them to apply_setting, which stores them in the targets
 * of a ConfigTargets. Unknown keys are ignored, and a repeated key overwrites the earlier one,
 * except launch.* lines, which append. When saving, config_save reserves a string, config_format
 * writes every setting as one line, and file_replace writes the result. Line and value buffers are
 * wiped after use because they may hold the remote-control password.
 */
#include "app/config.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/files.h"
#include "base/paths.h"
#include "pty/spawn_config.h"

namespace {

// ---- Reading ----

constexpr size_t kHudFieldValueMax = 31;  // a hud_field_* value is cut here before it is split

// Reading and writing both use this order, so hud_field_host is field 0 and hud_field_graph is the
// last field.
const char *const kHudFieldNames[kHudFields] = {"host", "ip", "load", "mem", "disk", "cpu", "graph"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Most switches are on for "true", "1" or "on".
bool read_switch(std::string_view v) { return v == "true" || v == "1" || v == "on"; }
// log_enabled and ligatures take only "true" or "1".
bool read_strict_switch(std::string_view v) { return v == "true" || v == "1"; }

// A value out of range leaves the field unchanged instead of clamping it: with lo 0 and hi 2000,
// the value "2500" keeps the previous setting.
void take_int_in(const char *v, int lo, int hi, int *field) {
    int n = settings_read_int(v);
    if (n >= lo && n <= hi) *field = n;
}

// A value that is too long is cut, not refused: with max 4, "abcdef" is stored as "abcd".
void take_text(const char *v, size_t max, std::string *field) {
    size_t n = strlen(v);
    field->assign(v, n < max ? n : max);
}

// Clamps to 0..1: -0.2 gives 0, 1.7 gives 1, and 0.4 is kept.
float clamp_unit(double v) { return v >= 0.0 ? (v <= 1.0 ? float(v) : 1.0f) : 0.0f; }  // NaN reads as 0

// Returns -1 for an unknown word so that the caller keeps the current style.
int cursor_style_of(std::string_view v) {
    if (v == "block") return CURSOR_BLOCK;
    if (v == "underline") return CURSOR_UNDERLINE;
    if (v == "bar") return CURSOR_BAR;
    if (v == "blink") return CURSOR_BLINK;
    return -1;
}

// An unknown word resets the setting to STARTUP_DEFAULT. "fullscreen" is read as borderless, but
// the writer only ever writes "borderless".
int startup_window_of(std::string_view v) {
    if (v == "maximized") return STARTUP_MAXIMIZED;
    if (v == "small") return STARTUP_SMALL;
    if (v == "medium") return STARTUP_MEDIUM;
    if (v == "large") return STARTUP_LARGE;
    if (v == "fill") return STARTUP_FILL;
    if (v == "borderless" || v == "fullscreen") return STARTUP_BORDERLESS;
    return STARTUP_DEFAULT;
}

// Returns -1 for an unknown word so that the caller keeps the current position.
int hud_pos_of(std::string_view v) {
    if (v == "tr") return HUD_TOP_RIGHT;
    if (v == "tl") return HUD_TOP_LEFT;
    if (v == "br") return HUD_BOTTOM_RIGHT;
    if (v == "bl") return HUD_BOTTOM_LEFT;
    return -1;
}

// Any other word, including "top", gives TAB_BAR_TOP.
int tab_bar_pos_of(std::string_view v) {
    if (v == "bottom") return TAB_BAR_BOTTOM;
    if (v == "left") return TAB_BAR_LEFT;
    if (v == "right") return TAB_BAR_RIGHT;
    return TAB_BAR_TOP;
}

// Any other word, including "none", gives PHOSPHOR_NONE.
int phosphor_of(std::string_view v) {
    if (v == "green") return PHOSPHOR_GREEN;
    if (v == "amber") return PHOSPHOR_AMBER;
    if (v == "blue") return PHOSPHOR_BLUE;
    return PHOSPHOR_NONE;
}

// A negative count is reset before it is used as an index, and lines beyond kLaunchItemsMax are
// dropped. A value with neither prefix, such as the "local" that config_format writes, keeps
// LaunchItem's default kind and name.
void read_launch(const char *v, AppSettings *s) {
    if (s->launch_count < 0) s->launch_count = 0;
    if (s->launch_count >= kLaunchItemsMax) return;
    LaunchItem item;
    if (strncmp(v, "ssh:", 4) == 0) {
        item.kind = LAUNCH_SSH;
        take_text(v + 4, kLaunchNameMax, &item.name);
    } else if (strncmp(v, "session:", 8) == 0) {
        item.kind = LAUNCH_SESSION;
        take_text(v + 8, kLaunchNameMax, &item.name);
    }
    s->launch[s->launch_count++] = std::move(item);
}

// name is the part of the key after "effects.". The seven strength names each select a float
// field, and a name that matches nothing is ignored.
void read_effect(std::string_view name, const char *v, RecEffects *e) {
    float *strength = name == "crt"        ? &e->crt
                      : name == "bloom"    ? &e->bloom
                      : name == "vhs"      ? &e->vhs
                      : name == "glitch"   ? &e->glitch
                      : name == "grain"    ? &e->grain
                      : name == "halftone" ? &e->halftone
                      : name == "decay"    ? &e->decay
                                           : nullptr;
    if (strength) {
        *strength = clamp_unit(settings_read_decimal(v));
    } else if (name == "phosphor") {
        e->phosphor = phosphor_of(v);
    } else if (name == "speed") {
        double sp = settings_read_decimal(v);
        // Values above 16 are capped at 16, but values below 0.05 reset to 1 instead of being
        // clamped: 20 gives 16, 2.5 stays 2.5, and 0.01 gives 1.
        e->speed = sp > 16.0 ? 16.0f : sp >= 0.05 ? float(sp) : 1.0f;  // NaN reads as 1
    }
}

// "ON[,COLOUR[,SIZE]]": a colour or size out of range keeps the old one.
void read_hud_field(int field, const char *v, AppSettings *s) {
    // The value is copied so that it can be split in place with NUL bytes, and anything past
    // kHudFieldValueMax is lost. For example, "on,3,12" splits into "on", "3" and "12".
    char buf[kHudFieldValueMax + 1];
    size_t n = strlen(v);
    if (n > kHudFieldValueMax) n = kHudFieldValueMax;
    memcpy(buf, v, n);
    buf[n] = '\0';
    char *colour = strchr(buf, ',');
    if (colour) *colour++ = '\0';
    char *size = colour ? strchr(colour, ',') : nullptr;
    if (size) *size++ = '\0';
    // Anything other than true, 1 or on turns the field off; the writer writes "on" or "off".
    s->hud_field_on[field] = read_switch(buf);
    // The graph field accepts colours up to kHudColorByLevel, and the other fields accept 0 to 7.
    // For example, "on,9" on the host field turns it on but keeps its colour.
    int colour_max = field == HUD_GRAPH ? kHudColorByLevel : 7;
    if (colour) take_int_in(colour, 0, colour_max, &s->hud_field_color[field]);
    if (size) take_int_in(size, 10, 18, &s->hud_field_size[field]);
}

// One key and its value, both already trimmed.
void apply_setting(std::string_view key, const char *v, const ConfigTargets &t) {
    // Keys are compared exactly and case-sensitively, and a key that matches no branch has no
    // effect. The startup values go to PersistedStartup along with a *_given flag, so the caller
    // can tell a value from the file apart from a missing one.
    AppSettings *s = t.settings;
    PersistedStartup *p = t.persisted;
    std::string_view value(v);

    if (key == "font_path") {
        // The home directory is expanded before the value is cut, so the length limit applies to
        // the expanded path.
        take_text(expand_home(v).c_str(), kPersistedFontPathMax, &p->font_path);
        p->font_path_given = true;
    } else if (key == "font_size") {
        // Unlike padding and cell spacing, the font size is stored without any range check.
        p->font_size = settings_read_int(v);
        p->font_size_given = true;
    } else if (key == "padding") {
        // Clamped like the command line's and the settings screen's padding.
        p->padding = settings_clamp_padding(settings_read_int(v));
        p->padding_given = true;
    } else if (key == "cell_spacing") {
        p->cell_spacing = settings_clamp_spacing(settings_read_int(v));
        p->cell_spacing_given = true;
    } else if (key == "log_enabled") {
        s->log_enabled = read_strict_switch(value);
        p->log_given = true;
    } else if (key == "log_keep_days") {
        take_int_in(v, 0, 36500, &s->log_keep_days);
    } else if (key == "log_max_mb") {
        take_int_in(v, 0, 100000, &s->log_max_mb);
    } else if (key == "log_dir") {
        take_text(v, kSettingsDirMax, &s->log_dir);
    } else if (key == "rec_dir") {
        take_text(v, kSettingsDirMax, &s->rec_dir);
    } else if (key == "screenshot_dir") {
        take_text(v, kSettingsDirMax, &s->screenshot_dir);
    } else if (key == "key_repeat_initial_ms") {
        take_int_in(v, 0, 2000, &s->key_repeat_initial_ms);
    } else if (key == "key_repeat_rate_ms") {
        take_int_in(v, 0, 500, &s->key_repeat_rate_ms);
    } else if (key == "scrollback_max_mb") {
        // The scrollback budget must be at least 1, whereas the image budgets accept 0.
        take_int_in(v, 1, kMemoryBudgetMbMax, &s->scrollback_max_mb);
    } else if (key == "image_memory_mb") {
        take_int_in(v, 0, kMemoryBudgetMbMax, &s->image_memory_mb);
    } else if (key == "image_memory_total_mb") {
        take_int_in(v, 0, kMemoryBudgetMbMax, &s->image_memory_total_mb);
    } else if (key == "cursor_style") {
        int style = cursor_style_of(value);
        if (style >= 0) s->cursor_style = style;
    } else if (key == "cursor_color") {
        take_text(v, kCursorColorMax, &s->cursor_color);
    } else if (key == "theme") {
        take_text(v, kThemeNameMax, t.theme);
    } else if (key == "startup_window") {
        // An unknown word resets this setting to the default, unlike cursor_style, which keeps the
        // current value.
        s->startup_window = startup_window_of(value);
    } else if (key.starts_with("launch.")) {
        // The text after "launch." only keeps the lines apart; the order of the lines counts.
        read_launch(v, s);
    } else if (key == "launch_active") {
        // Negative values become 0; the upper bound is not checked here.
        int n = settings_read_int(v);
        s->launch_active = n < 0 ? 0 : n;
    } else if (key.starts_with("effects.")) {
        read_effect(key.substr(8), v, &s->rec_effects);
    } else if (key == "ligatures") {
        s->ligatures = read_strict_switch(value);
    } else if (key == "show_hud") {
        s->show_hud = read_switch(value);
    } else if (key == "hud_pos") {
        int pos = hud_pos_of(value);
        if (pos >= 0) s->hud_pos = pos;
    } else if (key == "hud_scale") {
        double scale = settings_read_decimal(v);
        // A scale outside 0.5..2.0 keeps the current scale.
        if (scale >= 0.5 && scale <= 2.0) s->hud_scale = float(scale);
    } else if (key == "hud_x") {
        // Stored as read, including negative values; config_format writes hud_x and hud_y only
        // when both are non-negative.
        s->hud_x = settings_read_int(v);
    } else if (key == "hud_y") {
        s->hud_y = settings_read_int(v);
    } else if (key.starts_with("hud_field_")) {
        // A field name that is not in kHudFieldNames is ignored.
        for (int f = 0; f < kHudFields; f++)
            if (key.substr(10) == kHudFieldNames[f]) read_hud_field(f, v, s);
    } else if (key == "local_drag_select") {
        s->local_drag_select = read_switch(value);
    } else if (key == "local_scroll") {
        s->local_scroll = read_switch(value);
    } else if (key == "alternate_scroll") {
        s->alternate_scroll = read_switch(value);
    } else if (key == "claude_no_altscreen") {
        s->claude_no_altscreen = read_switch(value);
    } else if (key == "global_hotkey") {
        s->global_hotkey = read_switch(value);
    } else if (key == "allow_remote_control") {
        s->allow_remote_control = read_switch(value);
    } else if (key == "inline_media_images") {
        s->inline_media_images = read_switch(value);
    } else if (key == "inline_media_audio") {
        s->inline_media_audio = read_switch(value);
    } else if (key == "auto_update_check") {
        s->auto_update_check = read_switch(value);
    } else if (key == "update_send_id") {
        s->update_send_id = read_switch(value);
    } else if (key == "tab_bar_pos") {
        s->tab_bar_pos = tab_bar_pos_of(value);
    } else if (key == "tab_sidebar_w") {
        int w = settings_read_int(v);
        // Widths of zero or less are ignored.
        if (w > 0) s->tab_sidebar_w = w;
    } else if (key == "remote_control_password") {
        // The old password is passed to settings_wipe before the new value is stored.
        if (!s->remote_control_password.empty()) settings_wipe(&s->remote_control_password);
        take_text(v, kRcPasswordMax, &s->remote_control_password);
    }
}

// Splits bytes into lines of at most kConfigLineMax characters, dropping the rest of a longer
// line, and hands each to config_read_line. The buffer is wiped after each line: the file may
// hold the remote-control password.
struct LineCutter {
    // The extra byte holds the NUL that emit writes.
    char line[kConfigLineMax + 1];
    size_t len = 0;
    // This flag lets finish emit a last line that has no newline, without adding an empty line
    // after a final '\n'.
    bool any = false;  // bytes of the current line were seen (kept or dropped)

    // Runs for every '\n', including on empty lines, which config_read_line then skips.
    void emit(const ConfigTargets &t) {
        line[len] = '\0';
        config_read_line(line, t);
        explicit_bzero(line, len);
        len = 0;
        any = false;
    }
    void push(const char *p, size_t n, const ConfigTargets &t) {
        for (size_t i = 0; i < n; i++) {
            if (p[i] == '\n') {
                emit(t);
            } else {
                // Bytes beyond kConfigLineMax still mark the line as seen, but they are dropped.
                if (len < kConfigLineMax) line[len++] = p[i];
                any = true;
            }
        }
    }
    // Must be called after the last push, or a final line without a newline is lost.
    void finish(const ConfigTargets &t) {
        if (any) emit(t);
    }
};

// ---- Writing ----

// A value is written up to its first line break: a break inside a value (a name or a path
// typed with one) would otherwise start a line of its own and be read back as another key.
std::string_view first_line(std::string_view value) {
    // The explicit length 3 keeps the NUL in the set of characters to search for. For example,
    // "a\r\nb" is cut to "a".
    size_t cut = value.find_first_of(std::string_view("\r\n\0", 3));
    return cut == std::string_view::npos ? value : value.substr(0, cut);
}

void put_line(std::string *out, std::string_view key, std::string_view value) {
    value = first_line(value);
    out->append(key);
    out->push_back('=');
    out->append(value);
    out->push_back('\n');
}

// For the texts written "only when set": a text that is empty once cut at its line break is
// left out too, as it would otherwise read back as an empty setting instead of the default.
void put_text_if_set(std::string *out, std::string_view key, std::string_view value) {
    // For example, "\nfoo" cuts to an empty string, so the key is left out.
    if (!first_line(value).empty()) put_line(out, key, value);
}

void put_int(std::string *out, std::string_view key, int v) { put_line(out, key, std::to_string(v)); }

void put_bool(std::string *out, std::string_view key, bool v) { put_line(out, key, v ? "true" : "false"); }

// Fixed-point text that does not depend on the locale (printf's "%.3f" would write "0,500"
// under a comma locale, which reads back as 0).
std::string fixed(double v, int decimals) {
    // Returns "0" if to_chars fails. For example, fixed(0.5, 3) gives "0.500".
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// Returns nullptr for an unknown style, so config_format leaves out the line and reading it back
// keeps the default.
const char *cursor_style_word(int style) {
    switch (style) {
        case CURSOR_BLOCK: return "block";
        case CURSOR_UNDERLINE: return "underline";
        case CURSOR_BAR: return "bar";
        case CURSOR_BLINK: return "blink";
        default: return nullptr;
    }
}

// "default" is not a word that startup_window_of matches, so it falls back to STARTUP_DEFAULT when
// read.
const char *startup_window_word(int w) {
    switch (w) {
        case STARTUP_MAXIMIZED: return "maximized";
        case STARTUP_SMALL: return "small";
        case STARTUP_MEDIUM: return "medium";
        case STARTUP_LARGE: return "large";
        case STARTUP_FILL: return "fill";
        case STARTUP_BORDERLESS: return "borderless";
        default: return "default";
    }
}

// Any other value, including HUD_BOTTOM_RIGHT, is written as "br".
const char *hud_pos_word(int pos) {
    switch (pos) {
        case HUD_TOP_LEFT: return "tl";
        case HUD_BOTTOM_LEFT: return "bl";
        case HUD_TOP_RIGHT: return "tr";
        default: return "br";
    }
}

const char *tab_bar_pos_word(int pos) {
    switch (pos) {
        case TAB_BAR_BOTTOM: return "bottom";
        case TAB_BAR_LEFT: return "left";
        case TAB_BAR_RIGHT: return "right";
        default: return "top";
    }
}

const char *phosphor_word(int p) {
    switch (p) {
        case PHOSPHOR_GREEN: return "green";
        case PHOSPHOR_AMBER: return "amber";
        case PHOSPHOR_BLUE: return "blue";
        default: return "none";
    }
}

// The !(f < 0.001f) test also counts NaN as not default. A speed within 0.99..1.01 counts as 1.
bool effects_are_default(const RecEffects &e) {
    for (float f : {e.crt, e.bloom, e.vhs, e.glitch, e.grain, e.halftone, e.decay})
        if (!(f < 0.001f)) return false;
    return e.phosphor == PHOSPHOR_NONE && e.speed > 0.99f && e.speed < 1.01f;
}

}  // namespace

// Returns an empty string when no home directory is known; callers then skip the file.
std::string config_path() {
    std::string home = home_dir();
    return home.empty() ? std::string() : home + "/.config/quillo/config.ini";
}

// The value starts after the first '=', so values may contain '='. For example, "  font_size = 14
// \r" gives the key "font_size" and the value "14". A line with no key, such as "=x", reaches
// apply_setting with an empty key and matches nothing.
void config_read_line(const char *line, const ConfigTargets &t) {
    while (is_blank(*line)) line++;
    if (*line == '\0' || *line == '#') return;
    const char *eq = strchr(line, '=');
    if (!eq) return;
    const char *key_end = eq;
    while (key_end > line && is_blank(key_end[-1])) key_end--;
    const char *v = eq + 1;
    while (is_blank(*v)) v++;
    size_t vlen = strlen(v);
    while (vlen > 0 && (is_blank(v[vlen - 1]) || v[vlen - 1] == '\r' || v[vlen - 1] == '\n')) vlen--;

    // The local copy ends the value at its trimmed length so that apply_setting receives a
    // NUL-terminated string.
    char value[kConfigLineMax + 1];
    if (vlen > kConfigLineMax) vlen = kConfigLineMax;
    memcpy(value, v, vlen);
    value[vlen] = '\0';
    apply_setting(std::string_view(line, size_t(key_end - line)), value, t);
    // Wiped because the value may be the password.
    explicit_bzero(value, vlen);
}

// Splits text held in memory with the same rules as the file reader.
void config_read_text(const char *text, size_t n, const ConfigTargets &t) {
    LineCutter cut;
    cut.push(text, n, t);
    cut.finish(t);
}

// Returns false only when the file cannot be opened or is not a regular file. A read error later
// stops reading, but the function still returns true. Reads interrupted by EINTR are retried.
bool config_read_file(const std::string &path, const ConfigTargets &t) {
    // O_NONBLOCK so that a FIFO put in the file's place cannot hang start-up; it is refused
    // below like anything else that is not a regular file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    LineCutter cut;
    char chunk[8192];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        cut.push(chunk, size_t(n), t);
    }
    cut.finish(t);
    // The chunk held raw file bytes, which may include the password.
    explicit_bzero(chunk, sizeof chunk);
    close(fd);
    return true;
}

// If there is no home directory or no file, the defaults are left as they are. The environment
// copy of claude_no_altscreen and the rebuild happen in every case.
void config_load_into_defaults(AppConfig *cfg, PaneEnv *env) {
    std::string path = config_path();
    if (!path.empty()) config_read_file(path, ConfigTargets{&cfg->settings, &cfg->persisted, &cfg->default_theme});
    env->config.claude_no_altscreen = cfg->settings.claude_no_altscreen;
    pane_env_rebuild(*env);
}

// Writes the keys in a fixed order with one line each. Numbers and switches are always written,
// but optional texts only when they are non-empty.
void config_format(const AppSettings &s, const std::string &theme, const ConfigLook &look, std::string *out) {
    out->clear();
    out->append("# quillo defaults \xe2\x80\x94 rewritten by Settings \xe2\x86\x92 Save as Default\n");
    put_text_if_set(out, "font_path", look.font_path);
    put_int(out, "font_size", look.font_size);
    put_int(out, "padding", look.padding);
    put_int(out, "cell_spacing", look.cell_spacing);

    put_bool(out, "log_enabled", s.log_enabled);
    put_int(out, "log_max_mb", s.log_max_mb);
    put_int(out, "log_keep_days", s.log_keep_days);
    put_text_if_set(out, "log_dir", s.log_dir);
    put_text_if_set(out, "rec_dir", s.rec_dir);
    put_text_if_set(out, "screenshot_dir", s.screenshot_dir);

    put_int(out, "key_repeat_initial_ms", s.key_repeat_initial_ms);
    put_int(out, "key_repeat_rate_ms", s.key_repeat_rate_ms);
    put_int(out, "scrollback_max_mb", s.scrollback_max_mb);
    put_int(out, "image_memory_mb", s.image_memory_mb);
    put_int(out, "image_memory_total_mb", s.image_memory_total_mb);

    if (const char *style = cursor_style_word(s.cursor_style)) put_line(out, "cursor_style", style);
    put_text_if_set(out, "cursor_color", s.cursor_color);
    put_text_if_set(out, "theme", theme);
    put_line(out, "startup_window", startup_window_word(s.startup_window));

    // The count is clamped to 0..kLaunchItemsMax. launch_active is written only when there is at
    // least one item, and reading keeps the items in line order.
    int launches = s.launch_count < 0 ? 0 : s.launch_count > kLaunchItemsMax ? kLaunchItemsMax : s.launch_count;
    if (launches > 0) {
        for (int i = 0; i < launches; i++) {
            const LaunchItem &item = s.launch[i];
            std::string value = item.kind == LAUNCH_SSH       ? "ssh:" + item.name
                                : item.kind == LAUNCH_SESSION ? "session:" + item.name
                                                              : std::string("local");
            put_line(out, "launch." + std::to_string(i), value);
        }
        put_int(out, "launch_active", s.launch_active);
    }

    const RecEffects &e = s.rec_effects;
    // The effects are written all together or not at all.
    if (!effects_are_default(e)) {
        put_line(out, "effects.crt", fixed(e.crt, 3));
        put_line(out, "effects.phosphor", phosphor_word(e.phosphor));
        put_line(out, "effects.bloom", fixed(e.bloom, 3));
        put_line(out, "effects.vhs", fixed(e.vhs, 3));
        put_line(out, "effects.glitch", fixed(e.glitch, 3));
        put_line(out, "effects.grain", fixed(e.grain, 3));
        put_line(out, "effects.halftone", fixed(e.halftone, 3));
        put_line(out, "effects.decay", fixed(e.decay, 3));
        put_line(out, "effects.speed", fixed(e.speed, 3));
    }

    // Ligatures are written only when on, so a missing line leaves the reader's default.
    if (s.ligatures) put_line(out, "ligatures", "true");

    put_bool(out, "show_hud", s.show_hud);
    put_line(out, "hud_pos", hud_pos_word(s.hud_pos));
    // The scale is written only when it is positive and not about 1, with two decimals: 1.25 gives
    // "1.25".
    if (s.hud_scale > 0 && (s.hud_scale < 0.999f || s.hud_scale > 1.001f))
        put_line(out, "hud_scale", fixed(s.hud_scale, 2));
    if (s.hud_x >= 0 && s.hud_y >= 0) {
        put_int(out, "hud_x", s.hud_x);
        put_int(out, "hud_y", s.hud_y);
    }
    for (int f = 0; f < kHudFields; f++) {
        // Written as "on,COLOUR,SIZE", for example "on,3,12", which read_hud_field splits back
        // into its parts.
        std::string value = std::string(s.hud_field_on[f] ? "on" : "off") + "," + std::to_string(s.hud_field_color[f]) +
                            "," + std::to_string(s.hud_field_size[f]);
        put_line(out, std::string("hud_field_") + kHudFieldNames[f], value);
    }

    put_bool(out, "local_drag_select", s.local_drag_select);
    put_bool(out, "local_scroll", s.local_scroll);
    put_bool(out, "alternate_scroll", s.alternate_scroll);
    put_bool(out, "claude_no_altscreen", s.claude_no_altscreen);
    put_bool(out, "global_hotkey", s.global_hotkey);
    put_bool(out, "allow_remote_control", s.allow_remote_control);

    put_line(out, "tab_bar_pos", tab_bar_pos_word(s.tab_bar_pos));
    put_int(out, "tab_sidebar_w", s.tab_sidebar_w);

    put_bool(out, "inline_media_images", s.inline_media_images);
    put_bool(out, "inline_media_audio", s.inline_media_audio);

    put_text_if_set(out, "remote_control_password", s.remote_control_password);

    put_bool(out, "auto_update_check", s.auto_update_check);
    put_bool(out, "update_send_id", s.update_send_id);
}

bool config_write_file(const std::string &path, const std::string &text, char err[256]) {
    // Mode 0600 limits the file to its owner, since it may hold the password.
    return file_replace(path, text, 0600, err);
}

bool config_save(const AppConfig &cfg, const ConfigLook &look, char err[256]) {
    std::string path = config_path();
    if (path.empty()) {
        snprintf(err, 256, "no home directory");
        return false;
    }
    std::string text;
    // Room for everything up front, so the text (with the password) is never copied into a
    // larger buffer and left behind in the old one.
    const AppSettings &s = cfg.settings;
    // The 16384 bytes cover the fixed keys and numbers, and the variable texts are added on top.
    // The loop below covers every launch slot, not only the count in use, with 32 bytes each for
    // the key and prefix.
    size_t room = 16384 + look.font_path.size() + s.log_dir.size() + s.rec_dir.size() + s.screenshot_dir.size() +
                  s.cursor_color.size() + cfg.default_theme.size() + s.remote_control_password.size();
    for (const LaunchItem &item : s.launch) room += item.name.size() + 32;
    text.reserve(room);
    config_format(s, cfg.default_theme, look, &text);
    bool ok = config_write_file(path, text, err);
    // The text is wiped whether or not the write succeeded.
    settings_wipe(&text);
    return ok;
}
