// Memory per scrollback line, measured: the heap in use (mallinfo2) before and after
// pushing 1,000,000 lines through screen_feed into a Screen whose scrollback holds them all.
// The figure includes everything a line costs: its block, the allocator's header and the
// slot in the ring's pointer array.
//
// Usage: bench_scrollback [lines]   (default 1000000)

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/corpus.h"
#include "term/parser.h"
#include "term/screen.h"

namespace {

constexpr int kCols = 80, kRows = 24;
constexpr size_t kChunk = 64 * 1024;

// Bytes handed out by malloc: small blocks from the arena plus large ones (the ring's pointer
// array) that malloc maps on their own.
size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Feeds `lines` lines made by make_line(i), batched into chunks, and returns the heap growth
// per line. The batch buffer is reserved before the first reading so it is not counted.
template <typename MakeLine>
double bytes_per_line(long lines, MakeLine make_line, int *stored) {
    std::string batch;
    batch.reserve(kChunk + 1024);
    Screen *s = screen_new(kCols, kRows, int(lines) + kRows, ScreenHost{});
    ScreenLimits unbounded;  // every line kept, whatever it takes
    unbounded.scrollback_bytes = UINT64_MAX;
    screen_set_limits(s, unbounded);
    // Fill the grid first so that every line fed from here on pushes one line out.
    for (int r = 0; r < kRows; r++) screen_feed(s, "\r\n", 2);
    int stored_before = s->sb_count;
    size_t before = heap_in_use();
    for (long i = 0; i < lines; i++) {
        batch += make_line(i);
        if (batch.size() >= kChunk || i + 1 == lines) {
            screen_feed(s, batch.data(), batch.size());
            batch.clear();
        }
    }
    size_t after = heap_in_use();
    *stored = s->sb_count;
    long pushed = long(s->sb_count) - stored_before;
    screen_free(s);
    return double(after - before) / double(pushed > 0 ? pushed : 1);
}

}  // namespace

int main(int argc, char **argv) {
    long lines = argc > 1 ? atol(argv[1]) : 1000000;
    if (lines < 1000) lines = 1000;

    // 80 printable ASCII characters per line, different on every line.
    CorpusRng rng(0x5cb0ull);
    std::string ascii_line(82, ' ');
    int stored = 0;
    double ascii = bytes_per_line(
        lines,
        [&](long) -> const std::string & {
            for (int x = 0; x < 80; x++) ascii_line[size_t(x)] = char('!' + rng.below(94));
            ascii_line[80] = '\r', ascii_line[81] = '\n';
            return ascii_line;
        },
        &stored);
    printf("ascii:  %d lines stored, %.1f bytes per line\n", stored, ascii);

    double colour = bytes_per_line(
        lines, [](long i) { return corpus_colour_line(uint64_t(i)); }, &stored);
    printf("colour: %d lines stored, %.1f bytes per line\n", stored, colour);
    fflush(stdout);
    printf("ascii_bytes_per_line=%.1f colour_bytes_per_line=%.1f\n", ascii, colour);
    return 0;
}
