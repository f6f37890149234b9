// The terminal model of one pane: grids, scrollback, cursor, modes, pen, palette.
//
// Everything here runs on the main thread. Child output reaches a Screen only through
// screen_feed (term/parser.h); everything else reads it through the view accessors below.
// This folder uses the C++ standard library and the processor's intrinsics alone; what lies
// outside (the pane, picture decoding, remote control, the clocks) it reaches through
// ScreenHost.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "term/keyboard.h"

// --- Cells ---------------------------------------------------------------------------------

enum : uint16_t {
    ATTR_BOLD = 0x0001,
    ATTR_FAINT = 0x0002,
    ATTR_ITALIC = 0x0004,
    ATTR_UNDERLINE = 0x0008,  // style in ATTR_UL_STYLE_MASK
    ATTR_INVERSE = 0x0010,
    ATTR_STRIKE = 0x0020,
    ATTR_HIDDEN = 0x0040,
    ATTR_WIDE = 0x0080,         // left half of a double-width character
    ATTR_WIDE_SPACER = 0x0100,  // right half of a double-width character (cp 0)
    ATTR_FG_INDEXED = 0x0200,
    ATTR_BG_INDEXED = 0x0400,
    ATTR_UL_STYLE_MASK = 0x3800,  // (n - 1) of SGR 4:n
    ATTR_FG_DEFAULT = 0x4000,
    ATTR_BG_DEFAULT = 0x8000,
};
constexpr int kAttrUlStyleShift = 11;
constexpr uint16_t kAttrDefaultColours = ATTR_FG_DEFAULT | ATTR_BG_DEFAULT;
constexpr uint16_t kAttrColourKinds = ATTR_FG_DEFAULT | ATTR_BG_DEFAULT | ATTR_FG_INDEXED | ATTR_BG_INDEXED;

enum UnderlineStyle : int { UL_SINGLE = 0, UL_DOUBLE = 1, UL_CURLY = 2, UL_DOTTED = 3, UL_DASHED = 4 };

// One character cell. The colour kind (default, palette index, direct 0xRRGGBB) is carried
// by the attribute bits, so fg/bg are meaningless on a plain cell.
struct Cell {
    uint32_t cp;  // code point; 0 = empty, also the right half of a wide character
    uint32_t fg;  // palette index, or 0xRRGGBB, per the colour-kind bits
    uint32_t bg;
    uint32_t ul_color;  // direct 0xRRGGBB; 0 = follow the foreground; kCellProtected on top
    uint16_t attrs;
    uint16_t link;  // 1-based index into Screen::links; 0 = none
};
static_assert(sizeof(Cell) == 20, "Cell is stored by value in grids; its size is part of the design");
static_assert(offsetof(Cell, ul_color) == 12 && offsetof(Cell, link) == 18, "the plain test reads the last 8 bytes");

inline bool cell_is_plain(const Cell &c) {
    if constexpr (std::endian::native == std::endian::little) {
        // ul_color, attrs and link are the last eight bytes: one comparison.
        uint64_t tail;
        std::memcpy(&tail, &c.ul_color, sizeof tail);
        return tail == uint64_t(kAttrDefaultColours) << 32;
    } else {
        return c.attrs == kAttrDefaultColours && c.ul_color == 0 && c.link == 0;
    }
}
// A cell written while protection (DECSCA 1, or SPA) was on; which erases leave it depends on
// Screen::protect_mode. The bit rides above the underline colour, so it needs no room of its own.
constexpr uint32_t kCellProtected = 0x80000000u;
inline uint32_t cell_ul_rgb(const Cell &c) { return c.ul_color & 0xffffffu; }
inline bool cell_is_protected(const Cell &c) { return (c.ul_color & kCellProtected) != 0; }
enum ProtectMode : uint8_t { PROTECT_OFF = 0, PROTECT_DEC = 1, PROTECT_ISO = 2 };
inline bool cell_is_blank(const Cell &c) { return cell_is_plain(c) && (c.cp == 0 || c.cp == ' '); }
inline int cell_ul_style(const Cell &c) { return (c.attrs & ATTR_UL_STYLE_MASK) >> kAttrUlStyleShift; }

// --- Host callbacks --------------------------------------------------------------------------

struct InlineFile;
struct Screen;

// How a Screen reaches its pane. Any member may be null.
struct ScreenHost {
    void *user = nullptr;
    void (*write)(void *user, const char *bytes, size_t len) = nullptr;
    void (*set_title)(void *user, const char *title) = nullptr;
    void (*bell)(void *user) = nullptr;
    void (*set_clipboard)(void *user, const char *text) = nullptr;
    void (*set_cwd)(void *user, const char *path) = nullptr;
    void (*notify)(void *user, const char *text) = nullptr;
    // Receives an inline file; the callee takes ownership of file->data (free()).
    void (*file)(void *user, InlineFile *file) = nullptr;
    // The members below come after the callbacks above so that a Screen built against an
    // older ScreenHost still reads them where it expects (bench/ab passes one by value).
    //
    // PNG decoding lives outside this folder (the image library): returns malloc'd 8-bit
    // RGBA. While it is null, PNG images are dropped.
    uint8_t *(*decode_png)(const uint8_t *data, size_t len, int *w, int *h) = nullptr;
    // Receives a remote-control request sent from inside the pane (an "@quillo-cmd" DCS,
    // the prefix removed). While it is null, such requests are dropped.
    void (*rc_request)(Screen *s, const uint8_t *bytes, size_t len) = nullptr;
    // The clocks the model reads: monotonic milliseconds (the synchronized-update hold) and
    // seconds since the epoch (when a command started). Null means the system's own.
    double (*now_ms)(void *user) = nullptr;
    int64_t (*wall_seconds)(void *user) = nullptr;
};

// --- Screen --------------------------------------------------------------------------------

constexpr int kMaxTabStopCols = 1024;
constexpr int kOscMax = 511;    // OSC payload bytes kept
constexpr int kMaxParams = 16;  // CSI parameters
constexpr size_t kTitleStackMax = 10;
constexpr size_t kSavedModesMax = 64;  // DEC modes XTSAVE keeps
constexpr int kMaxImages = 32;
constexpr int kDefaultScrollback = 1000000;
constexpr uint32_t kDefaultFg = 0xffffff;
constexpr uint32_t kDefaultBg = 0x111111;

// Memory a child can make a Screen hold. A million lines of history with a colour per cell
// take about 2 GiB and a handful of 4096-pixel-square pictures as much again, so each is held
// to a budget as well as to a count: history drops its oldest lines, pictures their oldest
// images.
//
// 256 MiB of history holds the million-line cap of plain text (about 100 bytes a line) and
// most of it for coloured output like ls's (150), and some 150,000 lines of 80 columns with a
// colour on every cell (1.7 KB each, which would take 1.7 GB for the million).
constexpr uint64_t kDefaultScrollbackBytes = uint64_t(256) << 20;
// 32 million pixels (128 MiB of RGBA) per screen: two of the largest sixel pictures.
constexpr uint64_t kDefaultImagePixels = uint64_t(32) << 20;
// 64 million pixels (256 MiB) for the pictures of every screen of a process together.
constexpr uint64_t kDefaultProcessImagePixels = uint64_t(64) << 20;

// The pixels held by the pictures of every Screen that shares it, and those Screens, so that
// the oldest picture of any of them makes room for a new one. Its owner (the program, a test)
// outlives those Screens; all of them run on one thread.
struct ImagePool {
    uint64_t max_px = kDefaultProcessImagePixels;
    uint64_t used_px = 0;
    std::vector<Screen *> screens;  // screen_set_limits adds a Screen, screen_free removes it
};

// Budgets given to a Screen by whoever creates it (screen_set_limits).
struct ScreenLimits {
    uint64_t scrollback_bytes = kDefaultScrollbackBytes;  // history blocks and their slots
    uint64_t image_px = kDefaultImagePixels;              // pixels of this Screen's pictures
    ImagePool *pool = nullptr;                            // shared with other Screens; may be null
};

struct SavedCursor {
    int32_t x = 0, y = 0;
    uint16_t attrs = kAttrDefaultColours;
    uint32_t fg = kDefaultFg, bg = kDefaultBg;
    uint8_t g0 = 'B', g1 = 'B';
    int32_t gl = 0;
    uint8_t origin_mode = 0;
    uint8_t protect = 0;
};

// State of the escape-sequence parser (term/parser.cpp). It lives in the Screen so a
// sequence may be split across any number of chunks.
struct ParserState {
    int32_t state = 0;
    uint32_t params[kMaxParams] = {};
    uint8_t given[kMaxParams] = {};
    uint8_t colon[kMaxParams] = {};  // parameter i is a colon sub-parameter of i - 1
    int32_t nparams = 0;
    uint8_t mark_q = 0, mark_gt = 0, mark_eq = 0, mark_lt = 0;  // ? > = <
    uint8_t inter = 0;  // the intermediate byte (SP to '/'); 0xff when a sequence has more than one
};

// An inline image anchored to a grid cell (decoded RGBA pixels).
struct InlineImage {
    uint8_t *pixels = nullptr;  // width * height * 4, owned (malloc)
    int32_t width = 0, height = 0;
    int32_t row = 0, col = 0;  // top-left cell; the row goes negative as lines scroll away
    uint64_t generation = 0;
    uint32_t image_id = 0;
    int32_t display_cols = 0, display_rows = 0;
    uint8_t on_alt = 0;
};

// A kitty-graphics transmission spread over several APC chunks.
struct KittyChunks {
    uint8_t *buf = nullptr;
    uint64_t len = 0, cap = 0;
    uint8_t active = 0;
    uint8_t keep_cursor = 0;  // C=1
    uint32_t image_id = 0;
    int32_t display_cols = 0, display_rows = 0;
};

// Storage for scrollback blocks. Blocks are carved out of the newest chunk in push order
// and released oldest first, so a line costs no allocation of its own and a chunk is freed
// once every block in it has left the ring.
struct SbChunk {
    SbChunk *next;      // the next newer chunk
    size_t size, used;  // bytes of block storage after this header, bytes handed out
    uint32_t blocks, released;
    uint8_t *data() { return reinterpret_cast<uint8_t *>(this + 1); }
};

// A scrollback block is this header, the line's code points (cp_bytes each), then nruns
// runs of kSbRunBytes for its cells that are not plain:
//   start u16, end u16 (the run covers cells [start, end)), fg u32, bg u32, ul_color u32,
//   attrs u16, link u16.
// Every field is stored little-endian; the byte layout is fixed.
struct SbBlockHeader {
    uint16_t ncells;  // cells stored; the rest of the line is blank
    uint16_t nruns;
    uint8_t wrapped;   // 1 when the line goes on in the next
    uint8_t prompt;    // 'A'..'D' or 0
    uint8_t status;    // exit code + 1 (at most 255), or 0
    uint8_t cp_bytes;  // 1 when every code point is below 256, else 4
};
static_assert(sizeof(SbBlockHeader) == 8, "the scrollback block header is 8 bytes");
static_assert(offsetof(SbBlockHeader, nruns) == 2 && offsetof(SbBlockHeader, wrapped) == 4 &&
                  offsetof(SbBlockHeader, prompt) == 5 && offsetof(SbBlockHeader, status) == 6 &&
                  offsetof(SbBlockHeader, cp_bytes) == 7,
              "the header's fields sit at fixed offsets");
constexpr size_t kSbRunBytes = 20;

inline SbBlockHeader sb_block_header(const uint8_t *b) {
    SbBlockHeader h;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&h, b, sizeof h);  // one load
    } else {
        h = {uint16_t(b[0] | b[1] << 8), uint16_t(b[2] | b[3] << 8), b[4], b[5], b[6], b[7]};
    }
    return h;
}
inline void sb_block_header_write(uint8_t *b, const SbBlockHeader &h) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(b, &h, sizeof h);  // one store
    } else {
        const uint8_t bytes[8] = {uint8_t(h.ncells), uint8_t(h.ncells >> 8),
                                  uint8_t(h.nruns),  uint8_t(h.nruns >> 8),
                                  h.wrapped,         h.prompt,
                                  h.status,          h.cp_bytes};
        std::memcpy(b, bytes, sizeof bytes);
    }
}
// A block's bytes: header, code points and runs.
inline size_t sb_block_size(const SbBlockHeader &h) {
    return sizeof h + size_t(h.ncells) * h.cp_bytes + kSbRunBytes * size_t(h.nruns);
}

struct Screen {
    int32_t cols = 0, rows = 0;
    int32_t cur_x = 0, cur_y = 0;
    SavedCursor saved;  // DECSC of the main screen (also what mode 1049 saves); saved_alt below
    uint8_t cursor_visible = 1;
    uint8_t reverse_video = 0;
    uint8_t wrap_pending = 0;
    uint8_t app_cursor_keys = 0;
    uint8_t app_keypad = 0;
    uint8_t origin_mode = 0;
    uint8_t autowrap = 1;
    uint8_t insert_mode = 0;
    uint8_t focus_reporting = 0;
    uint8_t sync_active = 0, sync_replaying = 0;
    uint8_t protect = 0;       // characters written now are protected (kCellProtected)
    uint8_t newline_mode = 0;  // LNM: line feeds also return the carriage
    uint8_t protect_mode = 0;  // ProtectMode: the kind of protection last turned on
    uint8_t *sync_buf = nullptr;
    uint64_t sync_len = 0, sync_cap = 0;
    double sync_started_ms = 0;
    int32_t mouse_mode = 0;
    uint8_t mouse_sgr = 0, alt_scroll = 0, bracketed_paste = 0;
    KeyboardModes kbd;       // modifyOtherKeys and the progressive keyboard protocol's flags
    uint8_t lr_margins = 0;  // mode 69: margin_left and margin_right (below) are in force
    int32_t scroll_top = 0, scroll_bottom = 0;
    Cell pen{};
    Cell *main_cells = nullptr;  // rows * cols, a ring of rows starting at ring_head
    Cell *alt_cells = nullptr;   // rows * cols, row 0 first
    int32_t ring_head = 0;
    uint8_t *row_wrapped = nullptr;  // per storage row of the main grid
    uint8_t *row_prompt = nullptr;   // 'A'..'D' or 0
    uint8_t *row_status = nullptr;   // 0 none, else exit code + 1 (max 255)
    uint8_t pending_status = 0;
    int32_t commands_finished = 0;
    uint8_t last_status = 0;
    int64_t command_started_at = 0;
    uint8_t alt_active = 0;
    uint8_t **sb_lines = nullptr;  // scrollback ring of encoded rows
    int32_t sb_limit = 0;
    int32_t sb_slots = 0;
    int32_t sb_count = 0;
    int32_t sb_head = 0;
    int32_t view_offset = 0;
    uint64_t sb_pushed = 0;
    Cell *sb_cache = nullptr;
    int32_t sb_cache_row = -1, sb_cache_cols = -1;
    // The row that scrolled in at the bottom of the main grid is cleared lazily: cells from
    // lazy_from to the end of storage row lazy_row are due to become lazy_erase, so text that
    // fills the row is not written twice. screen_settle writes them; everything that reads or
    // changes cells other than the text fast path settles first, and so does screen_feed
    // before it returns, so outside screen_feed the grid is always whole (and a scroll made
    // from outside clears at once).
    int32_t lazy_row = -1, lazy_from = 0;
    Cell lazy_erase{};
    // While text goes into a lazily cleared row strictly left to right, the places where one
    // cell's attributes differ from its left neighbour's are noted as it is written (bit x
    // of lazy_changes for cell x), so the history encoder need not compare the cells again.
    // lazy_changes_known drops to 0 at any other write and in rows too wide for the bits.
    static constexpr int kChangeWords = 4, kChangeCols = 64 * kChangeWords - 2;
    uint64_t lazy_changes[kChangeWords + 1] = {};  // one spare word that a wide character's bits may spill into
    uint8_t lazy_changes_known = 0;
    // A lazily cleared row that scrolls up within the feed stays lazy ("parked"), so a line
    // that goes on into scrollback before the feed ends never has a blank tail written at
    // all. The parked rows are the lazy_parked rows just above the bottom one; row_lazy holds
    // their frontiers, erase cells and noted changes by storage row. screen_settle writes
    // them too.
    struct LazyTail {
        int32_t from;
        Cell erase;
        uint8_t changes_known;
        uint64_t changes[kChangeWords];
    };
    LazyTail *row_lazy = nullptr;
    int32_t lazy_parked = 0;
    int32_t feed_depth = 0;     // screen_feed calls in progress: rows are cleared lazily only then
    uint8_t clear_eagerly = 0;  // never clear lazily (tests hold the lazy clearing to this)
    SbChunk *sb_oldest = nullptr, *sb_newest = nullptr;  // chunks holding the blocks, oldest first
    SbChunk *sb_spare = nullptr;                         // an emptied chunk kept for reuse
    void (*row_hook)(void *data, const Cell *cells, int cols, bool wrapped) = nullptr;
    void *row_hook_data = nullptr;
    ParserState parser;
    uint8_t g0 = 'B', g1 = 'B';
    int32_t gl = 0;
    uint8_t tab_stops[kMaxTabStopCols] = {};
    int32_t utf8_acc = 0, utf8_need = 0, utf8_min = 0;
    char osc_buf[kOscMax + 1] = {};
    int32_t osc_len = 0, osc_mode = 0;
    char file_args[512] = {};
    uint8_t *file_data = nullptr;
    uint64_t file_len = 0, file_cap = 0;
    uint8_t file_overflow = 0, multipart_active = 0;
    InlineImage *images[kMaxImages] = {};
    int32_t image_count = 0;
    uint64_t image_px = 0;  // pixels held by `images`, also counted in limits.pool
    int32_t cell_px_h = 20;
    uint8_t *str_buf = nullptr;  // DCS or APC payload being collected
    uint64_t str_len = 0, str_cap = 0;
    KittyChunks kitty;
    char **links = nullptr;
    uint16_t link_count = 0;
    uint32_t link_cap = 0;
    uint16_t *link_slots = nullptr;  // open-addressed hash of `links`: index + 1, 0 = empty
    uint32_t link_slot_count = 0;    // a power of two, at least twice link_count
    uint32_t palette[256] = {};
    uint32_t default_fg = kDefaultFg, default_bg = kDefaultBg, cursor_color = kDefaultFg;
    uint32_t cursor_style = 0;  // 1 block, 2 underline, 3 bar, 4 blinking block; 0 drawn as 4
    // Kept apart from the fields the text path reads, so those stay where they were.
    SavedCursor saved_alt;                      // DECSC of the alternate screen
    int32_t margin_left = 0, margin_right = 0;  // DECSLRM, in force while lr_margins is set
    int32_t cell_px_w = 10;                     // cell width in pixels, for the size reports
    uint8_t str_skip = 0;                       // the string is a PM or SOS: read to its end and dropped
    uint8_t reverse_wrap = 0;                   // mode 45: BS and CUB go on at the end of the row above
    // The window title the child set last, and the ones it pushed (CSI 22 t) to set again with
    // CSI 23 t: at most kTitleStackMax of them.
    std::string title;
    std::vector<std::string> title_stack;
    std::vector<std::pair<uint32_t, bool>> saved_modes;  // XTSAVE: DEC mode and whether it was set
    ScreenHost host;
    ScreenLimits limits;
    uint64_t sb_bytes = 0;  // history chunks and the slot array, held to limits.scrollback_bytes
    // Colour changes not yet carried into history (term/recolour.h); null while there are none.
    struct RecolourLog *recolour = nullptr;
    // Pixels sixel pictures may still paint beyond what their own bytes pay for (term/graphics),
    // and grid cells colour changes may still pass over (term/osc), each with the time it was
    // last topped up (-1: never, full).
    uint64_t sixel_credit_px = 0;
    double sixel_credit_ms = -1;
    uint64_t recolour_credit_cells = 0;
    double recolour_credit_ms = -1;
};

// Storage row of screen row r of the main grid: (r + ring_head) mod rows.
inline int32_t main_storage_row(const Screen *s, int32_t r) {
    int32_t i = r + s->ring_head;
    return i >= s->rows ? i - s->rows : i;
}
// Slot of scrollback line i (0 = oldest): (sb_head - sb_count + i) mod sb_slots, non-negative.
inline int32_t sb_slot(const Screen *s, int32_t i) {
    int32_t k = (s->sb_head - s->sb_count + i) % s->sb_slots;
    return k < 0 ? k + s->sb_slots : k;
}

// Cells of screen row r of the grid in use.
Cell *screen_row(Screen *s, int32_t r);
const Cell *screen_row(const Screen *s, int32_t r);

// --- Lifecycle -------------------------------------------------------------------------------

Screen *screen_new(int cols, int rows, int scrollback_limit, ScreenHost host);
void screen_free(Screen *s);
// Sets the budgets; history over the new byte budget drops its oldest lines at once.
void screen_set_limits(Screen *s, const ScreenLimits &limits);

// --- Primitives used by the parser ---------------------------------------------------------

Cell erase_cell(const Screen *s);
// Writes the erase cells lazily cleared rows still owe (see Screen::lazy_row). Rows are
// parked only while there is a lazy row, so lazy_row alone tells whether any are owed.
void screen_settle_row(Screen *s);
inline void screen_settle(Screen *s) {
    if (s->lazy_row >= 0) screen_settle_row(s);
}
void clear_row(Screen *s, int row);
void clear_cells(Screen *s, int row, int x0, int x1);  // [x0, x1) of a grid row, as erase cells
void scroll_up_region(Screen *s, int top, int bottom, int n);
void scroll_down_region(Screen *s, int top, int bottom, int n);
void newline(Screen *s);
// Left and right margins set (mode 69) and narrower than the grid.
bool screen_has_lr_margins(const Screen *s);
// Scrolls the rectangle rows top..bottom, columns left..right up n rows (down for n < 0),
// clearing what scrolls in; a full-width rectangle scrolls as scroll_up/down_region do.
void scroll_rect(Screen *s, int top, int bottom, int left, int right, int n);
void put_cp(Screen *s, uint32_t cp);
// Writes a run of printable ASCII and whole UTF-8 sequences exactly as put_cp would, a row
// at a time. Needs insert mode off; returns where the run ended (p itself when the first
// byte does not start a character it can take).
const uint8_t *put_text_run(Screen *s, const uint8_t *p, const uint8_t *end);
void push_scrollback(Screen *s, const Cell *cells, int ncols, bool wrapped, uint8_t prompt, uint8_t status);
const Cell *sb_decode_at(Screen *s, int line);
void main_swap_rows(Screen *s, int a, int b);
void screen_reset_tabs(Screen *s);
void screen_clear_scrollback(Screen *s);
// Cells a code point takes: 2 where glibc's wcwidth in C.UTF-8 says 2 (term/width_table.inc),
// else 1; code points of no width or none (wcwidth 0 or -1) take a cell of their own for now.
int cp_width(uint32_t cp);

// --- Images (drawn by the renderer; decoded by term/graphics) ------------------------------

// Makes room for a picture of width x height pixels before it is decoded: evicts this
// Screen's oldest images until it fits the Screen's budget (and the count), then the oldest
// images of any Screen sharing the pool until it fits the pool. False, with nothing evicted,
// when it is larger than either budget on its own.
bool image_admit(Screen *s, int64_t width, int64_t height);
// Admits the picture, gives it the next generation (InlineImage::generation) and anchors it;
// null (pixels freed) when it is refused.
InlineImage *image_append(Screen *s, uint8_t *pixels, int width, int height, int row, int col);
void image_free(InlineImage *img);
// Frees one of the Screen's images and takes its pixels off the budgets; the caller removes
// it from `images`.
void image_release(Screen *s, InlineImage *img);
// Frees images whose on_alt flag equals `on_alt` (or every image when on_alt < 0).
void screen_remove_images(Screen *s, int on_alt);

// --- View accessors ------------------------------------------------------------------------

void screen_scroll_view(Screen *s, int delta);
Cell screen_view_cell(Screen *s, int col, int view_row);
int screen_total_rows(const Screen *s);
Cell screen_cell_abs(Screen *s, int col, int abs_row);
bool screen_view_row_wrapped(const Screen *s, int view_row);
uint8_t screen_view_row_pmark(const Screen *s, int view_row);

// Lines: 0 is the oldest scrollback line, sb_count the top row of the grid in use, and the
// grid rows follow. Selection and search walk these without decoding whole cells.
int screen_line_count(const Screen *s);  // sb_count + rows
bool screen_line_wrapped(const Screen *s, int line);
uint8_t screen_line_prompt(const Screen *s, int line);  // 'A'..'D' or 0
// The cells of a line (a scrollback line is decoded into a buffer that the next decode
// reuses); null for a line that does not exist.
const Cell *screen_line_cells(Screen *s, int line);
// The first min(cols, max) cells of a line as bytes for matching ASCII text: empty cells
// read as ' ', code points above 127 as 0x80 (equal to no printable ASCII character), the
// right halves of wide characters as 0, and A-Z lower-cased when `fold` is set. Returns the
// count, 0 for a line that does not exist. Reads a scrollback line's code points straight
// from its block, without decoding its cells.
int screen_line_ascii(Screen *s, int line, char *out, int max, bool fold);

// Reflowing resize (term/reflow.cpp).
void screen_resize(Screen *s, int cols, int rows);

// Default 256-colour palette.
void palette_fill_defaults(uint32_t *palette);
