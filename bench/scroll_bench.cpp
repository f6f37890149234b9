// Cost of full-screen scrolling per line at 80 and at 400 rows of the same width. The main
// grid is a ring of rows, so a line feed at the bottom costs one scrollback push and one row
// clear whatever the height: the two figures should be about equal.
//
// Two inputs: bare line feeds at the bottom row (the scroll alone), and 40-column text lines
// ending in CR LF (a scroll plus the printing). Best of three runs, CPU nanoseconds per line.
//
// Usage: bench_scroll [lines]   (default 2000000)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "term/parser.h"
#include "term/screen.h"

namespace {

constexpr int kCols = 80;
constexpr size_t kChunk = 64 * 1024;
constexpr int kRuns = 3;

// CPU time of this thread: the figures then hold on a machine busy with other work.
double now_s() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Nanoseconds per line for feeding `lines` copies of `line` into a full screen of `rows` rows.
double ns_per_line(int rows, const std::string &line, long lines) {
    std::string chunk;
    while (chunk.size() + line.size() <= kChunk) chunk += line;
    long per_chunk = long(chunk.size() / line.size());
    double best = 1e30;
    for (int run = 0; run < kRuns; run++) {
        Screen *s = screen_new(kCols, rows, kDefaultScrollback, ScreenHost{});
        // Fill every row so that the rows scrolled out carry text.
        std::string fill = "\033[1;33m" + std::string(60, '#') + "\033[0m\r\n";
        for (int r = 0; r < rows; r++) screen_feed(s, fill.data(), fill.size());
        double t0 = now_s();
        long done = 0;
        for (; done < lines; done += per_chunk) screen_feed(s, chunk.data(), chunk.size());
        double secs = now_s() - t0;
        screen_free(s);
        best = std::min(best, secs * 1e9 / double(done));
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    long lines = argc > 1 ? atol(argv[1]) : 2000000;
    if (lines < 1000) lines = 1000;
    std::string text = std::string(40, 'x') + "\r\n";

    double lf80 = ns_per_line(80, "\n", lines);
    printf("line feed,  80 rows: %7.1f ns per line\n", lf80);
    double lf400 = ns_per_line(400, "\n", lines);
    printf("line feed, 400 rows: %7.1f ns per line\n", lf400);
    double tx80 = ns_per_line(80, text, lines);
    printf("text line,  80 rows: %7.1f ns per line\n", tx80);
    double tx400 = ns_per_line(400, text, lines);
    printf("text line, 400 rows: %7.1f ns per line\n", tx400);
    fflush(stdout);
    printf(
        "ns_per_line_80rows=%.1f ns_per_line_400rows=%.1f ratio_400_to_80=%.2f ns_per_text_line_80rows=%.1f "
        "ns_per_text_line_400rows=%.1f\n",
        lf80, lf400, lf400 / lf80, tx80, tx400);
    return 0;
}
