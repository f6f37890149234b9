// Key bindings: actions, chords, defaults, the key-binding file and the chord matcher.
#include "input/keybind.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/paths.h"
#include "base/spawn.h"
#include "base/text.h"
#include "gfx/window.h"
#include "input/key_names.h"
#include "input/launch.h"

// Indexed by action id, so entries must follow the KA_* order exactly. Entry 0 is the placeholder
// that the name lookups skip. The name is the word written in the file, and the description goes
// into the generated file's action list.
const KeyActionInfo kKeyActions[KA_COUNT] = {
    {"none", ""},
    {"new_tab", "New tab (local shell)"},
    {"new_ssh_tab", "New tab via SSH (connect form)"},
    {"close_tab", "Close active tab"},
    {"next_tab", "Next tab"},
    {"previous_tab", "Previous tab"},
    {"move_tab_forward", "Move tab right"},
    {"move_tab_backward", "Move tab left"},
    {"goto_tab", "Jump to tab N (goto_tab N)"},
    {"rename_tab", "Rename active tab"},
    {"new_window", "New quillo window"},
    {"next_window", "Next quillo window"},
    {"previous_window", "Previous quillo window"},
    {"split_vertical", "Split side-by-side"},
    {"split_horizontal", "Split top / bottom"},
    {"close_pane", "Close active pane"},
    {"next_pane", "Focus next pane"},
    {"previous_pane", "Focus previous pane"},
    {"focus_pane_left", "Focus pane to the left"},
    {"focus_pane_right", "Focus pane to the right"},
    {"focus_pane_up", "Focus pane above"},
    {"focus_pane_down", "Focus pane below"},
    {"toggle_maximize", "Maximize / restore pane"},
    {"toggle_broadcast", "Broadcast input to all panes"},
    {"toggle_remote_control", "Remote control (quillo @) on / off"},
    {"remote_control_info", "What remote control is + how to turn it off"},
    {"run_selection_in_new_tab", "Run the selected text as a command in a new tab (asks first)"},
    {"copy", "Copy selection"},
    {"paste", "Paste"},
    {"select_all", "Select all (incl. scrollback)"},
    {"select_last_output", "Select last command's output"},
    {"scroll_line_up", "Scroll up one line"},
    {"scroll_line_down", "Scroll down one line"},
    {"scroll_page_up", "Scroll up one page"},
    {"scroll_page_down", "Scroll down one page"},
    {"scroll_home", "Scroll to top of history"},
    {"scroll_end", "Scroll to live output"},
    {"previous_prompt", "Jump to previous prompt"},
    {"next_prompt", "Jump to next prompt"},
    {"font_increase", "Font size up"},
    {"font_decrease", "Font size down"},
    {"font_reset", "Reset font size"},
    {"search", "Search scrollback"},
    {"settings", "Open Settings"},
    {"session_designer", "Session Designer"},
    {"browse_logs", "Browse session logs"},
    {"screenshot", "Screenshot active pane"},
    {"show_help", "Keyboard shortcuts help"},
    {"open_manual", "Open the user manual (PDF)"},
    {"reload_keybindings", "Reload keybindings.conf"},
    {"clear_terminal", "Clear screen + scrollback"},
    {"send_text", "Type text (send_text TEXT, \\n \\r \\e \\xNN)"},
    {"remote_control", "Run an quillo @ command"},
    {"tab_bar_position", "Move the tab bar (top|bottom|left|right|cycle)"},
    {"discard_event", "Swallow the key, do nothing"},
};

// Both 0 and any out-of-range id give "none".
const char *keybind_action_name(int id) { return id > 0 && id < KA_COUNT ? kKeyActions[id].name : "none"; }

// The search starts at 1, so "none" is never found. It returns 0, the same as an unknown or null
// name, and keybind_apply_line treats 0 as an error.
int keybind_action_from_name(const char *name) {
    if (!name) return 0;
    for (int i = 1; i < KA_COUNT; i++)
        if (std::strcmp(kKeyActions[i].name, name) == 0) return i;
    return 0;
}

namespace {

// The format attribute lets the compiler check each call's format string against its arguments.
void set_err(char *err, size_t len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void set_err(char *err, size_t len, const char *fmt, ...) {
    // A null buffer or zero length drops the message. vsnprintf cuts it to len-1 bytes and
    // terminates it.
    if (!err || len == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, len, fmt, ap);
    va_end(ap);
}

struct ModWord {
    const char *word;
    uint8_t bit;
};
// A modifier can have several spellings. "mod" and "primary" each set both the Control and Shift
// bits.
constexpr ModWord kModWords[] = {
    {"cmd", MOD_SUPER},
    {"super", MOD_SUPER},
    {"command", MOD_SUPER},
    {"win", MOD_SUPER},
    {"meta", MOD_SUPER},
    {"ctrl", MOD_CONTROL},
    {"control", MOD_CONTROL},
    {"alt", MOD_ALT},
    {"opt", MOD_ALT},
    {"option", MOD_ALT},
    {"shift", MOD_SHIFT},
    {"mod", MOD_CONTROL | MOD_SHIFT},
    {"primary", MOD_CONTROL | MOD_SHIFT},
};

// The comparison is exact and case-sensitive, which is why parse_chord lower-cases the text first.
// An unknown word gives -1.
int mod_bit(const std::string &w) {
    for (const ModWord &m : kModWords)
        if (w == m.word) return m.bit;
    return -1;
}

// Checks run in order: one letter, one digit, f-number, kp_ digit, then the name table. For
// example "f12" gives KEY_F1+11. "f0", "f05" and "f26" give -1 without reaching the table.
int key_from_word(const std::string &w) {
    if (w.size() == 1 && w[0] >= 'a' && w[0] <= 'z') return KEY_A + (w[0] - 'a');
    if (w.size() == 1 && w[0] >= '0' && w[0] <= '9') return KEY_0 + (w[0] - '0');
    if ((w.size() == 2 || w.size() == 3) && w[0] == 'f' && std::isdigit(uint8_t(w[1])) &&
        (w.size() == 2 || std::isdigit(uint8_t(w[2])))) {
        int n = std::atoi(w.c_str() + 1);
        if (n >= 1 && n <= 25 && w[1] != '0') return KEY_F1 + n - 1;
        return -1;
    }
    if (w.size() == 4 && w.compare(0, 3, "kp_") == 0 && std::isdigit(uint8_t(w[3]))) return KEY_KP_0 + (w[3] - '0');
    for (size_t i = 0; i < kKeyNameCount; i++)
        if (w == kKeyNames[i].name) return kKeyNames[i].key;
    return -1;
}

// Left and right Shift through Super are taken as one contiguous range of codes.
bool is_modifier_key(int key) { return key >= KEY_LEFT_SHIFT && key <= KEY_RIGHT_SUPER; }

// Two sequences clash when they agree on every chord of the shorter one.
bool clashes(const KeyBinding &b, const Chord *chords, int count) {
    // For example, ctrl+a clashes with ctrl+a>c, because the shorter sequence is one chord and it
    // matches. Removing clashes on every add means no binding is ever a prefix of another.
    int n = std::min<int>(b.chord_count, count);
    for (int i = 0; i < n; i++)
        if (!(b.chords[i] == chords[i])) return false;
    return true;
}

void add_error(KeyMap *km, int lineno, const char *msg) {
    // Once kMaxKeymapErrors are stored, later errors are dropped, though the line still fails.
    if (km->error_count >= kMaxKeymapErrors) return;
    // Cut to the slot: a long key text in a message must not spill.
    std::string m = "line " + std::to_string(lineno) + ": " + msg;
    if (m.size() > size_t(kKeymapErrorLen - 1)) m.resize(size_t(kKeymapErrorLen - 1));
    // The resize above leaves room for the terminator, so the copy of size+1 bytes fits the slot.
    std::memcpy(km->errors[km->error_count++], m.c_str(), m.size() + 1);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word of *p, advancing past it and the blanks after it.
std::string next_word(const char **p) {
    // When only blanks remain, this returns an empty word and leaves *p at the terminator.
    const char *s = *p;
    while (*s && is_blank(*s)) s++;
    const char *e = s;
    while (*e && !is_blank(*e)) e++;
    std::string w(s, size_t(e - s));
    while (*e && is_blank(*e)) e++;
    *p = e;
    return w;
}

}  // namespace

// --- Chords and sequences -----------------------------------------------------------------------

bool parse_chord(const char *text, Chord *out, char *err, size_t err_len) {
    // The text is cut to kChordTextMax first. Only ASCII letters are lowered, so "Ctrl+Shift+T"
    // parses the same as "ctrl+shift+t".
    std::string t(text ? text : "");
    if (t.size() > size_t(kChordTextMax)) t.resize(size_t(kChordTextMax));
    for (char &c : t)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (t.empty()) {
        set_err(err, err_len, "empty key");
        return false;
    }
    // Split at '+'; a '+' that starts a word, or a doubled or trailing one, is the word "plus".
    std::vector<std::string> words;
    size_t i = 0;
    // Trace for "ctrl++": the word "ctrl" is taken, then the separator is skipped, then the
    // remaining '+' becomes "plus", so the result is Control with KEY_EQUAL. "ctrl+" gives the
    // same result through the trailing-separator case.
    while (i < t.size()) {
        if (t[i] == '+') {
            words.emplace_back("plus");
            i++;
        } else {
            size_t e = t.find('+', i);
            if (e == std::string::npos) e = t.size();
            words.emplace_back(t.substr(i, e - i));
            i = e;
        }
        if (i < t.size() && t[i] == '+') {
            i++;  // the separator
            if (i == t.size()) words.emplace_back("plus");
        }
        // The check runs inside the loop, so a long run of '+' fails early instead of building a
        // large vector.
        if (words.size() > 8) {
            set_err(err, err_len, "too many '+' in '%s'", t.c_str());
            return false;
        }
    }
    Chord c;
    c.mods = 0;
    // Every word except the last must be a modifier. Repeats just OR the same bit, and
    // "mod+shift+x" is simply Control|Shift with x.
    for (size_t k = 0; k + 1 < words.size(); k++) {
        int bit = mod_bit(words[k]);
        if (bit < 0) {
            set_err(err, err_len, "unknown modifier '%s'", words[k].c_str());
            return false;
        }
        c.mods = uint8_t(c.mods | bit);
    }
    const std::string &key = words.back();
    if (key.empty()) {
        set_err(err, err_len, "empty key");
        return false;
    }
    c.key = key_from_word(key);
    if (c.key < 0) {
        set_err(err, err_len, "unknown key '%s'", key.c_str());
        return false;
    }
    *out = c;
    return true;
}

// Splits at '>' and parses each part, writing chords into out as it goes, so out may hold some
// chords when it fails. It returns 1 to kMaxChords, or 0 with err set. A leading or doubled '>'
// gives an empty chord, and a trailing one gets its own message.
int keybind_parse_seq(const char *text, Chord out[kMaxChords], char *err, size_t err_len) {
    std::string t(text ? text : "");
    if (t.empty()) {
        set_err(err, err_len, "empty key");
        return 0;
    }
    if (t.back() == '>') {
        set_err(err, err_len, "trailing '>' in '%s'", t.c_str());
        return 0;
    }
    int n = 0;
    size_t start = 0;
    for (;;) {
        size_t e = t.find('>', start);
        std::string part = t.substr(start, e == std::string::npos ? std::string::npos : e - start);
        if (part.empty()) {
            set_err(err, err_len, "empty chord in '%s'", t.c_str());
            return 0;
        }
        // This is checked before parsing, so the part after kMaxChords chords is the one rejected.
        if (n == kMaxChords) {
            set_err(err, err_len, "more than %d chords in '%s'", kMaxChords, t.c_str());
            return 0;
        }
        if (!parse_chord(part.c_str(), &out[n], err, err_len)) return 0;
        n++;
        if (e == std::string::npos) break;
        start = e + 1;
    }
    return n;
}

// Modifiers are always written in the order super, ctrl, alt, shift, whatever order they were
// typed in. "mod+t" therefore prints as "ctrl+shift+t", and chords are joined with '>'.
std::string keybind_format_seq(const Chord *chords, int count) {
    std::string o;
    char name[32];
    for (int i = 0; i < count; i++) {
        if (i) o += '>';
        const Chord &c = chords[i];
        if (c.mods & MOD_SUPER) o += "super+";
        if (c.mods & MOD_CONTROL) o += "ctrl+";
        if (c.mods & MOD_ALT) o += "alt+";
        if (c.mods & MOD_SHIFT) o += "shift+";
        o += key_to_name(c.key, name, sizeof name);
    }
    return o;
}

// --- The table -------------------------------------------------------------------------------------

void map_remove(KeyMap *km, const Chord *chords, int count) {
    int w = 0;
    for (int r = 0; r < km->count; r++) {
        if (clashes(km->bindings[r], chords, count)) continue;
        if (w != r) km->bindings[w] = km->bindings[r];
        w++;
    }
    km->count = w;
}

// A count outside 1 to kMaxChords is ignored. Clashes are removed first, so the new binding
// replaces them. If the table is still full afterwards, the new binding is dropped without an
// error. Args are cut to the field size. The user field is 0 for defaults and 1 for file lines.
void map_add(KeyMap *km, const Chord *chords, int count, int action, const char *args, int user) {
    if (count < 1 || count > kMaxChords) return;
    map_remove(km, chords, count);
    if (km->count >= kMaxBindings) return;
    KeyBinding &b = km->bindings[km->count++];
    b = KeyBinding{};
    for (int i = 0; i < count; i++) b.chords[i] = chords[i];
    b.chord_count = count;
    b.action = action;
    std::snprintf(b.args, sizeof b.args, "%s", args ? args : "");
    b.user = user;
}

namespace {

// Each default is written in the file's own syntax and parsed by keybind_defaults. Since map_add
// removes clashes, a later entry here would replace an earlier one that clashes with it.
struct DefaultBinding {
    const char *keys;
    int action;
    const char *args;
};
// In the order the table is built; "mod" is Control+Shift. No default takes a key that a
// shell, readline, vim, emacs, less or tmux reads: nothing on Control with a letter or with
// [ ] \ / _ (Control+Shift+minus is Control+_), on Control or Alt with the cursor and paging
// keys (Control+PageUp/PageDown excepted, as in the common Linux terminals), on Alt with a
// letter or digit, or on a plain function key. Where a chord and its Shift variant were both
// taken, the variant adds Alt.
constexpr DefaultBinding kDefaults[] = {
    {"mod+comma", KA_SETTINGS, ""},
    {"mod+f", KA_SEARCH, ""},
    {"mod+z", KA_PREVIOUS_PROMPT, ""},
    {"mod+x", KA_NEXT_PROMPT, ""},
    {"mod+l", KA_SELECT_LAST_OUTPUT, ""},
    {"mod+alt+t", KA_NEW_SSH_TAB, ""},
    {"mod+s", KA_SCREENSHOT, ""},
    {"mod+i", KA_TOGGLE_BROADCAST, ""},
    {"mod+p", KA_SESSION_DESIGNER, ""},
    {"mod+o", KA_BROWSE_LOGS, ""},
    {"mod+r", KA_RENAME_TAB, ""},
    {"mod+t", KA_NEW_TAB, ""},
    {"mod+alt+w", KA_CLOSE_PANE, ""},
    {"mod+w", KA_CLOSE_TAB, ""},
    {"mod+n", KA_NEW_WINDOW, ""},
    {"mod+grave", KA_NEXT_WINDOW, ""},
    {"mod+alt+grave", KA_PREVIOUS_WINDOW, ""},
    {"mod+d", KA_SPLIT_VERTICAL, ""},
    {"mod+alt+d", KA_SPLIT_HORIZONTAL, ""},
    {"mod+k", KA_NEXT_PANE, ""},
    {"mod+alt+k", KA_PREVIOUS_PANE, ""},
    {"mod+m", KA_TOGGLE_MAXIMIZE, ""},
    {"ctrl+page_up", KA_PREVIOUS_TAB, ""},
    {"ctrl+page_down", KA_NEXT_TAB, ""},
    {"ctrl+shift+tab", KA_PREVIOUS_TAB, ""},
    {"ctrl+tab", KA_NEXT_TAB, ""},
    {"ctrl+shift+page_up", KA_MOVE_TAB_BACKWARD, ""},
    {"ctrl+shift+page_down", KA_MOVE_TAB_FORWARD, ""},
    {"mod+1", KA_GOTO_TAB, "1"},
    {"mod+2", KA_GOTO_TAB, "2"},
    {"mod+3", KA_GOTO_TAB, "3"},
    {"mod+4", KA_GOTO_TAB, "4"},
    {"mod+5", KA_GOTO_TAB, "5"},
    {"mod+6", KA_GOTO_TAB, "6"},
    {"mod+7", KA_GOTO_TAB, "7"},
    {"mod+8", KA_GOTO_TAB, "8"},
    {"mod+9", KA_GOTO_TAB, "9"},
    {"mod+equal", KA_FONT_INCREASE, ""},
    {"mod+kp_add", KA_FONT_INCREASE, ""},
    {"mod+alt+minus", KA_FONT_DECREASE, ""},
    {"mod+kp_subtract", KA_FONT_DECREASE, ""},
    {"mod+0", KA_FONT_RESET, ""},
    {"mod+kp_0", KA_FONT_RESET, ""},
    {"ctrl+shift+c", KA_COPY, ""},
    {"ctrl+shift+v", KA_PASTE, ""},
    {"shift+insert", KA_PASTE, ""},
    {"ctrl+shift+a", KA_SELECT_ALL, ""},
    {"mod+y", KA_SCROLL_LINE_UP, ""},
    {"mod+e", KA_SCROLL_LINE_DOWN, ""},
    {"shift+page_up", KA_SCROLL_PAGE_UP, ""},
    {"shift+page_down", KA_SCROLL_PAGE_DOWN, ""},
};

}  // namespace

// Resets the table and adds each default through the same parser the file uses. A default that
// fails to parse is skipped and its error is thrown away. error_count is left as it is.
void keybind_defaults(KeyMap *km) {
    km->count = 0;
    for (const DefaultBinding &d : kDefaults) {
        Chord c[kMaxChords];
        char err[kKeymapErrorLen];
        int n = keybind_parse_seq(d.keys, c, err, sizeof err);
        if (n > 0) map_add(km, c, n, d.action, d.args, 0);
    }
}

// Returns true for blank lines, comments, clear_all_shortcuts, unmap and a good map line.
// Otherwise it returns false after recording an error. Trimming trailing CR makes CRLF files work.
// A '#' counts only at the start of a trimmed line, so a '#' later on belongs to the arguments.
bool keybind_apply_line(KeyMap *km, const char *raw, int lineno) {
    std::string line(raw ? raw : "");
    if (line.size() > size_t(kKeyLineMax)) line.resize(size_t(kKeyLineMax));
    size_t a = 0;
    while (a < line.size() && is_blank(line[a])) a++;
    size_t e = line.size();
    while (e > a && (is_blank(line[e - 1]) || line[e - 1] == '\r' || line[e - 1] == '\n')) e--;
    line = line.substr(a, e - a);
    if (line.empty() || line[0] == '#') return true;

    const char *p = line.c_str();
    const std::string directive = next_word(&p);
    char err[kKeymapErrorLen];
    char msg[kKeymapErrorLen + 64];
    if (directive == "clear_all_shortcuts") {
        const std::string arg = next_word(&p);
        // Any other argument is ignored, yet the line still succeeds. Clearing the table does not
        // clear recorded errors.
        if (arg.empty() || arg == "yes" || arg == "true") km->count = 0;
        return true;
    }
    if (directive != "map" && directive != "unmap") {
        // %.60s caps how much of the directive is echoed, so the message fits msg.
        std::snprintf(msg, sizeof msg, "unknown directive '%.60s' (want map / unmap / clear_all_shortcuts)",
                      directive.c_str());
        add_error(km, lineno, msg);
        return false;
    }
    const std::string keys = next_word(&p);
    if (keys.empty()) {
        add_error(km, lineno, "missing key");
        return false;
    }
    Chord chords[kMaxChords];
    int n = keybind_parse_seq(keys.c_str(), chords, err, sizeof err);
    if (n == 0) {
        add_error(km, lineno, err);
        return false;
    }
    // Any words after KEYS are ignored.
    if (directive == "unmap") {
        map_remove(km, chords, n);
        return true;
    }
    const std::string action_name = next_word(&p);
    // next_word has already skipped the blanks after ACTION, and trailing blanks were trimmed
    // earlier. Escapes are kept raw here, so "\r" stays two characters.
    const std::string args = p;  // the rest of the line after the blanks that follow ACTION
    // A missing action or "no_op" unbinds the keys the same way unmap does.
    if (action_name.empty() || action_name == "no_op") {
        map_remove(km, chords, n);
        return true;
    }
    const int action = keybind_action_from_name(action_name.c_str());
    if (action == 0) {
        std::snprintf(msg, sizeof msg, "unknown action '%.60s'", action_name.c_str());
        add_error(km, lineno, msg);
        return false;
    }
    if ((action == KA_SEND_TEXT || action == KA_REMOTE_CONTROL) && args.empty()) {
        std::snprintf(msg, sizeof msg, "%s needs an argument", action_name.c_str());
        add_error(km, lineno, msg);
        return false;
    }
    // atol reads a leading number: "3" passes, "x" gives 0 and is rejected, and "2abc" passes as
    // 2.
    if (action == KA_GOTO_TAB && std::atol(args.c_str()) < 1) {
        add_error(km, lineno, "goto_tab needs a tab number (1-based)");
        return false;
    }
    // One byte is kept for the terminator, so map_add's snprintf never cuts the arguments of a
    // line that passes this check.
    if (args.size() > size_t(kBindingArgsMax - 1)) {
        add_error(km, lineno, "argument too long");
        return false;
    }
    map_add(km, chords, n, action, args.c_str(), 1);
    return true;
}

void keybind_apply_text(KeyMap *km, const char *text, size_t len) {
    size_t i = 0;
    int lineno = 0;
    while (i < len) {
        size_t e = i;
        while (e < len && text[e] != '\n') e++;
        lineno++;
        // A NUL inside a line ends it, as it would for a C string.
        std::string line(text + i, e - i);
        line.resize(std::strlen(line.c_str()));
        keybind_apply_line(km, line.c_str(), lineno);
        i = e + 1;
    }
}

// --- The file ----------------------------------------------------------------------------------------

std::string keymap_default_path() {
    // A non-empty environment value overrides the default. With no home directory the path starts
    // with a literal "~", which fopen does not expand, and keymap_open_in_editor does not launch
    // the opener for a path that does not start with '/'.
    const char *env = std::getenv("QUILLO_KEYBINDINGS");
    if (env && *env) return env;
    std::string home = home_dir();
    return (home.empty() ? std::string("~") : home) + "/.config/quillo/keybindings.conf";
}

// Defaults come first and the file's lines are applied over them in order. An empty path or a file
// that cannot be opened leaves only the defaults, with no error recorded.
void keybind_load(KeyMap *km) {
    keybind_defaults(km);
    km->error_count = 0;
    if (km->path.empty()) return;
    FILE *f = std::fopen(km->path.c_str(), "r");
    if (!f) return;
    char *line = nullptr;
    size_t cap = 0;
    int lineno = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, f)) >= 0) {
        lineno++;
        // getline's buffer holds at least n+1 bytes, so the index min(n, kKeyLineMax) stays inside
        // it. A NUL byte inside a line also ends it early.
        line[std::min<ssize_t>(n, kKeyLineMax)] = 0;
        keybind_apply_line(km, line, lineno);
    }
    std::free(line);
    std::fclose(f);
}

namespace {

// A missing file reads as exists=false, mtime 0, size -1, which is different from any existing
// file. mtime is made from st_mtim's seconds and nanoseconds.
void file_state(const std::string &path, bool *exists, int64_t *mtime_ns, int64_t *size) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        *exists = false, *mtime_ns = 0, *size = -1;
        return;
    }
    *exists = true;
    *mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    *size = int64_t(st.st_size);
}

}  // namespace

// Fills in the default path when it is empty, records the file state, reloads, prints each error
// to stderr and sets redraw.
void keymap_reload(KeyMap *km) {
    if (km->path.empty()) km->path = keymap_default_path();
    // The state is taken before reading, so a change during the read shows up next time.
    file_state(km->path, &km->exists, &km->mtime_ns, &km->size);
    keybind_load(km);
    for (int i = 0; i < km->error_count; i++) std::fprintf(stderr, "quillo: %s: %s\n", km->path.c_str(), km->errors[i]);
    km->redraw = true;
}

bool keymap_watch(KeyMap *km, double now) {
    // The check runs at most once a second. A clock that went backwards, with now below
    // last_check, forces a check. For example, with last_check at 10.0, now 10.4 is skipped and
    // now 11.0 or 5.0 checks.
    if (now - km->last_check < 1.0 && now >= km->last_check) return false;
    km->last_check = now;
    if (km->path.empty()) km->path = keymap_default_path();
    bool exists;
    int64_t mtime, size;
    file_state(km->path, &exists, &mtime, &size);
    // Any change counts: the file appearing or disappearing, its mtime, or its size. A deleted
    // file reloads to the defaults alone.
    if (exists == km->exists && mtime == km->mtime_ns && size == km->size) return false;
    keymap_reload(km);
    return true;
}

// Builds a help header, one line per action (skipping "none"), and each default as a commented map
// line. The defaults are read from keybind_defaults, so the list follows kDefaults. snprintf cuts
// each line to the buffer.
std::string keymap_generated_text() {
    std::string o =
        "# quillo keybindings \xe2\x80\x94 edited files reload automatically.\n"
        "#\n"
        "#   map KEYS ACTION [ARGS]    bind (replaces any binding on the same keys)\n"
        "#   unmap KEYS                drop a binding; the key reaches the app again\n"
        "#   clear_all_shortcuts yes   start from an empty table (put it first)\n"
        "#\n"
        "# KEYS: modifiers + key, e.g. cmd+shift+t, ctrl+alt+f5, mod+k.\n"
        "#   cmd|super, ctrl, alt|opt, shift; mod = Ctrl+Shift on this platform.\n"
        "#   Modifiers match exactly: cmd+t does not fire on cmd+shift+t.\n"
        "#   Chain chords with '>' for leader sequences: map ctrl+a>c new_tab\n"
        "#   (Esc or any unbound key cancels a half-typed sequence.)\n"
        "#\n"
        "# Examples:\n"
        "#   map ctrl+a>c          new_tab\n"
        "#   map ctrl+a>shift+5    split_vertical\n"
        "#   map ctrl+a>ctrl+a     send_text \\x01\n"
        "#   map ctrl+shift+g       send_text git status\\r\n"
        "#   map f1                remote_control set-font-size 24\n"
        "#   unmap ctrl+shift+k\n"
        "#\n"
        "# Actions:\n";
    char line[700];
    for (int i = 1; i < KA_COUNT; i++) {
        std::snprintf(line, sizeof line, "#   %-22s %s\n", kKeyActions[i].name, kKeyActions[i].description);
        o += line;
    }
    o += "#\n# Built-in defaults (already active \xe2\x80\x94 copy a line and edit it to change):\n";
    KeyMap *defaults = new KeyMap;
    keybind_defaults(defaults);
    for (int i = 0; i < defaults->count; i++) {
        const KeyBinding &b = defaults->bindings[i];
        const std::string keys = keybind_format_seq(b.chords, b.chord_count);
        std::snprintf(line, sizeof line, "# map %-22s %s%s%s\n", keys.c_str(), keybind_action_name(b.action),
                      b.args[0] ? " " : "", b.args);
        o += line;
    }
    delete defaults;
    // The whole text is capped at 64 KiB.
    if (o.size() > 64 * 1024) o.resize(64 * 1024);
    return o;
}

bool keymap_open_in_editor(KeyMap *km, char *err, size_t err_len) {
    if (km->path.empty()) km->path = keymap_default_path();
    const std::string &path = km->path;
    struct stat st;
    // Any stat failure leads to writing the generated file, not only a missing file.
    if (stat(path.c_str(), &st) != 0) {
        const std::string text = keymap_generated_text();
        // The directories above the file, made private where missing; the file itself is
        // written through a private temporary file beside it (never one planted there).
        char why[256] = "";
        size_t slash = path.rfind('/');
        // A slash at index 0 means the file is directly under the root, so there are no
        // directories to make.
        bool ok = slash == std::string::npos || slash == 0 || make_private_dirs(path.substr(0, slash), why);
        ok = ok && file_replace(path, text, 0600, why);
        if (!ok) {
            set_err(err, err_len, "can't create %s: %s", path.c_str(), why);
            return false;
        }
    }
    // The opener is launched only for an absolute path. Its result is not checked, and true is
    // returned either way.
    if (path[0] == '/') {
        const char *argv[] = {kOpenProgram, path.c_str(), nullptr};
        spawn_detached(kOpenProgram, argv, nullptr);
    }
    return true;
}

// --- Matching key presses ----------------------------------------------------------------------------

int keybind_feed(const KeyMap *km, PendingSeq *pending, int key, int mods, const KeyBinding **out) {
    if (out) *out = nullptr;
    // A modifier pressed alone does not change the pending sequence, so holding Shift before the
    // next chord keeps it alive.
    if (is_modifier_key(key)) return pending->count > 0 ? KEYFEED_PENDING : KEYFEED_UNBOUND;
    if (pending->count >= kMaxChords) {
        pending->count = 0;
        return KEYFEED_CANCELLED;
    }
    Chord cand[kMaxChords];
    const int n = pending->count + 1;
    for (int i = 0; i < pending->count; i++) cand[i] = pending->chords[i];
    cand[n - 1] = Chord{key, uint8_t(mods & (MOD_SHIFT | MOD_CONTROL | MOD_ALT | MOD_SUPER))};
    bool continues = false;
    for (int i = 0; i < km->count; i++) {
        const KeyBinding &b = km->bindings[i];
        if (b.chord_count < n) continue;
        bool prefix = true;
        for (int k = 0; k < n && prefix; k++) prefix = b.chords[k] == cand[k];
        if (!prefix) continue;
        if (b.chord_count == n) {
            pending->count = 0;
            if (out) *out = &b;
            return KEYFEED_MATCHED;
        }
        continues = true;
    }
    if (continues) {
        for (int i = 0; i < n; i++) pending->chords[i] = cand[i];
        pending->count = n;
        return KEYFEED_PENDING;
    }
    const bool had = pending->count > 0;
    pending->count = 0;
    return had ? KEYFEED_CANCELLED : KEYFEED_UNBOUND;
}

// For example this gives "ctrl+a > ...   (Esc cancels)". Text longer than 255 bytes is cut.
std::string keybind_pending_text(const PendingSeq &pending) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s > ...   (Esc cancels)",
                  keybind_format_seq(pending.chords, pending.count).c_str());
    return buf;
}

// --- Arguments ------------------------------------------------------------------------------------------

std::string keybind_unescape(const char *text) {
    std::string o;
    for (const char *p = text ? text : ""; *p; p++) {
        if (*p != '\\' || !p[1]) {
            o += *p;
            continue;
        }
        char c = *++p;
        switch (c) {
            case '0': o += '\0'; break;
            case 'e': o += '\033'; break;
            case 'n': o += '\n'; break;
            case 'r': o += '\r'; break;
            case 't': o += '\t'; break;
            case 'x': {
                int v = hex_value(p[1]);
                if (v < 0) {
                    o += 'x';
                    break;
                }
                p++;
                int w = hex_value(p[1]);
                if (w >= 0) v = v * 16 + w, p++;
                o += char(v);
                break;
            }
            default: o += c; break;
        }
    }
    return o;
}

// Splits like a shell: blanks separate words, and single quotes keep everything literally. Inside
// double quotes, a backslash takes the next character as it is. Quoted and bare parts join, so a'b
// c' gives "ab c", and an unclosed quote runs to the end. Outside quotes a backslash is literal.
std::vector<std::string> keybind_split_words(const char *text) {
    std::vector<std::string> words;
    size_t total = 0;
    const char *p = text ? text : "";
    while (*p) {
        while (*p && is_blank(*p)) p++;
        if (!*p) break;
        std::string w;
        while (*p && !is_blank(*p)) {
            if (*p == '\'') {
                for (p++; *p && *p != '\''; p++) w += *p;
                if (*p) p++;
            } else if (*p == '"') {
                for (p++; *p && *p != '"'; p++) {
                    if (*p == '\\' && p[1]) p++;
                    w += *p;
                }
                if (*p) p++;
            } else {
                w += *p++;
            }
        }
        // Splitting stops at 64 words or when the total would pass 1023 bytes, and the word that
        // would overflow is dropped with everything after it.
        if (words.size() >= 64 || total + w.size() > 1023) break;
        total += w.size();
        words.push_back(std::move(w));
    }
    return words;
}
