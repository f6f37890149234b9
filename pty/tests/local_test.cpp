// Local shells on real pseudo-terminals: the login shell and its environment, directories,
// the reader's cursor-position answers, floods, input backlogs, resizing, closing and exit.
#include "pty/local.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "pty/pty.h"
#include "pty/spawn_config.h"
#include "test_env.h"

class LocalShell : public TempHome {
   protected:
    Pty *pty = nullptr;
    std::string out;
    PaneSpawnConfig spawn;

    void SetUp() override {
        TempHome::SetUp();
        setenv("QUILLO_NO_DAEMON", "1", 1);
    }
    void TearDown() override {
        pty_close(pty);
        TempHome::TearDown();
    }
    // Opens a shell (or, with `script`, runs that script as the shell).
    void open(const std::string &cwd = "", const std::string &script = "", int pane_id = 0) {
        if (!script.empty()) {
            std::string path = root + "/child.sh";
            write_script(path, script, "/bin/bash");
            setenv("SHELL", path.c_str(), 1);
        }
        char err[256] = "";
        pty = pty_open_shell(80, 24, cwd, pane_id, spawn, err);
        ASSERT_NE(pty, nullptr) << err;
        ASSERT_EQ(pty->kind, PTY_LOCAL);
    }
    void type(const std::string &s) { pty_write(pty, s.data(), s.size()); }
    LocalPty *local() { return static_cast<LocalPty *>(pty->impl); }
};

TEST_F(LocalShell, LoginShellGetsTheTerminalEnvironmentAndThePaneList) {
    setenv("TERM_SESSION_ID", "leftover", 1);
    spawn.env.config.claude_no_altscreen = true;
    pane_env_rc_set(spawn.env, "FROM_RC", "yes");
    open("", "", 42);
    type(
        "echo "
        "\"@@$0|$TERM|$COLORTERM|$TERM_PROGRAM|$TERM_PROGRAM_VERSION|$LC_TERMINAL|${TERM_SESSION_ID-none}|"
        "$QUILLO_PANE_ID|$FROM_RC|$CLAUDE_CODE_DISABLE_ALTERNATE_SCREEN|$PWD@@\"\n");
    ASSERT_TRUE(drain_for(pty, out, "@@-bash|")) << out;
    EXPECT_TRUE(
        drain_for(pty, out, "@@-bash|xterm-256color|truecolor|quillo|0.1.0|quillo|none|42|yes|1|" + home + "@@"))
        << out;
    // The pane's variables went to the child only; this process is untouched.
    EXPECT_EQ(getenv("QUILLO_PANE_ID"), nullptr);
    EXPECT_EQ(getenv("CLAUDE_CODE_DISABLE_ALTERNATE_SCREEN"), nullptr);
    unsetenv("TERM_SESSION_ID");
}

TEST_F(LocalShell, SettingOffRemovesTheClaudeVariableTheProcessHas) {
    setenv("CLAUDE_CODE_DISABLE_ALTERNATE_SCREEN", "1", 1);
    open();
    type("echo \"@@${CLAUDE_CODE_DISABLE_ALTERNATE_SCREEN-unset}@@\"\n");
    EXPECT_TRUE(drain_for(pty, out, "@@unset@@")) << out;
    unsetenv("CLAUDE_CODE_DISABLE_ALTERNATE_SCREEN");
}

TEST_F(LocalShell, WithoutShellRunsBashAsALoginShell) {
    unsetenv("SHELL");
    open();
    type("echo \"@@$0@@\"; shopt -q login_shell && echo LOGIN-$((1))YES\n");
    EXPECT_TRUE(drain_for(pty, out, "@@-bash@@")) << out;
    EXPECT_TRUE(drain_for(pty, out, "LOGIN-1YES")) << out;
}

TEST_F(LocalShell, StartsInTheGivenDirectoryElseHome) {
    struct Case {
        const char *name;
        std::string cwd, want;
    } cases[] = {
        {"given", "/tmp", "/tmp"},
        {"missing", "/nonexistent/quillo/dir", ""},  // "" = home
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        out.clear();
        open(c.cwd);
        std::string want = c.want.empty() ? home : c.want;
        type("echo \"@@$PWD|$(pwd -P)@@\"\n");
        EXPECT_TRUE(drain_for(pty, out, "@@" + want + "|" + want + "@@")) << c.name << ": " << out;
        EXPECT_TRUE(wait_for([&] { return pty_child_cwd(pty) == want; })) << c.name;
        pty_close(pty);
        pty = nullptr;
    }
}

TEST_F(LocalShell, WorkingDirectoryFollowsTheShell) {
    open();
    std::string dir = root + "/work dir";
    mkdir(dir.c_str(), 0700);
    type("cd '" + dir + "'\n");
    EXPECT_TRUE(wait_for([&] { return pty_child_cwd(pty) == dir; })) << pty_child_cwd(pty);
    Pty none;  // not a local child: nothing to read
    none.kind = PTY_DAEMON;
    EXPECT_EQ(pty_child_cwd(&none), "");
}

TEST_F(LocalShell, MissingShellExitsWith127AndThePaneEnds) {
    setenv("SHELL", "/nonexistent/shell", 1);
    open();
    ASSERT_TRUE(drain_to_end(pty, out)) << out;
    EXPECT_TRUE(contains(out, "execl: No such file or directory")) << out;
    ASSERT_TRUE(wait_for([&] { return local_reap(local()); }));
    EXPECT_TRUE(WIFEXITED(local()->exit_status));
    EXPECT_EQ(WEXITSTATUS(local()->exit_status), 127);
}

// A script that asks for the cursor position and prints the answer it got, with ESC shown
// as "E". It asks after `before` and waits in non-canonical mode so the answer is read at once.
static std::string cpr_script(const std::string &before) {
    return "stty -icanon -echo\n" + before +
           "\nIFS= read -r -d R ans\nprintf 'ANS:%s;\\n' \"$(printf %s \"$ans\" | tr '\\033' E)\"\nsleep 30";
}

TEST_F(LocalShell, ReaderAnswersACursorRequestWhenTheScreenIsUpToDate) {
    open("", cpr_script("printf '\\033[6n'"));
    pty_note_screen(pty, 4, 9, true);  // what the screen would report: row 5, column 10
    ASSERT_TRUE(drain_for(pty, out, "ANS:")) << out;
    EXPECT_TRUE(drain_for(pty, out, "ANS:E[5;10;")) << out;
    EXPECT_FALSE(contains(out, "\x1b[6n")) << "the answered request must not reach the screen";
}

TEST_F(LocalShell, ReaderLeavesTheRequestToTheScreenWhenItsAnswerCouldDiffer) {
    struct Case {
        const char *name;
        std::string before;  // what the child does before asking
        bool plain;          // what the screen said about its parser
        bool drain_first;    // the test drains what came before the request
    } cases[] = {
        // Output in front of the request in the same read: the cursor moves first.
        {"unparsed output in the same read", "printf 'hello\\033[6n'", true, false},
        // Output still waiting in the ring when the request arrives.
        {"output waiting in the ring", "printf 'hello'; sleep 0.5; printf '\\033[6n'", true, false},
        // The screen is inside a string (an unterminated OSC), where ESC [ 6 n means nothing.
        {"screen inside a string", "sleep 0.3; printf '\\033[6n'", false, false},
        // A request split over two reads.
        {"split request", "printf '\\033['; sleep 0.5; printf '6n'", true, true},
    };
    for (const Case &c : cases) {
        out.clear();
        open("", cpr_script(c.before));
        pty_note_screen(pty, 0, 0, c.plain);
        if (c.drain_first) {
            ASSERT_TRUE(drain_for(pty, out, "\x1b[")) << c.name;
            pty_note_screen(pty, 0, 0, c.plain);
        } else {
            usleep(700 * 1000);  // let everything arrive undrained (a busy frame loop)
        }
        ASSERT_TRUE(drain_for(pty, out, "6n")) << c.name << ": " << out;
        EXPECT_TRUE(contains(out, "\x1b[6n") || contains(out, "\x1b[")) << c.name;
        EXPECT_FALSE(contains(out, "ANS:")) << c.name << ": the reader answered";
        // The screen answers in its place (here the test plays the screen).
        type("\x1b[7;3R");
        EXPECT_TRUE(drain_for(pty, out, "ANS:E[7;3;")) << c.name << ": " << out;
        pty_close(pty);
        pty = nullptr;
    }
}

TEST_F(LocalShell, TenMegabyteFloodArrivesWholeEvenWhenDrainedLate) {
    // seq 1 1500000 writes 10.9 MB (over 10 MiB): a ring's worth ten times over.
    open("", "stty -opost; seq 1 1500000; echo FLOOD-END; sleep 30");
    // Do not drain for a while: the ring fills and the reader must wait, not drop.
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lk(local()->reader.mu);
        return ring_free(local()->reader.ring) == 0;
    }));
    usleep(300 * 1000);
    ASSERT_TRUE(drain_for(pty, out, "FLOOD-END", 60000));
    EXPECT_TRUE(has_seq("\n" + out, 1, 1500000));
}

TEST_F(LocalShell, LargePasteIntoAnEchoingChildNeitherBlocksNorLoses) {
    // cat echoes every line back: the window writes 4 MiB while the child writes 4 MiB back.
    // A blocking write here would wait for the child, the child for the full ring, and the
    // ring for the blocked window.
    open("", "stty -echo -opost; echo READY; exec cat");
    ASSERT_TRUE(drain_for(pty, out, "READY\n"));  // the terminal no longer echoes
    out.clear();
    std::string paste;
    for (long i = 0; paste.size() < (4u << 20); i++)
        paste += "line " + std::to_string(i) + " .........................\n";
    type(paste);  // returns at once: a blocking write would never return here
    ASSERT_TRUE(drain_until(
        pty, out, [&](const std::string &o) { return o.size() >= paste.size(); }, 60000))
        << out.size() << " of " << paste.size();
    // Not EXPECT_EQ: a failing comparison of two 4 MiB texts would spend minutes on a diff.
    EXPECT_TRUE(out == paste) << out.size() << " bytes came back for " << paste.size() << " pasted";
}

TEST_F(LocalShell, ResizeReachesTheChild) {
    open();
    pty->cols = 100;
    pty->rows = 40;
    pty->cell_w = 9;
    pty->cell_h = 18;
    pty_apply_winsize(pty);
    type("echo \"@@$(stty size)@@\"\n");
    EXPECT_TRUE(drain_for(pty, out, "@@40 100@@")) << out;
}

TEST_F(LocalShell, ExitEndsThePaneAfterItsLastOutput) {
    open();
    type("echo LAST-$((2*2)); exit 3\n");
    ASSERT_TRUE(drain_to_end(pty, out)) << out;
    EXPECT_TRUE(contains(out, "LAST-4"));
    ASSERT_TRUE(wait_for([&] { return local_reap(local()); }));
    EXPECT_EQ(WEXITSTATUS(local()->exit_status), 3);
}

TEST_F(LocalShell, CloseKillsAChildThatIgnoresHangup) {
    open("", "trap '' HUP; echo READY; exec sleep 1000");
    ASSERT_TRUE(drain_for(pty, out, "READY"));
    pid_t pid = pty_child_pid(pty);
    ASSERT_GT(pid, 0);
    double t0 = test_now_ms();
    pty_close(pty);
    pty = nullptr;
    double took = test_now_ms() - t0;
    EXPECT_GE(took, 240.0) << "the hang-up gets its 250 ms";
    EXPECT_LT(took, 5000.0);
    EXPECT_NE(kill(pid, 0), 0) << "killed and reaped";
}

TEST_F(LocalShell, CloseOfARunningShellIsQuick) {
    open();
    type("echo UP-$((1+1))\n");
    ASSERT_TRUE(drain_for(pty, out, "UP-2"));
    pid_t pid = pty_child_pid(pty);
    double t0 = test_now_ms();
    pty_close(pty);
    pty = nullptr;
    EXPECT_LT(test_now_ms() - t0, 2000.0);
    EXPECT_NE(kill(pid, 0), 0);
}

TEST(PtyHandle, NullAndEmptyAreIgnored) {
    pty_write(nullptr, "x", 1);
    pty_apply_winsize(nullptr);
    pty_close(nullptr);
    pty_detach(nullptr);
    EXPECT_EQ(pty_child_pid(nullptr), -1);
    EXPECT_FALSE(pty_hud_is_remote(nullptr));
    Pty ssh;
    ssh.kind = PTY_SSH;
    EXPECT_TRUE(pty_hud_is_remote(&ssh));
    EXPECT_EQ(pty_child_pid(&ssh), -1);
    pty_wake_main();
}
