// Fuzz target for screen_feed: child output must never crash the terminal model, whatever
// the bytes, the chunking, the grid size or the calls that come between two chunks.
//
// Input layout: three bytes choose the columns (1-200), rows (1-60) and scrollback limit;
// the rest is a list of operations, each an operation byte followed by its arguments:
//   most values   feed the next 1..4096 bytes as one chunk (length from one byte)
//   resize        new columns and rows, screen_resize
//   tick          the screens' clock stays or moves on 200 ms, then screen_sync_tick (held
//                 output is released once it has moved on); the clock moves at nothing else
//   view          scroll the view and read cells, rows and marks through the accessors
// A twin screen takes the same operations with every chunk fed a byte at a time and rows
// cleared as they scroll in, so it runs the state machine alone: the two must end with the
// same cursor, grids and scrollback, byte for byte (the fast paths for text, CSI sequences and
// lazily cleared rows change nothing but speed). Inputs that start a synchronized update are
// left out of that comparison, since how long output is held depends on the clock.
// The same function runs in the libFuzzer build and in fuzz_feed_replay, which replays the
// corpus in fuzz/corpus/feed/ in every build.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "term/graphics.h"
#include "term/parser.h"
#include "term/screen.h"

namespace {

struct Reader {
    const uint8_t *p, *end;
    bool empty() const { return p >= end; }
    uint8_t byte() { return p < end ? *p++ : 0; }
    size_t left() const { return size_t(end - p); }
};

// Host callbacks that read what they are given, so a bad pointer or length shows up here.
struct Sink {
    uint64_t sum = 0;
    const double *clock_ms = nullptr;
};
double sink_now(void *u) { return *static_cast<Sink *>(u)->clock_ms; }
void sink_bytes(void *u, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++) static_cast<Sink *>(u)->sum += uint8_t(b[i]);
}
void sink_text(void *u, const char *t) {
    for (; *t; t++) static_cast<Sink *>(u)->sum += uint8_t(*t);
}
void sink_bell(void *u) { static_cast<Sink *>(u)->sum++; }
void sink_file(void *u, InlineFile *f) {
    static_cast<Sink *>(u)->sum += f->length ? f->data[0] + f->data[f->length - 1] : 0;
    free(f->data);
}

// The sum of everything read goes here so that the reads cannot be optimised away.
volatile uint64_t g_sink;

uint64_t read_cell(const Cell &c) { return uint64_t(c.cp) + c.fg + c.bg + c.ul_color + c.attrs + c.link; }

// Every accessor a renderer, selection or search would call, at and around the edges.
uint64_t read_view(Screen *s, Reader &in) {
    uint64_t sum = 0;
    screen_scroll_view(s, int(int8_t(in.byte())) * 4);
    int col = int(in.byte()) - 8, row = int(in.byte()) - 8;
    sum += read_cell(screen_view_cell(s, col, row));
    sum += read_cell(screen_view_cell(s, s->cols - 1, s->rows - 1));
    int total = screen_total_rows(s);
    sum += read_cell(screen_cell_abs(s, col, total - 1 - row));
    sum += read_cell(screen_cell_abs(s, col, int(in.byte()) * 97 - 64));
    sum += screen_view_row_wrapped(s, row) + screen_view_row_pmark(s, row);
    if (s->sb_count > 0) {
        const Cell *line = sb_decode_at(s, int(in.byte()) % s->sb_count);
        for (int x = 0; x < s->cols; x++) sum += read_cell(line[x]);
    }
    return sum;
}

// Both screens hold the same cursor, grid cells and scrollback blocks.
void expect_same(const Screen *a, const Screen *b) {
    bool same = a->cur_x == b->cur_x && a->cur_y == b->cur_y && a->wrap_pending == b->wrap_pending &&
                a->alt_active == b->alt_active && a->cols == b->cols && a->rows == b->rows &&
                a->sb_count == b->sb_count;
    for (int r = 0; same && r < a->rows; r++) {
        const size_t bytes = size_t(a->cols) * sizeof(Cell);
        same = std::memcmp(a->main_cells + size_t(main_storage_row(a, r)) * size_t(a->cols),
                           b->main_cells + size_t(main_storage_row(b, r)) * size_t(b->cols), bytes) == 0 &&
               std::memcmp(a->alt_cells + size_t(r) * size_t(a->cols), b->alt_cells + size_t(r) * size_t(b->cols),
                           bytes) == 0;
    }
    for (int k = 0; same && k < a->sb_count; k++) {
        const uint8_t *x = a->sb_lines[sb_slot(a, k)], *y = b->sb_lines[sb_slot(b, k)];
        if (!x || !y) {
            same = x == y;
            continue;
        }
        const size_t size = 8 + size_t(x[0] | x[1] << 8) * x[7] + 20 * size_t(x[2] | x[3] << 8);
        same = std::memcmp(x, y, size) == 0;
    }
    if (!same) abort();  // the fast paths and the state machine disagree
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    Reader in{data, data + size};
    int cols = 1 + in.byte() % 200;
    int rows = 1 + in.byte() % 60;
    static const int kLimits[4] = {0, 1, 50, 1000};
    int limit = kLimits[in.byte() % 4];

    double clock_ms = 1000.0;
    Sink sink;
    sink.clock_ms = &clock_ms;
    ScreenHost host;
    host.user = &sink;
    host.now_ms = sink_now;
    host.write = sink_bytes;
    host.set_title = sink_text;
    host.bell = sink_bell;
    host.set_clipboard = sink_text;
    host.set_cwd = sink_text;
    host.notify = sink_text;
    host.file = sink_file;
    Screen *s = screen_new(cols, rows, limit, host);
    if (!s) return 0;
    Sink twin_sink;
    twin_sink.clock_ms = &clock_ms;
    ScreenHost twin_host = host;
    twin_host.user = &twin_sink;
    Screen *t = screen_new(cols, rows, limit, twin_host);
    t->clear_eagerly = 1;
    // Small budgets, so that history drops lines and pictures are evicted or refused. A
    // history of a thousand lines keeps one chunk of blocks; the pool is shared by both.
    ImagePool pool;
    pool.max_px = 96 * 96;
    ScreenLimits limits;
    limits.scrollback_bytes = limit == 1000 ? 1 : kDefaultScrollbackBytes;
    limits.image_px = 64 * 64;
    limits.pool = &pool;
    screen_set_limits(s, limits);
    screen_set_limits(t, limits);
    const bool compare = std::search(data, data + size, "2026", "2026" + 4) == data + size;

    while (!in.empty()) {
        uint8_t op = in.byte();
        switch (op) {
            case 0xf0:  // resize
                cols = 1 + in.byte() % 200;
                rows = 1 + in.byte() % 60;
                screen_resize(s, cols, rows);
                screen_resize(t, cols, rows);
                break;
            case 0xf1: {  // tick
                clock_ms += in.byte() & 1 ? 200.0 : 0.0;
                screen_sync_tick(s, clock_ms);
                screen_sync_tick(t, clock_ms);
                break;
            }
            case 0xf2:  // view
                sink.sum += read_view(s, in);
                break;
            default: {  // feed a chunk: up to 192 bytes in steps of one, then up to 4096
                size_t n = op < 192 ? size_t(op) + 1 : size_t(op - 191) * 64;
                if (n > in.left()) n = in.left();
                screen_feed(s, reinterpret_cast<const char *>(in.p), n);
                for (size_t i = 0; i < n; i++) screen_feed(t, reinterpret_cast<const char *>(in.p) + i, 1);
                in.p += n;
                break;
            }
        }
    }
    if (compare) expect_same(s, t);
    screen_free(t);
    // Read the whole view once at the end, scrolled back and not.
    for (int pass = 0; pass < 2; pass++) {
        for (int r = 0; r < s->rows; r++)
            for (int c = 0; c < s->cols; c++) sink.sum += read_cell(screen_view_cell(s, c, r));
        screen_scroll_view(s, pass == 0 ? s->rows : -s->sb_count);
    }
    screen_free(s);
    g_sink = sink.sum;
    return 0;
}
