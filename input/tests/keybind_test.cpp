// Key bindings: chords, the defaults, each directive of the key-binding file with its errors,
// leader chains through the matcher, the file watch and reload in a temporary HOME, the
// generated file and the link opener run through a recording stub on PATH.
#include "input/keybind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gfx/window.h"
#include "input/key_names.h"
#include "input/launch.h"

namespace {

// Reads a whole file; a file that cannot be opened gives an empty string, which wait_log relies on
// while the log does not exist yet.
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Truncates and writes; used for the key file, the link victim and the stub opener script.
void spit(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::trunc) << text; }

// A fresh table per test (KeyMap is large: on the heap).
std::unique_ptr<KeyMap> fresh_defaults() {
    auto km = std::make_unique<KeyMap>();
    keybind_defaults(km.get());
    return km;
}

// The action bound to exactly this sequence ("" when none), with its argument after a blank.
std::string bound(const KeyMap &km, const char *keys) {
    // The sequence is parsed the same way the file loader does, then the table is scanned in order
    // for a binding with the same chord count and each chord equal; the first such binding is the
    // answer.
    Chord c[kMaxChords];
    char err[kKeymapErrorLen];
    int n = keybind_parse_seq(keys, c, err, sizeof err);
    EXPECT_GT(n, 0) << keys << ": " << err;
    for (int i = 0; i < km.count; i++) {
        const KeyBinding &b = km.bindings[i];
        if (b.chord_count != n) continue;
        bool same = true;
        for (int k = 0; k < n; k++) same = same && b.chords[k] == c[k];
        // The argument is added after a space only when args is non-empty, so a result reads
        // "goto_tab 5" or plain "new_tab".
        if (same) return std::string(keybind_action_name(b.action)) + (b.args[0] ? std::string(" ") + b.args : "");
    }
    return "";
}

// Each case gives either the expected key and modifier bits or the exact error text. Among them:
// mod and primary both mean Ctrl+Shift, the super spellings fold into one bit, "+" alone and a
// trailing "+" both name KEY_EQUAL, and nine parts are refused.
TEST(KeyChord, ParsesModifiersKeysAndSpellings) {
    struct Case {
        const char *text;
        int key, mods;
        const char *err;  // null: parses
    } cases[] = {
        {"ctrl+t", KEY_T, MOD_CONTROL, nullptr},
        {"CTRL+SHIFT+T", KEY_T, MOD_CONTROL | MOD_SHIFT, nullptr},
        {"mod+primary+k", KEY_K, MOD_CONTROL | MOD_SHIFT, nullptr},
        {"mod+shift+k", KEY_K, MOD_CONTROL | MOD_SHIFT, nullptr},
        {"cmd+opt+f5", KEY_F5, MOD_SUPER | MOD_ALT, nullptr},
        {"win+meta+command+super+x", KEY_X, MOD_SUPER, nullptr},
        {"control+option+alt+7", KEY_7, MOD_CONTROL | MOD_ALT, nullptr},
        {"f25", KEY_F25, 0, nullptr},
        {"kp_5", KEY_KP_5, 0, nullptr},
        {"ctrl++", KEY_EQUAL, MOD_CONTROL, nullptr},
        {"ctrl+plus", KEY_EQUAL, MOD_CONTROL, nullptr},
        {"ctrl+", KEY_EQUAL, MOD_CONTROL, nullptr},
        {"+", KEY_EQUAL, 0, nullptr},
        {"shift+page_up", KEY_PAGE_UP, MOD_SHIFT, nullptr},
        {"pagedown", KEY_PAGE_DOWN, 0, nullptr},
        {"esc", KEY_ESCAPE, 0, nullptr},
        {"return", KEY_ENTER, 0, nullptr},
        {"`", KEY_GRAVE_ACCENT, 0, nullptr},
        {"ctrl+[", KEY_LEFT_BRACKET, MOD_CONTROL, nullptr},
        {"kp_enter", KEY_KP_ENTER, 0, nullptr},
        {"f26", 0, 0, "unknown key 'f26'"},
        {"f0", 0, 0, "unknown key 'f0'"},
        {"f", KEY_F, 0, nullptr},
        {"kp_x", 0, 0, "unknown key 'kp_x'"},
        {"hyper+a", 0, 0, "unknown modifier 'hyper'"},
        {"ctrl+shift", 0, 0, "unknown key 'shift'"},
        {"", 0, 0, "empty key"},
        {"a+b+c+d+e+f+g+h+i", 0, 0, "too many '+' in 'a+b+c+d+e+f+g+h+i'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Chord ch;
        char err[kKeymapErrorLen] = "";
        // The error buffer is only checked on failure, where its text must match exactly.
        bool ok = parse_chord(c.text, &ch, err, sizeof err);
        EXPECT_EQ(ok, c.err == nullptr);
        if (ok) {
            EXPECT_EQ(ch.key, c.key);
            EXPECT_EQ(ch.mods, c.mods);
        } else {
            EXPECT_STREQ(err, c.err);
        }
    }
}

// Formatting is canonical rather than an echo of the input: modifiers come out in super, ctrl,
// alt, shift order and ' and ` come out as apostrophe and grave.
TEST(KeyChord, SequencesAndTheirTextForm) {
    Chord c[kMaxChords];
    char err[kKeymapErrorLen];
    EXPECT_EQ(keybind_parse_seq("ctrl+a>shift+5", c, err, sizeof err), 2);
    EXPECT_EQ(keybind_format_seq(c, 2), "ctrl+a>shift+5");
    EXPECT_EQ(keybind_parse_seq("super+alt+shift+ctrl+kp_add>f3>'>grave", c, err, sizeof err), 4);
    EXPECT_EQ(keybind_format_seq(c, 4), "super+ctrl+alt+shift+kp_add>f3>apostrophe>grave");
    struct Bad {
        const char *text, *err;
    } bad[] = {
        {"a>b>c>d>e", "more than 4 chords in 'a>b>c>d>e'"},
        {"ctrl+a>", "trailing '>' in 'ctrl+a>'"},
        {"a>>b", "empty chord in 'a>>b'"},
        {">a", "empty chord in '>a'"},
        {"a>nokey", "unknown key 'nokey'"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.text);
        // A failed parse returns 0 chords and leaves the reason in err.
        EXPECT_EQ(keybind_parse_seq(b.text, c, err, sizeof err), 0);
        EXPECT_STREQ(err, b.err);
    }
    char name[32];
    // A key code with no name formats as "key" followed by its number.
    EXPECT_STREQ(key_to_name(999, name, sizeof name), "key999");
}

// Ids outside the table name as "none" and an unknown name maps to 0; the loop then checks that
// each id from 1 to KA_COUNT-1 survives a round trip through its name.
TEST(KeyActions, NamesAndIds) {
    EXPECT_STREQ(keybind_action_name(KA_NEW_TAB), "new_tab");
    EXPECT_STREQ(keybind_action_name(KA_DISCARD_EVENT), "discard_event");
    EXPECT_STREQ(keybind_action_name(0), "none");
    EXPECT_STREQ(keybind_action_name(55), "none");
    EXPECT_EQ(keybind_action_from_name("tab_bar_position"), 53);
    EXPECT_EQ(keybind_action_from_name("no_such"), 0);
    for (int i = 1; i < KA_COUNT; i++) EXPECT_EQ(keybind_action_from_name(keybind_action_name(i)), i);
}

TEST(KeyDefaults, TheBuiltInTable) {
    auto km = fresh_defaults();
    // The defaults hold 51 bindings; the cases below sample them rather than list them.
    EXPECT_EQ(km->count, 51);
    const struct {
        const char *keys, *want;
    } cases[] = {
        {"ctrl+shift+t", "new_tab"},
        {"ctrl+shift+w", "close_tab"},
        {"ctrl+shift+n", "new_window"},
        {"ctrl+shift+f", "search"},
        {"ctrl+alt+shift+t", "new_ssh_tab"},
        {"ctrl+alt+shift+w", "close_pane"},
        {"ctrl+shift+d", "split_vertical"},
        {"ctrl+shift+alt+d", "split_horizontal"},
        {"ctrl+page_up", "previous_tab"},
        {"ctrl+page_down", "next_tab"},
        {"ctrl+tab", "next_tab"},
        {"ctrl+shift+tab", "previous_tab"},
        {"ctrl+shift+page_up", "move_tab_backward"},
        {"ctrl+shift+page_down", "move_tab_forward"},
        {"ctrl+shift+5", "goto_tab 5"},
        {"ctrl+shift+kp_0", "font_reset"},
        {"shift+page_up", "scroll_page_up"},
        {"ctrl+shift+c", "copy"},
        {"ctrl+shift+v", "paste"},
        {"shift+insert", "paste"},
    };
    for (const auto &c : cases) EXPECT_EQ(bound(*km, c.keys), c.want) << c.keys;
    // Built-in bindings are marked user 0; bindings loaded from a file are marked otherwise (see
    // LoadsWatchesAndReloads).
    for (int i = 0; i < km->count; i++) EXPECT_EQ(km->bindings[i].user, 0);
}

// No default takes a chord that a shell, readline, vim, emacs, less or tmux reads.
TEST(KeyDefaults, LeaveTheProgramsKeysAlone) {
    // Collects chords that those programs read and feeds each one alone, from an empty pending
    // sequence, through the matcher: none may match or start a leader chain.
    auto km = fresh_defaults();
    std::vector<Chord> programs;
    for (int k = KEY_A; k <= KEY_Z; k++) {
        programs.push_back(Chord{k, MOD_CONTROL});
        programs.push_back(Chord{k, MOD_ALT});
        programs.push_back(Chord{k, MOD_CONTROL | MOD_ALT});
        programs.push_back(Chord{k, MOD_ALT | MOD_SHIFT});
    }
    for (int k = KEY_0; k <= KEY_9; k++) {
        programs.push_back(Chord{k, MOD_CONTROL});
        programs.push_back(Chord{k, MOD_ALT});
    }
    for (int k : {KEY_LEFT_BRACKET, KEY_RIGHT_BRACKET, KEY_BACKSLASH, KEY_SLASH, KEY_MINUS, KEY_SPACE})
        programs.push_back(Chord{k, MOD_CONTROL});
    programs.push_back(Chord{KEY_MINUS, MOD_CONTROL | MOD_SHIFT});  // Control+_
    for (int k : {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_HOME, KEY_END, KEY_PAGE_UP, KEY_PAGE_DOWN})
        for (int m :
             {int(MOD_CONTROL), int(MOD_ALT), MOD_CONTROL | MOD_ALT, MOD_ALT | MOD_SHIFT, MOD_CONTROL | MOD_SHIFT})
            if (!((k == KEY_PAGE_UP || k == KEY_PAGE_DOWN) && (m & MOD_CONTROL) && !(m & MOD_ALT)))
                programs.push_back(Chord{k, uint8_t(m)});
    for (int k = KEY_F1; k <= KEY_F12; k++) programs.push_back(Chord{k, 0});
    for (int k : {KEY_ENTER, KEY_TAB, KEY_BACKSPACE, KEY_ESCAPE, KEY_INSERT, KEY_DELETE})
        programs.push_back(Chord{k, 0});
    for (const Chord &c : programs) {
        PendingSeq p;
        const KeyBinding *b = nullptr;
        // The failure message names the action that took the chord, or "a sequence" when no
        // binding came back.
        EXPECT_EQ(keybind_feed(km.get(), &p, c.key, c.mods, &b), KEYFEED_UNBOUND)
            << keybind_format_seq(&c, 1) << " is taken by " << (b ? keybind_action_name(b->action) : "a sequence");
    }
}

// Each case applies one text to a fresh default table, then checks one sequence's binding and the
// error count. They show that outer blanks and CR are trimmed while inner blanks of an argument
// stay, no_op or a missing action unbinds, a later map of the same chord wins, a bound prefix of a
// longer sequence is dropped, and a bad line changes nothing else.
TEST(KeyFile, EachDirective) {
    struct Case {
        const char *name;
        std::string text;
        const char *keys;
        std::string want;  // bound() afterwards
        int errors;
    } cases[] = {
        {"map replaces a default", "map ctrl+shift+t split_horizontal", "ctrl+shift+t", "split_horizontal", 0},
        {"map with arguments keeps inner blanks", "  map ctrl+e   send_text git  status\\r \t\r", "ctrl+e",
         "send_text git  status\\r", 0},
        {"unmap", "unmap ctrl+shift+t", "ctrl+shift+t", "", 0},
        {"no_op removes", "map ctrl+shift+c no_op", "ctrl+shift+c", "", 0},
        {"no action removes", "map ctrl+shift+c", "ctrl+shift+c", "", 0},
        {"ctrl++ and ctrl+plus are one chord", "map ctrl++ send_text x\nmap ctrl+plus send_text y", "ctrl+equal",
         "send_text y", 0},
        {"clear_all_shortcuts maybe changes nothing", "clear_all_shortcuts maybe", "ctrl+shift+t", "new_tab", 0},
        {"clear_all_shortcuts alone empties", "clear_all_shortcuts", "ctrl+shift+t", "", 0},
        {"clear_all_shortcuts yes, then a map", "clear_all_shortcuts yes\nmap f1 show_help", "f1", "show_help", 0},
        {"comments and blank lines", "# map ctrl+shift+t close_tab\n\n   \t\n", "ctrl+shift+t", "new_tab", 0},
        {"a prefix clashes with a longer sequence", "map ctrl+a send_text a\nmap ctrl+a>c new_tab", "ctrl+a", "", 0},
        {"unknown key keeps the default", "map ctrl+shift+t>f26 new_tab", "ctrl+shift+t", "new_tab", 1},
        {"send_text needs an argument", "map f2 send_text", "f2", "", 1},
        {"remote_control needs an argument", "map f2 remote_control   ", "f2", "", 1},
        {"goto_tab needs a number", "map f2 goto_tab 0\nmap f3 goto_tab x", "f2", "", 2},
        {"argument too long", "map f2 send_text " + std::string(600, 'a'), "f2", "", 1},
        {"the old chords mapped back", "map ctrl+t new_tab\nmap ctrl+w close_tab", "ctrl+w", "close_tab", 0},
        {"errors skip only their line", "bogus\nmap f4 new_tab\nmap\nunmap", "f4", "new_tab", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto km = fresh_defaults();
        // A fresh table per case, so a case's maps and errors never carry into the next.
        keybind_apply_text(km.get(), c.text.data(), c.text.size());
        EXPECT_EQ(bound(*km, c.keys), c.want);
        EXPECT_EQ(km->error_count, c.errors);
    }
}

TEST(KeyFile, ErrorMessagesCarryTheLineNumber) {
    auto km = fresh_defaults();
    const std::string text =
        "# header\n"
        "frobnicate ctrl+a\n"
        "map\n"
        "map ctrl+q launch_rockets\n"
        "map f2 send_text\n"
        "map f2 goto_tab -3\n"
        "map f26 new_tab\n"
        "map a>b>c>d>e new_tab\n"
        "unmap ctrl+\xff\n";
    keybind_apply_text(km.get(), text.data(), text.size());
    const char *want[] = {
        "line 2: unknown directive 'frobnicate' (want map / unmap / clear_all_shortcuts)",
        "line 3: missing key",
        "line 4: unknown action 'launch_rockets'",
        "line 5: send_text needs an argument",
        "line 6: goto_tab needs a tab number (1-based)",
        "line 7: unknown key 'f26'",
        "line 8: more than 4 chords in 'a>b>c>d>e'",
        "line 9: unknown key '\xff'",
    };
    ASSERT_EQ(km->error_count, 8);
    for (int i = 0; i < 8; i++) EXPECT_STREQ(km->errors[i], want[i]);
    // At most sixteen are kept.
    std::string many;
    // Forty more bad lines on the same map push the count to the cap, whether or not the earlier
    // eight were kept.
    for (int i = 0; i < 40; i++) many += "nope\n";
    keybind_apply_text(km.get(), many.data(), many.size());
    EXPECT_EQ(km->error_count, kMaxKeymapErrors);
}

TEST(KeyFile, TableLimit) {
    auto km = fresh_defaults();
    std::string text = "clear_all_shortcuts\n";
    // Sequence i is f(1 + i % 25) > kp_(i % 10) > the letter i / 25 % 26; for i = 255 that is
    // f6>kp_5>k (255 % 25 = 5, 255 % 10 = 5, 255 / 25 = 10), for i = 256 it is f7>kp_6>k, and no
    // two i give the same triple.
    for (int i = 0; i < 300; i++)
        text += "map f" + std::to_string(1 + i % 25) + ">kp_" + std::to_string(i % 10) + ">" + char('a' + i / 25 % 26) +
                " new_tab\n";
    keybind_apply_text(km.get(), text.data(), text.size());
    // 300 distinct sequences: the first 256 are kept, the rest ignored.
    EXPECT_EQ(km->count, kMaxBindings);
    EXPECT_EQ(bound(*km, "f6>kp_5>k"), "new_tab");  // line 256 (i = 255)
    EXPECT_EQ(bound(*km, "f7>kp_6>k"), "");         // line 257 (i = 256)
}

// Feeds key presses; returns the result codes as a string of digits.
std::string feed(const KeyMap &km, PendingSeq *p, std::initializer_list<std::pair<int, int>> keys,
                 std::string *matched = nullptr) {
    std::string codes;
    for (auto [key, mods] : keys) {
        const KeyBinding *b = nullptr;
        int r = keybind_feed(&km, p, key, mods, &b);
        // One digit per key, as these tests read them: 0 unbound, 1 the chain goes on, 2 matched,
        // 3 cancelled and swallowed.
        codes += char('0' + r);
        if (r == KEYFEED_MATCHED && matched) *matched += std::string(keybind_action_name(b->action)) + ";";
    }
    return codes;
}

TEST(KeyMatch, ExactModifiersAndLeaderChains) {
    auto km = fresh_defaults();
    const std::string text =
        "map ctrl+a send_text a\n"
        "map ctrl+a>c new_tab\n"
        "map ctrl+a>shift+5 split_vertical\n"
        "map ctrl+b>x>y>z discard_event\n";
    keybind_apply_text(km.get(), text.data(), text.size());
    PendingSeq p;
    std::string m;
    // Adding Alt to ctrl+shift+t finds a different binding rather than falling back to new_tab,
    // because modifiers compare exactly.
    EXPECT_EQ(feed(*km, &p, {{KEY_T, MOD_CONTROL | MOD_SHIFT}}, &m), "2");
    EXPECT_EQ(feed(*km, &p, {{KEY_T, MOD_CONTROL | MOD_SHIFT | MOD_ALT}}, &m), "2");  // new_ssh_tab
    EXPECT_EQ(feed(*km, &p, {{KEY_T, MOD_CONTROL}}), "0");  // modifiers match exactly: the program's
    // The map of ctrl+a alone was dropped as a prefix of ctrl+a>c, so here ctrl+a only starts the
    // chain and c completes it.
    EXPECT_EQ(feed(*km, &p, {{KEY_A, MOD_CONTROL}, {KEY_C, 0}}, &m), "12");
    EXPECT_EQ(m, "new_tab;new_ssh_tab;new_tab;");
    // Holding Shift before the second chord does not disturb the sequence.
    EXPECT_EQ(feed(*km, &p, {{KEY_A, MOD_CONTROL}, {KEY_LEFT_SHIFT, MOD_SHIFT}, {KEY_5, MOD_SHIFT}}), "112");
    // Any key that does not continue cancels and is swallowed; Escape too.
    EXPECT_EQ(feed(*km, &p, {{KEY_A, MOD_CONTROL}, {KEY_X, 0}}), "13");
    // Escape cancels (3) and clears the pending chords, so the following x is unbound again (0)
    // and would reach the program.
    EXPECT_EQ(feed(*km, &p, {{KEY_A, MOD_CONTROL}, {KEY_ESCAPE, 0}, {KEY_X, 0}}), "130");
    EXPECT_EQ(p.count, 0);
    // A four-chord chain reports pending for each of its first three chords and matches on the
    // fourth.
    EXPECT_EQ(feed(*km, &p, {{KEY_B, MOD_CONTROL}, {KEY_X, 0}, {KEY_Y, 0}, {KEY_Z, 0}}), "1112");
    EXPECT_EQ(feed(*km, &p, {{KEY_LEFT_CONTROL, MOD_CONTROL}}), "0");  // a modifier alone
    // The hint shows the chords typed so far with a trailing "> ..." and how to cancel.
    EXPECT_EQ(keybind_pending_text(PendingSeq{{{KEY_A, MOD_CONTROL}, {KEY_5, MOD_SHIFT}}, 2}),
              "ctrl+a>shift+5 > ...   (Esc cancels)");
    // A sequence already four chords long is cancelled by the next key.
    PendingSeq full{{{KEY_A, 0}, {KEY_B, 0}, {KEY_C, 0}, {KEY_D, 0}}, 4};
    EXPECT_EQ(feed(*km, &full, {{KEY_E, 0}}), "3");
}

// A temporary HOME with the key-binding file's folder, and a stub opener on PATH that appends
// its arguments to a log.
class KeyFileOnDisk : public ::testing::Test {
   protected:
    // HOME and PATH as they were before the test, restored in TearDown; path is where the key file
    // lands under the temporary HOME, and log is the file the stub opener appends to.
    std::string home, path, log, old_home, old_path;
    void SetUp() override {
        char tmpl[] = "/tmp/quillo-keybind-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        path = home + "/.config/quillo/keybindings.conf";
        log = home + "/opened.log";
        old_home = getenv("HOME") ? getenv("HOME") : "";
        old_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("HOME", home.c_str(), 1);
        // Unset so that the key file's path comes from the temporary HOME.
        unsetenv("QUILLO_KEYBINDINGS");
        mkdir((home + "/bin").c_str(), 0700);
        // The stub writes each argument in brackets on its own line, so the tests see exactly how
        // the arguments were split.
        spit(home + "/bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + log + "'; done\n");
        chmod((home + "/bin/xdg-open").c_str(), 0755);
        // The stub's folder goes first on PATH, so it is found before any real opener of that
        // name.
        setenv("PATH", (home + "/bin:" + old_path).c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", old_home.c_str(), 1);
        setenv("PATH", old_path.c_str(), 1);
        std::string cmd = "rm -rf '" + home + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The opener runs detached: wait for its line to arrive.
    std::string wait_log(size_t lines) {
        // Up to 500 tries 10 ms apart, about five seconds; after that the log is returned as it
        // is, so a test fails on its content rather than hanging.
        for (int i = 0; i < 500; i++) {
            std::string t = slurp(log);
            if (size_t(std::count(t.begin(), t.end(), '\n')) >= lines) return t;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return slurp(log);
    }
};

TEST_F(KeyFileOnDisk, LoadsWatchesAndReloads) {
    auto km = std::make_unique<KeyMap>();
    EXPECT_EQ(keymap_default_path(), path);
    keymap_reload(km.get());  // no file yet: the defaults
    EXPECT_FALSE(km->exists);
    EXPECT_EQ(bound(*km, "ctrl+shift+t"), "new_tab");
    km->redraw = false;
    EXPECT_FALSE(keymap_watch(km.get(), 100.0));  // nothing changed

    mkdir((home + "/.config").c_str(), 0700);
    mkdir((home + "/.config/quillo").c_str(), 0700);
    spit(path, "map ctrl+shift+t close_tab\nmap f9 goto_tab 2\nmap f26 new_tab\n");
    // Half a second after the last check the file is not looked at, although it exists now.
    EXPECT_FALSE(keymap_watch(km.get(), 100.5));  // checked at most once a second
    testing::internal::CaptureStderr();
    // The bad third line is reported on standard error with the file's path, and the two valid
    // lines still take effect.
    EXPECT_TRUE(keymap_watch(km.get(), 101.1));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "quillo: " + path + ": line 3: unknown key 'f26'\n");
    EXPECT_TRUE(km->redraw);
    EXPECT_EQ(bound(*km, "ctrl+shift+t"), "close_tab");
    EXPECT_EQ(bound(*km, "f9"), "goto_tab 2");
    // The last binding in the table came from the file and is marked user 1.
    EXPECT_EQ(km->bindings[km->count - 1].user, 1);

    // Same size, new time: still noticed.
    spit(path, "map ctrl+shift+t split_vertical\n");
    // Both file times are set to a fixed far-off value, so the rewrite differs in time even though
    // its size may be unchanged.
    struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
    utimes(path.c_str(), later);
    EXPECT_TRUE(keymap_watch(km.get(), 102.2));
    EXPECT_EQ(bound(*km, "ctrl+shift+t"), "split_vertical");
    EXPECT_EQ(bound(*km, "f9"), "");  // each load starts from the defaults

    unlink(path.c_str());
    EXPECT_TRUE(keymap_watch(km.get(), 103.3));
    EXPECT_EQ(bound(*km, "ctrl+shift+t"), "new_tab");
    // Once the file is gone the map records size -1, and the defaults are back.
    EXPECT_EQ(km->size, -1);

    // QUILLO_KEYBINDINGS names another file.
    setenv("QUILLO_KEYBINDINGS", (home + "/other.conf").c_str(), 1);
    EXPECT_EQ(keymap_default_path(), home + "/other.conf");
    unsetenv("QUILLO_KEYBINDINGS");
}

TEST_F(KeyFileOnDisk, GeneratedFileOpensInTheEditor) {
    auto km = std::make_unique<KeyMap>();
    char err[256] = "";
    ASSERT_TRUE(keymap_open_in_editor(km.get(), err, sizeof err)) << err;
    const std::string text = slurp(path);
    EXPECT_EQ(text.rfind("# quillo keybindings \xe2\x80\x94 edited files reload automatically.\n", 0), 0u);
    EXPECT_NE(text.find("mod = Ctrl+Shift on this platform."), std::string::npos);
    EXPECT_NE(text.find("#   map ctrl+shift+g       send_text git status\\r\n"), std::string::npos);
    EXPECT_NE(text.find("#   new_tab                New tab (local shell)\n"), std::string::npos);
    EXPECT_NE(text.find("# map ctrl+shift+5           goto_tab 5\n"), std::string::npos);
    EXPECT_NE(text.find("# map shift+page_down        scroll_page_down\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((home + "/.config/quillo").c_str(), &st), 0);
    // The config folder that the call created is private, mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The stub received the file's path as its one argument.
    EXPECT_EQ(wait_log(1), "[" + path + "]\n");
    // The generated file, loaded, leaves exactly the defaults and no errors.
    keymap_reload(km.get());
    EXPECT_EQ(km->error_count, 0);
    // Loading the generated file gives no errors and as many bindings as the defaults.
    EXPECT_EQ(km->count, fresh_defaults()->count);
    // An existing file is opened as it is.
    spit(path, "map f1 new_tab\n");
    ASSERT_TRUE(keymap_open_in_editor(km.get(), err, sizeof err));
    EXPECT_EQ(slurp(path), "map f1 new_tab\n");
    // A file that cannot be created says why.
    auto other = std::make_unique<KeyMap>();
    // No entry can be created under /proc, so creation fails and err starts with the path that
    // could not be made.
    other->path = "/proc/quillo-no/keybindings.conf";
    EXPECT_FALSE(keymap_open_in_editor(other.get(), err, sizeof err));
    EXPECT_EQ(std::string(err).rfind("can't create /proc/quillo-no/keybindings.conf: ", 0), 0u);
}

// A link planted where the generated file's temporary copy used to go is not followed: the
// file it points at keeps its text, and the generated file is private.
TEST_F(KeyFileOnDisk, GeneratedFileIgnoresAPlantedLink) {
    const std::string victim = home + "/victim";
    spit(victim, "precious");
    mkdir((home + "/.config").c_str(), 0700);
    mkdir((home + "/.config/quillo").c_str(), 0700);
    // A symbolic link named as the key file plus ".tmp" points at the victim before the file is
    // generated.
    ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    auto km = std::make_unique<KeyMap>();
    char err[256] = "";
    ASSERT_TRUE(keymap_open_in_editor(km.get(), err, sizeof err)) << err;
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_EQ(slurp(path).rfind("# quillo keybindings", 0), 0u);
    struct stat st;
    // lstat, so the checks see the key file itself, not whatever a link would point to.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The planted link is left where it was, still a link.
    ASSERT_EQ(lstat((path + ".tmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(wait_log(1), "[" + path + "]\n");
}

TEST_F(KeyFileOnDisk, LinksOpenThroughTheSchemeCheck) {
    EXPECT_TRUE(open_terminal_link("www.example.com/a b"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(open_terminal_link("ftp://files.example.com"));
    EXPECT_FALSE(open_terminal_link("file:///etc/passwd"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "quillo: refusing to open link with unsafe scheme: ftp://files.example.com\n"
              "quillo: refusing to open link with unsafe scheme: file:///etc/passwd\n");
    // Shell syntax in a link arrives at the opener as one literal argument.
    EXPECT_TRUE(open_terminal_link("https://x.org/?q=$(reboot);`id`"));
    // open_url skips the scheme check; the log shows "-rf" arriving as "./-rf", so the opener
    // cannot read it as an option.
    EXPECT_TRUE(open_url("-rf"));
    // One argument each, as given: no shell ever saw them. The openers run detached, so
    // their lines come in any order.
    std::string got = wait_log(3);
    std::vector<std::string> lines;
    // got is reused as the buffer for each line read back from itself.
    for (std::istringstream in(got); std::getline(in, got);) lines.push_back(got);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"[./-rf]", "[https://www.example.com/a b]",
                                               "[https://x.org/?q=$(reboot);`id`]"}));
}

TEST(KeyArgs, UnescapeAndWords) {
    // \e gives ESC, \x41 gives A, \x7 uses its one hex digit, \xzz has no hex digit and leaves x,
    // \q keeps q, and \0 gives a NUL, which is why the expected string is built with an explicit
    // length of 18.
    EXPECT_EQ(keybind_unescape("a\\nb\\r\\t\\e[1m\\x41\\x7\\xzz\\\\\\q\\0!"),
              std::string("a\nb\r\t\033[1mA\x07xzz\\q\0!", 18));
    // A lone trailing backslash is kept as it is.
    EXPECT_EQ(keybind_unescape("trailing\\"), "trailing\\");
    using V = std::vector<std::string>;
    EXPECT_EQ(keybind_split_words("  set-font-size\t24 "), (V{"set-font-size", "24"}));
    // Quotes group blanks and are removed, a backslash escapes a double quote inside double
    // quotes, and quoted and bare parts next to each other join into one word.
    EXPECT_EQ(keybind_split_words("send-text 'a b' \"c \\\" d\" e'f'"), (V{"send-text", "a b", "c \" d", "ef"}));
    // An unclosed quote runs to the end of the text.
    EXPECT_EQ(keybind_split_words("'unterminated"), (V{"unterminated"}));
    std::string many;
    for (int i = 0; i < 100; i++) many += "w ";
    // Of a hundred words, only the first 64 are kept.
    EXPECT_EQ(keybind_split_words(many.c_str()).size(), 64u);
}

}  // namespace
