// A key's echo end to end: a real window on the X server CTest starts, a real /bin/sh on this
// process's pty, the frame loop turned here one turn at a time, and a key pressed through the
// X server's XTest extension. The first frame painted after the key must already show its
// echo, on the window's pixels as the X server has them. Skipped without a display.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/app_window.h"
#include "gfx/window.h"
#include "pty/pty.h"
#include "rc/pane_ops.h"
#include "render/fonts.h"
#include "render/renderer.h"
#include "suite_window.h"
#include "temp_home.h"
#include "ui/pane.h"
#include "ui/tabs.h"
#include "x_display.h"

namespace {

// Bounds for a broken build, not speed checks: a shell answers in far less.
constexpr int kMaxTurns = 20000;
constexpr double kMaxWaitS = 30;
constexpr char kTitle[] = "quillo echo test";

class EchoWindow : public TempHome {
   protected:
    static GfxWindow *window;
    XTestDisplay *x = nullptr;
    unsigned long xw = 0;  // our window as the X server knows it
    Renderer renderer;
    App *app = nullptr;

    static void SetUpTestSuite() { window = suite_window_open(kTitle, 0); }
    static void TearDownTestSuite() { suite_window_close(window); }

    void SetUp() override {
        if (!window) GTEST_SKIP() << "needs an X display";
        TempHome::SetUp();
        x = xtest_open();
        if (!x) GTEST_SKIP() << "the X server has no XTest";
        // Found before the first paint gives the window the tab's title.
        xw = xtest_find_window(x, kTitle);
        ASSERT_NE(xw, 0u);
        setenv("QUILLO_NO_DAEMON", "1", 1);
        setenv("SHELL", "/bin/sh", 1);
        setenv("PS1", "$ ", 1);
        ASSERT_TRUE(renderer_init(&renderer, nullptr, 20));
        renderer.pad_x = renderer.pad_y = 5;
        app = new App();
        AppWindow &w = app->win0;
        w.renderer = &renderer;
        w.win = window;
        window_framebuffer_size(window, &w.width, &w.height);
        app->spawn.look.cursor_style = 1;  // a steady block: no blink phase paints on its own
        // However slowly this machine runs the shell, a key alone never paints before its echo:
        // the frame that follows the key can only be the echo's.
        w.sched.pacing.echo_wait_s = kMaxWaitS;
        pty_set_wake_hook(gfx_post_empty_event);
        char err[256] = {};
        ASSERT_NE(tab_open(&w.tabs, &renderer, w.width, w.height, 80, 24, err, sizeof err), nullptr) << err;
    }

    void TearDown() override {
        if (!window) return;
        if (app) {
            while (app->win0.tabs.count > 0) tab_close(&app->win0.tabs, app->win0.tabs.count - 1);
            app_frame_release(&app->win0);
            delete app;
        }
        pty_set_wake_hook(nullptr);
        renderer_shutdown(&renderer);
        xtest_close(x);
        TempHome::TearDown();
    }

    std::string first_row() {
        Pane *p = app_active_pane(&app->win0);
        std::string text = rc_screen_text(p->sh.screen, false, false);
        return text.substr(0, text.find('\n'));
    }

    // Runs turns until `done` holds; false at the bound. An idle loop sleeps until something
    // happens, so a ticker wakes it now and then for the check (and the bound) to be seen.
    template <class Fn>
    bool turn_until(Fn &&done) {
        std::atomic<bool> ticking{true};
        std::thread ticker([&] {
            while (ticking) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                gfx_post_empty_event();
            }
        });
        const double t0 = gfx_time();
        bool ok = false;
        for (int i = 0; i < kMaxTurns && gfx_time() - t0 < kMaxWaitS && !ok; i++) {
            if (!app_turn(&app->win0)) break;
            ok = done();
        }
        ticking = false;
        ticker.join();
        return ok;
    }
};

GfxWindow *EchoWindow::window = nullptr;

TEST_F(EchoWindow, AKeysEchoIsOnScreenInTheFirstFramePaintedAfterIt) {
    AppWindow &w = app->win0;
    xtest_focus(x, xw);
    // The prompt is shown, the first seconds' repaints are over and the focus has been painted:
    // nothing is left to show.
    ASSERT_TRUE(turn_until([&] {
        return !first_row().empty() && w.focused && gfx_time() - w.started > 2.5 && !w.sched.dirty;
    })) << "row: '"
        << first_row() << "'";

    const std::string prompt = first_row();  // "$" or "#", trailing blank trimmed
    // The first text row of the pane, where the prompt is.
    PaneRect pane;
    ASSERT_NE(app_active_pane(&w, &pane), nullptr);
    auto grab_row = [&] { return xtest_grab(x, xw, pane.x, pane.y, pane.w, renderer.pad_y + renderer.cell_h); };
    const std::vector<uint8_t> before = grab_row();
    ASSERT_FALSE(before.empty());

    const uint64_t painted = app->paint_frames;
    xtest_type(x, 'x');
    ASSERT_TRUE(turn_until([&] { return app->paint_frames > painted; }));
    // One frame, and it has the echo: in the screen and on the window.
    EXPECT_EQ(app->paint_frames, painted + 1);
    EXPECT_EQ(first_row(), prompt + " x");
    EXPECT_NE(grab_row(), before);
}

}  // namespace
