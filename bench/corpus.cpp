/*
 * Generates benchmark corpora from fixed-seed CorpusRng streams, so the output depends only on the
 * arguments. Words are drawn from pools that carry their screen width, and those widths, not byte
 * counts, decide where lines end. append_colour and append_format write the SGR and cursor
 * sequences between words. Each generator loops until the string reaches the requested size, but
 * it always finishes the current line or frame, so it overshoots a little. Every draw shifts all
 * later ones, so adding or moving any rng call changes every byte after it.
 */
#include "bench/corpus.h"

#include <cstdio>

namespace {

struct Word {
    const char *text;
    // Width in columns, which differs from bytes for non-ASCII text: "café" is 5 bytes but 4
    // columns.
    int cols;  // columns it takes on screen
};

const Word kLatin[] = {
    {"the", 3},
    {"quick", 5},
    {"brown", 5},
    {"fox", 3},
    {"jumps", 5},
    {"over", 4},
    {"lazy", 4},
    {"dog", 3},
    {"build", 5},
    {"error:", 6},
    {"warning:", 8},
    {"src/main.cpp:42:", 16},
    {"function", 8},
    {"return", 6},
    {"value", 5},
    {"config", 6},
    {"server", 6},
    {"request", 7},
    {"response", 8},
    {"thread", 6},
    {"memory", 6},
    {"0x7ffd3a2c", 10},
    {"GET", 3},
    {"/api/v1/items", 13},
    {"200", 3},
    {"OK", 2},
    {"std::vector", 11},
    {"nullptr", 7},
    {"--verbose", 9},
    {"make[2]:", 8},
    {"Compiling", 9},
    {"Finished", 8},
    {"in", 2},
    {"0.42s", 5},
    {"user", 4},
    {"commit", 6},
    {"a1b2c3d", 7},
    {"merge", 5},
    {"branch", 6},
    {"'origin/main'", 13},
    {"=>", 2},
    {"{", 1},
    {"}", 1},
    {"(", 1},
    {");", 2},
    {"12345", 5},
    {"3.14159", 7},
    {"#include", 8},
};

const Word kAccented[] = {
    {"café", 4},        {"naïve", 5},    {"Größe", 5},  {"français", 8}, {"mañana", 6},   {"smörgåsbord", 11},
    {"Ærøskøbing", 10}, {"crème", 5},    {"brûlée", 6}, {"über", 4},     {"Zürich", 6},   {"São", 3},
    {"Łódź", 4},        {"jalapeño", 8}, {"déjà", 4},   {"vu", 2},       {"Ελληνικά", 8}, {"Русский", 7},
};

const Word kCjk[] = {
    {"日本語", 6}, {"中文", 4},   {"한국어", 6},   {"東京", 4},
    {"漢字", 4},   {"テスト", 6}, {"文字化け", 8}, {"你好世界", 8},
};

const Word kBox[] = {
    {"─────", 5}, {"│", 1}, {"┌──┐", 4}, {"└──┘", 4}, {"├──", 3},
    {"──┤", 3},   {"┼", 1}, {"═══", 3},  {"║", 1},    {"╭─╮", 3},
};

const Word kEmoji[] = {
    {"🙂", 2}, {"🚀", 2}, {"🎉", 2}, {"🔥", 2}, {"👍", 2}, {"🐛", 2}, {"📦", 2}, {"✨", 1},
};

// N is deduced from the array, so the choice is uniform over the whole pool.
template <size_t N>
const Word &pick(CorpusRng &rng, const Word (&pool)[N]) {
    return pool[rng.below(N)];
}

const Word &pick_mixed(CorpusRng &rng) {
    // k falls in [0, 100): 58% Latin, 16% accented, 12% CJK, 9% box drawing, 5% emoji.
    uint32_t k = rng.below(100);
    if (k < 58) return pick(rng, kLatin);
    if (k < 74) return pick(rng, kAccented);
    if (k < 86) return pick(rng, kCjk);
    if (k < 95) return pick(rng, kBox);
    return pick(rng, kEmoji);
}

// Formats with fewer than three conversions leave the trailing arguments unused, which printf
// allows. n is the formatted length.
void append_format(std::string &o, const char *fmt, int a, int b = 0, int c = 0) {
    char buf[64];
    int n = snprintf(buf, sizeof buf, fmt, a, b, c);
    o.append(buf, size_t(n));
}

// A foreground colour in one of the three forms, sometimes with a background or an attribute.
void append_colour(std::string &o, CorpusRng &rng) {
    // Three forms, equally likely: 16-colour (30–37 or bright 90–97), a 256-colour palette index,
    // or direct RGB.
    switch (rng.below(3)) {
        case 0: append_format(o, "\033[%dm", rng.below(2) ? 30 + int(rng.below(8)) : 90 + int(rng.below(8))); break;
        case 1: append_format(o, "\033[38;5;%dm", int(rng.below(256))); break;
        default:
            append_format(o, "\033[38;2;%d;%d;%dm", int(rng.below(256)), int(rng.below(256)), int(rng.below(256)));
            break;
    }
    // Draws 0 to 9: values 0 to 3 each add one extra item, so 4 colours in 10 get a background,
    // bold or underline.
    uint32_t extra = rng.below(10);
    if (extra == 0) append_format(o, "\033[48;5;%dm", int(rng.below(256)));
    if (extra == 1) o += "\033[1m";
    if (extra == 2) o += "\033[4m";
    // Channels below 64 keep this direct background dark.
    if (extra == 3) append_format(o, "\033[48;2;%d;%d;%dm", int(rng.below(64)), int(rng.below(64)), int(rng.below(64)));
}

}  // namespace

std::string corpus_mixed(size_t bytes) {
    CorpusRng rng(0x51a7e0001ull);
    std::string o;
    // Extra room for the final line, which runs past the requested size.
    o.reserve(bytes + 512);
    while (o.size() < bytes) {
        // Target width of 10 to 140 columns, so some lines wrap on an 80-column screen.
        int width = 10 + int(rng.below(131));
        append_colour(o, rng);
        // A space comes before every word but the first and counts as one column. The loop stops
        // only once cols reaches width, so the last word may overrun it: width 10 with "warning:"
        // then " the" ends at 12 columns.
        for (int cols = 0; cols < width;) {
            if (cols) o += ' ', cols++;
            if (rng.below(8) == 0) append_colour(o, rng);
            const Word &w = pick_mixed(rng);
            o += w.text;
            cols += w.cols;
        }
        // Resets attributes so colour does not carry into the next line.
        o += "\033[0m\r\n";
    }
    return o;
}

std::string corpus_ascii(size_t bytes) {
    CorpusRng rng(0xa5c11ull);
    std::string o;
    o.reserve(bytes + 128);
    while (o.size() < bytes) {
        int width = int(rng.below(101));
        size_t start = o.size();
        // Appends words until the line is at least width bytes long, then the resize cuts it to
        // exactly width. Width 0 gives an empty line. The Latin words are ASCII, so bytes equal
        // columns.
        while (int(o.size() - start) < width) {
            if (o.size() > start) o += ' ';
            o += pick(rng, kLatin).text;
        }
        o.resize(start + size_t(width));
        o += "\r\n";
    }
    return o;
}

std::string corpus_motion(size_t bytes) {
    CorpusRng rng(0x70710eull);
    std::string o;
    o.reserve(bytes + 8192);
    const int rows = 24, cols = 80;
    while (o.size() < bytes) {
        // One frame in four is wrapped in synchronized-output mode 2026, closed at the frame's
        // end. The cursor is hidden here and shown again before that close.
        bool sync = rng.below(4) == 0;
        if (sync) o += "\033[?2026h";
        o += "\033[?25l";
        // 0–2 is a full redraw (30%), 3–6 a partial update (40%), 7–9 a scroll-region change
        // (30%).
        uint32_t kind = rng.below(10);
        if (kind < 3) {
            // Full redraw: clear, then every row as fields of a table.
            o += "\033[H\033[2J";
            // Rows 1 to 23 only: row 24 is left for the status line.
            for (int r = 1; r < rows; r++) {
                append_format(o, "\033[%d;1H", r);
                // Stops once 68 columns are used; a word plus its space may pass that.
                for (int c = 0; c < cols - 12;) {
                    append_colour(o, rng);
                    const Word &w = rng.below(6) ? pick(rng, kLatin) : pick(rng, kBox);
                    o += w.text;
                    o += "\033[0m ";
                    c += w.cols + 1;
                }
                o += "\033[K";
            }
        } else if (kind < 7) {
            // Partial update: a few fields rewritten in place, as a process monitor does.
            int n = 4 + int(rng.below(20));
            for (int k = 0; k < n; k++) {
                append_format(o, "\033[%d;%dH", 1 + int(rng.below(rows - 1)), 1 + int(rng.below(cols - 16)));
                append_colour(o, rng);
                append_format(o, "%5d.%d%%", int(rng.below(100000)), int(rng.below(10)));
                o += "\033[0m";
                if (rng.below(3) == 0) o += "\033[K";
                // One field in four is followed by a relative move, 1–3 rows up and 1–8 columns
                // right.
                if (rng.below(4) == 0)
                    append_format(o, "\033[%dA\033[%dC", 1 + int(rng.below(3)), 1 + int(rng.below(8)));
            }
        } else {
            // Scrolling inside a region, as a pager or an editor does: delete or insert lines
            // and fill the freed rows.
            int top = 2 + int(rng.below(4)), bottom = rows - 2 - int(rng.below(4));
            append_format(o, "\033[%d;%dr", top, bottom);
            int n = 1 + int(rng.below(3));
            // Deleting n lines at top frees rows at the region's bottom, so the cursor moves
            // there: top 3, bottom 20, n 2 fills from row 19. Inserting frees rows at top, where
            // the cursor already is.
            if (rng.below(2)) {
                append_format(o, "\033[%d;1H\033[%dM", top, n);
                append_format(o, "\033[%d;1H", bottom - n + 1);
            } else {
                append_format(o, "\033[%d;1H\033[%dL", top, n);
            }
            for (int k = 0; k < n; k++) {
                append_colour(o, rng);
                for (int c = 0; c < 60;) {
                    const Word &w = pick(rng, kLatin);
                    o += w.text;
                    o += ' ';
                    c += w.cols + 1;
                }
                o += "\033[0m\033[K\r\n";
            }
            // Restores the full-screen scroll region before the status line is drawn.
            o += "\033[r";
        }
        // Status line in reverse video, padded to the full width.
        append_format(o, "\033[%d;1H\033[7m", rows);
        size_t start = o.size();
        append_format(o, " frame %d  load %d.%02d ", int(rng.below(100000)), int(rng.below(10)), int(rng.below(100)));
        while (o.size() - start < size_t(cols)) o += ' ';
        o += "\033[0m";
        append_format(o, "\033[%d;%dH\033[?25h", 1 + int(rng.below(rows)), 1 + int(rng.below(cols)));
        if (sync) o += "\033[?2026l";
    }
    return o;
}

std::string corpus_colour_line(uint64_t n) {
    // An odd multiplier is invertible mod 2^64, so different n give different seeds, and the +1
    // keeps n=0 off seed 0.
    CorpusRng rng(n * 0x2545f4914f6cdd1dull + 1);
    std::string o;
    // Even n gives an ls-style line, odd n a git-style line.
    if (n % 2 == 0) {
        // ls -l --color
        append_format(o, "%crwxr-xr-x %2d user user %7d ", rng.below(3) ? '-' : 'd', 1 + int(rng.below(9)),
                      int(rng.below(9999999)));
        o += "Dec 12 21:43 ";
        static const char *const kKinds[] = {"\033[01;34m", "\033[01;32m", "\033[01;36m", "\033[01;31m", "\033[00m"};
        // Two coloured names joined by " -> ". The dot padding then counts escape bytes too,
        // toward 70 bytes.
        for (int k = 0; k < 2; k++) {
            o += kKinds[rng.below(5)];
            o += pick(rng, kLatin).text;
            o += "\033[0m";
            if (k == 0) o += " -> ";
        }
        while (o.size() < 70) o += '.';
    } else {
        // git log --oneline --decorate
        append_format(o, "\033[33m%07x\033[m ", int(rng.below(0x10000000)));
        o += "\033[33m(\033[1;36mHEAD -> \033[1;32mmain\033[33m, \033[1;31morigin/main\033[33m)\033[m ";
        // Words with one trailing space each, until at least 40 columns.
        for (int cols = 0; cols < 40;) {
            const Word &w = pick(rng, kLatin);
            o += w.text;
            o += ' ';
            cols += w.cols + 1;
        }
    }
    o += "\r\n";
    return o;
}
