// Key-to-pixels latency: how long after a key press its echo is on screen, for quillo and the
// terminals Debian ships (xterm, alacritty) in the same run under the same X display (Xvfb with
// Mesa's software GL when no display is set: the program re-runs itself under xvfb-run).
//
// Each terminal runs bash without start-up files at a "$ " prompt, with a steady cursor. For
// each of 50 presses of "a" (sent through XTest to the focused window) the time until the
// prompt line's pixels change is taken by reading them back with XGetImage; a Backspace then
// erases it and the picture is let settle. The figure is the median, in milliseconds.
//
// Usage: bench_latency [QUILLO_BINARY]
#include <X11/keysym.h>

#include "bench/display.h"
#include "bench/terminals.h"

namespace {

constexpr int kPresses = 50;
constexpr double kStartTimeoutS = 30, kEchoTimeoutS = 2;
constexpr double kPollS = 0.0002;  // between read-backs while waiting for the echo

// The median latency in ms of `t`; -1 when it could not be measured.
double latency_ms(Display *d, const BenchTerminal &t) {
    std::set<Window> before = bench_top_windows(d);
    BenchRun run = bench_start(t, "exec bash --norc --noprofile");
    run.window = bench_wait_window(d, before, kStartTimeoutS);
    if (!run.window) {
        std::fprintf(stderr, "bench_latency: %s showed no window\n", t.name.c_str());
        bench_stop(run);
        return -1;
    }
    BenchRegion all = bench_focus(d, run.window);
    // The prompt is on the first text row: the top band of the window, below any tab bar,
    // holds it (a small region reads back quickly, so the clock's resolution stays fine).
    BenchRegion band{0, 0, std::min(all.w, 480), std::min(all.h, 120)};
    bench_wait_still(d, run.window, band, 1.0, 10.0);
    std::vector<double> samples;
    for (int i = 0; i < kPresses; i++) {
        bench_focus(d, run.window);
        uint64_t idle = bench_wait_still(d, run.window, band, 0.05, 2.0);
        double t0 = bench_now_s();
        bench_key(d, XK_a, true);
        bool seen = false;
        while (bench_now_s() - t0 < kEchoTimeoutS) {
            if (bench_region_hash(d, run.window, band) != idle) {
                seen = true;
                break;
            }
            // Reads back to back would keep the X server (and a core) from the terminal.
            bench_sleep_s(kPollS);
        }
        double ms = (bench_now_s() - t0) * 1000;
        bench_key(d, XK_a, false);
        if (seen) samples.push_back(ms);
        bench_key(d, XK_BackSpace, true);
        bench_key(d, XK_BackSpace, false);
        // Wait for the erase to show before the next press.
        for (double t1 = bench_now_s(); bench_now_s() - t1 < kEchoTimeoutS;)
            if (bench_region_hash(d, run.window, band) == idle) break;
        bench_sleep_s(0.02);
    }
    bench_stop(run);
    if (samples.size() < kPresses / 2) {
        std::fprintf(stderr, "bench_latency: %s echoed only %zu of %d presses\n", t.name.c_str(), samples.size(),
                     kPresses);
        return -1;
    }
    return bench_median(samples);
}

}  // namespace

int main(int argc, char **argv) {
    bench_ensure_display("bench_latency", argv);
    std::string quillo = argc > 1 ? argv[1] : "build-bench/app/quillo";
    if (access(quillo.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_latency: no quillo at %s\n", quillo.c_str());
        return 1;
    }
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "bench_latency: cannot open the display\n");
        return 1;
    }
    std::string line;
    for (const BenchTerminal &t : bench_terminals(quillo)) {
        char fig[64];
        double ms = t.exe.empty() ? -1 : latency_ms(d, t);
        if (ms < 0)
            std::snprintf(fig, sizeof fig, "%s_ms=n/a", t.name.c_str());
        else
            std::snprintf(fig, sizeof fig, "%s_ms=%.2f", t.name.c_str(), ms);
        std::printf("%-10s key to pixels, median of %d: %s\n", t.name.c_str(), kPresses, fig + t.name.size() + 4);
        if (!line.empty()) line += ' ';
        line += fig;
    }
    XCloseDisplay(d);
    std::printf("%s\n", line.c_str());
    return 0;
}
