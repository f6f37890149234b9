// SSH tabs in process: the window record over a hidden window (CTest starts an X server; the
// fonts need its GL context), a real OpenSSH server on loopback, a saved host in the temporary
// HOME's ~/.ssh/config, and the user's answers typed into the tab as keys would be. Skipped
// without a display or without root (the loopback server needs it).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "app/actions.h"
#include "app/app_window.h"
#include "app/rc_dispatch.h"
#include "app/ssh_launch.h"
#include "gfx/window.h"
#include "input/keybind.h"
#include "pty/tests/sshd.h"
#include "pty/tests/test_env.h"
#include "rc/json.h"
#include "rc/pane_ops.h"
#include "render/fonts.h"
#include "render/renderer.h"
#include "suite_window.h"
#include "ui/pane.h"
#include "ui/pane_tree.h"
#include "ui/tabs.h"

namespace {

// 3000 turns of 10 ms make the 30 s bound.
constexpr int kWaitTurns = 3000;  // a bound for a broken build: 30 s of turns
constexpr auto kTurn = std::chrono::milliseconds(10);

class SshTabs : public TempHome {
   protected:
    static GfxWindow *window;
    App *app = nullptr;
    AppWindow *w = nullptr;
    Renderer renderer;
    LoopbackSshd sshd;

    // One hidden window serves the whole suite; it is null without a display, and SetUp then skips
    // each test.
    static void SetUpTestSuite() { window = suite_window_open("quillo ssh test", WINDOW_HIDDEN); }
    static void TearDownTestSuite() { suite_window_close(window); }

    void SetUp() override {
        if (!window) GTEST_SKIP() << "needs an X display";
        TempHome::SetUp();
        // With no agent socket, ssh cannot authenticate through the session's agent and must ask
        // for the password.
        unsetenv("SSH_AUTH_SOCK");
        setenv("QUILLO_NO_DAEMON", "1", 1);
        if (std::string why = sshd.start(); !why.empty()) GTEST_SKIP() << why;
        mkdir((home + "/.ssh").c_str(), 0700);
        // The saved host "box" points at the loopback server; its two comment lines carry the
        // theme and the start-up directory that the first test checks.
        std::ofstream(home + "/.ssh/config")
            << "Host box\n    HostName 127.0.0.1\n    Port " << sshd.port << "\n    User " << kSshTestUser
            << "\n    # quillo-theme: dracula\n    # quillo-init-cwd: /tmp\n";
        ASSERT_TRUE(renderer_init(&renderer, nullptr, 20));
        app = new App();
        w = &app->win0;
        w->renderer = &renderer;
        w->win = window;
        // The size matches the 810 by 510 window suite_window_open creates.
        w->width = 810;
        w->height = 510;
    }

    void TearDown() override {
        if (!app) return;
        while (w->tabs.count > 0) tab_close(&w->tabs, w->tabs.count - 1);
        // Whatever is still connecting ends on its own; the test waits for it, the program not.
        for (int i = 0; i < kWaitTurns && ssh_launch_busy(app); i++) {
            // Collecting is what lets ssh_launch_busy clear; the loop is bounded like turn_until.
            ssh_launch_collect(w);
            std::this_thread::sleep_for(kTurn);
        }
        delete app;
        renderer_shutdown(&renderer);
        TempHome::TearDown();
    }

    Pane *active() { return app_active_pane(w); }
    // An empty text for a null pane or a pane without a screen lets shows() keep waiting rather
    // than fail on a null.
    std::string text(Pane *p) { return p && p->sh.screen ? rc_screen_text(p->sh.screen, false, false) : ""; }

    // Turns of the frame loop's SSH part until `ready` holds.
    template <class Fn>
    bool turn_until(Fn &&ready) {
        // Each turn copies the frame loop: collect finished launches, drain every pane of every
        // tab so new output reaches its screen, then test `ready`.
        for (int turn = 0; turn < kWaitTurns; turn++) {
            ssh_launch_collect(w);
            for (int i = 0; i < w->tabs.count; i++)
                for (PaneNode *n = pane_tree_first_leaf(w->tabs.tabs[i]->root); n; n = pane_tree_next_leaf(n))
                    if (n->pane) pane_drain(&n->pane->sh);
            if (ready()) return true;
            std::this_thread::sleep_for(kTurn);
        }
        return false;
    }
    bool shows(Pane *p, const std::string &what) {
        return turn_until([&] { return text(p).find(what) != std::string::npos; });
    }
    // The bytes go to the pane's pty as typed keys would; "\r" is the Enter key.
    void type(Pane *p, const std::string &keys) { pty_write(p->sh.pty, keys.data(), keys.size()); }
};

GfxWindow *SshTabs::window = nullptr;

TEST_F(SshTabs, SavedHostOpensAtOnceAsksAndConnects) {
    kb_exec(w, KA_NEW_SSH_TAB, "box");
    ASSERT_EQ(w->tabs.count, 1);
    Tab *tab = tabs_active(&w->tabs);
    const std::string target = std::string(kSshTestUser) + "@127.0.0.1:" + std::to_string(sshd.port);
    EXPECT_EQ(tab->ssh.display, target);
    Pane *p = active();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(shows(p, "Connecting to " + target + "...")) << text(p);
    // While connecting the title lacks the trailing "..." that the screen shows.
    EXPECT_STREQ(p->sh.title, ("Connecting to " + target).c_str());

    ASSERT_TRUE(shows(p, "Are you sure you want to continue connecting (yes/no)?")) << text(p);
    EXPECT_NE(text(p).find(sshd.host_fingerprint()), std::string::npos);
    // A wrong answer makes ssh ask again, which proves the typed answers reach it.
    type(p, "maybe\r");
    ASSERT_TRUE(shows(p, "Please type 'yes' or 'no':")) << text(p);
    type(p, "yes\r");
    ASSERT_TRUE(shows(p, "'s password:")) << text(p);
    type(p, sshd.password + "\r");
    // The pty kind turns to PTY_SSH only once the session is up.
    ASSERT_TRUE(turn_until([&] { return p->sh.pty && p->sh.pty->kind == PTY_SSH; })) << text(p);
    EXPECT_EQ(text(p).find(sshd.password), std::string::npos) << "a typed password is never shown";

    // The saved host's start-up directory and looks.
    type(p, "echo \"@@$PWD-$((6*7))@@\"\r");
    // The typed line holds "$((6*7))", not "42", so only the shell's output can match, and $PWD
    // shows the saved /tmp.
    EXPECT_TRUE(shows(p, "@@/tmp-42@@")) << text(p);
    // Only the low 24 colour bits are compared; the top byte is masked off.
    EXPECT_EQ(p->sh.screen->default_bg & 0xFFFFFF, 0x282a36u);
    EXPECT_STREQ(tab_label(&w->tabs, 0), (target + " " + tab_label_suffix(tab)).c_str());

    type(p, "exit\r");
    EXPECT_TRUE(turn_until([&] { return pane_is_dead(&p->sh); }));
}

TEST_F(SshTabs, FailureStaysOnTheTab) {
    // Nothing listens on port 1 of the loopback, so the attempt fails.
    kb_exec(w, KA_NEW_SSH_TAB, "nobody@127.0.0.1:1");
    Pane *p = active();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(shows(p, "Failed to connect to nobody@127.0.0.1:1")) << text(p);
    EXPECT_STREQ(p->sh.title, "Failed: nobody@127.0.0.1:1");
    RcBuf reply;
    // After the failure the remote-control listing still reports the tab as SSH with its target.
    rc_dispatch_request(app, "{\"cmd\":\"ls\",\"payload\":{}}", &reply);
    EXPECT_NE(reply.s.find("\"is_ssh\":true,\"ssh_target\":\"nobody@127.0.0.1:1\""), std::string::npos) << reply.s;
    EXPECT_FALSE(ssh_launch_busy(app));
    EXPECT_EQ(w->tabs.count, 1) << "the tab stays so the reason can be read";
}

TEST_F(SshTabs, ClosingTheTabWhileAskedEndsTheAttempt) {
    kb_exec(w, KA_NEW_SSH_TAB, "box");
    Pane *p = active();
    ASSERT_TRUE(shows(p, "(yes/no)?"));
    // The tab is closed while ssh waits for the yes/no answer.
    tab_close(&w->tabs, 0);
    EXPECT_TRUE(turn_until([&] { return !ssh_launch_busy(app); }));
    // Since no yes was given, known_hosts must be empty.
    EXPECT_EQ(read_file(home + "/.ssh/known_hosts"), "") << "nothing is learned without a yes";
}

TEST_F(SshTabs, WithoutAHostTheMenuOffersTheSavedOnes) {
    // An empty host opens the plus menu on its SSH page listing the saved hosts, and no tab is
    // made.
    kb_exec(w, KA_NEW_SSH_TAB, "");
    EXPECT_TRUE(w->plus_menu_open);
    EXPECT_EQ(w->plus_menu_page, PLUS_MENU_SSH);
    ASSERT_EQ(w->menu_hosts, std::vector<std::string>{"box"});
    EXPECT_EQ(w->tabs.count, 0);
}

}  // namespace
