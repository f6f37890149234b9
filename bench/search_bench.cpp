// Scrollback search over a full million-line scrollback of mixed text (bench/corpus: Latin,
// accented and CJK words, box drawing, emoji, colours on every line; 80 columns, so longer
// lines wrap): the time search_recompute takes to find every match, and the heap it leaves
// in use (mallinfo2 before and after), against the bytes the matches themselves need
// (three 32-bit numbers each).
//
// Usage: bench_search [query]   (default "error"; the corpus writes "error:" on many lines)

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/corpus.h"
#include "term/parser.h"
#include "term/screen.h"
#include "term/search.h"

namespace {

constexpr int kCols = 80, kRows = 24;
constexpr int kLines = 1000000;
constexpr int kRuns = 5;

double cpu_s() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace

int main(int argc, char **argv) {
    const char *query = argc > 1 ? argv[1] : "error";

    Screen *s = screen_new(kCols, kRows, kLines, ScreenHost{});
    ScreenLimits unbounded;  // the whole million lines, whatever they take
    unbounded.scrollback_bytes = UINT64_MAX;
    screen_set_limits(s, unbounded);
    const std::string corpus = corpus_mixed(8u << 20);
    while (s->sb_count < kLines) screen_feed(s, corpus.data(), corpus.size());
    std::printf("scrollback: %d lines of %d columns\n", s->sb_count, kCols);

    double best = 1e30;
    double extra_mb = 0;
    int matches = 0;
    for (int run = 0; run < kRuns; run++) {
        SearchState st;
        search_open(&st);
        search_insert_text(&st, query);
        const size_t before = heap_in_use();
        const double t0 = cpu_s();
        search_recompute(&st, s);
        const double secs = cpu_s() - t0;
        const size_t after = heap_in_use();
        best = std::min(best, secs);
        matches = st.match_count;
        extra_mb = double(after > before ? after - before : 0) / (1024.0 * 1024.0);
    }
    const double need_mb = double(matches) * 3 * sizeof(int32_t) / (1024.0 * 1024.0);
    std::printf("query \"%s\": %d matches in %.3f s (best of %d); heap +%.2f MiB, matches need %.2f MiB\n", query,
                matches, best, kRuns, extra_mb, need_mb);
    screen_free(s);
    std::fflush(stdout);
    std::printf("seconds=%.3f matches=%d extra_mb=%.2f need_mb=%.2f\n", best, matches, extra_mb, need_mb);
    return 0;
}
