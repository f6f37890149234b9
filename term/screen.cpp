// The screen model: grids, per-row marks, the compact scrollback and the view.
#include "term/screen.h"

#include "term/recolour.h"
#include "term/utf8.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

namespace {

// The last image generation handed out. One counter for the whole process, not one per
// Screen: the renderer knows an image by its Screen, its address and its generation, and a
// freed Screen's successor may be given the same addresses, so a generation must never be
// used twice by any Screen. Screens live on the main thread only.
uint64_t g_image_gen = 0;

// Scrollback blocks: SbBlockHeader (term/screen.h), the code points, then the runs.
constexpr size_t kSbHeader = sizeof(SbBlockHeader);
constexpr size_t kSbRunSize = kSbRunBytes;
constexpr int kSbMinSlots = 64;
constexpr size_t kSbChunkBytes = (256 << 10) - sizeof(SbChunk);  // with its header, 256 KiB

inline uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t rd32(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
inline void wr16(uint8_t *p, uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 2);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
}
inline void wr32(uint8_t *p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);  // one store
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    }
}

// fg, bg, ul_color, attrs and link are the 16 bytes after the code point, so a run
// boundary is one 16-byte comparison.
static_assert(offsetof(Cell, fg) == 4 && offsetof(Cell, link) == 18, "run fields are contiguous");
inline bool same_run(const Cell &a, const Cell &b) {
#if defined(__SSE2__)
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&a.fg));
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&b.fg));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)) == 0xffff;
#else
    return std::memcmp(&a.fg, &b.fg, 16) == 0;
#endif
}

// Bit x of `changes` is set when cell x differs from cell x - 1 in the attributes a run
// covers (Screen::lazy_changes). Writes index the words modulo kChangeWords, so a caller that
// keeps no record may pass any scratch array of kChangeWords + 1 words. The bit is assigned,
// not only set: a character noted at x may have been dropped, and other text written there.
inline void note_change(uint64_t *changes, int x, bool differs) {
    uint64_t &w = changes[(unsigned(x) >> 6) % Screen::kChangeWords];
    const unsigned b = unsigned(x) & 63;
    w = (w & ~(uint64_t(1) << b)) | uint64_t(differs) << b;
}
// A wide character at x: it, its spacer and whatever follows the spacer all differ from
// their left neighbours.
inline void note_wide(uint64_t *changes, int x) {
    const unsigned b = unsigned(x) & 63;
    uint64_t *w = changes + (unsigned(x) >> 6) % Screen::kChangeWords;
    w[0] |= uint64_t(7) << b;
    w[1] |= uint64_t(3) >> (63 - b);  // the bits past the word's end, if any
}

Cell blank_default(const Screen *s) { return Cell{0, s->default_fg, s->default_bg, 0, kAttrDefaultColours, 0}; }

// Fills n cells with v. Four cells are 80 bytes, five 16-byte vectors: the pattern is built
// once and stored group by group.
inline void fill_cells(Cell *c, int n, const Cell &v) {
    int i = 0;
#if defined(__SSE2__)
    if (n >= 4) {
        Cell four[4] = {v, v, v, v};
        __m128i q[5];
        std::memcpy(q, four, sizeof four);
        auto *d = reinterpret_cast<uint8_t *>(c);
        for (; i + 4 <= n; i += 4, d += sizeof four) {
            for (int k = 0; k < 5; k++) _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16 * k), q[k]);
        }
        if (i < n) {
            // The last one to three cells: the last four again, so no loop of varying length.
            d = reinterpret_cast<uint8_t *>(c + n - 4);
            for (int k = 0; k < 5; k++) _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16 * k), q[k]);
        }
        return;
    }
#endif
    for (; i < n; i++) c[i] = v;
}

}  // namespace

static void sb_free_all(Screen *s);
static uint64_t sb_chunk_bytes(const SbChunk *c);
static void sb_trim(Screen *s);
static void sb_push(Screen *s, const Cell *cells, int width, int ncols, const Cell *tail, const uint64_t *changes,
                    bool wrapped, uint8_t prompt, uint8_t status);

void palette_fill_defaults(uint32_t *p) {
    static const uint32_t base[16] = {0x000000, 0xcc0000, 0x4e9a06, 0xc4a000, 0x3465a4, 0x75507b, 0x06989a, 0xd3d7cf,
                                      0x555753, 0xef2929, 0x8ae234, 0xfce94f, 0x729fcf, 0xad7fa8, 0x34e2e2, 0xeeeeec};
    std::memcpy(p, base, sizeof base);
    static const uint32_t level[6] = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
    for (int r = 0; r < 6; r++)
        for (int g = 0; g < 6; g++)
            for (int b = 0; b < 6; b++) p[16 + 36 * r + 6 * g + b] = level[r] << 16 | level[g] << 8 | level[b];
    for (int k = 0; k < 24; k++) p[232 + k] = 0x080808 + 0x0a0a0a * uint32_t(k);
}

// The widths of glibc's wcwidth in C.UTF-8 (term/width_table.inc, generated by
// tools/gen_widths.py), so the cursor lands where programs that count with wcwidth expect it.
// Code points of no width still take a cell of their own here.
struct CpRange {
    uint32_t lo, hi;
};
#include "term/width_table.inc"

static constexpr int width_of(uint32_t c) {
    if (c < 0x1100) return 1;
    for (const CpRange &r : kWideRanges)
        if (c >= r.lo && c <= r.hi) return 2;
    return 1;
}

namespace {

// Which code points below U+40000 are wide, as a bitmap per 256-code-point page: pages that
// are all narrow share block 0 and pages that are all wide block 1, and only the few dozen pages
// a range covers in part have a block of their own. A lookup is two loads and no branch, so
// text that mixes scripts costs no mispredicted jumps.
struct WidthTable {
    static constexpr uint32_t kPages = 1024;
    static constexpr int kMaxBlocks = 64;
    uint8_t page[kPages];
    uint64_t block[kMaxBlocks][4];
    constexpr WidthTable() : page(), block() {
        for (int w = 0; w < 4; w++) block[1][w] = ~uint64_t(0);
        int nblocks = 2;
        for (uint32_t pg = 0; pg < kPages; pg++) {
            const uint32_t lo = pg << 8, hi = lo + 255;
            uint32_t wide = 0;  // the ranges do not overlap, so their overlaps add up
            for (const CpRange &r : kWideRanges)
                if (r.lo <= hi && r.hi >= lo) wide += std::min(r.hi, hi) - std::max(r.lo, lo) + 1;
            if (wide == 0) continue;
            if (wide == 256) {
                page[pg] = 1;
                continue;
            }
            page[pg] = uint8_t(nblocks);
            for (const CpRange &r : kWideRanges)
                for (uint32_t c = std::max(r.lo, lo); r.lo <= hi && c <= std::min(r.hi, hi); c++)
                    block[nblocks][(c - lo) >> 6] |= uint64_t(1) << ((c - lo) & 63);
            nblocks++;  // more mixed pages than blocks fails to compile: block[] overflows
        }
    }
};
constexpr WidthTable kWidths;

inline int fast_width(uint32_t c) {
    const uint32_t pg = c >> 8 < WidthTable::kPages ? c >> 8 : 0;  // everything above is narrow
    const uint64_t bits = kWidths.block[kWidths.page[pg]][(c >> 6) & 3];
    return 1 + int((bits >> (c & 63)) & 1);
}

}  // namespace

int cp_width(uint32_t c) { return fast_width(c); }

// --- Lifecycle -------------------------------------------------------------------------------

Screen *screen_new(int cols, int rows, int limit, ScreenHost host) {
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    Screen *s = new Screen();
    s->cols = cols;
    s->rows = rows;
    s->scroll_bottom = rows - 1;
    s->margin_right = cols - 1;
    s->pen = Cell{0, kDefaultFg, kDefaultBg, 0, kAttrDefaultColours, 0};
    palette_fill_defaults(s->palette);
    size_t n = size_t(cols) * size_t(rows);
    s->main_cells = static_cast<Cell *>(std::malloc(n * sizeof(Cell)));
    s->alt_cells = static_cast<Cell *>(std::malloc(n * sizeof(Cell)));
    s->row_wrapped = static_cast<uint8_t *>(std::calloc(size_t(rows), 1));
    s->row_prompt = static_cast<uint8_t *>(std::calloc(size_t(rows), 1));
    s->row_status = static_cast<uint8_t *>(std::calloc(size_t(rows), 1));
    s->row_lazy = static_cast<Screen::LazyTail *>(std::calloc(size_t(rows), sizeof(Screen::LazyTail)));
    if (!s->main_cells || !s->alt_cells || !s->row_wrapped || !s->row_prompt || !s->row_status || !s->row_lazy) {
        screen_free(s);
        return nullptr;
    }
    Cell blank{0, kDefaultFg, kDefaultBg, 0, kAttrDefaultColours, 0};
    fill_cells(s->main_cells, int(n), blank);
    fill_cells(s->alt_cells, int(n), blank);
    screen_reset_tabs(s);
    s->sb_limit = std::max(limit, 0);
    s->host = host;
    return s;
}

void screen_free(Screen *s) {
    if (!s) return;
    screen_remove_images(s, -1);
    if (s->limits.pool) std::erase(s->limits.pool->screens, s);
    std::free(s->str_buf);
    std::free(s->file_data);
    std::free(s->kitty.buf);
    std::free(s->sync_buf);
    for (uint32_t i = 0; i < s->link_count; i++) std::free(s->links[i]);
    std::free(s->links);
    std::free(s->link_slots);
    recolour_free(s);
    std::free(s->main_cells);
    std::free(s->alt_cells);
    std::free(s->row_wrapped);
    std::free(s->row_prompt);
    std::free(s->row_status);
    std::free(s->row_lazy);
    sb_free_all(s);
    std::free(s->sb_spare);
    std::free(s->sb_lines);
    std::free(s->sb_cache);
    delete s;
}

void screen_set_limits(Screen *s, const ScreenLimits &limits) {
    if (!s) return;
    // Pictures already held move to the new pool's count with their Screen.
    if (s->limits.pool != limits.pool) {
        if (ImagePool *old = s->limits.pool) {
            old->used_px -= std::min(old->used_px, s->image_px);
            std::erase(old->screens, s);
        }
        if (limits.pool) {
            limits.pool->used_px += s->image_px;
            limits.pool->screens.push_back(s);
        }
    }
    s->limits = limits;
    if (s->sb_bytes > s->limits.scrollback_bytes) sb_trim(s);
}

void screen_reset_tabs(Screen *s) {
    std::memset(s->tab_stops, 0, sizeof s->tab_stops);
    int n = std::min(s->cols, kMaxTabStopCols);
    for (int x = 0; x < n; x += 8) s->tab_stops[x] = 1;
}

// --- Grid primitives -------------------------------------------------------------------------

Cell *screen_row(Screen *s, int32_t r) {
    if (s->alt_active) return s->alt_cells + size_t(r) * size_t(s->cols);
    return s->main_cells + size_t(main_storage_row(s, r)) * size_t(s->cols);
}
const Cell *screen_row(const Screen *s, int32_t r) { return screen_row(const_cast<Screen *>(s), r); }

Cell erase_cell(const Screen *s) {
    return Cell{0, s->pen.fg, s->pen.bg, 0, uint16_t(s->pen.attrs & kAttrColourKinds), 0};
}

void clear_cells(Screen *s, int row, int x0, int x1) {
    if (row < 0 || row >= s->rows) return;
    screen_settle(s);
    x0 = std::max(x0, 0);
    x1 = std::min(x1, s->cols);
    if (x0 >= x1) return;
    fill_cells(screen_row(s, row) + x0, x1 - x0, erase_cell(s));
}

void screen_settle_row(Screen *s) {
    Cell *row = s->main_cells + size_t(s->lazy_row) * size_t(s->cols);
    fill_cells(row + s->lazy_from, s->cols - s->lazy_from, s->lazy_erase);
    s->lazy_row = -1;
    for (int i = 1; i <= s->lazy_parked; i++) {
        const int k = main_storage_row(s, s->rows - 1 - i);
        const Screen::LazyTail &t = s->row_lazy[k];
        fill_cells(s->main_cells + size_t(k) * size_t(s->cols) + t.from, s->cols - t.from, t.erase);
    }
    s->lazy_parked = 0;
}

void clear_row(Screen *s, int row) {
    if (row < 0 || row >= s->rows) return;
    screen_settle(s);
    fill_cells(screen_row(s, row), s->cols, erase_cell(s));
    if (!s->alt_active) {
        int k = main_storage_row(s, row);
        s->row_wrapped[k] = s->row_prompt[k] = s->row_status[k] = 0;
    }
}

void main_swap_rows(Screen *s, int a, int b) {
    if (a == b || a < 0 || b < 0 || a >= s->rows || b >= s->rows) return;
    screen_settle(s);
    Cell *ra = s->main_cells + size_t(a) * size_t(s->cols);
    Cell *rb = s->main_cells + size_t(b) * size_t(s->cols);
    std::swap_ranges(ra, ra + s->cols, rb);
    std::swap(s->row_wrapped[a], s->row_wrapped[b]);
    std::swap(s->row_prompt[a], s->row_prompt[b]);
    std::swap(s->row_status[a], s->row_status[b]);
}

// Copies screen row `from` over screen row `to` in the grid in use, marks included.
static void copy_row(Screen *s, int to, int from) {
    screen_settle(s);
    std::memcpy(screen_row(s, to), screen_row(s, from), size_t(s->cols) * sizeof(Cell));
    if (!s->alt_active) {
        int t = main_storage_row(s, to), f = main_storage_row(s, from);
        s->row_wrapped[t] = s->row_wrapped[f];
        s->row_prompt[t] = s->row_prompt[f];
        s->row_status[t] = s->row_status[f];
    }
}

static int image_bottom_row(const Screen *s, const InlineImage *img) {
    int ch = s->cell_px_h > 0 ? s->cell_px_h : 20;
    return img->row + (img->height + ch - 1) / ch - 1;
}

// Moves the images of the main grid up n rows, dropping those scrolled wholly out of view.
static void scroll_images(Screen *s, int n) {
    int kept = 0;
    for (int i = 0; i < s->image_count; i++) {
        InlineImage *img = s->images[i];
        // Images of the alternate screen stay put: only the main grid scrolled.
        if (!img->on_alt) {
            img->row -= n;
            if (image_bottom_row(s, img) < 0) {
                image_release(s, img);
                continue;
            }
        }
        s->images[kept++] = img;
    }
    for (int i = kept; i < s->image_count; i++) s->images[i] = nullptr;
    s->image_count = kept;
}

// One line of output scrolls the whole main grid up within a feed. The bottom row, if still
// owing erase cells, is parked rather than settled; the top row goes to scrollback with its
// owed tail encoded but never written; and the ring turns, its new bottom row cleared as
// text leaves it room.
static void stream_scroll(Screen *s) {
    if (s->lazy_row >= 0) {
        Screen::LazyTail &t = s->row_lazy[s->lazy_row];
        t.from = s->lazy_from;
        t.erase = s->lazy_erase;
        t.changes_known = s->lazy_changes_known;
        std::memcpy(t.changes, s->lazy_changes, sizeof t.changes);
        s->lazy_parked++;
        s->lazy_row = -1;
    }
    const int k = main_storage_row(s, 0);
    Cell *top = s->main_cells + size_t(k) * size_t(s->cols);
    int width = s->cols;  // the cells holding what the row shows; the rest are *tail
    const Cell *tail = nullptr;
    const uint64_t *changes = nullptr;
    if (s->lazy_parked == s->rows) {  // the top row is parked
        s->lazy_parked--;
        const Screen::LazyTail &t = s->row_lazy[k];
        if (s->row_hook) {
            fill_cells(top + t.from, s->cols - t.from, t.erase);  // the hook reads whole rows
        } else {
            width = t.from;
            tail = &t.erase;
            if (t.changes_known) changes = t.changes;
        }
    }
    sb_push(s, top, width, s->cols, tail, changes, s->row_wrapped[k], s->row_prompt[k], s->row_status[k]);
    if (s->image_count > 0) scroll_images(s, 1);
    if (++s->ring_head == s->rows) s->ring_head = 0;
    s->row_wrapped[k] = s->row_prompt[k] = s->row_status[k] = 0;
    s->lazy_row = k;
    s->lazy_from = 0;
    s->lazy_erase = erase_cell(s);
    std::memset(s->lazy_changes, 0, sizeof s->lazy_changes);
    s->lazy_changes_known = s->cols <= Screen::kChangeCols;
}

void scroll_up_region(Screen *s, int top, int bottom, int n) {
    if (n == 1 && top == 0 && bottom == s->rows - 1 && !s->alt_active && s->feed_depth > 0 && !s->clear_eagerly) {
        stream_scroll(s);
        return;
    }
    screen_settle(s);
    top = std::max(top, 0);
    bottom = std::min(bottom, s->rows - 1);
    if (n <= 0 || top > bottom) return;
    n = std::min(n, bottom - top + 1);
    if (top == 0) {
        for (int r = 0; r < n; r++) {
            if (s->alt_active) {
                push_scrollback(s, screen_row(s, r), s->cols, false, 0, 0);
            } else {
                int k = main_storage_row(s, r);
                push_scrollback(s, screen_row(s, r), s->cols, s->row_wrapped[k], s->row_prompt[k], s->row_status[k]);
            }
        }
        if (!s->alt_active && s->image_count > 0) scroll_images(s, n);
    }
    if (!s->alt_active && top == 0 && bottom == s->rows - 1) {
        // Ordinary output at the bottom of a full-height region: rotate the ring, clear n rows.
        s->ring_head += n;  // n <= rows, so one subtraction wraps it
        if (s->ring_head >= s->rows) s->ring_head -= s->rows;
        for (int r = s->rows - n; r < s->rows; r++) clear_row(s, r);
        return;
    }
    for (int r = top; r + n <= bottom; r++) copy_row(s, r, r + n);
    for (int r = bottom - n + 1; r <= bottom; r++) clear_row(s, r);
}

void scroll_down_region(Screen *s, int top, int bottom, int n) {
    screen_settle(s);
    top = std::max(top, 0);
    bottom = std::min(bottom, s->rows - 1);
    if (n <= 0 || top > bottom) return;
    n = std::min(n, bottom - top + 1);
    for (int r = bottom; r - n >= top; r--) copy_row(s, r, r - n);
    for (int r = top; r < top + n; r++) clear_row(s, r);
}

bool screen_has_lr_margins(const Screen *s) {
    return s->lr_margins && (s->margin_left > 0 || s->margin_right < s->cols - 1);
}

void scroll_rect(Screen *s, int top, int bottom, int left, int right, int n) {
    top = std::max(top, 0);
    bottom = std::min(bottom, s->rows - 1);
    left = std::max(left, 0);
    right = std::min(right, s->cols - 1);
    if (n == 0 || top > bottom || left > right) return;
    if (left == 0 && right == s->cols - 1) {
        n > 0 ? scroll_up_region(s, top, bottom, n) : scroll_down_region(s, top, bottom, -n);
        return;
    }
    screen_settle(s);
    const int h = bottom - top + 1, k = std::min(n > 0 ? n : -n, h);
    const size_t bytes = size_t(right - left + 1) * sizeof(Cell);
    if (n > 0) {
        for (int r = top; r + k <= bottom; r++)
            std::memcpy(screen_row(s, r) + left, screen_row(s, r + k) + left, bytes);
        for (int r = bottom - k + 1; r <= bottom; r++) clear_cells(s, r, left, right + 1);
    } else {
        for (int r = bottom; r - k >= top; r--)
            std::memcpy(screen_row(s, r) + left, screen_row(s, r - k) + left, bytes);
        for (int r = top; r < top + k; r++) clear_cells(s, r, left, right + 1);
    }
}

// At the bottom margin with left and right margins set, the rectangle between them scrolls
// when the cursor is inside it, and nothing does when it is outside.
[[gnu::noinline, gnu::cold]] static void scroll_at_bottom_in_margins(Screen *s) {
    if (s->scroll_top < 0 || s->cur_y < s->scroll_top) return;
    if (!screen_has_lr_margins(s)) {
        scroll_up_region(s, s->scroll_top, s->scroll_bottom, 1);
    } else if (s->cur_x >= s->margin_left && s->cur_x <= s->margin_right) {
        scroll_rect(s, s->scroll_top, s->scroll_bottom, s->margin_left, s->margin_right, 1);
    }
}

void newline(Screen *s) {
    if (s->cur_y == s->scroll_bottom) {
        if (s->lr_margins) {
            scroll_at_bottom_in_margins(s);
        } else if (s->rows > 0 && s->scroll_top >= 0 && s->cur_y >= s->scroll_top) {
            scroll_up_region(s, s->scroll_top, s->scroll_bottom, 1);
        }
    } else if (s->cur_y < s->rows - 1) {
        s->cur_y++;
    }
}

// The wrap with left and right margins set: to the left margin from inside them.
[[gnu::noinline, gnu::cold]] static void wrap_line_in_margins(Screen *s) {
    const bool inside = s->cur_x >= s->margin_left && s->cur_x <= s->margin_right;
    newline(s);
    s->cur_x = inside ? s->margin_left : 0;
}

// Wraps to column 0 of the next row (to the left margin from inside the left and right
// margins), marking the row being left as continued.
static void wrap_line(Screen *s) {
    if (!s->alt_active) s->row_wrapped[main_storage_row(s, s->cur_y)] = 1;
    if (s->lr_margins) return wrap_line_in_margins(s);
    s->cur_x = 0;
    if (s->cur_y == s->scroll_bottom) {
        if (s->scroll_top >= 0 && s->cur_y >= s->scroll_top) scroll_up_region(s, s->scroll_top, s->scroll_bottom, 1);
    } else if (s->cur_y < s->rows - 1) {
        s->cur_y++;
    }
}

static const uint16_t kDecSpecial[31] = {0x25c6, 0x2592, 0x2409, 0x240c, 0x240d, 0x240a, 0x00b0, 0x00b1,
                                         0x2424, 0x240b, 0x2518, 0x2510, 0x250c, 0x2514, 0x253c, 0x23ba,
                                         0x23bb, 0x2500, 0x23bc, 0x23bd, 0x251c, 0x2524, 0x2534, 0x252c,
                                         0x2502, 0x2264, 0x2265, 0x03c0, 0x2260, 0x00a3, 0x00b7};

void put_cp(Screen *s, uint32_t c) {
    int width = 1;
    if (c >= 0x20 && c <= 0x7e) {
        uint8_t set = s->gl == 1 ? s->g1 : s->g0;
        if (set == '0' && c >= 0x5f) c = c == 0x5f ? ' ' : kDecSpecial[c - 0x60];  // 0x5f is a blank
    } else {
        width = cp_width(c);
    }
    if (s->cur_x >= s->cols) s->cur_x = s->cols - 1;
    if (s->wrap_pending && s->autowrap) wrap_line(s);
    s->wrap_pending = 0;
    // Text stops at the right margin when the cursor is left of it, else at the last column.
    const int edge = s->lr_margins && s->cur_x <= s->margin_right ? s->margin_right + 1 : s->cols;
    if (width == 2) {
        // A two-cell character never reaches outside its row: a grid one column wide
        // cannot hold one at all, so it is dropped there.
        if (s->cols < 2) return;
        if (s->cur_x + 1 >= edge) {
            if (!s->autowrap) return;
            wrap_line(s);
        }
    }
    Cell *row = screen_row(s, s->cur_y);
    Cell cell = s->pen;
    cell.cp = c;
    if (s->protect) cell.ul_color |= kCellProtected;
    cell.attrs = uint16_t((cell.attrs & ~(ATTR_WIDE | ATTR_WIDE_SPACER)) | (width == 2 ? ATTR_WIDE : 0));
    // After any wrap, the row written to may be the lazily cleared one that just scrolled in.
    // Outside insert mode only the cells up to the character need their erase cells.
    const int x = s->cur_x;
    if (s->lazy_row >= 0 && !s->alt_active && !s->insert_mode && s->lazy_row == main_storage_row(s, s->cur_y)) {
        if (x != s->lazy_from) {
            s->lazy_changes_known = 0;  // they follow writes at the frontier only
            if (x > s->lazy_from) fill_cells(row + s->lazy_from, x - s->lazy_from, s->lazy_erase);
        } else if (s->lazy_changes_known) {
            if (width == 2) {
                note_wide(s->lazy_changes, x);
            } else if (x > 0) {
                note_change(s->lazy_changes, x, !same_run(row[x - 1], cell));
            }
        }
        s->lazy_from = std::max(s->lazy_from, x + width);
    } else {
        screen_settle(s);
    }
    if (s->insert_mode) {
        if (x + width < edge) std::memmove(row + x + width, row + x, size_t(edge - x - width) * sizeof(Cell));
    }
    if (width == 2) {
        row[s->cur_x] = cell;
        cell.cp = 0;
        cell.attrs = uint16_t((cell.attrs & ~ATTR_WIDE) | ATTR_WIDE_SPACER);
        row[s->cur_x + 1] = cell;
    } else {
        row[s->cur_x] = cell;
    }
    s->cur_x += width;
    if (s->cur_x >= edge) {
        s->cur_x = edge - 1;
        s->wrap_pending = 1;
    }
}

// --- Scrollback ----------------------------------------------------------------------------

// Makes the pages of [from, to) present in one system call. The slot array of a long
// history runs to megabytes, and taking its fresh pages one fault at a time, as the slots are
// written, costs the parser a couple of microseconds each on a virtual machine. Small spans
// are left alone, and so is everything on a kernel without the call.
static void prefault(void *from, void *to) {
#if defined(MADV_POPULATE_WRITE)
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t a = (uintptr_t(from) + page - 1) & ~(page - 1), e = uintptr_t(to) & ~(page - 1);
    if (e >= a + 16 * page) madvise(reinterpret_cast<void *>(a), e - a, MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)to;
#endif
}

// Grows the slot array geometrically up to the limit. False when it cannot grow.
static bool sb_grow(Screen *s) {
    int want = std::min(std::max(kSbMinSlots, 2 * s->sb_slots), s->sb_limit);
    uint8_t **slots;
    if (s->sb_count == 0 || sb_slot(s, 0) == 0) {
        // Already oldest first (the ring grows before it ever wraps): a reallocation keeps
        // the lines where they are, and a large one moves pages rather than copying them.
        slots = static_cast<uint8_t **>(std::realloc(s->sb_lines, size_t(want) * sizeof(uint8_t *)));
        if (!slots) return false;
    } else {
        slots = static_cast<uint8_t **>(std::malloc(size_t(want) * sizeof(uint8_t *)));
        if (!slots) return false;
        // Lay the lines out oldest first so the ring arithmetic stays valid at the new size.
        for (int i = 0; i < s->sb_count; i++) slots[i] = s->sb_lines[sb_slot(s, i)];
        std::free(s->sb_lines);
    }
    prefault(slots + s->sb_count, slots + want);
    for (int i = s->sb_count; i < want; i++) slots[i] = nullptr;
    s->sb_bytes += uint64_t(want - s->sb_slots) * sizeof(uint8_t *);
    s->sb_lines = slots;
    s->sb_slots = want;
    s->sb_head = s->sb_count % want;
    return true;
}

namespace {

// Fresh history chunks are made ready on a thread of their own: touching a new chunk's pages
// there means the kernel zeroes them off the parsing thread, which otherwise spends a good part
// of a flood of output waiting for fresh memory. A few chunks wait ready; when none does, the
// parser allocates its own. Waking the thread costs the parser a system call and, on a virtual
// machine, tens of microseconds. So while chunks are being taken the thread looks at the pool
// every kPoll by itself and tops it up; only after a quiet spell does it sleep, to be woken
// when half the pool is gone.
class ChunkPool {
   public:
    static constexpr size_t kReady = 12, kRefillAt = kReady / 2;
    static constexpr size_t kBytes = sizeof(SbChunk) + kSbChunkBytes;
    static constexpr auto kPoll = std::chrono::microseconds(100);
    static constexpr int kQuietPolls = 200;  // 20 ms without a chunk taken: sleep

    SbChunk *take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) start();
        taken_ = true;
        if (ready_.size() <= kRefillAt && asleep_) {
            asleep_ = false;
            wake_.notify_one();
        }
        if (ready_.empty()) return nullptr;
        SbChunk *c = ready_.back();
        ready_.pop_back();
        return c;
    }
    ~ChunkPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
        for (SbChunk *c : ready_) std::free(c);
    }

   private:
    void start() {
        started_ = true;
        try {
            worker_ = std::thread([this] { run(); });
        } catch (...) {
        }
    }
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        int quiet = 0;
        while (!stop_) {
            while (!stop_ && ready_.size() < kReady) {
                lock.unlock();
                auto *mem = static_cast<uint8_t *>(std::malloc(kBytes));
                if (mem)
                    for (size_t i = 0; i < kBytes; i += 4096) mem[i] = 0;
                lock.lock();
                if (!mem) return;  // out of memory: the parser allocates its own
                ready_.push_back(reinterpret_cast<SbChunk *>(mem));
            }
            quiet = taken_ ? 0 : quiet + 1;
            taken_ = false;
            if (quiet < kQuietPolls) {
                wake_.wait_for(lock, kPoll, [this] { return stop_; });
            } else {
                asleep_ = true;
                wake_.wait(lock, [this] { return stop_ || !asleep_; });
                quiet = 0;
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<SbChunk *> ready_;
    std::thread worker_;
    bool started_ = false, stop_ = false, taken_ = false, asleep_ = false;
};
// One pool and one helper thread for the whole process: every Screen's history draws on it,
// and a thread per Screen would only multiply the idle wake-ups.
ChunkPool g_chunk_pool;

}  // namespace

// Room for `need` bytes at the end of the newest chunk, a new chunk when it has too little.
// The caller writes the block and then calls sb_commit with its real size.
static uint8_t *sb_reserve(Screen *s, size_t need) {
    SbChunk *c = s->sb_newest;
    if (c && c->size - c->used >= need) return c->data() + c->used;
    if (c && c->blocks == c->released) {
        // Every block of it has been released (so it is also the oldest): drop it rather
        // than leave an empty chunk at the front of the list.
        s->sb_bytes -= sb_chunk_bytes(c);
        std::free(c);
        s->sb_oldest = s->sb_newest = c = nullptr;
    }
    SbChunk *n = nullptr;
    if (need <= kSbChunkBytes && s->sb_spare) {
        n = s->sb_spare;
        s->sb_spare = nullptr;
    } else if (need <= kSbChunkBytes && (n = g_chunk_pool.take())) {
        n->size = kSbChunkBytes;
    } else {
        size_t size = std::max(need, kSbChunkBytes);
        n = static_cast<SbChunk *>(std::malloc(sizeof(SbChunk) + size));
        if (!n) return nullptr;
        n->size = size;
    }
    n->next = nullptr;
    n->used = 0;
    n->blocks = n->released = 0;
    s->sb_bytes += sb_chunk_bytes(n);
    if (c) {
        c->next = n;
    } else {
        s->sb_oldest = n;
    }
    s->sb_newest = n;
    return n->data();
}

static void sb_commit(Screen *s, size_t size) {
    s->sb_newest->used += size;
    s->sb_newest->blocks++;
}

// Asks for a cache line to be brought in ready for writing (or, on the odd processor without
// that instruction, to be brought in at all).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// A fact of the processor, read once.
static const bool g_prefetchw = [] {
    unsigned a, b, c, d;
    return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_PRFCHW);
}();
static inline void prefetch_for_write(const void *p) {
    if (g_prefetchw) {
        asm volatile("prefetchw %0" ::"m"(*static_cast<const char *>(p)));
    } else {
        __builtin_prefetch(p, 0);
    }
}
#else
static inline void prefetch_for_write(const void *p) { __builtin_prefetch(p, 1); }
#endif

// History blocks go into fresh memory. A store that finds its line missing waits for it, and
// the stores behind it queue up until the whole pipeline stalls; a flood of output writes a
// few hundred bytes of blocks per line. So as each block is stored, the lines a few blocks
// ahead are asked for, for writing, and are there by the time the blocks reach them. The span
// asked for each time is a fixed number of lines for the screen's width and the kind of row
// just stored, about what such rows take: six bytes a column for rows of 4-byte code points
// (coloured text with wide characters), two for rows of 1-byte ones. So the loop is predicted
// whenever the output keeps to one kind; where a block is longer, its last lines are simply
// not asked for, and a short one has lines asked for twice, which costs next to nothing.
static constexpr size_t kSbAhead = 2048;
static void sb_prefetch(Screen *s, int cp_bytes) {
    SbChunk *c = s->sb_newest;
    const uintptr_t from = uintptr_t(c->data()) + c->used + kSbAhead, end = uintptr_t(c->data()) + c->size;
    const int lines = cp_bytes == 4 ? std::clamp(s->cols * 6 / 64, 8, 64) : std::clamp(s->cols * 2 / 64, 2, 64);
    for (int k = 0; k < lines; k++) {
        const uintptr_t q = from + 64 * uintptr_t(k);
        if (q >= end) break;
        prefetch_for_write(reinterpret_cast<const void *>(q));
    }
}

// What a chunk counts against the history budget: its header and its block storage. The one
// spare chunk a Screen keeps for reuse is not counted.
static uint64_t sb_chunk_bytes(const SbChunk *c) { return sizeof(SbChunk) + c->size; }

static void sb_free_chunk(Screen *s, SbChunk *c) {
    if (!s->sb_spare && c->size == kSbChunkBytes) {
        s->sb_spare = c;
    } else {
        std::free(c);
    }
}

// Releases the oldest block. Blocks leave in the order they came, so it lies in the oldest
// chunk; a chunk whose blocks have all left is freed, or emptied when it is also the newest.
static void sb_release_oldest(Screen *s) {
    SbChunk *c = s->sb_oldest;
    if (!c || ++c->released < c->blocks) return;
    if (c == s->sb_newest) {
        c->used = 0;
        c->blocks = c->released = 0;
        return;
    }
    s->sb_oldest = c->next;
    s->sb_bytes -= sb_chunk_bytes(c);
    sb_free_chunk(s, c);
}

static void sb_free_all(Screen *s) {
    for (SbChunk *c = s->sb_oldest, *next; c; c = next) {
        next = c->next;
        s->sb_bytes -= sb_chunk_bytes(c);
        sb_free_chunk(s, c);
    }
    s->sb_oldest = s->sb_newest = nullptr;
}

// Holds history to its byte budget: the oldest lines go until a chunk of theirs is freed and
// the bytes fit. The newest chunk is never emptied this way, so a budget smaller than one
// chunk still keeps the lines of one.
static void sb_trim(Screen *s) {
    while (s->sb_bytes > s->limits.scrollback_bytes && s->sb_count > 0 && s->sb_oldest != s->sb_newest) {
        s->sb_lines[sb_slot(s, 0)] = nullptr;
        s->sb_count--;
        sb_release_oldest(s);
    }
    s->sb_cache_row = -1;
    s->view_offset = std::min(s->view_offset, s->sb_count);
}

// Stores the code points of cells[0, n) at out as little-endian 32-bit values; returns them
// all or-ed together. When cells up to `readable` exist, the last one to three are gathered
// as a group of four too (the values past n are zero, and out must have room for them).
static uint32_t gather_cps(const Cell *cells, int n, int readable, uint8_t *out) {
    int x = 0;
    uint32_t bits = 0;
#if defined(__SSE2__)
    // Four cells are twenty 32-bit words with the code points at words 0, 5, 10 and 15: load
    // words 0-15 as four vectors, lane i of vector i wanted, and shuffle those lanes together.
    auto four = [](const Cell *c) {
        const auto *w = reinterpret_cast<const float *>(c);
        const __m128 a = _mm_shuffle_ps(_mm_loadu_ps(w), _mm_loadu_ps(w + 4), _MM_SHUFFLE(1, 1, 0, 0));  // c0 c0 c1 c1
        const __m128 b =
            _mm_shuffle_ps(_mm_loadu_ps(w + 8), _mm_loadu_ps(w + 12), _MM_SHUFFLE(3, 3, 2, 2));  // c2 c2 c3 c3
        return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    };
    __m128i acc = _mm_setzero_si128();
    for (; x + 4 <= n; x += 4) {
        const __m128i v = four(cells + x);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * size_t(x)), v);
        acc = _mm_or_si128(acc, v);
    }
    if (x < n && x + 4 <= readable) {
        alignas(16) static constexpr int32_t kKeep[4][4] = {
            {0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}};
        __m128i v = four(cells + x);
        v = _mm_and_si128(v, _mm_load_si128(reinterpret_cast<const __m128i *>(kKeep[n - x])));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * size_t(x)), v);
        acc = _mm_or_si128(acc, v);
        x = n;
    }
    acc = _mm_or_si128(acc, _mm_srli_si128(acc, 8));
    acc = _mm_or_si128(acc, _mm_srli_si128(acc, 4));
    bits = uint32_t(_mm_cvtsi128_si32(acc));
#endif
    for (; x < n; x++) {
        wr32(out + 4 * size_t(x), cells[x].cp);
        bits |= cells[x].cp;
    }
    return bits;
}

// Narrows n little-endian 32-bit values at p, each at most 255, to bytes at p itself. Byte i
// is written after value i was read and before any value it could overlap is needed. When
// `room` bytes from p may be read and written, the last values are narrowed as a group of 16
// too, leaving bytes of no meaning after the n.
static void narrow_cps(uint8_t *p, int n, size_t room) {
    int i = 0;
#if defined(__SSE2__)
    const int whole = 4 * size_t(n + 15) <= room ? n + 15 : n;  // the groups to do
    for (; i + 16 <= whole; i += 16) {
        const auto *w = reinterpret_cast<const __m128i *>(p + 4 * size_t(i));
        __m128i a = _mm_packs_epi32(_mm_loadu_si128(w), _mm_loadu_si128(w + 1));
        __m128i b = _mm_packs_epi32(_mm_loadu_si128(w + 2), _mm_loadu_si128(w + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < n; i++) p[i] = p[4 * size_t(i)];
}

// Bit i is set when c[i] differs from c[i - 1] in the 16 bytes after the code point, for i
// in [i0, lim) (c[i0 - 1] must exist). Cells up to `readable` may be read, which lets the
// last one to three go as a group of four.
static uint64_t attr_changes(const Cell *c, int i0, int lim, int readable) {
    uint64_t changes = 0;
    int i = i0;
#if defined(__SSE2__)
    // Four cells at a time: compare each with its left neighbour as four 32-bit lanes, narrow
    // the four results to four bytes each in one vector, and compare those words with all
    // ones, which leaves lane k set when cell k matched.
    auto tail = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(&c[k].fg)); };
    const __m128i ones = _mm_set1_epi32(-1);
    const int groups_end = lim + 3 <= readable ? lim + 3 : lim;
    for (; i + 4 <= groups_end; i += 4) {
        __m128i a0 = tail(i - 1), a1 = tail(i), a2 = tail(i + 1), a3 = tail(i + 2), a4 = tail(i + 3);
        __m128i e01 = _mm_packs_epi32(_mm_cmpeq_epi32(a1, a0), _mm_cmpeq_epi32(a2, a1));
        __m128i e23 = _mm_packs_epi32(_mm_cmpeq_epi32(a3, a2), _mm_cmpeq_epi32(a4, a3));
        __m128i all = _mm_cmpeq_epi32(_mm_packs_epi16(e01, e23), ones);
        uint32_t ne = ~uint32_t(_mm_movemask_ps(_mm_castsi128_ps(all))) & 0xfu;
        changes |= uint64_t(ne) << i;
    }
    if (i > lim) {
        if (lim < 64) changes &= (uint64_t(1) << lim) - 1;  // bits of the cells past lim
        i = lim;
    }
#endif
    for (; i < lim; i++) changes |= uint64_t(!same_run(c[i], c[i - 1])) << i;
    return changes;
}

// The width of cells[0, n) without its trailing blank cells. Rows usually end in a long
// stretch of them, which is skipped four cells at a time.
static int trimmed_width(const Cell *c, int n) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kPlain = uint64_t(kAttrDefaultColours) << 32;  // as cell_is_plain reads it
        for (; n >= 4; n -= 4) {
            const Cell *q = c + n - 4;
            uint64_t t[4];
            for (int k = 0; k < 4; k++) std::memcpy(&t[k], &q[k].ul_color, 8);
            const uint64_t attrs = (t[0] ^ kPlain) | (t[1] ^ kPlain) | (t[2] ^ kPlain) | (t[3] ^ kPlain);
            const uint32_t cps = (q[0].cp | q[1].cp | q[2].cp | q[3].cp) & ~uint32_t(' ');  // each 0 or ' '
            if (attrs | cps) break;
        }
    }
    while (n > 0 && cell_is_blank(c[n - 1])) n--;
    return n;
}

// A row as the encoder takes it: cells[0, n) as they stand, then up to `total` cells equal to
// `tail` (the erase cells a lazily cleared row still owes), trailing blanks already trimmed.
// Cells up to `readable` may be read, whatever they hold.
struct SbRow {
    const Cell *cells;
    int n, total, readable;
    Cell tail;
    const uint64_t *changes;  // the cells in [1, n) that differ from their left neighbours, or null
};

// Encodes the row into the block at b, which has room for the worst case: 4-byte code points
// and a run per cell. Returns the block's size. The code points are gathered in one loop, the
// runs found in another: a cell that matches a non-plain cell's attributes is itself
// non-plain, so one 16-byte comparison extends a run.
static size_t sb_encode(uint8_t *b, const SbRow &row, bool wrapped, uint8_t prompt, uint8_t status) {
    const Cell *cells = row.cells;
    const int n = row.n, total = row.total;
    uint8_t *p = b + kSbHeader;
    const int cp_bytes = (gather_cps(cells, n, row.readable, p) & ~0xffu) ? 4 : 1;
    if (cp_bytes == 1) narrow_cps(p, n, size_t(total) * (4 + kSbRunSize));
    // The tail's code points are 0. The stores may run up to 15 bytes past them, into the runs'
    // room, which is written after.
    for (uint8_t *z = p + size_t(n) * size_t(cp_bytes), *z_end = p + size_t(total) * size_t(cp_bytes); z < z_end;
         z += 16)
        std::memset(z, 0, 16);

    uint8_t *rp = p + size_t(total) * size_t(cp_bytes);
    int nruns = 0;
    // Stretches of cells with equal attributes; the non-plain ones are the runs. Every stretch
    // is written and only a non-plain one kept, so the mix of plain and coloured text costs no
    // branch. There are at most total <= 65535 stretches, and the block has room for one per
    // cell.
    auto emit = [&](const Cell &c, int start, int end) {
        wr16(rp, uint16_t(start));
        wr16(rp + 2, uint16_t(end));
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(rp + 4, &c.fg, 16);  // fg, bg, ul_color, attrs, link: the run's layout
        } else {
            wr32(rp + 4, c.fg);
            wr32(rp + 8, c.bg);
            wr32(rp + 12, c.ul_color);
            wr16(rp + 16, c.attrs);
            wr16(rp + 18, c.link);
        }
        const bool run = !cell_is_plain(c);
        rp += run ? kSbRunSize : 0;
        nruns += run;
    };
    // The cells where the attributes change are found 64 at a time as a bit mask, without a
    // branch per cell; only the stretches between them are visited one by one.
    int stretch = 0;
    for (int base = 0; base < n; base += 64) {
        const int lim = std::min(64, n - base);
        uint64_t changes;
        if (row.changes) {
            changes = row.changes[base >> 6] & (lim < 64 ? (uint64_t(1) << lim) - 1 : ~uint64_t(0));
            if (base == 0) changes &= ~uint64_t(1);
        } else {
            changes = attr_changes(cells + base, base == 0 ? 1 : 0, lim, row.readable - base);
        }
        while (changes) {
            int x = base + std::countr_zero(changes);
            changes &= changes - 1;
            emit(cells[stretch], stretch, x);
            stretch = x;
        }
    }
    if (total > n) {
        if (n > 0 && same_run(cells[n - 1], row.tail)) {
            emit(row.tail, stretch, total);  // the last stretch goes on through the tail
        } else {
            if (n > 0) emit(cells[stretch], stretch, n);
            emit(row.tail, n, total);
        }
    } else if (n > 0) {
        emit(cells[stretch], stretch, n);
    }
    sb_block_header_write(
        b, {uint16_t(total), uint16_t(nruns), uint8_t(wrapped ? 1 : 0), prompt, status, uint8_t(cp_bytes)});
    return size_t(rp - b);
}

// Appends a row to scrollback: cells[0, width) as they stand, then cells up to ncols equal
// to *tail, or blank when tail is null. `changes`, when given, marks the cells of [1, width)
// that differ from their left neighbours (Screen::lazy_changes).
static void sb_push(Screen *s, const Cell *cells, int width, int ncols, const Cell *tail, const uint64_t *changes,
                    bool wrapped, uint8_t prompt, uint8_t status) {
    if (s->sb_limit <= 0) return;
    if (s->sb_count == s->sb_slots && s->sb_slots < s->sb_limit) {
        if (!sb_grow(s) && s->sb_slots == 0) return;  // out of memory: the line is dropped
    }
    ncols = std::min(ncols, 65535);
    width = std::min(width, ncols);
    SbRow row{cells, width, ncols, ncols, Cell{}, changes};
    if (tail && width < ncols && !cell_is_blank(*tail)) {
        row.tail = *tail;
    } else {
        row.n = row.total = trimmed_width(cells, width);
    }
    uint8_t *b = sb_reserve(s, kSbHeader + size_t(row.total) * (4 + kSbRunSize));
    if (!b) return;  // out of memory: the line is dropped
    sb_commit(s, sb_encode(b, row, wrapped, prompt, status));
    sb_prefetch(s, sb_block_header(b).cp_bytes);
    if (s->sb_count == s->sb_slots) {
        // Full ring: the oldest line, in the head slot, is replaced.
        sb_release_oldest(s);
    }
    s->sb_lines[s->sb_head] = b;
    if (!s->alt_active && s->row_hook) s->row_hook(s->row_hook_data, cells, ncols, wrapped);
    if (++s->sb_head == s->sb_slots) s->sb_head = 0;
    if (s->sb_count < s->sb_slots) s->sb_count++;
    s->sb_pushed++;
    s->sb_cache_row = -1;
    if (s->view_offset > 0 && s->view_offset < s->sb_count) s->view_offset++;
    s->view_offset = std::min(s->view_offset, s->sb_count);
    if (s->sb_bytes > s->limits.scrollback_bytes) sb_trim(s);
}

void push_scrollback(Screen *s, const Cell *cells, int ncols, bool wrapped, uint8_t prompt, uint8_t status) {
    if (s->sb_limit <= 0) return;
    screen_settle(s);
    sb_push(s, cells, ncols, ncols, nullptr, nullptr, wrapped, prompt, status);
}

const Cell *sb_decode_at(Screen *s, int line) {
    if (line < 0 || line >= s->sb_count) return nullptr;
    if (!s->sb_cache || s->sb_cache_cols != s->cols) {
        std::free(s->sb_cache);
        s->sb_cache = static_cast<Cell *>(std::malloc(size_t(s->cols) * sizeof(Cell)));
        s->sb_cache_row = -1;
        if (!s->sb_cache) return nullptr;
    }
    if (s->sb_cache_row == line && s->sb_cache_cols == s->cols) return s->sb_cache;
    Cell *out = s->sb_cache;
    fill_cells(out, s->cols, blank_default(s));
    const uint8_t *b = s->sb_lines[sb_slot(s, line)];
    if (b) {
        const SbBlockHeader h = sb_block_header(b);
        int n = h.ncells, nruns = h.nruns, cpb = h.cp_bytes;
        int m = std::min(n, s->cols);
        const uint8_t *p = b + kSbHeader;
        if (cpb == 1) {
            for (int x = 0; x < m; x++) out[x].cp = p[x];
        } else {
            for (int x = 0; x < m; x++) out[x].cp = rd32(p + 4 * x);
        }
        p += size_t(n) * size_t(cpb);
        // Colour changes made since the line was pushed are applied here (term/recolour.h).
        const uint64_t line_no = s->sb_pushed - uint64_t(s->sb_count) + uint64_t(line);
        const bool recolour = recolour_pending(s, line_no);
        for (int r = 0; r < nruns; r++, p += kSbRunSize) {
            int a = rd16(p), e = std::min<int>(rd16(p + 2), s->cols);
            Cell v{0, rd32(p + 4), rd32(p + 8), rd32(p + 12), rd16(p + 16), rd16(p + 18)};
            if (recolour) recolour_run(s, line_no, &v.fg, &v.bg, &v.attrs);
            for (int x = a; x < e; x++) {
                v.cp = out[x].cp;
                out[x] = v;
            }
        }
    }
    s->sb_cache_row = line;
    s->sb_cache_cols = s->cols;
    return out;
}

void screen_clear_scrollback(Screen *s) {
    for (int i = 0; i < s->sb_slots; i++) s->sb_lines[i] = nullptr;
    sb_free_all(s);
    recolour_free(s);
    s->sb_count = 0;
    s->sb_head = 0;
    s->view_offset = 0;
    s->sb_cache_row = -1;
}

// --- Images --------------------------------------------------------------------------------

void image_free(InlineImage *img) {
    if (!img) return;
    std::free(img->pixels);
    delete img;
}

void image_release(Screen *s, InlineImage *img) {
    if (!img) return;
    const uint64_t px = uint64_t(img->width) * uint64_t(img->height);
    s->image_px -= std::min(s->image_px, px);
    if (ImagePool *pool = s->limits.pool) pool->used_px -= std::min(pool->used_px, px);
    image_free(img);
}

static void image_drop_oldest(Screen *s) {
    image_release(s, s->images[0]);
    std::memmove(s->images, s->images + 1, size_t(s->image_count - 1) * sizeof(InlineImage *));
    s->images[--s->image_count] = nullptr;
}

bool image_admit(Screen *s, int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return false;
    const uint64_t px = uint64_t(width) * uint64_t(height);
    ImagePool *pool = s->limits.pool;
    // Larger than a budget on its own: refused before anything is allocated or evicted.
    if (px > s->limits.image_px || (pool && px > pool->max_px)) return false;
    while (s->image_count > 0 && (s->image_count == kMaxImages || s->image_px + px > s->limits.image_px))
        image_drop_oldest(s);
    // The pool gives up the oldest picture of all its Screens first; generations tell age.
    while (pool && pool->used_px + px > pool->max_px) {
        Screen *oldest = nullptr;
        for (Screen *o : pool->screens)
            if (o->image_count > 0 && (!oldest || o->images[0]->generation < oldest->images[0]->generation)) oldest = o;
        if (!oldest) return false;  // counted pixels without pictures: cannot happen
        image_drop_oldest(oldest);
    }
    return true;
}

InlineImage *image_append(Screen *s, uint8_t *pixels, int width, int height, int row, int col) {
    if (!pixels || width <= 0 || height <= 0 || !image_admit(s, width, height)) {
        std::free(pixels);
        return nullptr;
    }
    auto *img = new InlineImage();
    img->pixels = pixels;
    img->width = width;
    img->height = height;
    img->row = row;
    img->col = col;
    img->generation = ++g_image_gen;
    img->on_alt = s->alt_active;
    s->images[s->image_count++] = img;
    const uint64_t px = uint64_t(width) * uint64_t(height);
    s->image_px += px;
    if (s->limits.pool) s->limits.pool->used_px += px;
    return img;
}

void screen_remove_images(Screen *s, int on_alt) {
    int kept = 0;
    for (int i = 0; i < s->image_count; i++) {
        InlineImage *img = s->images[i];
        if (on_alt < 0 || img->on_alt == on_alt) {
            image_release(s, img);
        } else {
            s->images[kept++] = img;
        }
    }
    for (int i = kept; i < s->image_count; i++) s->images[i] = nullptr;
    s->image_count = kept;
}

// --- View ------------------------------------------------------------------------------------

void screen_scroll_view(Screen *s, int delta) {
    long v = long(s->view_offset) + delta;
    s->view_offset = int(std::clamp<long>(v, 0, s->sb_count));
}

Cell screen_view_cell(Screen *s, int col, int v) {
    if (col < 0 || col >= s->cols || v < 0 || v >= s->rows) return blank_default(s);
    if (v < s->view_offset) {
        const Cell *c = sb_decode_at(s, s->sb_count - s->view_offset + v);
        return c ? c[col] : blank_default(s);
    }
    return screen_row(s, v - s->view_offset)[col];
}

int screen_total_rows(const Screen *s) {
    if (!s) return 0;
    return s->alt_active ? s->rows : s->rows + s->sb_count;
}

Cell screen_cell_abs(Screen *s, int col, int row) {
    if (!s || col < 0 || col >= s->cols || row < 0) return Cell{};
    if (s->alt_active) return row < s->rows ? screen_row(s, row)[col] : Cell{};
    if (row < s->sb_count) {
        const Cell *c = sb_decode_at(s, row);
        return c ? c[col] : Cell{};
    }
    row -= s->sb_count;
    return row < s->rows ? screen_row(s, row)[col] : Cell{};
}

bool screen_view_row_wrapped(const Screen *s, int v) {
    if (!s || v < 0 || v >= s->rows) return false;
    if (v < s->view_offset) {
        const uint8_t *b = s->sb_lines[sb_slot(s, s->sb_count - s->view_offset + v)];
        return b && sb_block_header(b).wrapped;
    }
    if (s->alt_active) return false;
    return s->row_wrapped[main_storage_row(s, v - s->view_offset)];
}

uint8_t screen_view_row_pmark(const Screen *s, int v) {
    if (!s || v < 0 || v >= s->rows) return 0;
    if (v < s->view_offset) {
        const uint8_t *b = s->sb_lines[sb_slot(s, s->sb_count - s->view_offset + v)];
        return b ? sb_block_header(b).status : 0;
    }
    if (s->alt_active) return 0;
    return s->row_status[main_storage_row(s, v - s->view_offset)];
}

// --- Lines ----------------------------------------------------------------------------------

int screen_line_count(const Screen *s) { return s ? s->sb_count + s->rows : 0; }

bool screen_line_wrapped(const Screen *s, int line) {
    if (!s || line < 0 || line >= s->sb_count + s->rows) return false;
    if (line < s->sb_count) {
        const uint8_t *b = s->sb_lines[sb_slot(s, line)];
        return b && sb_block_header(b).wrapped;
    }
    if (s->alt_active) return false;
    return s->row_wrapped[main_storage_row(s, line - s->sb_count)];
}

uint8_t screen_line_prompt(const Screen *s, int line) {
    if (!s || line < 0 || line >= s->sb_count + s->rows) return 0;
    if (line < s->sb_count) {
        const uint8_t *b = s->sb_lines[sb_slot(s, line)];
        return b ? sb_block_header(b).prompt : 0;
    }
    if (s->alt_active) return 0;
    return s->row_prompt[main_storage_row(s, line - s->sb_count)];
}

const Cell *screen_line_cells(Screen *s, int line) {
    if (!s || line < 0 || line >= s->sb_count + s->rows) return nullptr;
    if (line < s->sb_count) return sb_decode_at(s, line);
    return screen_row(s, line - s->sb_count);
}

namespace {

// Byte for a code point below 256 in screen_line_ascii: [fold][cp].
struct AsciiTables {
    char t[2][256];
    AsciiTables() {
        for (int f = 0; f < 2; f++)
            for (int c = 0; c < 256; c++) {
                char v = c == 0 ? ' ' : c >= 128 ? char(0x80) : char(c);
                if (f && c >= 'A' && c <= 'Z') v = char(c + 32);
                t[f][c] = v;
            }
    }
};
const AsciiTables kAsciiTables;

}  // namespace

int screen_line_ascii(Screen *s, int line, char *out, int max, bool fold) {
    if (!s || line < 0 || line >= s->sb_count + s->rows || max <= 0) return 0;
    const int m = std::min(s->cols, max);
    const char *table = kAsciiTables.t[fold ? 1 : 0];
    auto byte_of = [table](uint32_t cp) { return cp < 256 ? table[cp] : char(0x80); };
    if (line >= s->sb_count) {
        const Cell *row = screen_row(s, line - s->sb_count);
        for (int x = 0; x < m; x++) out[x] = (row[x].attrs & ATTR_WIDE_SPACER) ? 0 : byte_of(row[x].cp);
        return m;
    }
    const uint8_t *b = s->sb_lines[sb_slot(s, line)];
    const SbBlockHeader h = b ? sb_block_header(b) : SbBlockHeader{};
    const int n = std::min<int>(h.ncells, m);
    const uint8_t *p = b ? b + kSbHeader : nullptr;
    if (b && h.cp_bytes == 1) {
        // One byte per code point: nothing wide on this line, so no right halves either.
        // Branch-free, so the compiler can do it many bytes at a time.
        const uint8_t fold_bit = fold ? 0x20 : 0;
        for (int x = 0; x < n; x++) {
            const uint8_t c = p[x];
            uint8_t v = uint8_t(c | (uint8_t(c - 'A') < 26 ? fold_bit : 0));
            v = c >= 128 ? 0x80 : v;
            out[x] = char(c == 0 ? ' ' : v);
        }
    } else if (b) {
        // First every cell without a branch, empty cells marked 0xff (no other cell gives
        // that byte); then each marked cell is a right half when a wide character stands
        // before it, else an empty cell.
        const uint8_t fold_bit = fold ? 0x20 : 0;
        for (int x = 0; x < n; x++) {
            const uint32_t cp = rd32(p + 4 * size_t(x));
            uint8_t v = uint8_t(cp | (cp - 'A' < 26 ? fold_bit : 0));
            v = cp >= 128 ? 0x80 : v;
            out[x] = char(cp == 0 ? 0xff : v);
        }
        for (char *z = static_cast<char *>(std::memchr(out, 0xff, size_t(n))); z;
             z = static_cast<char *>(std::memchr(z + 1, 0xff, size_t(out + n - z - 1)))) {
            const size_t x = size_t(z - out);
            const uint32_t prev = x ? rd32(p + 4 * (x - 1)) : 0;
            *z = prev >= 0x1100 && cp_width(prev) == 2 ? 0 : ' ';
        }
    }
    if (n < m) std::memset(out + n, ' ', size_t(m - n));
    return m;
}

// --- The text fast path --------------------------------------------------------------------

namespace {

// Bytes of printable ASCII (0x20-0x7e) at the start of [p, p + n).
inline int printable_prefix(const uint8_t *p, int n) {
    int i = 0;
#if defined(__SSE2__)
    // b + 0x60 taken as a signed byte is below -33 exactly for 0x20-0x7e.
    const __m128i bias = _mm_set1_epi8(0x60), limit = _mm_set1_epi8(-33);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), bias);
        unsigned bad = unsigned(~_mm_movemask_epi8(_mm_cmplt_epi8(v, limit))) & 0xffffu;
        if (bad) return i + std::countr_zero(bad);
    }
#endif
    while (i < n && uint8_t(p[i] - 0x20) < 0x5f) i++;
    return i;
}

// The 16 bytes after a cell's code point (fg, bg, ul_color, attrs, link), which text written
// in one pen shares: held in a register where there is one, so templates are never built in
// memory and read back.
#if defined(__SSE2__)
using CellTail = __m128i;
inline CellTail cell_tail(const Cell &c) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(&c.fg)); }
// The tail with `clear` taken from and `set` put into attrs, its seventh 16-bit lane.
inline CellTail tail_attrs(CellTail t, uint16_t clear, uint16_t set) {
    t = _mm_andnot_si128(_mm_setr_epi16(0, 0, 0, 0, 0, 0, int16_t(clear), 0), t);
    return _mm_or_si128(t, _mm_setr_epi16(0, 0, 0, 0, 0, 0, int16_t(set), 0));
}
inline void store_cell(Cell *dst, uint32_t cp, CellTail t) {
    dst->cp = cp;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&dst->fg), t);
}
inline bool tail_differs(const Cell &a, CellTail t) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(cell_tail(a), t)) != 0xffff;
}
#else
struct CellTail {
    Cell c;
};
inline CellTail cell_tail(const Cell &c) { return CellTail{c}; }
inline CellTail tail_attrs(CellTail t, uint16_t clear, uint16_t set) {
    t.c.attrs = uint16_t((t.c.attrs & ~clear) | set);
    return t;
}
inline void store_cell(Cell *dst, uint32_t cp, CellTail t) {
    dst->cp = cp;
    std::memcpy(&dst->fg, &t.c.fg, 16);
}
inline bool tail_differs(const Cell &a, CellTail t) { return !same_run(a, t.c); }
#endif

// Stores n cells that take their code points from bytes and everything else from t.
inline void store_ascii(Cell *dst, const uint8_t *src, int n, CellTail t) {
    for (int i = 0; i < n; i++) store_cell(dst + i, src[i], t);
}

// Four copies of one cell with code point 0, as the five 16-byte vectors they fill. Cell i of
// the four has its code point in 32-bit lane i of vector i, so four code points in the lanes
// of one vector go in with one AND and one OR per vector. The vectors are shifts of the 16
// bytes after the code point, built in registers: text is often written a few characters at
// a time, and vectors assembled in memory from smaller stores would stall every call.
struct CellQuad {
#if defined(__SSE2__)
    __m128i v[5];
    explicit CellQuad(CellTail t) {
        // The cell's words are cp, fg, bg, ul and al (attrs and link); t = fg bg ul al.
        v[0] = _mm_slli_si128(t, 4);                                       // 0 fg bg ul
        v[1] = _mm_or_si128(_mm_srli_si128(t, 12), _mm_slli_si128(t, 8));  // al 0 fg bg
        v[2] = _mm_or_si128(_mm_srli_si128(t, 8), _mm_slli_si128(t, 12));  // ul al 0 fg
        v[3] = _mm_srli_si128(t, 4);                                       // bg ul al 0
        v[4] = t;                                                          // fg bg ul al
    }
    // Four cells with the code points in the lanes of cps.
    void store4(Cell *dst, __m128i cps) const {
        auto *d = reinterpret_cast<__m128i *>(dst);
        _mm_storeu_si128(d, _mm_or_si128(v[0], _mm_and_si128(cps, _mm_setr_epi32(-1, 0, 0, 0))));
        _mm_storeu_si128(d + 1, _mm_or_si128(v[1], _mm_and_si128(cps, _mm_setr_epi32(0, -1, 0, 0))));
        _mm_storeu_si128(d + 2, _mm_or_si128(v[2], _mm_and_si128(cps, _mm_setr_epi32(0, 0, -1, 0))));
        _mm_storeu_si128(d + 3, _mm_or_si128(v[3], _mm_and_si128(cps, _mm_setr_epi32(0, 0, 0, -1))));
        _mm_storeu_si128(d + 4, v[4]);
    }
    // Sixteen cells from the sixteen bytes at src.
    void store16(Cell *dst, const uint8_t *src) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
        store4(dst, _mm_unpacklo_epi16(lo, zero));
        store4(dst + 4, _mm_unpackhi_epi16(lo, zero));
        store4(dst + 8, _mm_unpacklo_epi16(hi, zero));
        store4(dst + 12, _mm_unpackhi_epi16(hi, zero));
    }
#else
    explicit CellQuad(CellTail) {}
#endif
};

// Printable ASCII bytes (0x20-0x7e) among the 16 at p, counted from the first.
inline int printable16(const uint8_t *p) {
#if defined(__SSE2__)
    const __m128i v = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), _mm_set1_epi8(0x60));
    const unsigned bad = unsigned(~_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-33)))) | 0x10000u;
    return std::countr_zero(bad);
#else
    return printable_prefix(p, 16);
#endif
}

}  // namespace

// Valid only with insert mode off: then every character is written at the cursor without
// moving anything else, so a row's worth of printable ASCII and whole UTF-8 sequences is
// stored in one loop. A wide character that does not fit before the right margin takes
// put_cp's path; anything that is not text ends the run.
//
// Text written at the frontier of the lazily cleared row may store a whole block of 16 cells
// even when fewer of its bytes are text: the cells past the text lie beyond the frontier,
// where the row's erase cells go when it settles. Streaming output then costs no loop whose
// length changes with every word.
const uint8_t *put_text_run(Screen *s, const uint8_t *p, const uint8_t *end) {
    uint8_t set = s->gl == 1 ? s->g1 : s->g0;
    if (set == '0' || (s->lr_margins | s->protect)) {
        // DEC special graphics (0x5f-0x7e are translated), left and right margins and
        // protected text: rare enough for the slow path.
        while (p < end && *p >= 0x20 && *p <= 0x7e) put_cp(s, *p++);
        return p;
    }
    const CellTail c = tail_attrs(cell_tail(s->pen), ATTR_WIDE | ATTR_WIDE_SPACER, 0);
    const CellTail wide = tail_attrs(c, 0, ATTR_WIDE), spacer = tail_attrs(c, 0, ATTR_WIDE_SPACER);
    Cell discard;
    uint64_t scratch[Screen::kChangeWords + 1] = {};  // changes noted where no row keeps them
    const CellQuad quad(c);
    const int cols = s->cols;
    while (p < end) {
        uint8_t b = *p;
        if (uint8_t(b - 0x20) >= 0x5f && b < 0xc0) break;
        if (s->cur_x >= cols) s->cur_x = cols - 1;
        if (s->wrap_pending && s->autowrap) wrap_line(s);
        s->wrap_pending = 0;
        Cell *row = screen_row(s, s->cur_y);
        int x = s->cur_x;
        bool stop = false, moved = false;
        // Text going into the lazily cleared row: cells it skips get their erase cells now,
        // cells it writes never need them.
        const bool lazy = s->lazy_row >= 0 && !s->alt_active && s->lazy_row == main_storage_row(s, s->cur_y);
        if (!lazy && s->lazy_parked > 0) screen_settle(s);         // a parked row may be the one written
        if (lazy && x != s->lazy_from) s->lazy_changes_known = 0;  // they follow writes at the frontier only
        if (lazy && x > s->lazy_from) {
            fill_cells(row + s->lazy_from, x - s->lazy_from, s->lazy_erase);
            s->lazy_from = x;
        }
        const bool frontier = lazy && x == s->lazy_from;
        // The attribute changes of the text are noted for the history encoder while the row
        // keeps them; within one run only a wide character and its spacer make any.
        uint64_t *changes = scratch;
        if (frontier && s->lazy_changes_known) {
            changes = s->lazy_changes;
            if (x > 0) note_change(changes, x, tail_differs(row[x - 1], c));
        }
        while (x < cols && p < end) {
            // Printable ASCII: the common case.
            const int room = int(std::min<ptrdiff_t>(end - p, cols - x));
            int k;
#if defined(__SSE2__)
            if (frontier && room >= 16) {
                k = printable16(p);
                quad.store16(row + x, p);
            } else
#endif
            {
                // Near the end of the row or of the input: as many cells as the text fills.
                k = end - p >= 16 ? std::min(printable16(p), room) : printable_prefix(p, room);
                store_ascii(row + x, p, k, c);
            }
            x += k;
            p += k;
            if (k == room) break;
            if (uint8_t(*p - 0x20) < 0x5f) continue;  // a block of 16 ended inside the text
            // A word of UTF-8 characters, one after another.
            do {
                uint32_t cp;
                if (uint8_t(*p - 0xc2) < 0x1e && end - p >= 2 && (p[1] & 0xc0) == 0x80) {
                    // Two bytes, U+0080 to U+07FF: always one cell (accented Latin, Greek,
                    // Cyrillic...), so no width to look up and no spacer.
                    store_cell(row + x, (*p & 0x1fu) << 6 | (p[1] & 0x3fu), c);
                    x++;
                    p += 2;
                    continue;
                }
                const int n = utf8_decode_whole(p, end, &cp);
                if (n == 0) {
                    stop = true;  // a control, an escape or a sequence cut off: not text
                    break;
                }
                p += n;
                // Narrow and wide characters take the same path, choosing templates and the
                // spacer's destination rather than branching on a width that changes with
                // every script. The code point and the rest of a cell are stored separately:
                // a cell built on the stack and copied whole would be read back before its
                // code point landed.
                const int w = fast_width(cp);
                if (x + w <= cols) {  // always for a narrow one: x < cols
                    if (w == 2) note_wide(changes, x);
                    store_cell(row + x, cp, w == 2 ? wide : c);
                    store_cell(w == 2 ? row + x + 1 : &discard, 0, spacer);
                    x += w;
                } else {
                    // At the last column: put_cp wraps it to the next row or drops it.
                    if (lazy) s->lazy_from = std::max(s->lazy_from, x);
                    s->cur_x = x;
                    put_cp(s, cp);
                    moved = true;
                    break;
                }
            } while (x < cols && p < end && *p >= 0xc0);
            if (stop || moved) break;
        }
        if (moved) continue;  // the cursor is already where the wide character left it
        if (lazy) s->lazy_from = std::max(s->lazy_from, x);
        if (x >= cols) {
            s->cur_x = cols - 1;
            s->wrap_pending = 1;
        } else {
            s->cur_x = x;
        }
        if (stop) break;
    }
    return p;
}
