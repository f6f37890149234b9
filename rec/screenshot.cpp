/*
 * Renders one pane's screen into an off-screen render target, reads the pixels back and writes
 * them as a PNG, and for the key-binding action also picks a timestamped file name and opens the
 * result in the desktop's viewer. screenshot_active_pane chains the steps: it finds the tab's
 * active leaf and its rectangle, asks rec_screenshot_path for a file in a directory made on
 * demand, then has rec_screenshot_write draw and save the image, reporting each failure on
 * standard error. Each render target is created, drawn into, read and freed within one call, so
 * nothing carries over between screenshots.
 */
#include "rec/screenshot.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/paths.h"
#include "base/spawn.h"
#include "gfx/draw.h"
#include "gfx/image.h"
#include "gfx/texture.h"
#include "render/draw_pane.h"
#include "render/renderer.h"
#include "term/screen.h"

namespace {

// The desktop's viewer for a finished screenshot, looked up on PATH.
constexpr const char *kScreenshotOpener = "xdg-open";

// The clear colour when no screen is given, so a capture without a screen still has a defined
// background.
constexpr uint32_t kNoScreenBackground = 0x111111;

// Adds the low bit, so 801 becomes 802 and 800 stays 800; callers have already rejected sizes
// below 1.
int round_up_even(int n) { return n + (n & 1); }

// Starts the viewer with the path as its one argument, detached: no zombie is left and the
// frame loop never waits for it.
void open_detached(const std::string &path) {
    const char *argv[] = {kScreenshotOpener, path.c_str(), nullptr};
    spawn_detached(argv[0], argv, nullptr);
}

}  // namespace

uint32_t rec_visible_background(const Screen *s) {
    if (!s) return kNoScreenBackground;
    return s->reverse_video ? s->default_fg : s->default_bg;
}

RecShotResult rec_screenshot_write(Renderer *r, Screen *s, int width, int height, const PaneSelection *sel, double time,
                                   const std::string &path, char err[256]) {
    // Checked before rounding and allocating; a zero or negative size gives the same result as a
    // failed allocation, REC_SHOT_NO_TARGET.
    if (width < 1 || height < 1) {
        snprintf(err, 256, "nothing to capture (%dx%d)", width, height);
        return REC_SHOT_NO_TARGET;
    }
    width = round_up_even(width);
    height = round_up_even(height);
    GfxRenderTarget rt = target_create(width, height);
    // An fbo of 0 is what marks a target that could not be made.
    if (rt.fbo == 0) {
        snprintf(err, 256, "couldn't allocate %dx%d RT", width, height);
        return REC_SHOT_NO_TARGET;
    }
    uint32_t bg = rec_visible_background(s);
    target_begin(rt);
    // bg is 0xRRGGBB; the shifts and uint8_t casts keep one byte each, so 0x111111 gives 17, 17,
    // 17 with alpha 255.
    draw_clear(GfxColor{uint8_t(bg >> 16), uint8_t(bg >> 8), uint8_t(bg), 255});
    if (s) {
        s->cell_px_h = r->cell_h;  // images that output places later are measured in these rows
        renderer_draw(r, s, {.time = time, .sel = sel});
    }
    // Flushed while the target is still bound, so pending draws land in the image rather than the
    // window.
    draw_flush();
    target_end();
    std::vector<uint8_t> rgba;
    bool read = target_read(rt, &rgba);  // top row first
    // The target is freed whether or not the read worked, so no failure path leaks it.
    target_free(&rt);
    if (!read) {
        snprintf(err, 256, "couldn't read the image back");
        return REC_SHOT_WRITE_FAILED;
    }
    // The pane is opaque in the image whatever the window's opacity.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    char werr[256] = {};
    // werr's detail is dropped; err names only the path, which the test compares exactly.
    if (!image_write_png(path.c_str(), rgba.data(), width, height, werr)) {
        snprintf(err, 256, "couldn't write %s", path.c_str());
        return REC_SHOT_WRITE_FAILED;
    }
    return REC_SHOT_OK;
}

std::string rec_screenshot_path(const std::string &dir_setting, const char *stem, char err[256]) {
    std::string dir = expand_home(dir_setting.empty() ? "~/Desktop" : dir_setting);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!make_private_dirs(dir, err)) return "";
    char when[32];
    time_t now = time(nullptr);
    struct tm lt;
    // When local time cannot be found, the epoch seconds stand in, so the name still carries the
    // moment.
    if (localtime_r(&now, &lt)) {
        strftime(when, sizeof when, "%Y%m%d-%H%M%S", &lt);
    } else {
        snprintf(when, sizeof when, "%lld", (long long)now);
    }
    return dir + "/" + stem + "-" + when + ".png";
}

std::string screenshot_active_pane(Renderer *r, Tab *tab, PaneRect outer, const std::string &dir_setting, double time) {
    // These early returns print nothing: there is simply no pane to capture.
    if (!tab || !tab->root) return "";
    Pane *pane = active_pane_of(tab);  // repairs a missing or non-leaf active node
    if (!pane || !pane->sh.screen) return "";
    PaneRect rect;
    if (!leaf_rect(tab, tab->active, outer, &rect) || rect.w < 1 || rect.h < 1) return "";
    char err[256] = {};
    std::string path = rec_screenshot_path(dir_setting, "quillo", err);
    if (path.empty()) {
        // The reason in err is not printed; the directory is worked out again the same way only to
        // name it in the message.
        std::string dir = expand_home(dir_setting.empty() ? "~/Desktop" : dir_setting);
        fprintf(stderr, "quillo: Screenshot failed: couldn't write %s\n", dir.c_str());
        return "";
    }
    RecShotResult res = rec_screenshot_write(r, pane->sh.screen, rect.w, rect.h, nullptr, time, path, err);
    // A target failure prints err's reason, while a write failure below names only the path.
    if (res == REC_SHOT_NO_TARGET) {
        fprintf(stderr, "quillo: screenshot: %s\n", err);
        return "";
    }
    if (res != REC_SHOT_OK) {
        fprintf(stderr, "quillo: Screenshot failed: couldn't write %s\n", path.c_str());
        return "";
    }
    fprintf(stderr, "quillo: Screenshot \xe2\x86\x92 %s\n", path.c_str());
    // The viewer is started only once the file has been written.
    open_detached(path);
    return path;
}
