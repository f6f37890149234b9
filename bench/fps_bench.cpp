// Frames a second under continuous output: each terminal (quillo, xterm, alacritty, in the
// same run under the same X display) runs `while :; do date +%N; sleep .005; done`, and its
// window's pixels are read back with XGetImage every millisecond for 5 s; every change counts
// as one distinct frame shown. Under Xvfb with Mesa's software GL when no display is set.
//
// Usage: bench_fps [QUILLO_BINARY]
#include "bench/display.h"
#include "bench/terminals.h"

namespace {

constexpr double kStartTimeoutS = 30, kWarmS = 1.5, kMeasureS = 5;
constexpr double kSampleS = 0.001;

double frames_per_s(Display *d, const BenchTerminal &t) {
    std::set<Window> before = bench_top_windows(d);
    BenchRun run = bench_start(t, "while :; do date +%N; sleep .005; done");
    run.window = bench_wait_window(d, before, kStartTimeoutS);
    if (!run.window) {
        std::fprintf(stderr, "bench_fps: %s showed no window\n", t.name.c_str());
        bench_stop(run);
        return -1;
    }
    BenchRegion all = bench_focus(d, run.window);
    bench_sleep_s(kWarmS);  // the screen fills and scrolls from here on
    // A band across the middle of the text: every scrolled line changes it.
    BenchRegion band{0, all.h / 3, std::min(all.w, 320), std::min(all.h / 3, 160)};
    uint64_t last = bench_region_hash(d, run.window, band);
    int changes = 0;
    double t0 = bench_now_s();
    while (bench_now_s() - t0 < kMeasureS) {
        bench_sleep_s(kSampleS);
        uint64_t h = bench_region_hash(d, run.window, band);
        if (h != last) {
            changes++;
            last = h;
        }
    }
    double fps = changes / (bench_now_s() - t0);
    bench_stop(run);
    return fps;
}

}  // namespace

int main(int argc, char **argv) {
    bench_ensure_display("bench_fps", argv);
    std::string quillo = argc > 1 ? argv[1] : "build-bench/app/quillo";
    if (access(quillo.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_fps: no quillo at %s\n", quillo.c_str());
        return 1;
    }
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "bench_fps: cannot open the display\n");
        return 1;
    }
    std::string line;
    for (const BenchTerminal &t : bench_terminals(quillo)) {
        char fig[64];
        double fps = t.exe.empty() ? -1 : frames_per_s(d, t);
        if (fps < 0)
            std::snprintf(fig, sizeof fig, "%s_fps=n/a", t.name.c_str());
        else
            std::snprintf(fig, sizeof fig, "%s_fps=%.1f", t.name.c_str(), fps);
        std::printf("%-10s distinct frames a second: %s\n", t.name.c_str(), fig + t.name.size() + 5);
        if (!line.empty()) line += ' ';
        line += fig;
    }
    XCloseDisplay(d);
    std::printf("%s\n", line.c_str());
    return 0;
}
