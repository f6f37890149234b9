// quillo's entry point: the command line, start-up in a fixed order, the frame loop, and
// shutdown in a fixed order.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "app/app_window.h"
#include "app/cmdline.h"
#include "app/config.h"
#include "app/rc_dispatch.h"
#include "app/settings.h"
#include "app/ssh_launch.h"
#include "base/paths.h"
#include "gfx/window.h"
#include "input/repeat.h"
#include "pty/pane.h"
#include "pty/pty.h"
#include "rc/client.h"
#include "render/fonts.h"
#include "render/renderer.h"
#include "term/parser.h"
#include "term/theme.h"
#include "ui/pane.h"
#include "ui/pane_tree.h"
#include "ui/tab_bar.h"
#include "ui/tabs.h"

namespace {

constexpr int kInitialWindowW = 800, kInitialWindowH = 500;
constexpr int kIconFontPx = 32;
constexpr int kMonitorMarginW = 40, kMonitorMarginH = 120, kMonitorMarginBarH = 150;

// The one application of this process and the renderer its window draws with. They live here
// rather than in main() because the exit cleanup and the pane hooks below are plain functions
// that can reach nothing else; everything else is handed the App.
App g_app;
Renderer g_renderer_record;

// The quit signals' way to the sleeping frame loop. A signal handler may only write to a
// descriptor, so it writes here (a process-wide fact: handlers reach nothing but globals), and a
// thread waiting on the other end wakes the loop, which then sees g_quit_signal.
int g_quit_pipe[2] = {-1, -1};

void quit_waker() {
    char c;
    while (read(g_quit_pipe[0], &c, 1) > 0) pty_wake_main();  // ends when the write end closes
}

// Closes every tab, the last first.
void close_every_pane() {
    for (AppWindow *w : app_windows(&g_app))
        while (w->tabs.count > 0) tab_close(&w->tabs, w->tabs.count - 1);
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
    std::string home = home_dir();
    return home.empty() ? "." : home;
}

void start_debug_log() {
    const char *dbg = getenv("QUILLO_DEBUG");
    if (!dbg || !*dbg) return;
    std::string path = private_dir() + "/quillo-debug.log";
    // Ours alone: never through a link planted under the name, and never readable by others.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    fchmod(fd, 0600);
    std::fflush(stderr);
    bool moved = dup2(fd, STDERR_FILENO) >= 0;
    close(fd);
    if (!moved) return;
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
    if (cmdline_is_client(argc, argv)) return rc_client_main(argc, argv);
    atexit(quillo_cleanup_atexit);
    CmdLine cl;
    CmdLineOutcome outcome = cmdline_parse(argc, argv, &cl);
    if (outcome != CMDLINE_RUN) return outcome;
    App *app = &g_app;
    app->headless = cl.headless;
    const char *pf = getenv("QUILLO_PERF_FOCUSED");
    app->perf_focused = app->headless && pf && std::strcmp(pf, "1") == 0;

    // Start-up, in order.
    start_debug_log();
    const char *dbg = getenv("QUILLO_DEBUG");
    g_renderer_record.debug = dbg && *dbg;
    settings_defaults(&app->config.settings);
    themes_load_builtins();
    config_load_into_defaults(&app->config, &app->spawn.env);
    cmdline_merge_persisted(&cl, app->config.persisted);
    app->key_repeat.initial_ms = app->config.settings.key_repeat_initial_ms;
    app->key_repeat.rate_ms = app->config.settings.key_repeat_rate_ms;
    app->spawn.look.cursor_style = uint32_t(app->config.settings.cursor_style);
    app->spawn.look.cursor_color = app->config.settings.cursor_color;
    app->spawn.limits = settings_screen_limits(app->config.settings, &app->spawn.images);
    signal(SIGPIPE, SIG_IGN);
    // Asked to quit (logout, kill, Ctrl+C in the terminal that started us): leave the frame
    // loop and shut down in order, as when the window closes.
    struct sigaction quit = {};
    quit.sa_handler = [](int) {
        g_quit_signal = 1;
        if (g_quit_pipe[1] >= 0) {
            const int saved = errno;
            ssize_t n = write(g_quit_pipe[1], "q", 1);
            (void)n;
            errno = saved;
        }
    };
    if (pipe2(g_quit_pipe, O_CLOEXEC | O_NONBLOCK) == 0) fcntl(g_quit_pipe[0], F_SETFL, 0);  // the reader blocks
    quit.sa_flags = SA_RESTART;
    sigemptyset(&quit.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &quit, nullptr);
    // The font is rasterised in a thread of its own while the window opens: the two take about
    // as long, and neither needs the other until the atlas is uploaded.
    renderer_prefetch_font(cl.font.c_str(), cl.size);

    char err[256] = {};
    if (!gfx_init(err)) {
        std::fprintf(stderr, "quillo: %s\n", err);
        return 1;
    }
    // The frame loop sleeps until something happens; reader threads, the remote-control
    // listener and workers wake it through this hook when they have news for it.
    pty_set_wake_hook(gfx_post_empty_event);
    unsigned flags = WINDOW_HIGH_DPI | WINDOW_VSYNC | WINDOW_RESIZABLE;
    if (cl.opacity < 0.999f) flags |= WINDOW_TRANSPARENT;
    if (cl.undecorated) flags |= WINDOW_UNDECORATED;
    if (app->headless) flags |= WINDOW_HIDDEN;
    GfxWindow *win = window_create(kInitialWindowW, kInitialWindowH, "quillo", flags, nullptr, err);
    if (!win) {
        std::fprintf(stderr, "quillo: %s\n", err);
        return 1;
    }
    AppWindow *w = &app->win0;
    w->win = win;

    Renderer *r = &g_renderer_record;
    w->renderer = r;
    if (!load_startup_font(r, cl.font, cl.size)) {
        window_destroy(win);
        return 1;
    }
    r->pad_x = r->pad_y = cl.padding;
    r->opacity = cl.opacity;
    renderer_load_icon_font(r, kIconFontPx);
    if (app->config.persisted.cell_spacing_given) {
        r->cell_spacing = settings_clamp_spacing(app->config.persisted.cell_spacing);
        r->cell_w = r->base_cell_w + r->cell_spacing;
    }

    // Where the tab bar goes and what new tabs start with.
    TabDefaults &defaults = w->tabs.defaults;
    defaults.bar_pos = app->config.settings.tab_bar_pos;
    defaults.sidebar_w = app->config.settings.tab_sidebar_w;
    std::snprintf(defaults.theme, sizeof defaults.theme, "%s", app->config.default_theme.c_str());
    bool side_bar = defaults.bar_pos == kTabBarLeft || defaults.bar_pos == kTabBarRight;

    // Window size from the grid plus the tab bar, kept on the monitor.
    int cols = cl.cols, rows = cl.rows;
    int mw = 0, mh = 0;
    int bar_w = side_bar ? tb_reserve_w(cols * r->cell_w + 2 * r->pad_x + kSidebarDefaultPx, defaults.sidebar_w) : 0;
    int bar_h = side_bar ? 0 : kTabBarPx;
    if (monitor_size(win, &mw, &mh)) {
        if (cols * r->cell_w + 2 * r->pad_x + bar_w > mw - kMonitorMarginW)
            cols = std::max(kMinCols, (mw - kMonitorMarginW - bar_w) / std::max(r->cell_w, 1));
        int margin_h = side_bar ? kMonitorMarginH : kMonitorMarginBarH;
        if (rows * r->cell_h + 2 * r->pad_y + bar_h > mh - margin_h)
            rows = std::max(10, (mh - margin_h - bar_h) / std::max(r->cell_h, 1));
    }
    int win_w = cols * r->cell_w + 2 * r->pad_x + bar_w, win_h = rows * r->cell_h + 2 * r->pad_y + bar_h;
    window_set_size(win, win_w, win_h);
    window_set_min_size(win, kMinCols * r->cell_w + 2 * r->pad_x + (side_bar ? kSidebarMinPx : 0),
                        kMinRows * r->cell_h + 2 * r->pad_y + bar_h);
    if (mw > 0 && mh > 0) {
        int ww = 0, wh = 0;
        window_size(win, &ww, &wh);
        window_set_position(win, std::max(0, (mw - ww) / 2), std::max(0, (mh - wh) / 3));
    }

    // Remote control, before the first shell so that it finds the socket in its environment.
    rc_app_startup(app, cl);
    settings_wipe(&cl.rc_password);

    // The first tab.
    w->pane_hooks.headless = app->headless;
    // The grid is computed from the size asked for: the window system may not have applied it yet.
    if (!tab_open(&w->tabs, r, win_w, win_h, cols, rows, err, sizeof err)) {
        std::fprintf(stderr, "quillo: cannot start a shell: %s\n", err);
        renderer_shutdown(r);
        window_destroy(win);
        return 1;
    }

    std::thread quit_thread;
    if (g_quit_pipe[0] >= 0) quit_thread = std::thread(quit_waker);
    app_run(w);

    // Shutdown, in order.
    close_every_pane();
    ssh_launches_abandon(app);
    rc_app_shutdown(app);
    if (quit_thread.joinable()) {
        close(std::exchange(g_quit_pipe[1], -1));
        quit_thread.join();
    }
    pty_set_wake_hook(nullptr);  // every thread that wakes the loop has been joined
    app_frame_release(w);
    renderer_shutdown(r);
    window_destroy(win);
    gfx_terminate();
    return 0;
}
