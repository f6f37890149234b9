// What the benchmarks that compare terminals share: starting one (quillo, or a peer such as
// xterm or alacritty) in a fresh HOME with a given shell command, finding its window on the X
// display, reading its pixels back, and typing into it through XTest.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

inline double bench_now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void bench_sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// The path of an executable on PATH ("" when there is none).
inline std::string bench_which(const std::string &name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char *path = getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(ss, dir, ':');) {
        std::string p = dir + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// The median of the samples (sorted in place); -1 for none.
inline double bench_median(std::vector<double> &v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One terminal under test: its program and how it is told to run a command.
struct BenchTerminal {
    std::string name;  // the figure's prefix: quillo, xterm, alacritty
    std::string exe;   // "" when it is not installed
};

// The terminals compared, quillo first; a peer that is not installed keeps an empty exe.
inline std::vector<BenchTerminal> bench_terminals(const std::string &quillo) {
    return {{"quillo", quillo}, {"xterm", bench_which("xterm")}, {"alacritty", bench_which("alacritty")}};
}

// A running terminal, its temporary HOME and the script it runs.
struct BenchRun {
    pid_t pid = -1;
    std::string home;
    Window window = 0;
};

// Starts `t` running the shell script `script` (its text) in a fresh HOME. quillo takes it as
// its shell (a steady block cursor, no shell daemon); the peers take it after -e. Fonts and
// sizes stay each terminal's own defaults.
inline BenchRun bench_start(const BenchTerminal &t, const std::string &script) {
    BenchRun run;
    char tmpl[] = "/tmp/quillo-bench-XXXXXX";
    run.home = mkdtemp(tmpl);
    std::string sh = run.home + "/run.sh";
    {
        std::ofstream f(sh);
        f << "#!/bin/sh\n" << script << "\n";
    }
    chmod(sh.c_str(), 0755);
    std::string conf = run.home + "/.config/quillo";
    std::system(("mkdir -p '" + conf + "'").c_str());
    {
        std::ofstream f(conf + "/config.ini");
        f << "cursor_style=block\n";
    }
    run.pid = fork();
    if (run.pid == 0) {
        setenv("HOME", run.home.c_str(), 1);
        setenv("QUILLO_NO_DAEMON", "1", 1);
        setenv("PS1", "$ ", 1);
        setenv("SHELL", t.name == "quillo" ? sh.c_str() : "/bin/sh", 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        if (t.name == "quillo")
            execl(t.exe.c_str(), t.exe.c_str(), static_cast<char *>(nullptr));
        else
            execl(t.exe.c_str(), t.exe.c_str(), "-e", sh.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return run;
}

inline void bench_stop(BenchRun &run) {
    if (run.pid > 0) {
        kill(run.pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300 && waitpid(run.pid, &status, WNOHANG) == 0; i++) bench_sleep_s(0.01);
        if (waitpid(run.pid, &status, WNOHANG) == 0) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
        }
    }
    std::system(("rm -rf '" + run.home + "'").c_str());
    run.pid = -1;
}

// The viewable top-level windows of the display larger than a small square.
inline std::set<Window> bench_top_windows(Display *d) {
    std::set<Window> out;
    Window root_ret, parent;
    Window *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n)) return out;
    for (unsigned i = 0; i < n; i++) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && a.width > 100 && a.height > 100)
            out.insert(kids[i]);
    }
    if (kids) XFree(kids);
    return out;
}

// Waits (up to `timeout_s`) for a viewable top-level window that was not in `before`.
inline Window bench_wait_window(Display *d, const std::set<Window> &before, double timeout_s) {
    double t0 = bench_now_s();
    while (bench_now_s() - t0 < timeout_s) {
        for (Window w : bench_top_windows(d))
            if (!before.count(w)) return w;
        bench_sleep_s(0.02);
    }
    return 0;
}

// A rectangle of a window's pixels, read back from the X server.
struct BenchRegion {
    int x = 0, y = 0, w = 0, h = 0;
};

// A hash of the region's pixels as the X server has them now (0 when it cannot be read).
inline uint64_t bench_region_hash(Display *d, Window win, const BenchRegion &r) {
    XImage *img = XGetImage(d, win, r.x, r.y, unsigned(r.w), unsigned(r.h), AllPlanes, ZPixmap);
    if (!img) return 0;
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the rows' bytes
    const int row_bytes = r.w * img->bits_per_pixel / 8;
    for (int y = 0; y < r.h; y++) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(img->data) + size_t(y) * img->bytes_per_line;
        for (int i = 0; i < row_bytes; i++) h = (h ^ p[i]) * 1099511628211ull;
    }
    XDestroyImage(img);
    return h;
}

// Waits until the region has looked the same for `quiet_s` (at most `timeout_s`); its hash then.
inline uint64_t bench_wait_still(Display *d, Window win, const BenchRegion &r, double quiet_s, double timeout_s) {
    double t0 = bench_now_s(), since = t0;
    uint64_t last = bench_region_hash(d, win, r);
    while (bench_now_s() - t0 < timeout_s) {
        bench_sleep_s(0.01);
        uint64_t h = bench_region_hash(d, win, r);
        if (h != last) {
            last = h;
            since = bench_now_s();
        } else if (bench_now_s() - since >= quiet_s) {
            break;
        }
    }
    return last;
}

// The window's size, and the keyboard focus given to it.
inline BenchRegion bench_focus(Display *d, Window win) {
    XWindowAttributes a;
    XGetWindowAttributes(d, win, &a);
    XRaiseWindow(d, win);
    XSetInputFocus(d, win, RevertToParent, CurrentTime);
    XSync(d, False);
    return BenchRegion{0, 0, a.width, a.height};
}

// Presses and releases one key through XTest.
inline void bench_key(Display *d, KeySym sym, bool press) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), press ? True : False, CurrentTime);
    XFlush(d);
}
