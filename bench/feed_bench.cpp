// Parser and screen throughput: screen_feed on three corpora, fed in 64 KiB chunks as the
// frame loop drains a pane's ring, and the mixed corpus fed the same way to libvterm with its
// screen layer for comparison. Figures are MB/s (10^6 bytes) of CPU time, best of five runs;
// the two sides of the ratio run in turns.
//
// Usage: bench_feed [MiB]   (default 50)
//        bench_feed MiB mixed|ascii|motion   feeds that corpus once through quillo and prints
//                                             nothing else: the run to profile under callgrind

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/corpus.h"
#include "term/parser.h"
#include "term/screen.h"

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr int kCols = 80, kRows = 24;
constexpr int kRuns = 5;  // a virtual machine's neighbours make single runs swing by a third

// CPU time of this thread: the figures then hold on a machine busy with other work.
double now_s() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Best of kRuns; each run starts from a fresh terminal so scrollback fills up the same way.
template <typename Run>
double best_mbps(const std::string &bytes, Run run) {
    double best = 0;
    for (int i = 0; i < kRuns; i++) {
        double secs = run(bytes);
        best = std::max(best, double(bytes.size()) / 1e6 / secs);
    }
    return best;
}

double run_quillo(const std::string &bytes, int scrollback = kDefaultScrollback) {
    Screen *s = screen_new(kCols, kRows, scrollback, ScreenHost{});
    double t0 = now_s();
    for (size_t at = 0; at < bytes.size(); at += kChunk)
        screen_feed(s, bytes.data() + at, std::min(kChunk, bytes.size() - at));
    double secs = now_s() - t0;
    screen_free(s);
    return secs;
}

// libvterm's screen layer with the callbacks a host needs: damage is taken and dropped, and
// each line that scrolls off is copied out, as a host copies it into its own scrollback.
VTermScreenCell g_pushed[kCols];
int peer_damage(VTermRect, void *) { return 1; }
int peer_pushline(int cols, const VTermScreenCell *cells, void *) {
    std::copy(cells, cells + std::min(cols, kCols), g_pushed);
    return 1;
}

double run_libvterm(const std::string &bytes) {
    VTerm *vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 1);
    VTermScreen *screen = vterm_obtain_screen(vt);
    static VTermScreenCallbacks cb{};
    cb.damage = peer_damage;
    cb.sb_pushline = peer_pushline;
    vterm_screen_set_callbacks(screen, &cb, nullptr);
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen, 1);
    double t0 = now_s();
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
        vterm_input_write(vt, bytes.data() + at, std::min(kChunk, bytes.size() - at));
        vterm_screen_flush_damage(screen);
    }
    double secs = now_s() - t0;
    vterm_free(vt);
    return secs;
}

}  // namespace

int main(int argc, char **argv) {
    size_t mib = argc > 1 ? size_t(atol(argv[1])) : 50;
    if (mib == 0) mib = 1;
    if (argc > 2) {
        std::string which = argv[2];
        std::string bytes = which == "ascii"    ? corpus_ascii(mib << 20)
                            : which == "motion" ? corpus_motion(mib << 20)
                                                : corpus_mixed(mib << 20);
        double secs = run_quillo(bytes);
        printf("%s_bytes=%zu %s_mbps=%.1f\n", which.c_str(), bytes.size(), which.c_str(),
               double(bytes.size()) / 1e6 / secs);
        return 0;
    }
    std::string mixed = corpus_mixed(mib << 20);
    std::string ascii = corpus_ascii(mib << 20);
    std::string motion = corpus_motion(mib << 20);
    printf(
        "corpora: mixed %.1f MiB, ascii %.1f MiB, motion %.1f MiB; %dx%d screen, %d lines of scrollback, %zu KiB "
        "chunks\n",
        double(mixed.size()) / (1 << 20), double(ascii.size()) / (1 << 20), double(motion.size()) / (1 << 20), kCols,
        kRows, kDefaultScrollback, kChunk / 1024);

    // quillo and libvterm take turns on the mixed corpus, so a burst of load from elsewhere
    // on the machine falls on both rather than on one side of the ratio.
    double m = 0, v = 0;
    for (int i = 0; i < kRuns; i++) {
        m = std::max(m, double(mixed.size()) / 1e6 / run_quillo(mixed));
        v = std::max(v, double(mixed.size()) / 1e6 / run_libvterm(mixed));
    }
    printf("mixed   %8.1f MB/s\n", m);
    // The same with a 1000-line scrollback, whose blocks are reused once it is full: how
    // much of the time above goes to taking fresh memory for a million lines of history.
    double m_short = best_mbps(mixed, [](const std::string &b) { return run_quillo(b, 1000); });
    printf("mixed, 1000 lines of scrollback %8.1f MB/s\n", m_short);
    double a = best_mbps(ascii, [](const std::string &b) { return run_quillo(b); });
    printf("ascii   %8.1f MB/s\n", a);
    double mo = best_mbps(motion, [](const std::string &b) { return run_quillo(b); });
    printf("motion  %8.1f MB/s\n", mo);
    printf("libvterm mixed %8.1f MB/s\n", v);
    fflush(stdout);
    printf("mixed_mbps=%.1f ascii_mbps=%.1f motion_mbps=%.1f libvterm_mixed_mbps=%.1f ratio=%.2f\n", m, a, mo, v,
           v > 0 ? m / v : 0.0);
    return 0;
}
