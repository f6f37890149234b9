// CPU use of an idle quillo: quillo starts with a shell that prints nothing, settles for 3 s,
// and its user plus system time over the next 10 s is taken from /proc; once with its window
// unfocused, once headless, and twice with the keyboard focus on its window, with a steady
// and with a blinking cursor. Runs under Xvfb with Mesa's software GL when no display is set.
//
// Usage: bench_idle [QUILLO_BINARY]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/display.h"
#include "bench/terminals.h"

namespace {

constexpr double kSettleS = 3, kMeasureS = 10;

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

enum IdleMode { UNFOCUSED, HEADLESS, FOCUSED_STEADY, FOCUSED_BLINK };

double idle_pct(Display *d, const std::string &quillo, IdleMode mode) {
    char tmpl[] = "/tmp/quillo-idle-XXXXXX";
    std::string home = mkdtemp(tmpl);
    std::string conf = home + "/.config/quillo";
    std::system(("mkdir -p '" + conf + "'").c_str());
    {
        std::ofstream f(conf + "/config.ini");
        f << "cursor_style=" << (mode == FOCUSED_BLINK ? "blink" : "block") << "\n";
    }
    std::set<Window> before = bench_top_windows(d);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("SHELL", "/bin/sh", 1);
        setenv("QUILLO_NO_DAEMON", "1", 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        if (mode == HEADLESS) {
            execl(quillo.c_str(), quillo.c_str(), "--headless", static_cast<char *>(nullptr));
        } else {
            execl(quillo.c_str(), quillo.c_str(), static_cast<char *>(nullptr));
        }
        _exit(127);
    }
    Window win = mode == HEADLESS ? 0 : bench_wait_window(d, before, kSettleS * 10);
    bench_sleep_s(kSettleS);
    if (mode == FOCUSED_STEADY || mode == FOCUSED_BLINK) {
        if (win) bench_focus(d, win);
    } else {
        // A new window takes the keyboard focus; give it to the root window so quillo's window
        // is the unfocused one being measured.
        XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
    }
    bench_sleep_s(0.5);
    double c0 = cpu_seconds(pid);
    double t0 = bench_now_s();
    bench_sleep_s(kMeasureS);
    double c1 = cpu_seconds(pid);
    double wall = bench_now_s() - t0;
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    std::system(("rm -rf '" + home + "'").c_str());
    if (c0 < 0 || c1 < 0) return -1;
    return 100.0 * (c1 - c0) / wall;
}

}  // namespace

int main(int argc, char **argv) {
    bench_ensure_display("bench_idle", argv);
    std::string quillo = argc > 1 ? argv[1] : "build-bench/app/quillo";
    if (access(quillo.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_idle: no quillo at %s\n", quillo.c_str());
        return 1;
    }
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "bench_idle: cannot open the display\n");
        return 1;
    }
    double windowed = idle_pct(d, quillo, UNFOCUSED);
    double headless = idle_pct(d, quillo, HEADLESS);
    double focused = idle_pct(d, quillo, FOCUSED_STEADY);
    double blinking = idle_pct(d, quillo, FOCUSED_BLINK);
    XCloseDisplay(d);
    std::printf(
        "idle unfocused window: %.2f%% of a core; headless: %.2f%%; focused: %.2f%% (steady cursor), "
        "%.2f%% (blinking)\n",
        windowed, headless, focused, blinking);
    std::printf("cpu_pct=%.2f headless_cpu_pct=%.2f focused_cpu_pct=%.2f focused_blink_cpu_pct=%.2f\n", windowed,
                headless, focused, blinking);
    return 0;
}
