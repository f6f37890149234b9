// The program behind bench/ab: two builds of the terminal model, their symbols renamed VA_ and
// VB_, fed one corpus a chunk at a time in turns. Each chunk's time is the least over the
// rounds; the sums of those are the figures.
//
// Usage: ab_feed ROUNDS mixed|ascii|motion SCROLLBACK

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "term/screen.h"

// Declares one build's three entry points under the prefix P. The symbol names are the mangled C++
// names of screen_new, screen_feed and screen_free with P glued in front, and extern "C" makes the
// linker match them exactly. It then defines a Variant named P that holds them.
#define VARIANT(P)                                                                   \
    extern "C" Screen *P##__Z10screen_newiii10ScreenHost(int, int, int, ScreenHost); \
    extern "C" void P##__Z11screen_feedP6ScreenPKcm(Screen *, const char *, size_t); \
    extern "C" void P##__Z11screen_freeP6Screen(Screen *);                           \
    const Variant P = {P##__Z10screen_newiii10ScreenHost, P##__Z11screen_feedP6ScreenPKcm, P##__Z11screen_freeP6Screen};

namespace {

// A table of the three entry points, so main can reach either build through index 0 or 1.
struct Variant {
    Screen *(*make)(int, int, int, ScreenHost);
    void (*feed)(Screen *, const char *, size_t);
    void (*destroy)(Screen *);
};

}  // namespace

VARIANT(VA)
VARIANT(VB)

namespace {

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 8;
    const std::string which = argc > 2 ? argv[2] : "mixed";
    const int scrollback = argc > 3 ? atoi(argv[3]) : kDefaultScrollback;
    const std::string bytes = which == "ascii"    ? corpus_ascii(50u << 20)
                              : which == "motion" ? corpus_motion(50u << 20)
                                                  : corpus_mixed(50u << 20);
    constexpr size_t kChunk = 64 * 1024;
    // Rounds up. A corpus of 52,428,900 bytes gives 801 chunks, and the last is 100 bytes long.
    const size_t chunks = (bytes.size() + kChunk - 1) / kChunk;
    const Variant *v[2] = {&VA, &VB};
    // Each entry starts far above any real time, so the first round's measurement replaces it.
    std::vector<double> best[2] = {std::vector<double>(chunks, 1e9), std::vector<double>(chunks, 1e9)};
    for (int r = 0; r < rounds; r++) {
        // Fresh screens every round, so scrollback fills the same way in each.
        Screen *s[2] = {v[0]->make(80, 24, scrollback, ScreenHost{}), v[1]->make(80, 24, scrollback, ScreenHost{})};
        for (size_t i = 0; i < chunks; i++) {
            const char *p = bytes.data() + i * kChunk;
            const size_t len = std::min(kChunk, bytes.size() - i * kChunk);
            for (int k = 0; k < 2; k++) {
                // Flips with both chunk and round. For chunk 3 in round 0 it is 1, so k=0 gives
                // x=1 and VB is fed first.
                const int which_first = int((i + size_t(r)) & 1);  // each goes first half the time
                const int x = k ^ which_first;
                const double t0 = now_s();
                v[x]->feed(s[x], p, len);
                // Keeps the least time per chunk over all rounds, so a slow moment in one round is
                // dropped.
                best[x][i] = std::min(best[x][i], now_s() - t0);
            }
        }
        v[0]->destroy(s[0]);
        v[1]->destroy(s[1]);
    }
    double total[2] = {0, 0};
    for (int k = 0; k < 2; k++)
        for (double t : best[k]) total[k] += t;
    const double mb = double(bytes.size()) / 1e6;
    printf("%s corpus, %d rounds, %d lines of scrollback\n", which.c_str(), rounds, scrollback);
    // The speedup is A's total time over B's, so a value above 1 means VB was faster.
    printf("a_mbps=%.1f b_mbps=%.1f speedup=%.4f\n", mb / total[0], mb / total[1], total[0] / total[1]);
}
