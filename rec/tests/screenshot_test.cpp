// Screenshots drawn with the real renderer in a hidden window's GL context under Xvfb, written
// as real PNG files in a temporary HOME and read back.
#include "rec/screenshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gfx/image.h"
#include "gfx/window.h"
#include "render/draw_pane.h"
#include "render/fonts.h"
#include "render/renderer.h"
#include "term/parser.h"
#include "term/screen.h"

namespace {

// The single hidden window shared by every test; the renderer and the off-screen targets draw in
// its GL context.
GfxWindow *g_win = nullptr;

// Registered as a global environment, so SetUp runs once before the first test and TearDown once
// after the last.
class GlEnvironment : public ::testing::Environment {
   public:
    void SetUp() override {
        char err[256] = {};
        // A small window is enough, because screenshots draw into their own off-screen targets and
        // never into the window.
        g_win = window_create(64, 64, "rec tests", WINDOW_HIDDEN, nullptr, err);
        ASSERT_NE(g_win, nullptr) << err;
    }
    void TearDown() override {
        // The window goes before gfx_terminate, the reverse of the order of set-up.
        window_destroy(g_win);
        gfx_terminate();
    }
};
// Initialising this namespace-scope constant registers the environment before main runs; gtest
// takes ownership of the new object.
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new GlEnvironment);

// A temporary HOME, with a do-nothing xdg-open first on PATH so that no viewer opens the
// screenshots the tests write.
struct TempHome {
    std::string path, old, old_path;
    // Each Screenshot test gets a fresh one as a fixture member, so "~" in the settings under test
    // expands into this directory for the whole test.
    TempHome() {
        char tmpl[] = "/tmp/rec-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, which is why tmpl is a writable array rather than
        // a literal.
        path = mkdtemp(tmpl);
        const char *h = getenv("HOME");
        old = h ? h : "";
        setenv("HOME", path.c_str(), 1);
        std::string bin = path + "/bin";
        mkdir(bin.c_str(), 0700);
        // The stub exits 0 at once, so the screenshot action's viewer launch finishes quietly.
        FILE *f = fopen((bin + "/xdg-open").c_str(), "w");
        if (f) {
            fputs("#!/bin/sh\nexit 0\n", f);
            fclose(f);
        }
        // The execute bit is needed for the stub to be run when it is found on PATH.
        chmod((bin + "/xdg-open").c_str(), 0700);
        const char *p = getenv("PATH");
        old_path = p ? p : "";
        // Put first on PATH so the stub is found ahead of any real xdg-open.
        setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    }
    // An unset HOME or PATH comes back as an empty value rather than unset; rm -rf removes the
    // screenshots and the stub with the directory.
    ~TempHome() {
        setenv("PATH", old_path.c_str(), 1);
        setenv("HOME", old.c_str(), 1);
        std::system(("rm -rf '" + path + "'").c_str());
    }
};

// Rows run top first with 4 bytes per pixel, so (y * width + x) * 4 is the pixel's red byte; alpha
// must be 255 because the writer forces it.
bool rgb_at(const GfxImage &img, int x, int y, uint32_t rgb) {
    const uint8_t *p = &img.pixels[(size_t(y) * img.width + x) * 4];
    return p[0] == (rgb >> 16 & 255) && p[1] == (rgb >> 8 & 255) && p[2] == (rgb & 255) && p[3] == 255;
}

class Screenshot : public ::testing::Test {
   protected:
    Renderer r;
    TempHome home;
    void SetUp() override {
        const EmbeddedFont *f = embedded_font_lookup("DejaVuSansMono");
        ASSERT_TRUE(f);
        ASSERT_TRUE(renderer_init_with_data(&r, f->data, f->size, f->format, "embedded:DejaVuSansMono", 16));
        // With 4 pixels of padding the first cell starts at (4, 4); the test below samples 2
        // pixels further in.
        r.pad_x = r.pad_y = 4;
    }
    void TearDown() override { renderer_shutdown(&r); }
    Screen *screen(const std::string &bytes) {
        // Built through the parser so escape sequences in `bytes` take effect; the caller frees
        // the screen.
        Screen *s = screen_new(20, 4, 100, ScreenHost{});
        screen_feed(s, bytes.data(), bytes.size());
        return s;
    }
};

TEST_F(Screenshot, OddSizesRoundUpAndShowTheBackground) {
    Screen *s = screen("\033[41mRED\033[0m text");
    std::string path = home.path + "/odd.png";
    char err[256] = {};
    // Both sizes are odd, so the image must come back one pixel larger each way, 802 by 452.
    ASSERT_EQ(rec_screenshot_write(&r, s, 801, 451, nullptr, 0.25, path, err), REC_SHOT_OK) << err;
    GfxImage img;
    ASSERT_TRUE(image_load(path.c_str(), &img, err)) << err;
    EXPECT_EQ(img.width, 802);
    EXPECT_EQ(img.height, 452);
    // Pixel (801, 451) lies in the added column and row, where only the clear colour can show.
    EXPECT_TRUE(rgb_at(img, 801, 451, s->default_bg));  // the extra column and row
    EXPECT_TRUE(rgb_at(img, 801, 0, s->default_bg));
    // The first cell, inside the padding, is painted red.
    const uint8_t *p = &img.pixels[(size_t(r.pad_y + 2) * img.width + r.pad_x + 2) * 4];
    // Loose bounds on red and green accept any strong red, whatever the palette's exact shade.
    EXPECT_GT(p[0], 150);
    EXPECT_LT(p[1], 80);
    screen_free(s);

    // Reverse video: the image is cleared to the default foreground.
    s = screen("\033[?5h");
    // "\033[?5h" turns reverse video on, so the visible background becomes the default foreground.
    EXPECT_EQ(rec_visible_background(s), s->default_fg);
    ASSERT_EQ(rec_screenshot_write(&r, s, 500, 300, nullptr, 0.25, path, err), REC_SHOT_OK) << err;
    ASSERT_TRUE(image_load(path.c_str(), &img, err));
    EXPECT_TRUE(rgb_at(img, 499, 299, s->default_fg));
    screen_free(s);
    EXPECT_EQ(rec_visible_background(nullptr), 0x111111u);

    // A zero width is rejected before any target is allocated.
    EXPECT_EQ(rec_screenshot_write(&r, nullptr, 0, 10, nullptr, 0, path, err), REC_SHOT_NO_TARGET);
    // A null screen with a valid size still makes a plain cleared image; here the failure comes
    // only from the path that cannot be written.
    EXPECT_EQ(rec_screenshot_write(&r, nullptr, 10, 10, nullptr, 0, "/nonexistent/dir/x.png", err),
              REC_SHOT_WRITE_FAILED);
    EXPECT_STREQ(err, "couldn't write /nonexistent/dir/x.png");
}

TEST_F(Screenshot, PathsAndDirectories) {
    char err[256] = {};
    std::string p = rec_screenshot_path("~/shots/term", "quillo-rc", err);
    ASSERT_FALSE(p.empty()) << err;
    std::string prefix = home.path + "/shots/term/quillo-rc-";
    EXPECT_EQ(p.rfind(prefix, 0), 0u) << p;
    // The timestamp is 15 characters, YYYYmmdd-HHMMSS, and ".png" adds 4.
    EXPECT_EQ(p.size(), prefix.size() + 15 + 4);  // YYYYmmdd-HHMMSS.png
    struct stat st;
    ASSERT_EQ(stat((home.path + "/shots/term").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    p = rec_screenshot_path("", "quillo", err);
    EXPECT_EQ(p.rfind(home.path + "/Desktop/quillo-", 0), 0u) << p;
    // A file where a directory should be.
    std::system(("touch '" + home.path + "/file'").c_str());
    // ~/file is a regular file, so no directory can be made under it and the path comes back
    // empty.
    EXPECT_EQ(rec_screenshot_path("~/file/sub", "quillo", err), "");
}

// The action: the active leaf of a two-pane tab, at its rectangle's size.
TEST_F(Screenshot, ActivePaneOfATab) {
    Tab tab;
    PaneNode *a = pane_node_new_leaf();
    PaneNode *b = pane_node_new_leaf();
    ASSERT_TRUE(a && b);
    a->pane->sh.screen = screen("left");
    b->pane->sh.screen = screen("right");
    tab.root = tab.active = a;
    ASSERT_TRUE(tab_split_active(&tab, PANE_SPLIT_V, b));
    tab.active = b;
    // The odd outer width can give the active leaf an odd width, and the expectations below apply
    // the same n + (n & 1) rounding.
    PaneRect outer{0, 30, 801, 400};
    PaneRect rect;
    ASSERT_TRUE(leaf_rect(&tab, b, outer, &rect));
    std::string path = screenshot_active_pane(&r, &tab, outer, "~/caps", 0.25);
    ASSERT_FALSE(path.empty());
    GfxImage img;
    char err[256];
    ASSERT_TRUE(image_load(path.c_str(), &img, err)) << err;
    EXPECT_EQ(img.width, rect.w + (rect.w & 1));
    EXPECT_EQ(img.height, rect.h + (rect.h & 1));

    Tab empty;
    // A default Tab has no root, so the action returns "" before touching the renderer.
    EXPECT_EQ(screenshot_active_pane(&r, &empty, outer, "~/caps", 0.25), "");
    // Screens are freed with the panes' shells.
    pane_node_free_recursive(tab.root);
}

}  // namespace
