// A pane's shell feeding a real Screen, headless: what the user would see, the cursor-position
// answers as the screen would give them, titles and directories, and the end of the shell.
#include "pty/headless.h"

#include <gtest/gtest.h>

#include "pty/pane_env.h"
#include "test_env.h"

class Headless : public TempHome {
   protected:
    HeadlessPane *h = nullptr;
    PaneSpawnConfig spawn;
    void TearDown() override {
        headless_close(h);
        TempHome::TearDown();
    }
    void open(bool daemon, const std::string &script = "", int pane_id = 0) {
        if (daemon) {
            unsetenv("QUILLO_NO_DAEMON");
        } else {
            setenv("QUILLO_NO_DAEMON", "1", 1);
        }
        if (!script.empty()) {
            std::string path = root + "/child.sh";
            write_script(path, script, "/bin/bash");
            setenv("SHELL", path.c_str(), 1);
        }
        char err[256] = "";
        h = headless_open(80, 24, "", pane_id, spawn, err);
        ASSERT_NE(h, nullptr) << err;
        ASSERT_EQ(h->pane.pty->kind, daemon ? PTY_DAEMON : PTY_LOCAL);
    }
    bool screen_shows(const std::string &text) {
        return headless_run_until(
            h, [&] { return contains(headless_screen_text(h), text); }, kWaitMs);
    }
};

TEST_F(Headless, TypedCommandsShowOnTheScreenLocallyAndThroughTheDaemon) {
    for (bool daemon : {false, true}) {
        open(daemon, "", 11);
        headless_type(h, "echo \"pane=$QUILLO_PANE_ID sum=$((40+2))\"\n");
        EXPECT_TRUE(screen_shows("pane=11 sum=42")) << (daemon ? "daemon" : "local") << "\n" << headless_screen_text(h);
        headless_close(h);
        h = nullptr;
    }
}

// Whoever answers the cursor-position request, the reader thread or the screen, the child
// gets the answer the screen would give at that point of the output.
TEST_F(Headless, CursorPositionAnswersAreTheScreens) {
    struct Case {
        const char *name;
        std::string before;  // output ahead of the request
        std::string want;    // the answer, ESC shown as E; "none" when nobody answers
    } cases[] = {
        {"at start-up", "", "E[1;1"},
        {"after output in the same write", "printf 'hello'", "E[1;6"},
        {"after output already shown", "printf 'ab\\r\\ncdef'; sleep 0.5", "E[2;5"},
        {"after a scroll region and a move", "printf '\\033[5;10r\\033[7;4H'; sleep 0.5", "E[7;4"},
        {"inside an unterminated OSC string", "printf '\\033]0;abc'; sleep 0.5", "none"},
        {"split over two writes", "printf 'xy\\033['; sleep 0.5; printf '6n'", "E[1;3"},
    };
    for (const Case &c : cases) {
        std::string request = contains(c.before, "6n'") ? "" : "printf '\\033[6n'";
        open(false, "stty -icanon -echo\n" + c.before + "\n" + request +
                        "\nIFS= read -r -t 2 -d R ans || ans=none\n"
                        "printf '\\033\\\\\\033[20;1HANS:%s;' \"$(printf %s \"$ans\" | tr '\\033' E)\"\nsleep 30");
        EXPECT_TRUE(screen_shows("ANS:" + c.want + ";")) << c.name << "\n" << headless_screen_text(h);
        headless_close(h);
        h = nullptr;
    }
}

TEST_F(Headless, TitleAndDirectoryReachThePane) {
    open(false);
    std::string dir = root + "/somewhere";
    mkdir(dir.c_str(), 0700);
    h->pane.title_dirty = 0;
    headless_type(h, "cd '" + dir + "'; printf '\\033]2;%s\\007' \"T-$((3*3))\"\n");
    EXPECT_TRUE(headless_run_until(
        h, [&] { return std::string(h->pane.title) == "T-9"; }, kWaitMs));
    EXPECT_TRUE(headless_run_until(
        h, [&] { return h->pane.cwd == dir; }, kWaitMs))
        << h->pane.cwd;
    EXPECT_EQ(h->pane.title_dirty, 1);
}

TEST_F(Headless, ExitEndsThePaneAfterItsLastOutputIsShown) {
    for (bool daemon : {false, true}) {
        open(daemon);
        headless_type(h, "echo \"bye-$((6*7))\"; exit\n");
        EXPECT_TRUE(headless_run_until(
            h, [&] { return pane_is_dead(&h->pane); }, kWaitMs));
        EXPECT_TRUE(contains(headless_screen_text(h), "bye-42")) << headless_screen_text(h);
        EXPECT_FALSE(contains(headless_screen_text(h), "session lost"));
        headless_close(h);
        h = nullptr;
    }
}

TEST_F(Headless, OneTurnFeedsAtMostTwoMegabytes) {
    open(false, "stty -opost; seq 1 1200000; echo FLOOD-END; sleep 30");
    usleep(300 * 1000);
    size_t turns = 0;
    EXPECT_TRUE(headless_run_until(
        h,
        [&] {
            turns++;
            return contains(headless_screen_text(h), "FLOOD-END");
        },
        60000));
    EXPECT_GT(h->fed, 8000000u);
    EXPECT_GE(turns, h->fed / kDrainTurnBytes);
    for (int i = 0; i < 3; i++) EXPECT_LE(headless_turn(h, 0), kDrainTurnBytes);
}

// A pane's screen takes its budgets from the spawn record, and its pictures count in the
// record's pool: a real shell's colourful flood stays within a small history budget.
TEST_F(Headless, ScreenBudgetsComeFromTheSpawnRecord) {
    spawn.limits.scrollback_bytes = 1u << 20;
    spawn.limits.image_px = 1234;
    open(false,
         "line=$(for i in $(seq 40); do printf '\\033[31ma\\033[32mb'; done); "
         "for i in $(seq 3000); do echo \"$line\"; done; echo FLOOD-END; sleep 30");
    EXPECT_EQ(h->pane.screen->limits.image_px, 1234u);
    EXPECT_EQ(h->pane.screen->limits.pool, &spawn.images);
    EXPECT_TRUE(screen_shows("FLOOD-END"));
    const Screen *s = h->pane.screen;
    EXPECT_LE(s->sb_bytes, 1u << 20);
    EXPECT_GT(s->sb_count, 100);
    EXPECT_LT(s->sb_count, 3000);
}
