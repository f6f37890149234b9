// Key bindings: the 54 actions, chords and sequences of up to four chords, the built-in
// defaults, the key-binding file (~/.config/quillo/keybindings.conf) with its automatic
// reload, and the matcher that every key press of a window goes through first.
//
// Key codes are those of gfx/window.h; modifier bits are MOD_SHIFT 1, MOD_CONTROL 2, MOD_ALT 4
// and MOD_SUPER 8. "mod" and "primary" mean Control+Shift here, so that no default binding
// takes a key the programs in a pane read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum KeyAction : int {
    KA_NONE = 0,
    KA_NEW_TAB,
    KA_NEW_SSH_TAB,
    KA_CLOSE_TAB,
    KA_NEXT_TAB,
    KA_PREVIOUS_TAB,
    KA_MOVE_TAB_FORWARD,
    KA_MOVE_TAB_BACKWARD,
    KA_GOTO_TAB,
    KA_RENAME_TAB,
    KA_NEW_WINDOW,
    KA_NEXT_WINDOW,
    KA_PREVIOUS_WINDOW,
    KA_SPLIT_VERTICAL,
    KA_SPLIT_HORIZONTAL,
    KA_CLOSE_PANE,
    KA_NEXT_PANE,
    KA_PREVIOUS_PANE,
    KA_FOCUS_PANE_LEFT,
    KA_FOCUS_PANE_RIGHT,
    KA_FOCUS_PANE_UP,
    KA_FOCUS_PANE_DOWN,
    KA_TOGGLE_MAXIMIZE,
    KA_TOGGLE_BROADCAST,
    KA_TOGGLE_REMOTE_CONTROL,
    KA_REMOTE_CONTROL_INFO,
    KA_RUN_SELECTION_IN_NEW_TAB,
    KA_COPY,
    KA_PASTE,
    KA_SELECT_ALL,
    KA_SELECT_LAST_OUTPUT,
    KA_SCROLL_LINE_UP,
    KA_SCROLL_LINE_DOWN,
    KA_SCROLL_PAGE_UP,
    KA_SCROLL_PAGE_DOWN,
    KA_SCROLL_HOME,
    KA_SCROLL_END,
    KA_PREVIOUS_PROMPT,
    KA_NEXT_PROMPT,
    KA_FONT_INCREASE,
    KA_FONT_DECREASE,
    KA_FONT_RESET,
    KA_SEARCH,
    KA_SETTINGS,
    KA_SESSION_DESIGNER,
    KA_BROWSE_LOGS,
    KA_SCREENSHOT,
    KA_SHOW_HELP,
    KA_OPEN_MANUAL,
    KA_RELOAD_KEYBINDINGS,
    KA_CLEAR_TERMINAL,
    KA_SEND_TEXT,
    KA_REMOTE_CONTROL,
    KA_TAB_BAR_POSITION,
    KA_DISCARD_EVENT,
    KA_COUNT  // one past the last id (55)
};
static_assert(KA_DISCARD_EVENT == 54, "the action ids are part of the key-binding and remote-control interface");

struct KeyActionInfo {
    const char *name;
    const char *description;
};
// Indexed by id; entry 0 is "none".
extern const KeyActionInfo kKeyActions[KA_COUNT];

const char *keybind_action_name(int id);         // "none" when unknown
int keybind_action_from_name(const char *name);  // 0 when unknown

constexpr int kMaxChords = 4;
constexpr int kMaxBindings = 256;
constexpr int kMaxKeymapErrors = 16;
constexpr int kKeymapErrorLen = 160;
constexpr int kBindingArgsMax = 512;  // bytes with the terminating NUL
constexpr int kKeyLineMax = 1023;     // bytes of a key-binding file line that count
constexpr int kChordTextMax = 63;

struct Chord {
    int32_t key = -1;  // gfx key code; -1 none
    uint8_t mods = 0;  // MOD_* bits
};
inline bool operator==(const Chord &a, const Chord &b) { return a.key == b.key && a.mods == b.mods; }

struct KeyBinding {
    Chord chords[kMaxChords];
    int32_t chord_count = 0;
    int32_t action = 0;
    char args[kBindingArgsMax] = {};
    int32_t user = 0;  // 1 from the key-binding file, 0 built in
};

struct KeyMap {
    KeyBinding bindings[kMaxBindings];
    int32_t count = 0;
    char errors[kMaxKeymapErrors][kKeymapErrorLen] = {};
    int32_t error_count = 0;
    // The file and what the last load saw of it.
    std::string path;
    bool exists = false;
    int64_t mtime_ns = 0;
    int64_t size = -1;
    bool redraw = false;       // raised after each reload
    double last_check = -1e9;  // last stat of the file (seconds)
};

// A window's half-typed multi-chord sequence.
struct PendingSeq {
    Chord chords[kMaxChords];
    int32_t count = 0;
};

// --- Chords and sequences -----------------------------------------------------------------------

// One chord such as "ctrl+shift+t", "ctrl++" or "kp_5". False with the reason in err.
bool parse_chord(const char *text, Chord *out, char *err, size_t err_len);
// A sequence of chords joined by '>' ("ctrl+a>c"): the chord count, 0 on error.
int keybind_parse_seq(const char *text, Chord out[kMaxChords], char *err, size_t err_len);
// "super+ctrl+alt+shift+key" per chord, chords joined by '>'.
std::string keybind_format_seq(const Chord *chords, int count);

// --- The table -------------------------------------------------------------------------------------

// Adds a binding after removing every binding that clashes with it (equal sequences, or one a
// prefix of the other). A full table ignores the addition.
void map_add(KeyMap *km, const Chord *chords, int count, int action, const char *args, int user);
// Removes every binding that clashes with the sequence.
void map_remove(KeyMap *km, const Chord *chords, int count);
// The table becomes the built-in defaults.
void keybind_defaults(KeyMap *km);
// Applies one line of the key-binding file (1-based number). False when the line had an
// error, which is stored as "line N: ..." (16 at most).
bool keybind_apply_line(KeyMap *km, const char *line, int lineno);
// Applies a whole file's text, line by line, on top of the table as it is.
void keybind_apply_text(KeyMap *km, const char *text, size_t len);

// --- The file ----------------------------------------------------------------------------------------

// QUILLO_KEYBINDINGS when set and not empty, else ~/.config/quillo/keybindings.conf.
std::string keymap_default_path();
// Defaults, then the file at km->path (a missing file is not an error); errors are stored.
void keybind_load(KeyMap *km);
// Resolves the path on first use, loads, records the file's state, prints each error on
// standard error and raises the redraw flag. The caller clears its windows' pending sequences.
void keymap_reload(KeyMap *km);
// Once a second at most: reloads when the file appeared, vanished or changed (time or size).
// True when it reloaded.
bool keymap_watch(KeyMap *km, double now);
// The generated file: the header, every action with its description, the defaults.
std::string keymap_generated_text();
// Writes the generated file when there is none, then opens it with "xdg-open". False with
// "can't create PATH: REASON" in err.
bool keymap_open_in_editor(KeyMap *km, char *err, size_t err_len);

// --- Matching key presses ----------------------------------------------------------------------------

enum KeyFeedResult : int { KEYFEED_UNBOUND = 0, KEYFEED_PENDING = 1, KEYFEED_MATCHED = 2, KEYFEED_CANCELLED = 3 };
// Offers one key press to the table. On KEYFEED_MATCHED *out is the binding.
int keybind_feed(const KeyMap *km, PendingSeq *pending, int key, int mods, const KeyBinding **out);
// "ctrl+a > ...   (Esc cancels)": what the pending-sequence prompt shows.
std::string keybind_pending_text(const PendingSeq &pending);

// --- Arguments ------------------------------------------------------------------------------------------

// send_text's escapes: \0 \e \n \r \t, \x with one or two hex digits; a backslash before any
// other character gives that character.
std::string keybind_unescape(const char *text);
// remote_control's words: blanks and tabs separate, single or double quotes group, a backslash
// inside double quotes takes the next character literally. At most 64 words of 1023 bytes in all.
std::vector<std::string> keybind_split_words(const char *text);
