// quillo's entry point: the command line, start-up in a fixed order, the frame loop, and
// shutdown in a fixed order.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_window.h"
#include "app/cmdline.h"
#include "app/config.h"
#include "app/settings.h"
#include "gfx/window.h"
#include "input/repeat.h"
#include "pty/pane.h"
#include "pty/pty.h"
#include "render/fonts.h"
#include "render/renderer.h"
#include "term/parser.h"
#include "term/theme.h"
#include "ui/pane.h"
#include "ui/pane_tree.h"

namespace {

constexpr int kInitialWindowW = 800, kInitialWindowH = 500;
constexpr int kIconFontPx = 32;
constexpr int kMonitorMarginW = 40, kMonitorMarginH = 120;

Renderer g_renderer_record;

void close_every_pane() {
    if (g_win0.pane) {
        pane_destroy(g_win0.pane);
        g_win0.pane = nullptr;
    }
}

// Registered before anything can fail: whatever way the program ends, its shells are closed.
void quillo_cleanup_atexit() { close_every_pane(); }

// The private runtime directory: XDG_RUNTIME_DIR or TMPDIR when it is ours alone, else
// /tmp/quillo-UID made with mode 0700.
std::string private_dir() {
    for (const char *var : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char *d = getenv(var);
        struct stat st;
        if (d && *d && stat(d, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0)
            return d;
    }
    std::string d = "/tmp/quillo-" + std::to_string(getuid());
    mkdir(d.c_str(), 0700);
    struct stat st;
    if (lstat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0) return d;
    const char *home = getenv("HOME");
    return home ? home : ".";
}

void start_debug_log() {
    const char *dbg = getenv("QUILLO_DEBUG");
    if (!dbg || !*dbg) return;
    std::string path = private_dir() + "/quillo-debug.log";
    if (!freopen(path.c_str(), "w", stderr)) return;
    setvbuf(stderr, nullptr, _IONBF, 0);  // reopening made it fully buffered
    std::fprintf(stderr, "quillo: debug log started\n");
}

// Loads the start-up font: an "embedded:" name, a file, the renderer's default, then the
// last-resort built-in font.
bool load_startup_font(Renderer *r, const std::string &path, int size) {
    if (path.rfind("embedded:", 0) == 0) {
        const EmbeddedFont *f = embedded_font_lookup(path.c_str());
        if (f && renderer_init_with_data(r, f->data, f->size, f->format, f->name, size)) return true;
    } else if (!path.empty() && access(path.c_str(), R_OK) == 0) {
        if (renderer_init(r, path.c_str(), size)) return true;
    }
    if (renderer_init(r, nullptr, size)) return true;
    const EmbeddedFont *f = embedded_font_lookup(kLastResortFontName);
    return f && renderer_init_with_data(r, f->data, f->size, f->format, f->name, size);
}

}  // namespace

int main(int argc, char **argv) {
    if (cmdline_is_client(argc, argv)) {
        std::fprintf(stderr, "quillo @: remote control is not available in this build\n");
        return 1;
    }
    atexit(quillo_cleanup_atexit);
    CmdLine cl;
    CmdLineOutcome outcome = cmdline_parse(argc, argv, &cl);
    if (outcome != CMDLINE_RUN) return outcome;
    g_headless = cl.headless;
    const char *pf = getenv("QUILLO_PERF_FOCUSED");
    g_perf_focused = g_headless && pf && std::strcmp(pf, "1") == 0;

    // Start-up, in order.
    start_debug_log();
    const char *dbg = getenv("QUILLO_DEBUG");
    g_render_debug = dbg && *dbg;
    settings_defaults(&g_app_settings);
    themes_load_builtins();
    config_load_into_defaults();
    cmdline_merge_persisted(&cl, g_persisted);
    g_repeat_initial_ms = g_app_settings.key_repeat_initial_ms;
    g_repeat_rate_ms = g_app_settings.key_repeat_rate_ms;
    g_pane_look.cursor_style = uint32_t(g_app_settings.cursor_style);
    g_pane_look.cursor_color = g_app_settings.cursor_color;
    signal(SIGPIPE, SIG_IGN);

    char err[256] = {};
    if (!gfx_init(err)) {
        std::fprintf(stderr, "quillo: %s\n", err);
        return 1;
    }
    unsigned flags = WINDOW_HIGH_DPI | WINDOW_VSYNC | WINDOW_RESIZABLE;
    if (cl.opacity < 0.999f) flags |= WINDOW_TRANSPARENT;
    if (cl.undecorated) flags |= WINDOW_UNDECORATED;
    if (g_headless) flags |= WINDOW_HIDDEN;
    GfxWindow *win = window_create(kInitialWindowW, kInitialWindowH, "quillo", flags, nullptr, err);
    if (!win) {
        std::fprintf(stderr, "quillo: %s\n", err);
        return 1;
    }
    g_win0.win = win;

    Renderer *r = &g_renderer_record;
    g_renderer = r;
    if (!load_startup_font(r, cl.font, cl.size)) {
        window_destroy(win);
        return 1;
    }
    r->pad_x = r->pad_y = cl.padding;
    r->opacity = cl.opacity;
    renderer_load_icon_font(r, kIconFontPx);
    if (g_persisted.cell_spacing_given) {
        r->cell_spacing = std::clamp(g_persisted.cell_spacing, 0, 32);
        r->cell_w = r->base_cell_w + r->cell_spacing;
    }

    // Window size from the grid, kept on the monitor.
    int cols = cl.cols, rows = cl.rows;
    int mw = 0, mh = 0;
    if (monitor_size(win, &mw, &mh)) {
        if (cols * r->cell_w + 2 * r->pad_x > mw - kMonitorMarginW)
            cols = std::max(kMinCols, (mw - kMonitorMarginW) / std::max(r->cell_w, 1));
        if (rows * r->cell_h + 2 * r->pad_y > mh - kMonitorMarginH)
            rows = std::max(10, (mh - kMonitorMarginH) / std::max(r->cell_h, 1));
    }
    window_set_size(win, cols * r->cell_w + 2 * r->pad_x, rows * r->cell_h + 2 * r->pad_y);
    window_set_min_size(win, kMinCols * r->cell_w + 2 * r->pad_x, kMinRows * r->cell_h + 2 * r->pad_y);
    if (mw > 0 && mh > 0) {
        int ww = 0, wh = 0;
        window_size(win, &ww, &wh);
        window_set_position(win, std::max(0, (mw - ww) / 2), std::max(0, (mh - wh) / 3));
    }

    // The first pane.
    g_pane_hooks.headless = g_headless;
    g_pane_hooks.window_focused = [](const Pane *) { return g_win0.focused; };
    g_pane_hooks.set_clipboard = clipboard_set;
    Pane *pane = pane_create(cols, rows, "", ++g_rc_pane_seq, err);
    if (!pane) {
        std::fprintf(stderr, "quillo: cannot start a shell: %s\n", err);
        renderer_shutdown(r);
        window_destroy(win);
        return 1;
    }
    if (!g_default_theme.empty()) screen_apply_theme(pane->sh.screen, theme_find(g_default_theme.c_str()));
    pane->sh.pty->cell_w = r->cell_w;
    pane->sh.pty->cell_h = r->cell_h;
    g_win0.pane = pane;

    gfx_set_target_fps(60);
    app_run(&g_win0);

    // Shutdown, in order.
    close_every_pane();
    app_frame_release();
    renderer_shutdown(r);
    window_destroy(win);
    gfx_terminate();
    return 0;
}
