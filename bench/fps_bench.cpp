// Frames a second under continuous output: each terminal (quillo, xterm, alacritty, in the
// same run under the same X display) runs `while :; do date +%N; sleep .005; done`, and a band
// of its window's pixels is read back with XGetImage every millisecond for 5 s.
//
// Two counts: the distinct frames a display refreshing 60 times a second would show (the
// window as it is at each refresh, counted when it differs from the refresh before: what a
// person can see, and the figure), and every change the millisecond reads caught (`raw`),
// which counts paints faster than any display shows. Under Xvfb with Mesa's software GL when
// no display is set.
//
// Usage: bench_fps [QUILLO_BINARY]
#include "bench/display.h"
#include "bench/terminals.h"

namespace {

constexpr double kStartTimeoutS = 30, kWarmS = 1.5, kMeasureS = 5;
constexpr double kSampleS = 0.001;
constexpr double kRefreshHz = 60;

struct Fps {
    double shown = -1, raw = -1;
};

Fps frames_per_s(Display *d, const BenchTerminal &t) {
    std::set<Window> before = bench_top_windows(d);
    BenchRun run = bench_start(t, "while :; do date +%N; sleep .005; done");
    run.window = bench_wait_window(d, before, kStartTimeoutS);
    if (!run.window) {
        std::fprintf(stderr, "bench_fps: %s showed no window\n", t.name.c_str());
        bench_stop(run);
        return {};
    }
    BenchRegion all = bench_focus(d, run.window);
    bench_sleep_s(kWarmS);  // the screen fills and scrolls from here on
    // A band across the middle of the text: every scrolled line changes it.
    BenchRegion band{0, all.h / 3, std::min(all.w, 320), std::min(all.h / 3, 160)};
    uint64_t last = bench_region_hash(d, run.window, band), shown_last = last;
    int changes = 0, shown = 0;
    double t0 = bench_now_s(), next_refresh = t0 + 1 / kRefreshHz;
    while (bench_now_s() - t0 < kMeasureS) {
        bench_sleep_s(kSampleS);
        uint64_t h = bench_region_hash(d, run.window, band);
        if (h != last) {
            changes++;
            last = h;
        }
        if (bench_now_s() >= next_refresh) {
            // The picture a refresh at this moment would show.
            if (h != shown_last) shown++;
            shown_last = h;
            next_refresh += 1 / kRefreshHz;
        }
    }
    double wall = bench_now_s() - t0;
    bench_stop(run);
    return {shown / wall, changes / wall};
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
        Fps fps = t.exe.empty() ? Fps{} : frames_per_s(d, t);
        if (fps.shown < 0)
            std::snprintf(fig, sizeof fig, "%s_fps=n/a", t.name.c_str());
        else
            std::snprintf(fig, sizeof fig, "%s_fps=%.1f", t.name.c_str(), fps.shown);
        std::printf("%-10s distinct frames a second at a 60 Hz refresh: %s (every change: %.1f)\n", t.name.c_str(),
                    fig + t.name.size() + 5, fps.raw);
        if (!line.empty()) line += ' ';
        line += fig;
    }
    XCloseDisplay(d);
    std::printf("%s\n", line.c_str());
    return 0;
}
