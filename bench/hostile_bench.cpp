// Hostile output, fed as the frame loop feeds a pane: each stream goes through screen_feed in
// 64 KiB pieces, at most 2 MiB a turn, and every turn is timed. The streams are the ones that
// once froze a window or took gigabytes:
//   images     32 sixel pictures of 4096 x 4096 pixels, each a flat fill of a few kilobytes
//   overdraw   one sixel of 15 MiB that paints the same rows again and again ("!4096~$")
//   overdraw-tall  the same in a picture that declares 4096 x 4096 pixels
//   colours    10,000 OSC 10, 11 and 4 changes between lines, over a million lines of history
//   colours-0  the same changes over an empty history, for comparison
//   colour-flood  2 MiB of OSC 11 changes and nothing else, on an 80 x 24 screen
//   links      3 MB of distinct OSC 8 links, past the table's 65,535 entries
//   cells      a million lines with a colour on every cell
// Each screen has the default budgets (term/screen.h) and the streams share one picture pool,
// as the panes of one process do. For each stream it prints the longest turn (in processor
// time, and in wall time, which on a busy machine counts other programs too), the turns, the
// peak resident memory while it ran and what the screen kept; the last line holds
// max_stall_ms= (the longest turn of all, processor time) and max_rss_mb= (the highest peak).
//
// Usage: bench_hostile [stream...]   (default: all of them)

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "term/parser.h"
#include "term/screen.h"

namespace {

constexpr int kCols = 80, kRows = 24;
constexpr size_t kPieceBytes = 64 << 10;  // the frame loop's piece
constexpr size_t kTurnBytes = 2 << 20;    // and its most per pane per turn
constexpr int kHistoryLines = 1000000;

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}
// This thread's processor time, the kernel's work for it (page faults) included: on a machine
// whose cores are shared the wall clock also counts other programs' turns.
double cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// Peak resident memory (VmHWM) in MiB, and its reset (writing 5 to clear_refs).
double peak_rss_mb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}
void reset_peak_rss() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Turns {
    double max_ms = 0, total_ms = 0;  // processor time
    double max_wall_ms = 0;
    long count = 0;
};

// A stream: `head` once, then `body` `repeat` times, handed out a turn's worth at a time so
// that the largest (1.6 GB) never has to be held whole.
struct Stream {
    std::string head, body;
    long repeat = 0;
    size_t bytes() const { return head.size() + body.size() * size_t(repeat); }
};

// Feeds a stream as the frame loop would: turns of at most kTurnBytes in kPieceBytes pieces.
void feed_in_turns(Screen *s, const Stream &st, Turns *t) {
    std::string turn_bytes;
    size_t head_at = 0;
    long bodies = 0;
    size_t body_at = 0;
    for (;;) {
        // The next turn's bytes, gathered before the clock starts.
        turn_bytes.clear();
        while (turn_bytes.size() < kTurnBytes) {
            if (head_at < st.head.size()) {
                const size_t n = std::min(kTurnBytes - turn_bytes.size(), st.head.size() - head_at);
                turn_bytes.append(st.head, head_at, n);
                head_at += n;
            } else if (bodies < st.repeat) {
                const size_t n = std::min(kTurnBytes - turn_bytes.size(), st.body.size() - body_at);
                turn_bytes.append(st.body, body_at, n);
                body_at += n;
                if (body_at == st.body.size()) body_at = 0, bodies++;
            } else {
                break;
            }
        }
        if (turn_bytes.empty()) return;
        const double start = cpu_ms(), wall = now_ms();
        for (size_t at = 0; at < turn_bytes.size();) {
            const size_t n = std::min(kPieceBytes, turn_bytes.size() - at);
            screen_feed(s, turn_bytes.data() + at, n);
            at += n;
        }
        const double ms = cpu_ms() - start;
        t->max_wall_ms = std::max(t->max_wall_ms, now_ms() - wall);
        t->max_ms = std::max(t->max_ms, ms);
        t->total_ms += ms;
        t->count++;
    }
}

std::string hex6(uint32_t c) {
    char b[8];
    std::snprintf(b, sizeof b, "%06x", c & 0xffffff);
    return b;
}

Stream stream_images() {
    Stream st;
    for (int i = 0; i < 32; i++) {
        st.head += "\033Pq\"1;1;4096;4096#1;2;" + std::to_string(i * 3) + ";50;80#1";
        for (int band = 0; band < 4096 / 6 + 1; band++) st.head += "!4096~-";
        st.head += "\033\\";
    }
    return st;
}

// The same over a picture that declares the largest size, so that each coat may be paid for
// with all the picture's area.
Stream stream_overdraw(int declared_height) {
    Stream st;
    st.head = "\033Pq\"1;1;4096;" + std::to_string(declared_height) + "#1;2;100;0;0";
    while (st.head.size() < (15u << 20)) st.head += "!4096~$";
    st.head += "\033\\";
    return st;
}

// A million lines with direct colours equal to the defaults and a palette entry, so that
// every change has cells to carry over.
std::string history_lines(int lines) {
    std::string out;
    out.reserve(size_t(lines) * 70);
    for (int i = 0; i < lines; i++)
        out += "\033[38;2;255;255;255;48;2;17;17;17mline " + std::to_string(i) +
               "\033[0m \033[38;2;204;0;0mred\033[0m and plain text\r\n";
    return out;
}

Stream stream_colours() {
    Stream st;
    std::string &out = st.head;
    CorpusRng rng(7);
    for (int i = 0; i < 10000; i++) {
        const uint32_t c = uint32_t(rng.next());
        switch (i % 3) {
            case 0: out += "\033]10;#" + hex6(c) + "\033\\"; break;
            case 1: out += "\033]11;#" + hex6(c) + "\033\\"; break;
            default: out += "\033]4;" + std::to_string(c % 256) + ";#" + hex6(c >> 8) + "\033\\"; break;
        }
        out += corpus_colour_line(uint64_t(i));
    }
    return st;
}

// Colour changes and nothing else, as many as a turn holds: each still passes over the grids
// once (their size, not history's, sets its cost).
constexpr int kFloodChanges = (2 << 20) / 13;  // "\e]11;#rrggbb\a" is 13 bytes
Stream stream_colour_flood() {
    Stream st;
    CorpusRng rng(11);
    for (int i = 0; i < kFloodChanges; i++) st.head += "\033]11;#" + hex6(uint32_t(rng.next())) + "\a";
    return st;
}

Stream stream_links() {
    Stream st;
    for (int i = 0; st.head.size() < 3000000; i++)
        st.head += "\033]8;;https://example.com/page/" + std::to_string(i) + "\033\\x\033]8;;\033\\";
    return st;
}

Stream stream_cells(int lines) {
    // One line of 80 cells, each with its own 256-colour foreground and background.
    std::string line;
    for (int x = 0; x < kCols; x++)
        line += "\033[38;5;" + std::to_string(16 + x) + ";48;5;" + std::to_string(100 + x) + "m" + char('A' + x % 26);
    line += "\033[0m\r\n";
    Stream st;
    for (int i = 0; i < 100; i++) st.body += line;
    st.repeat = lines / 100;
    return st;
}

struct Result {
    Turns turns;
    double rss_mb = 0;
};

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> wanted(argv + 1, argv + argc);
    auto want = [&](const char *name) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    };
    ImagePool pool;  // the process's, shared by every stream's screen
    ScreenLimits limits;
    limits.pool = &pool;
    double max_stall = 0, max_rss = 0;

    auto run = [&](const char *name, auto &&build, auto &&prepare, auto &&report) {
        if (!want(name)) return;
        Screen *s = screen_new(kCols, kRows, kDefaultScrollback, ScreenHost{});
        screen_set_limits(s, limits);
        prepare(s);
        const Stream st = build();
        reset_peak_rss();
        Result r;
        feed_in_turns(s, st, &r.turns);
        r.rss_mb = peak_rss_mb();
        std::printf("%-9s %6.1f MB in %4ld turns: longest %6.1f ms (wall %6.1f), mean %5.1f ms, peak rss %6.1f MiB; ",
                    name, double(st.bytes()) / 1e6, r.turns.count, r.turns.max_ms, r.turns.max_wall_ms,
                    r.turns.total_ms / double(std::max(1L, r.turns.count)), r.rss_mb);
        report(s);
        std::printf("\n");
        std::fflush(stdout);
        max_stall = std::max(max_stall, r.turns.max_ms);
        max_rss = std::max(max_rss, r.rss_mb);
        screen_free(s);
    };
    auto nothing = [](Screen *) {};

    run("images", stream_images, nothing, [&](Screen *s) {
        std::printf("%d pictures kept, %.1f Mpx (pool %.1f of %.1f Mpx)", s->image_count, double(s->image_px) / 1e6,
                    double(pool.used_px) / 1e6, double(pool.max_px) / 1e6);
    });
    auto overdraw_report = [&](Screen *s) {
        std::printf("%d picture of %dx%d", s->image_count, s->image_count ? s->images[0]->width : 0,
                    s->image_count ? s->images[0]->height : 0);
    };
    run(
        "overdraw", [] { return stream_overdraw(6); }, nothing, overdraw_report);
    run(
        "overdraw-tall", [] { return stream_overdraw(4096); }, nothing, overdraw_report);
    run(
        "colours", stream_colours,
        [&](Screen *s) {
            const double start = now_ms();
            Stream history;
            history.head = history_lines(kHistoryLines);
            Turns t;
            feed_in_turns(s, history, &t);
            std::printf("(history: %d lines fed in %.0f ms) ", s->sb_count, now_ms() - start);
        },
        [&](Screen *s) {
            // What drawing pays: decoding a screenful of the oldest lines, which take every
            // change made since they were pushed.
            const double start = now_ms();
            for (int i = 0; i < 1000; i++) sb_decode_at(s, i % 2 ? i : s->sb_count - 1 - i);
            std::printf("%d lines of history; decoding a line %.2f us", s->sb_count,
                        (now_ms() - start) * 1000.0 / 1000);
        });
    run("colours-0", stream_colours, nothing, [&](Screen *s) { std::printf("%d lines of history", s->sb_count); });
    run("colour-flood", stream_colour_flood, nothing, [&](Screen *) { std::printf("%d changes", kFloodChanges); });
    run("links", stream_links, nothing,
        [&](Screen *s) { std::printf("%u links in the table", unsigned(s->link_count)); });
    run(
        "cells", [] { return stream_cells(kHistoryLines); }, nothing,
        [&](Screen *s) {
            std::printf("%d lines kept in %.1f MiB of history", s->sb_count, double(s->sb_bytes) / 1048576.0);
        });

    std::printf("cpu: %s\n", [] {
        static std::string model;
        std::ifstream f("/proc/cpuinfo");
        std::string line, name, family, number;
        auto value = [&] { return line.substr(line.find(':') + 2); };
        while ((name.empty() || family.empty() || number.empty()) && std::getline(f, line)) {
            if (line.rfind("model name", 0) == 0) {
                name = value();
            } else if (line.rfind("cpu family", 0) == 0) {
                family = value();
            } else if (line.rfind("model", 0) == 0) {
                number = value();
            }
        }
        model = name + " (family " + family + ", model " + number + ")";
        return model.c_str();
    }());
    std::printf("max_stall_ms=%.1f max_rss_mb=%.1f\n", max_stall, max_rss);
    return 0;
}
