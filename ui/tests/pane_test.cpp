// Panes: title activity kinds, desktop notifications through a recording stub on PATH, and
// attention from bells and notifications of a real shell.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/tests/children.h"
#include "gfx/image.h"
#include "pty/pty.h"
#include "term/parser.h"
#include "ui/notify.h"
#include "ui/pane.h"
#include "ui/tests/shell_env.h"

namespace {

TEST(TitleKind, Table) {
    struct Case {
        const char *title;
        uint8_t kind;
    } cases[] = {
        {"\xe2\xa0\x8b building", 1},  // U+280B braille spinner
        {"  \xe2\xa3\xbf x", 1},       // leading spaces skipped; U+28FF
        {"\xe2\xa0\x80 blank", 0},     // U+2800 is the blank pattern, not a spinner
        {"\xe2\x97\x90 working", 1},   // U+25D0 and a space
        {"\xe2\x97\x90working", 0},    // no space
        {"[a!b] Action Required: y/n", 2},
        {"[a.b] nothing required", 0},
        {"\xe2\x9c\xb3 done", 3},  // U+2733 and a space
        {"vim main.c", 0},
        {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(title_activity_kind(c.title), c.kind) << c.title;
}

// A notify-send that appends its arguments, one per line, to a file.
struct StubNotifier {
    std::string dir, log;
    StubNotifier() {
        char tmpl[] = "/tmp/quillo-notify-XXXXXX";
        dir = mkdtemp(tmpl);
        log = dir + "/calls";
        std::string script = dir + "/notify-send";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << log
                              << "'\necho --- >> '" << log << "'\n";
        chmod(script.c_str(), 0755);
        g_notify_program = strdup(script.c_str());
    }
    ~StubNotifier() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string calls(int want_calls) {
        for (int i = 0; i < 200; i++) {
            std::ifstream f(log);
            std::stringstream ss;
            ss << f.rdbuf();
            std::string text = ss.str();
            int n = 0;
            for (size_t at = 0; (at = text.find("---\n", at)) != std::string::npos; at += 4) n++;
            if (n >= want_calls) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }
};

TEST(Notify, ArgumentVectorAndNoZombies) {
    StubNotifier stub;
    // Text that a shell would run, and text that looks like an option.
    // The notifier runs detached, so the second waits for the first to land in the log.
    ASSERT_TRUE(desktop_notify("$(touch /tmp/quillo-pwned); rm -rf ~"));
    ASSERT_FALSE(stub.calls(1).empty());
    ASSERT_TRUE(desktop_notify("--help"));
    std::string calls = stub.calls(2);
    EXPECT_EQ(calls, "quillo\n--\n$(touch /tmp/quillo-pwned); rm -rf ~\n---\nquillo\n--\n--help\n---\n");
    EXPECT_NE(access("/tmp/quillo-pwned", F_OK), 0);
    EXPECT_EQ(zombie_children(), 0);
}

TEST(Notify, AFloodingPaneYieldsOneNotificationASecond) {
    StubNotifier stub;
    setenv("QUILLO_NO_DAEMON", "1", 1);
    TestWindowHooks window;
    char err[256] = {};
    Pane *p = pane_create(40, 5, "/", 0, &window.hooks, err);
    ASSERT_NE(p, nullptr) << err;
    std::string flood;
    for (int i = 0; i < 50; i++) flood += "\033]9;note " + std::to_string(i) + "\007";
    screen_feed(p->sh.screen, flood.data(), flood.size());
    std::string calls = stub.calls(1);
    EXPECT_NE(calls.find("note 0\n"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    calls = stub.calls(1);
    EXPECT_EQ(calls.find("note 1\n"), std::string::npos);  // the rest of the flood is dropped
    pane_destroy(p);
}

TEST(Attention, BellInAnUnfocusedWindowAfterTheQuietStart) {
    setenv("QUILLO_NO_DAEMON", "1", 1);
    TestWindowHooks window;
    window.hooks.headless = true;  // no desktop notification from this test
    static bool focused = false;
    window.hooks.window_focused = [](void *, const Pane *) { return focused; };
    char err[256] = {};
    Pane *p = pane_create(40, 5, "/", 0, &window.hooks, err);
    ASSERT_NE(p, nullptr) << err;
    screen_feed(p->sh.screen, "\007", 1);
    EXPECT_FALSE(p->attention);  // within the first two seconds: ignored
    p->created_at -= 5;
    focused = true;
    screen_feed(p->sh.screen, "\007", 1);
    EXPECT_FALSE(p->attention);  // focused window, its tab is shown
    focused = false;
    screen_feed(p->sh.screen, "\007", 1);
    EXPECT_TRUE(p->attention);
    pane_destroy(p);
}

}  // namespace

namespace {

TEST(PaneCreate, TheShellKnowsItsPaneId) {
    setenv("QUILLO_NO_DAEMON", "1", 1);
    TestWindowHooks window;
    char err[256] = {};
    Pane *p = pane_create(60, 5, "/", 7, &window.hooks, err);
    ASSERT_NE(p, nullptr) << err;
    const char cmd[] = "echo pane=${QUILLO_PANE_ID}=\r";
    pty_write(p->sh.pty, cmd, sizeof cmd - 1);
    bool seen = false;
    for (int i = 0; i < 200 && !seen; i++) {
        pty_wait_output(p->sh.pty, 50);
        pane_drain(&p->sh);
        for (int r = 0; r < p->sh.screen->rows && !seen; r++) {
            std::string text;
            for (int x = 0; x < p->sh.screen->cols; x++) {
                uint32_t cp = screen_row(p->sh.screen, r)[x].cp;
                text += char(cp ? cp : ' ');
            }
            seen = text.rfind("pane=7=", 0) == 0;
        }
    }
    EXPECT_TRUE(seen);
    pane_destroy(p);
}

// A PNG that a program in the pane sends through the kitty graphics protocol is decoded by
// the image library and placed at the cursor with its own size and pixels.
TEST(PaneCreate, KittyPngFromTheShellIsPlaced) {
    setenv("QUILLO_NO_DAEMON", "1", 1);
    char dir_tmpl[] = "/tmp/quillo-png-XXXXXX";
    const std::string dir = mkdtemp(dir_tmpl);
    // 3 x 2: red, green, blue over half-transparent white, black, clear.
    const uint8_t rgba[] = {255, 0,   0,   255, 0, 255, 0, 255, 0, 0, 255, 255,
                            255, 255, 255, 128, 0, 0,   0, 255, 0, 0, 0,   0};
    std::vector<uint8_t> png;
    ASSERT_TRUE(image_encode_png(rgba, 3, 2, &png));
    std::ofstream(dir + "/p.png", std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));

    TestWindowHooks window;
    char err[256] = {};
    Pane *p = pane_create(40, 5, "/", 0, &window.hooks, err);
    ASSERT_NE(p, nullptr) << err;
    const std::string cmd = "printf '\\033_Gf=100,a=T,i=9,c=2,r=1;%s\\033\\\\' \"$(base64 -w0 " + dir + "/p.png)\"\r";
    pty_write(p->sh.pty, cmd.data(), cmd.size());
    for (int i = 0; i < 200 && p->sh.screen->image_count == 0; i++) {
        pty_wait_output(p->sh.pty, 50);
        pane_drain(&p->sh);
    }
    ASSERT_EQ(p->sh.screen->image_count, 1);
    const InlineImage *img = p->sh.screen->images[0];
    EXPECT_EQ(img->width, 3);
    EXPECT_EQ(img->height, 2);
    EXPECT_EQ(img->image_id, 9u);
    EXPECT_EQ(img->display_cols, 2);
    EXPECT_EQ(img->display_rows, 1);
    EXPECT_EQ(std::vector<uint8_t>(img->pixels, img->pixels + sizeof rgba),
              std::vector<uint8_t>(rgba, rgba + sizeof rgba));
    pane_destroy(p);
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
