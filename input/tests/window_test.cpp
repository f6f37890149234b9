// The frame loop's calls against a real window: keys typed and the mouse driven with xdotool
// under Xvfb (CTest starts the X server), read back through input_poll and input_poll_mouse
// frame by frame. Skipped without a display or without xdotool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "input/poll.h"
#include "input/repeat.h"
#include "term/parser.h"
#include "test_screen.h"

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::string xdotool() {
    const char *x = getenv("XDOTOOL");
    return x && *x ? x : "xdotool";
}

constexpr int kCellW = 10, kCellH = 20, kCols = 40, kRows = 15;

class Window : public ::testing::Test {
   protected:
    static GfxWindow *win;
    static std::string win_id;

    static void SetUpTestSuite() {
        if (!getenv("DISPLAY") || system((xdotool() + " version >/dev/null 2>&1").c_str()) != 0) return;
        char err[256] = "";
        std::string title = "quillo input test " + std::to_string(getpid());
        win = window_create(kCols * kCellW, kRows * kCellH, title.c_str(), 0, nullptr, err);
        if (!win) return;
        std::string cmd = xdotool() + " search --sync --name '^" + title + "$' 2>/dev/null";
        if (FILE *p = popen(cmd.c_str(), "r")) {
            char line[64] = "";
            if (fgets(line, sizeof line, p)) win_id = std::to_string(strtoul(line, nullptr, 10));
            pclose(p);
        }
    }
    static void TearDownTestSuite() {
        if (win) window_destroy(win);
        win = nullptr;
        gfx_terminate();
    }

    ScreenPtr s = screen_with("", kCols, kRows);
    std::string got;  // bytes encoded over the frames so far
    int scrolled = 0;
    MouseTrack track;
    KeyRepeat repeat{RepeatState{}, 0, 25};  // no repeats: a slow frame must not turn a tap into two

    void SetUp() override {
        if (!win || win_id.empty()) GTEST_SKIP() << "needs an X display and xdotool";
        // The pointer inside the window gives it the keyboard as well when no window manager
        // runs.
        ASSERT_TRUE(x("mousemove --window " + win_id + " 5 5"));
        window_focus(win);
        frames_until([&] {
            double px, py;
            mouse_position(&px, &py);
            return px == 5 && py == 5;
        });
    }

    bool x(const std::string &args) { return system((xdotool() + " " + args).c_str()) == 0; }

    // Runs frames as the frame loop would until `done` holds; false after 20 s (a bound for
    // a loaded machine, not a measurement).
    bool frames_until(const std::function<bool()> &done) {
        double until = now_ms() + 20000;
        while (!done()) {
            if (now_ms() > until) return false;
            usleep(2000);
            gfx_poll_events();
            char buf[kInputFrameBytes];
            WheelReport wheel;
            got.append(buf, input_poll(*s, &repeat, buf, &wheel));
            PaneArea area;
            area.w = kCols * kCellW, area.h = kRows * kCellH, area.cell_w = kCellW, area.cell_h = kCellH;
            int rows = 0;
            got.append(buf, input_poll_mouse(*s, area, &track, wheel, false, false, false, buf, sizeof buf, &rows));
            scrolled += rows;
        }
        return true;
    }
    bool arrives(const std::string &want) {
        return frames_until([&] { return got.find(want) != std::string::npos; });
    }
    void feed(const char *child_output) { screen_feed(s.get(), child_output, strlen(child_output)); }
    // Holds a modifier across several frames, as a person does, while `inner` is typed.
    void with_held(const char *mod, int key, const std::string &inner, const std::string &want) {
        ASSERT_TRUE(x("keydown " + std::string(mod)));
        ASSERT_TRUE(frames_until([&] { return key_down(key); })) << mod;
        ASSERT_TRUE(x("key " + inner));
        EXPECT_TRUE(arrives(want)) << mod << "+" << inner << ": " << visible(got);
        ASSERT_TRUE(x("keyup " + std::string(mod)));
        ASSERT_TRUE(frames_until([&] { return !key_down(key); })) << mod;
    }
};
GfxWindow *Window::win = nullptr;
std::string Window::win_id;

TEST_F(Window, TypedKeysReachTheChildEncoded) {
    ASSERT_TRUE(x("type --delay 30 'ls -a'"));
    EXPECT_TRUE(arrives("ls -a")) << visible(got);
    ASSERT_TRUE(x("key Return BackSpace"));
    EXPECT_TRUE(arrives("\r\x7f")) << visible(got);

    with_held("ctrl", KEY_LEFT_CONTROL, "c", "\x03");
    with_held("alt", KEY_LEFT_ALT, "x", "\x1bx");
    with_held("shift", KEY_LEFT_SHIFT, "Tab", "\x1b[Z");

    // A chord pressed and let go before the next frame (a quick tap, or a slow frame) keeps the
    // modifiers it was pressed with: xdotool sends it whole while no frame runs.
    got.clear();
    ASSERT_TRUE(x("key ctrl+space"));
    EXPECT_TRUE(arrives(std::string(1, '\0'))) << visible(got);
    ASSERT_TRUE(x("key ctrl+b"));
    EXPECT_TRUE(arrives("\x02")) << visible(got);
    ASSERT_TRUE(x("key shift+Tab"));
    EXPECT_TRUE(arrives("\x1b[Z")) << visible(got);
    // Several strokes between two frames go in the order they were typed, each chord with its
    // own modifiers.
    got.clear();
    ASSERT_TRUE(x("key BackSpace a Return ctrl+c alt+f Escape b"));
    EXPECT_TRUE(
        arrives("\x7f"
                "a\r\x03\x1b"
                "f\x1b"
                "b"))
        << visible(got);

    ASSERT_TRUE(x("key Up"));
    EXPECT_TRUE(arrives("\x1b[A")) << visible(got);
    feed("\x1b[?1h");
    ASSERT_TRUE(x("key Up Home"));
    EXPECT_TRUE(arrives("\x1bOA\x1bOH")) << visible(got);
}

TEST_F(Window, ClicksDragsAndTheWheelReachTheChildOrScrollTheView) {
    feed("\x1b[?1002h\x1b[?1006h");
    ASSERT_TRUE(x("mousemove --window " + win_id + " 25 45 mousedown 1"));
    EXPECT_TRUE(arrives("\x1b[<0;3;3M")) << visible(got);
    ASSERT_TRUE(x("mousemove --window " + win_id + " 55 45"));
    EXPECT_TRUE(arrives("\x1b[<32;6;3M")) << visible(got);
    ASSERT_TRUE(x("mouseup 1"));
    EXPECT_TRUE(arrives("\x1b[<0;6;3m")) << visible(got);
    // The window system numbers right and middle the other way round from the report.
    ASSERT_TRUE(x("click 3"));
    EXPECT_TRUE(arrives("\x1b[<2;6;3M\x1b[<2;6;3m")) << visible(got);
    ASSERT_TRUE(x("click 2"));
    EXPECT_TRUE(arrives("\x1b[<1;6;3M\x1b[<1;6;3m")) << visible(got);
    ASSERT_TRUE(x("click 4"));
    EXPECT_TRUE(arrives("\x1b[<64;6;3M")) << visible(got);
    EXPECT_EQ(scrolled, 0);

    // Without a mouse mode the wheel scrolls the view: three rows a notch, up into history.
    feed("\x1b[?1002l");
    got.clear();
    ASSERT_TRUE(x("click 4"));
    EXPECT_TRUE(frames_until([&] { return scrolled == 3; })) << scrolled;
    ASSERT_TRUE(x("click 5"));
    EXPECT_TRUE(frames_until([&] { return scrolled == 0; })) << scrolled;
    EXPECT_EQ(got, "");
}

}  // namespace
