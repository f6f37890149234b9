// Pastes: the cleaning that keeps clipboard text from acting as commands, the bracketed form,
// and the bytes a real child on a real pseudo-terminal receives from a paste and from keys.
#include "input/paste.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "input/encode.h"
#include "input/send.h"
#include "pty/pty.h"
#include "pty/spawn_config.h"
#include "test_screen.h"

namespace {

// Invalid UTF-8 becomes U+FFFD (ef bf bd) once per bad byte: the truncated "a\xe2\x82" gives "a"
// followed by two replacements. Valid text such as U+00A0 and U+202E is kept, while C1 controls
// encoded as UTF-8 are dropped.
TEST(Paste, ControlsThatWouldActAreRemovedTextStays) {
    const struct {
        const char *name;
        std::string in, want;
    } cases[] = {
        {"plain lines keep LF, CR and TAB unconverted", "a\nb\r\nc\td", "a\nb\r\nc\td"},
        {"end of bracketed paste loses its ESC", "x\x1b[201~rm -rf ~\n", "x[201~rm -rf ~\n"},
        {"any escape sequence", "\x1b]52;c;aGk=\x07\x1b[?1049h\x1bP+q\x1b\\", "]52;c;aGk=[?1049hP+q\\"},
        {"C0 controls: NUL, ^C, ^D, ^U, ^Z, BS", std::string("a\0b\x03\x04\x15\x1a\x08z", 10), "abz"},
        {"DEL",
         "a\x7f"
         "b",
         "ab"},
        {"C1 controls in UTF-8: CSI, OSC, ST",
         "a\xc2\x9b"
         "201~\xc2\x9d"
         "b\xc2\x9c",
         "a201~b"},
        {"a raw 8-bit CSI byte is not UTF-8",
         "a\x9b"
         "201~",
         "a\xef\xbf\xbd"
         "201~"},
        {"overlong ESC",
         "a\xc0\x9b"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"cut sequence at the end", "a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd"},
        {"bytes that never start a sequence", "\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd"},
        {"other text untouched", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xc2\xa0 \xe2\x80\xae",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xc2\xa0 \xe2\x80\xae"},
        {"only controls", "\x1b\x1b\x03", ""},
        {"empty", "", ""},
    };
    // Both sides go through visible so that a failure prints control bytes readably, tagged with
    // the case name.
    for (const auto &c : cases) EXPECT_EQ(visible(paste_clean(c.in)), visible(c.want)) << c.name;
}

TEST(Paste, BracketedWhenTheChildAskedAndNeverEndedEarly) {
    // The three screens differ only in the mode-2004 sequences fed to them; switched_off shows
    // that a later ?2004l cancels the earlier ?2004h.
    ScreenPtr bracketed = screen_with("\x1b[?2004h");
    ScreenPtr plain = screen_with("");
    ScreenPtr switched_off = screen_with("\x1b[?2004h\x1b[?2004l");
    const struct {
        const char *name;
        const Screen *s;
        std::string in, want;
    } cases[] = {
        {"two lines into a shell with bracketed paste", bracketed.get(), "a\nb", "\x1b[200~a\nb\x1b[201~"},
        {"two lines without", plain.get(), "a\nb", "a\nb"},
        {"mode switched off again", switched_off.get(), "a\nb", "a\nb"},
        {"an end marker inside stays inside", bracketed.get(), "ls\x1b[201~\nrm -rf ~\n",
         "\x1b[200~ls[201~\nrm -rf ~\n\x1b[201~"},
        {"same text without bracketed paste", plain.get(), "ls\x1b[201~\r", "ls[201~\r"},
        {"nothing left: nothing sent, not even markers", bracketed.get(), "\x1b\x07", ""},
        {"empty clipboard", bracketed.get(), "", ""},
    };
    // The markers wrap only non-empty cleaned text: "\x1b\x07" cleans to "", so nothing is sent,
    // not even the markers.
    for (const auto &c : cases) EXPECT_EQ(visible(paste_encode(*c.s, c.in)), visible(c.want)) << c.name;
}

// Uses the steady clock, whose epoch is arbitrary, so only differences between two readings mean
// anything.
double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A child on a real pseudo-terminal in raw mode that reads `expect` bytes and prints them in
// hexadecimal, so what it received can be compared byte for byte.
class RawChild : public ::testing::Test {
   protected:
    std::string dir;
    Pty *pty = nullptr;
    PaneSpawnConfig spawn;  // no pane environment: the child sees the terminal's variables only
    // Everything the child printed, accumulated across all drain_for calls.
    std::string out;

    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/quillo-input-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        pty_close(pty);
        // A failed removal is reported but does not stop the run.
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }

    void start(size_t expect) {
        std::string script = dir + "/child.sh";
        // raw -echo stops the terminal from echoing, converting CR and LF or turning ^C into a
        // signal. head -c stops after exactly `expect` bytes. od -v prints each byte as two hex
        // digits without offsets and without folding repeated lines.
        std::ofstream(script) << "#!/bin/sh\nstty raw -echo\necho READY\nhead -c " << expect
                              << " | od -An -tx1 -v\necho END\n";
        // Needs the execute bit because it is run as the shell itself.
        chmod(script.c_str(), 0755);
        // The child is this script instead of a login shell, on a pseudo-terminal of our own.
        setenv("QUILLO_NO_DAEMON", "1", 1);
        // setenv with overwrite 1 changes this process's environment for every later test too.
        setenv("SHELL", script.c_str(), 1);
        char err[256] = "";
        pty = pty_open_shell(80, 24, dir, 0, spawn, err);
        ASSERT_NE(pty, nullptr) << err;
        // Waiting for READY means the stty has run before anything is sent, so no byte meets the
        // line discipline in cooked mode.
        ASSERT_TRUE(drain_for("READY")) << out;
    }

    // Generous bounds: the machine may be loaded.
    bool drain_for(const std::string &needle) {
        // Static, so 64 KiB stay off the stack; calls must not overlap.
        static char buf[65536];
        double until = now_ms() + 20000;
        for (;;) {
            pty_flush_input(pty);
            // Reads until pty_take returns 0; the search runs over all of out, so a needle split
            // across two reads is still found.
            for (size_t n; (n = pty_take(pty, buf, sizeof buf)) > 0;) out.append(buf, n);
            if (out.find(needle) != std::string::npos) return true;
            if (now_ms() > until) return false;
            pty_wait_output(pty, 50);
        }
    }

    // The bytes the child printed in hexadecimal between READY and END.
    std::string received() {
        // Starts just past the five characters of "READY"; od's spaces and line breaks are skipped
        // by the stream extraction below.
        size_t from = out.find("READY") + 5, to = out.find("END");
        std::istringstream hex(out.substr(from, to - from));
        std::string got;
        // A token such as "1b" parses in base 16 to 27, the ESC byte.
        for (std::string tok; hex >> tok;) got.push_back(char(std::stoi(tok, nullptr, 16)));
        return got;
    }
};

TEST_F(RawChild, PasteAndKeysArriveByteForByteAndBringTheViewBack) {
    // A screen the child put into bracketed paste, scrolled back into its history.
    std::string history = "\x1b[?2004h";
    // A hundred lines on a 24-row screen push well over 10 lines into history, so scrolling back
    // 10 is possible.
    for (int i = 0; i < 100; i++) history += "line\r\n";
    ScreenPtr s = screen_with(history, 80, 24);
    screen_scroll_view(s.get(), 10);
    ASSERT_EQ(s->view_offset, 10);

    const std::string paste = paste_encode(*s, "echo a\x1b[201~\nb\x03\r\n");
    const std::string want_paste = "\x1b[200~echo a[201~\nb\r\n\x1b[201~";
    ASSERT_EQ(visible(paste), visible(want_paste));

    KeyInput keys;
    keys.mods = MOD_CONTROL;
    // Each key appears both as a stroke and as held in the down bits. Ctrl+Up gets modifier
    // parameter 5 (1 plus 4 for control) in CSI 1;5A.
    for (int k : {KEY_C, KEY_UP, KEY_BACKSPACE})
        keys.strokes.push_back(KeyStroke{k, MOD_CONTROL}), keys.down.set(size_t(k));
    char buf[kInputFrameBytes];
    InputBuf typed = inbuf(buf, sizeof buf);
    RepeatState rs;
    // At time 0 only the presses themselves fire, since the 400 ms delay has not passed.
    encode_keys(keys, *s, rs, 0, 400, 30, &typed);
    const std::string want_keys = "\x03\x1b[1;5A\x08";
    ASSERT_EQ(visible(std::string(buf, typed.len)), visible(want_keys));

    // head -c waits for exactly the paste plus the keys, so END appears only after every byte has
    // arrived.
    ASSERT_NO_FATAL_FAILURE(start(want_paste.size() + want_keys.size()));
    input_send(pty, s.get(), paste.data(), paste.size());
    // Sending non-empty input brings the view back to the bottom.
    EXPECT_EQ(s->view_offset, 0);
    input_send(pty, s.get(), buf, typed.len);
    ASSERT_TRUE(drain_for("END")) << visible(out);
    EXPECT_EQ(visible(received()), visible(want_paste + want_keys));
}

TEST(Send, EmptyInputLeavesTheViewAlone) {
    std::string history;
    for (int i = 0; i < 50; i++) history += "line\r\n";
    ScreenPtr s = screen_with(history, 80, 24);
    screen_scroll_view(s.get(), 5);
    // Only the effect on the view is checked here; no terminal is involved.
    input_send(nullptr, s.get(), "", 0);
    EXPECT_EQ(s->view_offset, 5);
    input_send(nullptr, s.get(), "x", 1);
    EXPECT_EQ(s->view_offset, 0);
}

}  // namespace
