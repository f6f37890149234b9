// The escape-sequence parser: UTF-8, C0 controls, ESC and CSI functions, string
// collection for OSC, DCS and APC, and the synchronized-update gate.
#include "term/parser.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "term/graphics.h"
#include "term/osc.h"
#include "term/screen.h"

namespace {
constexpr char kXtVersion[] = "quillo(0.3.100)";  // answered to XTVERSION
}  // namespace

double term_now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double screen_now_ms(const Screen *s) { return s->host.now_ms ? s->host.now_ms(s->host.user) : term_now_ms(); }

int64_t screen_wall_seconds(const Screen *s) {
    return s->host.wall_seconds ? s->host.wall_seconds(s->host.user) : int64_t(std::time(nullptr));
}

namespace {

constexpr uint8_t ESC = 0x1b, BEL = 0x07, CAN = 0x18, SUB = 0x1a;
constexpr uint64_t kStrMaxPayload = 16777215;   // DCS/APC payload kept
constexpr uint64_t kFileMaxPayload = 67108864;  // encoded inline-file payload kept
constexpr char kSyncEnd[] = "\033[?2026l";
constexpr size_t kSyncEndLen = 8;

inline bool is_print(uint8_t c) { return c >= 0x20 && c <= 0x7e; }
inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool is_final(uint8_t c) { return c >= 0x40; }
inline bool is_marker(uint8_t c) { return c == '?' || c == '>' || c == '=' || c == '<'; }
inline bool is_cont(uint8_t c) { return (c & 0xc0) == 0x80; }

// One packed key per CSI function, usable in case labels.
constexpr uint32_t csi_key(uint8_t marker, uint8_t inter, uint8_t final) {
    return uint32_t(marker) << 16 | uint32_t(inter) << 8 | final;
}

void reply(Screen *s, const char *text, size_t len) {
    if (s->host.write) s->host.write(s->host.user, text, len);
}
void reply(Screen *s, const char *text) { reply(s, text, std::strlen(text)); }

// --- Parameters --------------------------------------------------------------------------

// Parameter i (0-based), or `def` when absent.
uint32_t csi_param(const Screen *s, int i, uint32_t def) {
    const ParserState &p = s->parser;
    return i < p.nparams && p.given[i] ? p.params[i] : def;
}

// A count: absent or zero counts as one; never more than `limit`, so no sequence can
// make a loop run longer than the grid is wide or tall.
int csi_count(const Screen *s, int i, int limit) {
    uint32_t v = csi_param(s, i, 1);
    if (v == 0) v = 1;
    return int(std::min<uint32_t>(v, uint32_t(std::max(limit, 1))));
}

// Parameter slots are zeroed as they start, so entering a sequence costs a few stores.
void clear_params(Screen *s) {
    ParserState &p = s->parser;
    p.nparams = 0;
    p.mark_q = p.mark_gt = p.mark_eq = p.mark_lt = 0;
    p.inter = 0;
    s->osc_len = 0;
}

void start_param(ParserState &p) {
    p.params[p.nparams] = 0;
    p.given[p.nparams] = 0;
    p.colon[p.nparams] = 0;
    p.nparams++;
}

void enter(Screen *s, int state) {
    if (state == PS_ESCAPE || state == PS_CSI) clear_params(s);
    s->parser.state = state;
}

// --- Cursor helpers ----------------------------------------------------------------------

void move_to(Screen *s, int x, int y) {
    s->cur_x = std::clamp(x, 0, s->cols - 1);
    s->cur_y = std::clamp(y, 0, s->rows - 1);
    s->wrap_pending = 0;
}

// The left and right margins in force: the grid's edges unless mode 69 is set.
int lr_left(const Screen *s) { return s->lr_margins ? s->margin_left : 0; }
int lr_right(const Screen *s) { return s->lr_margins ? s->margin_right : s->cols - 1; }
bool in_lr_margins(const Screen *s) { return s->cur_x >= lr_left(s) && s->cur_x <= lr_right(s); }
// Where CR goes: the left margin, or column 0 from left of it (outside origin mode).
int left_edge(const Screen *s) { return s->origin_mode || s->cur_x >= lr_left(s) ? lr_left(s) : 0; }

// Column of the next tab stop after x; the last column when there is none.
// Tabs stop at the right margin when they start left of it.
int next_tab(const Screen *s, int x) {
    const int last = s->lr_margins && x <= s->margin_right ? s->margin_right : s->cols - 1;
    for (int c = x + 1; c < last; c++) {
        if (c < kMaxTabStopCols ? s->tab_stops[c] : c % 8 == 0) return c;
    }
    return last;
}

int prev_tab(const Screen *s, int x) {
    for (int c = x - 1; c > 0; c--) {
        if (c < kMaxTabStopCols ? s->tab_stops[c] : c % 8 == 0) return c;
    }
    return 0;
}

// Each screen has its own DECSC slot.
SavedCursor &saved_slot(Screen *s) { return s->alt_active ? s->saved_alt : s->saved; }

void save_cursor(Screen *s) {
    SavedCursor &v = saved_slot(s);
    v.x = s->cur_x;
    v.y = s->cur_y;
    v.attrs = s->pen.attrs;
    v.fg = s->pen.fg;
    v.bg = s->pen.bg;
    v.g0 = s->g0;
    v.g1 = s->g1;
    v.gl = s->gl;
    v.origin_mode = s->origin_mode;
    v.protect = s->protect;
}

void restore_cursor(Screen *s) {
    const SavedCursor &v = saved_slot(s);
    s->cur_x = std::clamp(v.x, 0, s->cols - 1);
    s->cur_y = std::clamp(v.y, 0, s->rows - 1);
    s->pen.attrs = v.attrs;
    s->pen.fg = v.fg;
    s->pen.bg = v.bg;
    s->g0 = v.g0;
    s->g1 = v.g1;
    s->gl = v.gl;
    s->origin_mode = v.origin_mode;
    s->protect = v.protect;
    s->wrap_pending = 0;
}

void reset_pen(Screen *s) {
    s->pen.fg = s->default_fg;
    s->pen.bg = s->default_bg;
    s->pen.attrs = kAttrDefaultColours;
}

void set_scroll_region_full(Screen *s) {
    s->scroll_top = 0;
    s->scroll_bottom = s->rows - 1;
}

// RIS: resets what a program can have changed about drawing, and the keyboard protocols
// (a program that ended without undoing them would leave the keys garbled for the next one);
// leaves the alternate screen, the other input modes, scrollback and colours alone.
void full_reset(Screen *s) {
    move_to(s, 0, 0);
    set_scroll_region_full(s);
    s->insert_mode = 0;
    reset_pen(s);
    s->origin_mode = 0;
    s->autowrap = 1;
    s->cursor_visible = 1;
    s->reverse_video = 0;
    s->gl = 0;
    s->g0 = s->g1 = 'B';
    s->lr_margins = 0;
    s->margin_left = 0;
    s->margin_right = s->cols - 1;
    s->protect = 0;
    s->protect_mode = PROTECT_OFF;
    s->newline_mode = 0;
    s->reverse_wrap = 0;
    screen_reset_tabs(s);
    for (int r = 0; r < s->rows; r++) clear_row(s, r);
    kbd_reset(&s->kbd);
}

// DECSTR: a soft reset keeps the screen contents and the cursor position.
void soft_reset(Screen *s) {
    s->insert_mode = 0;
    SavedCursor &v = saved_slot(s);
    v.attrs = kAttrDefaultColours;
    v.fg = s->default_fg;
    v.bg = s->default_bg;
    v.g0 = v.g1 = 'B';
    v.gl = 0;
    v.origin_mode = 0;
    v.x = v.y = 0;
    s->app_cursor_keys = 0;
    set_scroll_region_full(s);
    reset_pen(s);
    s->pen.ul_color = 0;
    s->g0 = s->g1 = 'B';
    s->gl = 0;
    s->origin_mode = 0;
    s->autowrap = 1;
    s->cursor_visible = 1;
    s->lr_margins = 0;
    s->margin_left = 0;
    s->margin_right = s->cols - 1;
    s->protect = 0;
    s->protect_mode = PROTECT_OFF;
    s->reverse_wrap = 0;
    screen_reset_tabs(s);
    s->wrap_pending = 0;
}

// DECALN: the screen alignment pattern; like xterm's it also drops the margins.
void fill_with_e(Screen *s) {
    set_scroll_region_full(s);
    s->margin_left = 0;
    s->margin_right = s->cols - 1;
    Cell e = erase_cell(s);
    e.cp = 'E';
    for (int r = 0; r < s->rows; r++) std::fill(screen_row(s, r), screen_row(s, r) + s->cols, e);
    move_to(s, 0, 0);
}

// --- Erasing and editing -----------------------------------------------------------------

// Whether an erase leaves protected cells, as xterm decides it: by the kind of protection last
// turned on (DECSCA or SPA), which DECSTR and RIS forget. The selective erases (DECSED, DECSEL,
// DECSERA) leave them under either kind; every other erase only under SPA's.
bool erase_keeps_protected(const Screen *s, bool selective) {
    return selective ? s->protect_mode != PROTECT_OFF : s->protect_mode == PROTECT_ISO;
}

// Cells [x0, x1) of a row as erase cells, protected ones left where the erase keeps them.
void erase_span(Screen *s, int row, int x0, int x1, bool selective) {
    if (!erase_keeps_protected(s, selective)) return clear_cells(s, row, x0, x1);
    x0 = std::max(x0, 0);
    x1 = std::min(x1, s->cols);
    const Cell e = erase_cell(s);
    Cell *r = screen_row(s, row);
    for (int x = x0; x < x1; x++)
        if (!cell_is_protected(r[x])) r[x] = e;
}
void erase_rows(Screen *s, int r0, int r1, bool selective) {
    for (int r = r0; r < r1; r++) {
        if (erase_keeps_protected(s, selective)) {
            erase_span(s, r, 0, s->cols, selective);
        } else {
            clear_row(s, r);
        }
    }
}

void erase_display(Screen *s, uint32_t mode, bool selective) {
    switch (mode) {
        case 0:
            erase_span(s, s->cur_y, s->cur_x, s->cols, selective);
            erase_rows(s, s->cur_y + 1, s->rows, selective);
            break;
        case 1:
            erase_rows(s, 0, s->cur_y, selective);
            erase_span(s, s->cur_y, 0, s->cur_x + 1, selective);
            break;
        case 2:
            erase_rows(s, 0, s->rows, selective);
            if (!selective) screen_remove_images(s, s->alt_active);
            break;
        case 3:
            if (!selective) screen_clear_scrollback(s);  // the scrollback alone, as xterm does
            break;
        default: break;
    }
}

void erase_line(Screen *s, uint32_t mode, bool selective) {
    switch (mode) {
        case 0: erase_span(s, s->cur_y, s->cur_x, s->cols, selective); break;
        case 1: erase_span(s, s->cur_y, 0, s->cur_x + 1, selective); break;
        case 2: erase_span(s, s->cur_y, 0, s->cols, selective); break;
        default: break;
    }
}

// Cells x0..x1 (inclusive) of a row move right by n (left for n < 0); what moves in is erased.
void shift_cells(Screen *s, int row, int x0, int x1, int n) {
    const int w = x1 - x0 + 1, k = std::min(n < 0 ? -n : n, w);
    if (w <= 0 || k == 0) return;
    Cell *r = screen_row(s, row);
    if (n > 0) {
        std::memmove(r + x0 + k, r + x0, size_t(w - k) * sizeof(Cell));
        clear_cells(s, row, x0, x0 + k);
    } else {
        std::memmove(r + x0, r + x0 + k, size_t(w - k) * sizeof(Cell));
        clear_cells(s, row, x1 + 1 - k, x1 + 1);
    }
}

// --- SGR -----------------------------------------------------------------------------------

void set_fg_indexed(Cell &pen, uint32_t i) {
    pen.fg = i & 0xff;
    pen.attrs = uint16_t((pen.attrs & ~ATTR_FG_DEFAULT) | ATTR_FG_INDEXED);
}
void set_bg_indexed(Cell &pen, uint32_t i) {
    pen.bg = i & 0xff;
    pen.attrs = uint16_t((pen.attrs & ~ATTR_BG_DEFAULT) | ATTR_BG_INDEXED);
}
void set_fg_direct(Cell &pen, uint32_t rgb) {
    pen.fg = rgb;
    pen.attrs = uint16_t(pen.attrs & ~(ATTR_FG_DEFAULT | ATTR_FG_INDEXED));
}
void set_bg_direct(Cell &pen, uint32_t rgb) {
    pen.bg = rgb;
    pen.attrs = uint16_t(pen.attrs & ~(ATTR_BG_DEFAULT | ATTR_BG_INDEXED));
}

inline uint32_t rgb_of(uint32_t r, uint32_t g, uint32_t b) { return (r & 0xff) << 16 | (g & 0xff) << 8 | (b & 0xff); }

// The colour that follows 38, 48 or 58 at parameter p, in colon or semicolon form.
// Returns the index of the last parameter it consumed (p when it consumed nothing).
int sgr_colour(Screen *s, int p, int which) {
    const ParserState &ps = s->parser;
    const int n = ps.nparams;
    auto v = [&](int i) -> uint32_t { return ps.given[i] ? ps.params[i] : 0; };
    bool indexed = false;
    uint32_t value = 0;
    int last = p;
    bool ok = false;
    if (p + 1 < n && ps.colon[p + 1]) {
        int k = 0;
        while (p + 1 + k < n && ps.colon[p + 1 + k]) k++;
        last = p + k;
        uint32_t sel = v(p + 1);
        if (sel == 5 && k >= 2) {
            indexed = ok = true;
            value = v(p + 2);
        } else if (sel == 2 && k == 4) {
            ok = true;
            value = rgb_of(v(p + 2), v(p + 3), v(p + 4));
        } else if (sel == 2 && k >= 5) {
            ok = true;  // 2, colour-space id, R, G, B
            value = rgb_of(v(p + 3), v(p + 4), v(p + 5));
        }
    } else if (p + 1 < n) {
        uint32_t sel = v(p + 1);
        if (sel == 5 && p + 2 < n) {
            indexed = ok = true;
            value = v(p + 2);
            last = p + 2;
        } else if (sel == 2 && p + 4 < n) {
            ok = true;
            value = rgb_of(v(p + 2), v(p + 3), v(p + 4));
            last = p + 4;
        }
    }
    if (!ok) return last;
    Cell &pen = s->pen;
    if (which == 38) {
        indexed ? set_fg_indexed(pen, value) : set_fg_direct(pen, value);
    } else if (which == 48) {
        indexed ? set_bg_indexed(pen, value) : set_bg_direct(pen, value);
    } else {
        uint32_t c = indexed ? (value > 255 ? 0xffffff : s->palette[value]) : value;
        pen.ul_color = c == 0 ? 0x010101 : c;  // 0 means "no underline colour"
    }
    return last;
}

void sgr(Screen *s) {
    ParserState &ps = s->parser;
    Cell &pen = s->pen;
    if (ps.nparams == 0) {
        reset_pen(s);
        pen.ul_color = 0;
        return;
    }
    for (int i = 0; i < ps.nparams; i++) {
        if (ps.colon[i]) continue;
        uint32_t code = ps.given[i] ? ps.params[i] : 0;
        switch (code) {
            case 0:
                reset_pen(s);
                pen.ul_color = 0;
                break;
            case 1: pen.attrs |= ATTR_BOLD; break;
            case 2: pen.attrs |= ATTR_FAINT; break;
            case 3: pen.attrs |= ATTR_ITALIC; break;
            case 4: {
                uint16_t a = uint16_t(pen.attrs & ~(ATTR_UNDERLINE | ATTR_UL_STYLE_MASK));
                if (i + 1 < ps.nparams && ps.colon[i + 1]) {
                    uint32_t st = ps.given[i + 1] ? ps.params[i + 1] : 0;
                    if (st >= 1 && st <= 5) {
                        a |= uint16_t(ATTR_UNDERLINE | (st - 1) << kAttrUlStyleShift);
                    } else if (st > 5) {
                        a |= ATTR_UNDERLINE;
                    }
                    while (i + 1 < ps.nparams && ps.colon[i + 1]) i++;
                } else {
                    a |= ATTR_UNDERLINE;
                }
                pen.attrs = a;
                break;
            }
            case 7: pen.attrs |= ATTR_INVERSE; break;
            case 8: pen.attrs |= ATTR_HIDDEN; break;
            case 9: pen.attrs |= ATTR_STRIKE; break;
            case 21:
                pen.attrs =
                    uint16_t((pen.attrs & ~ATTR_UL_STYLE_MASK) | ATTR_UNDERLINE | UL_DOUBLE << kAttrUlStyleShift);
                break;
            case 22: pen.attrs &= uint16_t(~(ATTR_BOLD | ATTR_FAINT)); break;
            case 23: pen.attrs &= uint16_t(~ATTR_ITALIC); break;
            case 24: pen.attrs &= uint16_t(~(ATTR_UNDERLINE | ATTR_UL_STYLE_MASK)); break;
            case 27: pen.attrs &= uint16_t(~ATTR_INVERSE); break;
            case 28: pen.attrs &= uint16_t(~ATTR_HIDDEN); break;
            case 29: pen.attrs &= uint16_t(~ATTR_STRIKE); break;
            case 38:
            case 48:
            case 58: i = sgr_colour(s, i, int(code)); break;
            case 39:
                pen.fg = s->default_fg;
                pen.attrs = uint16_t((pen.attrs & ~ATTR_FG_INDEXED) | ATTR_FG_DEFAULT);
                break;
            case 49:
                pen.bg = s->default_bg;
                pen.attrs = uint16_t((pen.attrs & ~ATTR_BG_INDEXED) | ATTR_BG_DEFAULT);
                break;
            case 59: pen.ul_color = 0; break;
            default:
                if (code >= 30 && code <= 37) {
                    set_fg_indexed(pen, code - 30);
                } else if (code >= 40 && code <= 47) {
                    set_bg_indexed(pen, code - 40);
                } else if (code >= 90 && code <= 97) {
                    set_fg_indexed(pen, code - 82);
                } else if (code >= 100 && code <= 107) {
                    set_bg_indexed(pen, code - 92);
                }
                break;
        }
    }
}

// --- Modes -------------------------------------------------------------------------------

void clear_alt_grid(Screen *s) {
    const uint8_t was = s->alt_active;
    s->alt_active = 1;
    for (int r = 0; r < s->rows; r++) clear_row(s, r);
    s->alt_active = was;
    screen_remove_images(s, 1);
}

// Modes 47, 1047 and 1049 as xterm has them: 47 only switches grids; 1047 also clears the
// alternate grid as it is left; 1049 saves the cursor (DECSC on the main screen), switches and
// clears the alternate grid, and on the way back restores the cursor. The cursor otherwise
// stays where it is.
void alt_screen(Screen *s, int mode, bool on) {
    if (on && !s->alt_active) {
        if (mode == 1049) {
            save_cursor(s);
            clear_alt_grid(s);
        }
        s->alt_active = 1;
        s->view_offset = 0;
        s->command_started_at = 0;
    } else if (!on && s->alt_active) {
        if (mode != 47) clear_alt_grid(s);
        s->alt_active = 0;
        if (mode == 1049) restore_cursor(s);
    } else if (on && mode == 1049) {
        clear_alt_grid(s);
    }
    s->wrap_pending = 0;
}

// --- CSI dispatch --------------------------------------------------------------------------

// Rows count from the top margin and columns from the left margin in origin mode, and
// neither leaves the margins there (CUP, HVP, VPA, CHA, HPA).
int origin_row(const Screen *s, int row) {
    return s->origin_mode ? std::min(s->scroll_top + row, s->scroll_bottom) : row;
}
int origin_col(const Screen *s, int col) { return s->origin_mode ? std::min(lr_left(s) + col, lr_right(s)) : col; }

// Vertical moves stop at the margin they start inside, else at the edge of the grid.
void cursor_up(Screen *s, int n) {
    const int top = s->cur_y >= s->scroll_top ? s->scroll_top : 0;
    move_to(s, s->cur_x, std::max(s->cur_y - n, top));
}
void cursor_down(Screen *s, int n) {
    const int bottom = s->cur_y <= s->scroll_bottom ? s->scroll_bottom : s->rows - 1;
    move_to(s, s->cur_x, std::min(s->cur_y + n, bottom));
}
void cursor_left(Screen *s, int n) {
    const int left = s->cur_x >= lr_left(s) ? lr_left(s) : 0;
    move_to(s, std::max(s->cur_x - n, left), s->cur_y);
}
void cursor_right(Screen *s, int n) {
    const int right = s->cur_x <= lr_right(s) ? lr_right(s) : s->cols - 1;
    move_to(s, std::min(s->cur_x + n, right), s->cur_y);
}

// BS and CUB with reverse wraparound (mode 45, with autowrap): n columns back, going on from the
// right margin of the row above at the left margin, and from the top margin to the bottom one,
// as xterm's mode 45 did before it was split in two. From a pending wrap the first step only
// ends the wrap.
void reverse_wrap_back(Screen *s, int n) {
    if (s->wrap_pending) {
        s->wrap_pending = 0;
        n--;
    }
    const int left = s->cur_x >= lr_left(s) ? lr_left(s) : 0, right = lr_right(s);
    const int top = s->cur_y >= s->scroll_top ? s->scroll_top : 0;
    const int bottom = s->cur_y <= s->scroll_bottom ? s->scroll_bottom : s->rows - 1;
    while (n > 0) {
        if (s->cur_x > left) {
            const int step = std::min(n, s->cur_x - left);
            s->cur_x -= step;
            n -= step;
        } else {
            s->cur_x = right;
            s->cur_y = s->cur_y == top ? bottom : s->cur_y - 1;
            n--;
        }
    }
}

// CHT and CBT: n tab stops forward or back, stopping at the edge.
void tab_forward(Screen *s, int n) {
    for (int i = 0; i < n && s->cur_x < s->cols - 1; i++) s->cur_x = next_tab(s, s->cur_x);
    s->wrap_pending = 0;
}
void tab_back(Screen *s, int n) {
    for (int i = 0; i < n && s->cur_x > 0; i++) s->cur_x = prev_tab(s, s->cur_x);
}

// TBC: 0 clears the stop at the cursor, 3 every stop.
void clear_tabs(Screen *s, uint32_t mode) {
    if (mode == 0 && s->cur_x < kMaxTabStopCols) s->tab_stops[s->cur_x] = 0;
    if (mode == 3) std::memset(s->tab_stops, 0, sizeof s->tab_stops);
}

// DECSTBM: a region of at least two lines, else nothing changes; the cursor goes home.
void set_scroll_region(Screen *s, uint32_t top, uint32_t bottom) {
    top = std::max<uint32_t>(top, 1);
    if (bottom == 0 || bottom > uint32_t(s->rows)) bottom = uint32_t(s->rows);
    if (top >= bottom) return;
    s->scroll_top = int(top) - 1;
    s->scroll_bottom = int(bottom) - 1;
    move_to(s, origin_col(s, 0), origin_row(s, 0));
}

// DECSLRM: left and right margins of at least two columns, else nothing changes; the cursor
// goes home.
void set_lr_margins(Screen *s, uint32_t left, uint32_t right) {
    left = std::max<uint32_t>(left, 1);
    if (right == 0 || right > uint32_t(s->cols)) right = uint32_t(s->cols);
    if (left >= right) return;
    s->margin_left = int(left) - 1;
    s->margin_right = int(right) - 1;
    move_to(s, origin_col(s, 0), origin_row(s, 0));
}

// IL and DL: only with the cursor inside the margins; the cursor goes to the left margin.
void insert_lines(Screen *s, int n) {
    if (s->cur_y < s->scroll_top || s->cur_y > s->scroll_bottom || !in_lr_margins(s)) return;
    scroll_rect(s, s->cur_y, s->scroll_bottom, lr_left(s), lr_right(s), -n);
    move_to(s, lr_left(s), s->cur_y);
}
void delete_lines(Screen *s, int n) {
    if (s->cur_y < s->scroll_top || s->cur_y > s->scroll_bottom || !in_lr_margins(s)) return;
    scroll_rect(s, s->cur_y, s->scroll_bottom, lr_left(s), lr_right(s), n);
    move_to(s, lr_left(s), s->cur_y);
}

// DECIC and DECDC: columns inserted or deleted at the cursor, in every row of the scroll
// region, between the cursor and the right margin.
void shift_columns(Screen *s, int n) {
    if (s->cur_y < s->scroll_top || s->cur_y > s->scroll_bottom || !in_lr_margins(s)) return;
    for (int r = s->scroll_top; r <= s->scroll_bottom; r++) shift_cells(s, r, s->cur_x, lr_right(s), n);
}

// SL and SR: the scroll region's rows between the margins move left (n < 0) or right.
void scroll_columns(Screen *s, int n) {
    for (int r = s->scroll_top; r <= s->scroll_bottom; r++) shift_cells(s, r, lr_left(s), lr_right(s), n);
}

// A rectangle of the rectangular functions, from four parameters at i (top, left, bottom,
// right; 1-based, counted from the margins' corner in origin mode; absent or 0 is the first or
// last row or column), clipped to the grid. False when it is empty.
struct Rect {
    int top, left, bottom, right;
};
bool rect_param(const Screen *s, int i, Rect *r) {
    auto edge = [&](int k, uint32_t def, int base, int limit) {
        uint32_t v = csi_param(s, k, def);
        if (v == 0) v = def;
        return int(std::min<int64_t>(int64_t(base) + v - 1, limit));
    };
    const int y0 = s->origin_mode ? s->scroll_top : 0, x0 = s->origin_mode ? lr_left(s) : 0;
    r->top = edge(i, 1, y0, s->rows - 1);
    r->left = edge(i + 1, 1, x0, s->cols - 1);
    r->bottom = edge(i + 2, uint32_t(s->rows), y0, s->rows - 1);
    r->right = edge(i + 3, uint32_t(s->cols), x0, s->cols - 1);
    return r->top <= r->bottom && r->left <= r->right;
}

// DECFRA: the rectangle filled with one character in the pen's colours and attributes.
void fill_rect(Screen *s) {
    const uint32_t ch = csi_param(s, 0, 0);
    Rect r;
    if (!((ch >= 32 && ch <= 126) || (ch >= 160 && ch <= 255)) || !rect_param(s, 1, &r)) return;
    Cell c = s->pen;
    c.cp = ch;
    c.attrs = uint16_t(c.attrs & ~(ATTR_WIDE | ATTR_WIDE_SPACER));
    if (s->protect) c.ul_color |= kCellProtected;
    for (int y = r.top; y <= r.bottom; y++) std::fill(screen_row(s, y) + r.left, screen_row(s, y) + r.right + 1, c);
}

// DECERA and DECSERA: the rectangle erased; the selective one leaves the cells DECSCA protected
// (and, as in xterm, not those SPA did).
void erase_rect(Screen *s, bool selective) {
    Rect r;
    if (!rect_param(s, 0, &r)) return;
    selective = selective && s->protect_mode == PROTECT_DEC;
    for (int y = r.top; y <= r.bottom; y++) {
        if (selective) {
            erase_span(s, y, r.left, r.right + 1, true);
        } else {
            clear_cells(s, y, r.left, r.right + 1);
        }
    }
}

// DECCRA: a rectangle copied to another place (pages are ignored); what would land outside
// the grid is cut off. The source is read whole first, so the two may overlap.
void copy_rect(Screen *s) {
    Rect src;
    if (!rect_param(s, 0, &src)) return;
    const int y0 = s->origin_mode ? s->scroll_top : 0, x0 = s->origin_mode ? lr_left(s) : 0;
    const int dy = y0 + int(std::clamp<uint32_t>(csi_param(s, 5, 1), 1, 65535)) - 1;
    const int dx = x0 + int(std::clamp<uint32_t>(csi_param(s, 6, 1), 1, 65535)) - 1;
    const int h = std::min(src.bottom - src.top + 1, s->rows - dy);
    const int w = std::min(src.right - src.left + 1, s->cols - dx);
    if (h <= 0 || w <= 0) return;
    std::vector<Cell> held(size_t(h) * size_t(w));
    for (int y = 0; y < h; y++) std::copy_n(screen_row(s, src.top + y) + src.left, w, held.begin() + ptrdiff_t(y) * w);
    for (int y = 0; y < h; y++) std::copy_n(held.begin() + ptrdiff_t(y) * w, w, screen_row(s, dy + y) + dx);
}

// DECBI and DECFI: the cursor one column back or forward; at the left or right margin the
// region's columns scroll instead.
void back_index(Screen *s) {
    if (s->cur_x == lr_left(s)) {
        if (s->cur_y >= s->scroll_top && s->cur_y <= s->scroll_bottom) scroll_columns(s, 1);
    } else if (s->cur_x > 0) {
        s->cur_x--;
    }
    s->wrap_pending = 0;
}
void forward_index(Screen *s) {
    if (s->cur_x == lr_right(s)) {
        if (s->cur_y >= s->scroll_top && s->cur_y <= s->scroll_bottom) scroll_columns(s, -1);
    } else if (s->cur_x < s->cols - 1) {
        s->cur_x++;
    }
    s->wrap_pending = 0;
}

// REP: the character left of the cursor (under it with a wrap pending), n more times.
void repeat_char(Screen *s, int n) {
    int x = s->wrap_pending ? s->cur_x : s->cur_x - 1;
    if (x < 0) return;
    const Cell *row = screen_row(s, s->cur_y);
    if ((row[x].attrs & ATTR_WIDE_SPACER) && x > 0) x--;
    const uint32_t cp = row[x].cp;
    if (cp == 0) return;
    for (int i = 0; i < n; i++) put_cp(s, cp);
}

// SM and RM: only IRM (4) is an ANSI mode this terminal has.
void set_ansi_modes(Screen *s, bool on) {
    const ParserState &ps = s->parser;
    for (int i = 0; i < ps.nparams; i++) {
        if (ps.given[i] && ps.params[i] == 4) s->insert_mode = on;
        if (ps.given[i] && ps.params[i] == 20) s->newline_mode = on;
    }
}

// DECSET and DECRST: every parameter is a mode.
void set_dec_modes(Screen *s, bool on) {
    const ParserState &ps = s->parser;
    for (int i = 0; i < ps.nparams; i++)
        if (ps.given[i]) set_mode(s, int(std::min<uint32_t>(ps.params[i], 1u << 30)), on);
}

// DECSCUSR 0..6 as Screen::cursor_style.
void set_cursor_style(Screen *s, uint32_t v) {
    s->cursor_style = v <= 1 ? 4 : v == 2 ? 1 : v <= 4 ? 2 : v <= 6 ? 3 : 0;
}

// Every reply below is formatted from numbers and fixed text alone.
void reply_format(Screen *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void reply_format(Screen *s, const char *fmt, ...) {
    char buf[96];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) reply(s, buf, size_t(std::min<int>(n, sizeof buf - 1)));
}

// DSR 6 and DECXCPR: the position counts from the margins' corner in origin mode, as xterm's
// does; DECXCPR adds the page, always 1.
void report_cursor(Screen *s, bool dec) {
    int y = s->cur_y, x = s->cur_x;
    if (s->origin_mode) {
        y -= s->scroll_top;
        x -= lr_left(s);
    }
    if (dec) {
        reply_format(s, "\033[?%d;%d;1R", y + 1, x + 1);
    } else {
        reply_format(s, "\033[%d;%dR", y + 1, x + 1);
    }
}

// DECDSR: the cursor, and fixed answers for the devices a terminal in a window does not have.
void dec_status_report(Screen *s) {
    switch (csi_param(s, 0, 0)) {
        case 6: report_cursor(s, true); break;
        case 15: reply(s, "\033[?13n"); break;        // no printer
        case 25: reply(s, "\033[?20n"); break;        // user-defined keys unlocked
        case 26: reply(s, "\033[?27;1;0;0n"); break;  // North American keyboard, ready, LK201
        case 53:
        case 55: reply(s, "\033[?50n"); break;    // no locator
        case 56: reply(s, "\033[?57;0n"); break;  // locator type: none
        case 62: reply(s, "\033[0*{"); break;     // no macro space
        case 63:                                  // macro checksum: no macros
            reply_format(s, "\033P%u!~0000\033\\", std::min<uint32_t>(csi_param(s, 1, 0), 99999));
            break;
        case 75: reply(s, "\033[?70n"); break;  // no link errors
        case 85: reply(s, "\033[?83n"); break;  // not configured for multiple sessions
        default: break;
    }
}

void report_version(Screen *s) {
    char buf[160];
    int n = std::snprintf(buf, sizeof buf, "\033P>|%s\033\\", kXtVersion);
    reply(s, buf, size_t(std::min<int>(n, sizeof buf - 1)));
}

// Window operations: the size reports, and the state and title reports answered with fixed
// values (never a title a program set). Moving, resizing and the title stack do nothing.
void window_op(Screen *s) {
    switch (csi_param(s, 0, 0)) {
        case 11: reply(s, "\033[1t"); break;  // not iconified
        case 13: reply(s, "\033[3;0;0t"); break;
        case 14: reply_format(s, "\033[4;%d;%dt", s->rows * s->cell_px_h, s->cols * s->cell_px_w); break;
        case 15: reply_format(s, "\033[5;%d;%dt", s->rows * s->cell_px_h, s->cols * s->cell_px_w); break;
        case 16: reply_format(s, "\033[6;%d;%dt", s->cell_px_h, s->cell_px_w); break;
        case 18: reply_format(s, "\033[8;%d;%dt", s->rows, s->cols); break;
        case 19: reply_format(s, "\033[9;%d;%dt", s->rows, s->cols); break;
        case 20: reply(s, "\033]L\033\\"); break;  // icon title: empty
        case 21: reply(s, "\033]l\033\\"); break;  // window title: empty
        case 22:                                   // push the title (editors save it as they start)
            if (csi_param(s, 1, 0) != 1) {
                if (s->title_stack.size() == kTitleStackMax) s->title_stack.erase(s->title_stack.begin());
                s->title_stack.push_back(s->title);
            }
            break;
        case 23:  // pop it, setting it again
            if (csi_param(s, 1, 0) != 1 && !s->title_stack.empty()) {
                s->title = std::move(s->title_stack.back());
                s->title_stack.pop_back();
                if (s->host.set_title) s->host.set_title(s->host.user, s->title.c_str());
            }
            break;
        default: break;
    }
}

// DECRQM: 1 set, 2 reset, 0 a mode this terminal does not have.
int dec_mode_state(const Screen *s, uint32_t mode) {
    auto v = [](bool on) { return on ? 1 : 2; };
    switch (mode) {
        case 1: return v(s->app_cursor_keys);
        case 2: return 1;  // DECANM: never the VT52 mode
        case 5: return v(s->reverse_video);
        case 6: return v(s->origin_mode);
        case 7: return v(s->autowrap);
        case 25: return v(s->cursor_visible);
        case 47:
        case 1047:
        case 1049: return v(s->alt_active);
        case 66: return v(s->app_keypad);
        case 69: return v(s->lr_margins);
        case 45: return v(s->reverse_wrap);
        case 1048:
            return 1;  // saving the cursor as a mode: always answered as set, as xterm does
        // Modes this terminal leaves at xterm's defaults: 132 columns, smooth scroll, the printer,
        // X10 mouse, cursor blink, Tektronix, NRCS, margin bell, reverse wrap, backarrow, and
        // the other mouse encodings.
        case 3:
        case 4:
        case 9:
        case 12:
        case 18:
        case 19:
        case 40:
        case 42:
        case 44:
        case 67:
        case 95:
        case 1001:
        case 1005:
        case 1015: return 2;
        case 8: return 4;  // key autorepeat belongs to the window system
        case 35: return 1;
        case 1000:
        case 1002:
        case 1003: return v(s->mouse_mode == int32_t(mode));
        case 1004: return v(s->focus_reporting);
        case 1006: return v(s->mouse_sgr);
        case 1007: return v(s->alt_scroll);
        case 2004: return v(s->bracketed_paste);
        case 2026: return v(s->sync_active);
        default: return 0;
    }
}

// XTSAVE and XTRESTORE: the DEC modes named, as they are now, kept to be set again later; a
// mode this terminal does not have is not kept.
void save_dec_modes(Screen *s) {
    const ParserState &ps = s->parser;
    for (int i = 0; i < ps.nparams; i++) {
        const uint32_t mode = ps.params[i];
        const int state = ps.given[i] ? dec_mode_state(s, mode) : 0;
        if (state != 1 && state != 2) continue;
        auto it = std::find_if(s->saved_modes.begin(), s->saved_modes.end(), [&](auto &m) { return m.first == mode; });
        if (it != s->saved_modes.end()) {
            it->second = state == 1;
        } else if (s->saved_modes.size() < kSavedModesMax) {
            s->saved_modes.emplace_back(mode, state == 1);
        }
    }
}
void restore_dec_modes(Screen *s) {
    const ParserState &ps = s->parser;
    for (int i = 0; i < ps.nparams; i++) {
        if (!ps.given[i]) continue;
        for (const auto &[mode, on] : s->saved_modes)
            if (mode == ps.params[i]) set_mode(s, int(mode), on);
    }
}

// The ANSI modes as xterm answers them: IRM as it is, the rest fixed (4 permanently reset).
int ansi_mode_state(const Screen *s, uint32_t mode) {
    switch (mode) {
        case 4: return s->insert_mode ? 1 : 2;
        case 20: return s->newline_mode ? 1 : 2;
        case 2:  // KAM
        case 3:  // CRM
            return 2;
        case 12: return 1;  // SRM: no local echo
        case 1:
        case 5:
        case 7:
        case 10:
        case 11:
        case 13:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
        case 19: return 4;
        default: return 0;
    }
}

void report_mode(Screen *s, bool dec) {
    const uint32_t mode = std::min<uint32_t>(csi_param(s, 0, 0), 99999);
    if (dec) {
        reply_format(s, "\033[?%u;%d$y", mode, dec_mode_state(s, mode));
    } else {
        reply_format(s, "\033[%u;%d$y", mode, ansi_mode_state(s, mode));
    }
}

// DECRQCRA: the checksum of a rectangle (top, left, bottom, right; 1-based, from the margins'
// corner in origin mode), as xterm 379 computes it: the code points of the written cells summed
// with 0x80 for bold, 0x20 for inverse and 0x10 for underline, empty cells adding nothing and a
// rectangle of nothing but empty cells counting as one space; the sum negated in 16 bits.
void report_checksum(Screen *s) {
    const uint32_t id = std::min<uint32_t>(csi_param(s, 0, 0), 99999);
    const int y0 = s->origin_mode ? s->scroll_top : 0, x0 = s->origin_mode ? lr_left(s) : 0;
    const int y1 = s->origin_mode ? s->scroll_bottom : s->rows - 1, x1 = s->origin_mode ? lr_right(s) : s->cols - 1;
    auto at = [](uint32_t v, int base, int lo, int hi) {
        return int(std::clamp<int64_t>(int64_t(base) + std::max<uint32_t>(v, 1) - 1, lo, hi));
    };
    const int top = at(csi_param(s, 2, 1), y0, y0, y1), left = at(csi_param(s, 3, 1), x0, x0, x1);
    const int bottom = at(csi_param(s, 4, uint32_t(y1 - y0 + 1)), y0, y0, y1);
    const int right = at(csi_param(s, 5, uint32_t(x1 - x0 + 1)), x0, x0, x1);
    uint32_t sum = 0;
    for (int r = top; r <= bottom; r++) {
        const Cell *row = screen_row(s, r);
        for (int c = left; c <= right; c++) {
            const Cell &cell = row[c];
            if (cell.cp == 0 || (cell.attrs & ATTR_WIDE_SPACER)) continue;
            sum += cell.cp + (cell.attrs & ATTR_BOLD ? 0x80 : 0) + (cell.attrs & ATTR_INVERSE ? 0x20 : 0) +
                   (cell.attrs & ATTR_UNDERLINE ? 0x10 : 0);
        }
    }
    if (sum == 0) sum = ' ';
    reply_format(s, "\033P%u!~%04X\033\\", id, unsigned(-sum & 0xffff));
}

constexpr char kDeviceAttributes[] = "\033[?65;1;4;9c";  // VT500 family: 132 columns, sixel, NRCS

// Runs the function with this key. Returns false for a key this terminal does not know.
bool csi_function(Screen *s, uint32_t key) {
    const int cols = s->cols, rows = s->rows;
    switch (key) {
        case csi_key(0, 0, '@'):  // ICH
            if (in_lr_margins(s)) shift_cells(s, s->cur_y, s->cur_x, lr_right(s), csi_count(s, 0, cols));
            s->wrap_pending = 0;
            break;
        case csi_key(0, 0, 'A'):  // CUU
            cursor_up(s, csi_count(s, 0, rows));
            break;
        case csi_key(0, 0, 'B'):  // CUD
            cursor_down(s, csi_count(s, 0, rows));
            break;
        case csi_key(0, 0, 'e'):  // VPR
            move_to(s, s->cur_x, s->cur_y + csi_count(s, 0, rows));
            break;
        case csi_key(0, 0, 'C'):  // CUF
            cursor_right(s, csi_count(s, 0, cols));
            break;
        case csi_key(0, 0, 'a'):  // HPR
            move_to(s, s->cur_x + csi_count(s, 0, cols), s->cur_y);
            break;
        case csi_key(0, 0, 'D'):  // CUB
            if (s->reverse_wrap && s->autowrap) {
                reverse_wrap_back(s, csi_count(s, 0, cols * rows));
            } else {
                cursor_left(s, csi_count(s, 0, cols));
            }
            break;
        case csi_key(0, 0, 'E'):  // CNL
            cursor_down(s, csi_count(s, 0, rows));
            s->cur_x = left_edge(s);
            break;
        case csi_key(0, 0, 'F'):  // CPL
            cursor_up(s, csi_count(s, 0, rows));
            s->cur_x = left_edge(s);
            break;
        case csi_key(0, 0, 'G'):  // CHA
        case csi_key(0, 0, '`'):  // HPA
            move_to(s, origin_col(s, csi_count(s, 0, cols) - 1), s->cur_y);
            break;
        case csi_key(0, 0, 'H'):  // CUP
        case csi_key(0, 0, 'f'):  // HVP
            move_to(s, origin_col(s, csi_count(s, 1, cols) - 1), origin_row(s, csi_count(s, 0, rows) - 1));
            break;
        case csi_key(0, 0, 'I'):  // CHT
            tab_forward(s, csi_count(s, 0, cols));
            break;
        case csi_key(0, 0, 'J'):  // ED
            erase_display(s, csi_param(s, 0, 0), false);
            break;
        case csi_key('?', 0, 'J'):  // DECSED
            erase_display(s, csi_param(s, 0, 0), true);
            break;
        case csi_key(0, 0, 'K'):  // EL
            erase_line(s, csi_param(s, 0, 0), false);
            break;
        case csi_key('?', 0, 'K'):  // DECSEL
            erase_line(s, csi_param(s, 0, 0), true);
            break;
        case csi_key(0, '"', 'q'):  // DECSCA: 1 protects what is written next; 0 and 2 do not
            s->protect = csi_param(s, 0, 0) == 1;
            s->protect_mode = PROTECT_DEC;
            break;
        case csi_key(0, '$', 'x'):  // DECFRA
            fill_rect(s);
            break;
        case csi_key(0, '$', 'z'):  // DECERA
        case csi_key(0, '$', '{'):  // DECSERA
            erase_rect(s, key == csi_key(0, '$', '{'));
            break;
        case csi_key(0, '$', 'v'):  // DECCRA
            copy_rect(s);
            break;
        case csi_key(0, 0, 'L'):  // IL
            insert_lines(s, csi_count(s, 0, rows));
            break;
        case csi_key(0, 0, 'M'):  // DL
            delete_lines(s, csi_count(s, 0, rows));
            break;
        case csi_key(0, 0, 'P'):  // DCH
            if (in_lr_margins(s)) shift_cells(s, s->cur_y, s->cur_x, lr_right(s), -csi_count(s, 0, cols));
            s->wrap_pending = 0;
            break;
        case csi_key(0, 0, 'S'):  // SU
            scroll_rect(s, s->scroll_top, s->scroll_bottom, lr_left(s), lr_right(s), csi_count(s, 0, rows));
            break;
        case csi_key(0, 0, 'T'):         // SD
            if (s->parser.nparams <= 1)  // five parameters: xterm's mouse highlighting, not SD
                scroll_rect(s, s->scroll_top, s->scroll_bottom, lr_left(s), lr_right(s), -csi_count(s, 0, rows));
            break;
        case csi_key(0, 0, 'X'):  // ECH
            erase_span(s, s->cur_y, s->cur_x, s->cur_x + csi_count(s, 0, cols), false);
            s->wrap_pending = 0;
            break;
        case csi_key(0, 0, 'Z'):  // CBT
            tab_back(s, csi_count(s, 0, cols));
            break;
        case csi_key(0, 0, 'b'):  // REP
            repeat_char(s, csi_count(s, 0, cols * rows));
            break;
        case csi_key(0, 0, 'c'):    // DA
        case csi_key('<', 0, 'c'):  // answered as DA
            if (csi_param(s, 0, 0) == 0) reply(s, kDeviceAttributes);
            break;
        case csi_key('>', 0, 'c'):  // DA2
            if (csi_param(s, 0, 0) == 0) reply(s, "\033[>0;95;0c");
            break;
        case csi_key(0, 0, 'd'):  // VPA
            move_to(s, s->cur_x, origin_row(s, csi_count(s, 0, rows) - 1));
            break;
        case csi_key(0, 0, 'g'):  // TBC
            clear_tabs(s, csi_param(s, 0, 0));
            break;
        case csi_key(0, 0, 'h'):  // SM
            set_ansi_modes(s, true);
            break;
        case csi_key(0, 0, 'l'):  // RM
            set_ansi_modes(s, false);
            break;
        case csi_key('?', 0, 'h'):  // DECSET
            set_dec_modes(s, true);
            break;
        case csi_key('?', 0, 'l'):  // DECRST
            set_dec_modes(s, false);
            break;
        case csi_key(0, 0, 'm'):  // SGR
            sgr(s);
            break;
        case csi_key(0, 0, 'n'):                               // DSR
            if (csi_param(s, 0, 0) == 5) reply(s, "\033[0n");  // no malfunction
            if (csi_param(s, 0, 0) == 6) report_cursor(s, false);
            break;
        case csi_key('?', 0, 'n'):  // DECDSR
            dec_status_report(s);
            break;
        case csi_key(0, '!', 'p'):  // DECSTR
            soft_reset(s);
            break;
        case csi_key(0, '$', 'p'):  // DECRQM, ANSI modes
            report_mode(s, false);
            break;
        case csi_key('?', '$', 'p'):  // DECRQM, DEC modes
            report_mode(s, true);
            break;
        case csi_key(0, ' ', 'q'):  // DECSCUSR
            set_cursor_style(s, csi_param(s, 0, 0));
            break;
        case csi_key('>', 0, 'q'):  // XTVERSION
            if (s->parser.nparams <= 1 && csi_param(s, 0, 0) == 0) report_version(s);
            break;
        case csi_key(0, 0, 'r'):  // DECSTBM
            set_scroll_region(s, csi_param(s, 0, 1), csi_param(s, 1, 0));
            break;
        case csi_key(0, 0, 's'):  // DECSLRM while mode 69 is set, else SCOSC
            if (s->lr_margins) {
                set_lr_margins(s, csi_param(s, 0, 1), csi_param(s, 1, 0));
            } else {
                save_cursor(s);
            }
            break;
        case csi_key(0, 0, 't'):  // window operations
            window_op(s);
            break;
        case csi_key(0, 0, 'u'):  // SCORC
            restore_cursor(s);
            break;
        case csi_key(0, ' ', '@'):  // SL
            scroll_columns(s, -csi_count(s, 0, cols));
            break;
        case csi_key(0, ' ', 'A'):  // SR
            scroll_columns(s, csi_count(s, 0, cols));
            break;
        case csi_key(0, '\'', '}'):  // DECIC
            shift_columns(s, csi_count(s, 0, cols));
            break;
        case csi_key(0, '\'', '~'):  // DECDC
            shift_columns(s, -csi_count(s, 0, cols));
            break;
        case csi_key(0, '*', 'y'):  // DECRQCRA
            report_checksum(s);
            break;
        case csi_key('>', 0, 'm'):  // XTMODKEYS: only modifyOtherKeys (4) is kept
            if (csi_param(s, 0, 0) == 4 || s->parser.nparams == 0)
                kbd_set_modify_other_keys(&s->kbd, csi_param(s, 1, 0));
            break;
        case csi_key('>', 0, 'n'):  // XTMODKEYS reset
            if (csi_param(s, 0, 0) == 4) kbd_set_modify_other_keys(&s->kbd, 0);
            break;
        case csi_key('?', 0, 'm'):  // XTQMODKEYS
            if (csi_param(s, 0, 0) == 4) {
                char buf[16];
                reply(s, buf, size_t(std::snprintf(buf, sizeof buf, "\033[>4;%dm", s->kbd.modify_other_keys)));
            }
            break;
        case csi_key('>', 0, 'u'):  // push keyboard enhancement flags
            kbd_push(&s->kbd, s->alt_active, csi_param(s, 0, 0));
            break;
        case csi_key('<', 0, 'u'):  // pop keyboard enhancement flags
            kbd_pop(&s->kbd, s->alt_active, uint32_t(csi_count(s, 0, kKbdStackDepth)));
            break;
        case csi_key('=', 0, 'u'):  // set keyboard enhancement flags
            kbd_set(&s->kbd, s->alt_active, csi_param(s, 0, 0), csi_param(s, 1, 1));
            break;
        case csi_key('?', 0, 'u'): {  // query keyboard enhancement flags
            char buf[16];
            reply(s, buf, size_t(std::snprintf(buf, sizeof buf, "\033[?%du", kbd_flags(s->kbd, s->alt_active))));
            break;
        }
        case csi_key('?', 0, 's'):  // XTSAVE
            save_dec_modes(s);
            break;
        case csi_key('?', 0, 'r'):  // XTRESTORE
            restore_dec_modes(s);
            break;
        default: return false;
    }
    return true;
}

// A sequence carries one private marker, the first of '>', '=', '<', '?' that it holds, and at
// most one intermediate. Whatever this terminal does not know, with any marker and any
// intermediates, is ignored whole: it is never taken for another function.
void csi_dispatch(Screen *s, uint8_t final) {
    const ParserState &ps = s->parser;
    const uint8_t mark = ps.mark_gt ? '>' : ps.mark_eq ? '=' : ps.mark_lt ? '<' : ps.mark_q ? '?' : 0;
    csi_function(s, csi_key(mark, ps.inter, final));
}

// --- Strings -------------------------------------------------------------------------------

// Appends to the DCS/APC payload, which holds at most 16 MiB; what does not fit is dropped.
void str_append(Screen *s, const uint8_t *p, size_t n) {
    if (n == 0 || s->str_len > kStrMaxPayload || s->str_skip) return;
    n = size_t(std::min<uint64_t>(n, kStrMaxPayload + 1 - s->str_len));
    if (s->str_len + n > s->str_cap) {
        uint64_t cap = std::max<uint64_t>(s->str_len + n, std::max<uint64_t>(4096, 2 * s->str_cap));
        auto *b = static_cast<uint8_t *>(std::realloc(s->str_buf, size_t(cap)));
        if (!b) return;
        s->str_buf = b;
        s->str_cap = cap;
    }
    std::memcpy(s->str_buf + s->str_len, p, n);
    s->str_len += n;
}

void file_append(Screen *s, const uint8_t *p, size_t n) {
    if (s->file_overflow || n == 0) return;
    if (s->file_len + n > kFileMaxPayload) {
        s->file_overflow = 1;
        return;
    }
    if (s->file_len + n > s->file_cap) {
        uint64_t cap = std::max<uint64_t>(s->file_cap ? s->file_cap : 65536, 65536);
        while (cap < s->file_len + n) cap *= 2;
        auto *b = static_cast<uint8_t *>(std::realloc(s->file_data, size_t(cap)));
        if (!b) {
            s->file_overflow = 1;
            return;
        }
        s->file_data = b;
        s->file_cap = cap;
    }
    std::memcpy(s->file_data + s->file_len, p, n);
    s->file_len += n;
}

void osc_end(Screen *s) {
    s->osc_buf[s->osc_len] = 0;
    switch (s->osc_mode) {
        case 0: finish_osc(s); break;
        case 2:
            if (s->host.file) {
                dispatch_file(s);
            } else {
                inline_file_reset(s);
            }
            break;
        default: break;  // a file part stays in the buffer until the transfer ends
    }
    s->osc_mode = 0;
    s->osc_len = 0;
}

// Collects OSC payload bytes up to a terminator, switching to inline-file collection when
// the payload names one. Returns where collection stopped.
const uint8_t *osc_collect(Screen *s, const uint8_t *p, const uint8_t *e) {
    while (p < e) {
        uint8_t c = *p;
        if (c == BEL) {
            osc_end(s);
            s->parser.state = PS_GROUND;
            return p + 1;
        }
        if (c == ESC) {
            s->parser.state = PS_OSC_ESC;
            return p + 1;
        }
        if (s->osc_mode >= 2) {
            // File data: take everything up to the next terminator at once.
            const uint8_t *q = p;
            while (q < e && *q != BEL && *q != ESC) q++;
            file_append(s, p, size_t(q - p));
            p = q;
            continue;
        }
        if (s->osc_mode == 1 && c == ':') {
            size_t n = size_t(std::max(s->osc_len - 10, 0));
            n = std::min(n, sizeof s->file_args - 1);
            std::memcpy(s->file_args, s->osc_buf + 10, n);
            s->file_args[n] = 0;
            inline_file_reset(s);
            s->osc_mode = 2;
            p++;
            continue;
        }
        if (s->osc_len < kOscMax) s->osc_buf[s->osc_len++] = char(c);
        if (s->osc_mode == 0) {
            if (s->osc_len == 10 && std::memcmp(s->osc_buf, "1337;File=", 10) == 0) {
                s->osc_mode = 1;
            } else if (s->osc_len == 14 && s->multipart_active && std::memcmp(s->osc_buf, "1337;FilePart=", 14) == 0) {
                s->osc_mode = 3;
            }
        }
        p++;
    }
    return p;
}

// A DCS or APC string ended: hand its payload on and return to ground.
void str_end(Screen *s, bool dcs) {
    if (s->str_skip) {
        s->str_skip = 0;
    } else if (dcs) {
        dispatch_dcs(s, s->str_buf, size_t(s->str_len));
    } else {
        dispatch_apc(s, s->str_buf, size_t(s->str_len));
    }
    s->str_len = 0;
    s->parser.state = PS_GROUND;
}

// Collects DCS or APC payload bytes up to BEL or ESC.
const uint8_t *str_collect(Screen *s, const uint8_t *p, const uint8_t *e) {
    const uint8_t *q = p;
    while (q < e && *q != BEL && *q != ESC) q++;
    str_append(s, p, size_t(q - p));
    if (q == e) return q;
    bool dcs = s->parser.state == PS_DCS;
    if (*q == BEL) {
        str_end(s, dcs);
    } else {
        s->parser.state = dcs ? PS_DCS_ESC : PS_APC_ESC;
    }
    return q + 1;
}

// --- Per-state handlers ----------------------------------------------------------------------

void ground_control(Screen *s, uint8_t c) {
    switch (c) {
        case BEL:
            if (s->host.bell) s->host.bell(s->host.user);
            break;
        case 0x08:  // BS: also from the last column with a wrap pending, as xterm does
            if (s->reverse_wrap && s->autowrap) {
                reverse_wrap_back(s, 1);
                break;
            }
            s->wrap_pending = 0;
            if (s->cur_x > 0 && s->cur_x != left_edge(s)) s->cur_x--;
            break;
        case 0x09:  // HT
            s->cur_x = next_tab(s, std::min(s->cur_x, s->cols - 1));
            break;
        case 0x0a:
        case 0x0b:
        case 0x0c:  // LF, VT, FF
            newline(s);
            if (s->newline_mode) s->cur_x = left_edge(s);
            s->wrap_pending = 0;
            break;
        case 0x0d:  // CR
            s->cur_x = left_edge(s);
            s->wrap_pending = 0;
            break;
        case 0x0e: s->gl = 1; break;  // SO
        case 0x0f: s->gl = 0; break;  // SI
        case ESC: enter(s, PS_ESCAPE); break;
        default: break;
    }
}

void utf8_start(Screen *s, uint8_t c) {
    if (c >= 0xc0 && c <= 0xdf) {
        s->utf8_acc = c & 0x1f;
        s->utf8_need = 1;
        s->utf8_min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        s->utf8_acc = c & 0x0f;
        s->utf8_need = 2;
        s->utf8_min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf7) {
        s->utf8_acc = c & 0x07;
        s->utf8_need = 3;
        s->utf8_min = 0x10000;
    } else {
        put_cp(s, 0xfffd);  // stray continuation byte or 0xf8-0xff
        return;
    }
    s->parser.state = PS_UTF8;
}

void ground_byte(Screen *s, uint8_t c) {
    if (is_print(c)) {
        put_cp(s, c);
    } else if (c >= 0x80) {
        utf8_start(s, c);
    } else {
        ground_control(s, c);
    }
}

void utf8_byte(Screen *s, uint8_t c) {
    if (is_cont(c)) {
        s->utf8_acc = s->utf8_acc << 6 | (c & 0x3f);
        if (--s->utf8_need > 0) return;
        uint32_t cp = uint32_t(s->utf8_acc);
        bool bad = cp < uint32_t(s->utf8_min) || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff;
        s->parser.state = PS_GROUND;
        put_cp(s, bad ? 0xfffd : cp);
        return;
    }
    s->parser.state = PS_GROUND;
    if (c == ESC) {
        enter(s, PS_ESCAPE);  // the partial character is abandoned silently
    } else if (c == CAN || c == SUB) {
        // abandoned
    } else {
        put_cp(s, 0xfffd);
        ground_byte(s, c);
    }
}

// A control byte where an escape sequence waits for its last byte: ESC starts another sequence,
// CAN and SUB cancel it, and the others act without ending it, as in xterm. False for any other
// byte, which the sequence takes.
bool escape_control(Screen *s, uint8_t c) {
    if (c >= 0x20) return false;
    if (c == ESC) {
        enter(s, PS_ESCAPE);
    } else if (c == CAN || c == SUB) {
        s->parser.state = PS_GROUND;
    } else {
        ground_control(s, c);
    }
    return true;
}

void escape_byte(Screen *s, uint8_t c) {
    if (c < 0x20 && c != ESC && c != CAN && c != SUB) {
        ground_control(s, c);  // a control inside the sequence acts, and the sequence goes on
        return;
    }
    s->parser.state = PS_GROUND;
    switch (c) {
        case ESC: enter(s, PS_ESCAPE); break;
        case '[': enter(s, PS_CSI); break;
        case ']':
            s->osc_len = 0;
            s->osc_mode = 0;
            s->parser.state = PS_OSC;
            break;
        case 'P':
            s->str_len = 0;
            s->str_skip = 0;
            s->parser.state = PS_DCS;
            break;
        case 'X':  // SOS
        case '^':  // PM
            s->str_len = 0;
            s->str_skip = 1;
            s->parser.state = PS_APC;
            break;
        case 'V':  // SPA
            s->protect = 1;
            s->protect_mode = PROTECT_ISO;
            break;
        case 'W': s->protect = 0; break;               // EPA
        case 'Z': reply(s, kDeviceAttributes); break;  // DECID
        case '_':
            s->str_len = 0;
            s->str_skip = 0;
            s->parser.state = PS_APC;
            break;
        case '#': s->parser.state = PS_ESC_HASH; break;
        case '(': s->parser.state = PS_G0; break;
        case ')': s->parser.state = PS_G1; break;
        case '*':
        case '+': s->parser.state = PS_SKIP_ONE; break;
        case '6': back_index(s); break;      // DECBI
        case '9': forward_index(s); break;   // DECFI
        case '7': save_cursor(s); break;     // DECSC
        case '8': restore_cursor(s); break;  // DECRC
        case '=': s->app_keypad = 1; break;  // DECKPAM
        case '>': s->app_keypad = 0; break;  // DECKPNM
        case 'D':                            // IND
            newline(s);
            s->wrap_pending = 0;
            break;
        case 'E':  // NEL
            newline(s);
            s->cur_x = left_edge(s);
            s->wrap_pending = 0;
            break;
        case 'H':  // HTS
            if (s->cur_x < kMaxTabStopCols) s->tab_stops[s->cur_x] = 1;
            break;
        case 'M':  // RI
            if (s->cur_y == s->scroll_top) {
                if (in_lr_margins(s)) scroll_rect(s, s->scroll_top, s->scroll_bottom, lr_left(s), lr_right(s), -1);
            } else if (s->cur_y > 0) {
                s->cur_y--;
            }
            s->wrap_pending = 0;
            break;
        case 'c': full_reset(s); break;  // RIS
        default:
            // ESC, intermediates, final: the functions this terminal has none of (S7C1T,
            // DECDHL, the 96-character sets...) are read whole and ignored.
            if (c >= 0x20 && c <= 0x2f) s->parser.state = PS_ESC_INTER;
            break;
    }
}

void csi_byte(Screen *s, uint8_t c) {
    ParserState &ps = s->parser;
    if (is_digit(c)) {
        if (ps.nparams == 0) start_param(ps);
        uint32_t &v = ps.params[ps.nparams - 1];
        v = v * 10 + uint32_t(c - '0');
        ps.given[ps.nparams - 1] = 1;
    } else if (c == '?') {
        ps.mark_q = 1;
    } else if (c == '>') {
        ps.mark_gt = 1;
    } else if (c == '=') {
        ps.mark_eq = 1;
    } else if (c == '<') {
        ps.mark_lt = 1;
    } else {
        handle_csi(s, c);
    }
}

// One to three digits at q, not followed by a fourth, as a value; q moves past them.
inline bool short_number(const uint8_t *&q, uint32_t *v) {
    if (!is_digit(q[0])) return false;
    uint32_t n = q[0] - '0';
    int len = 1;
    for (; len < 3 && is_digit(q[len]); len++) n = n * 10 + uint32_t(q[len] - '0');
    if (is_digit(q[len])) return false;
    q += len;
    *v = n;
    return true;
}

// The SGR sequences that colour most output, applied straight to the pen: reset, the eight
// colours and the bright foregrounds, and 256-colour and direct foregrounds and backgrounds
// in their semicolon forms. p is just past "ESC [", with at least kSgrFastBytes bytes from p in the
// chunk. Returns where the sequence ended, or nullptr for any other sequence. The parameter
// slots are left as they were: every sequence clears them as it begins.
constexpr ptrdiff_t kSgrFastBytes = 20;  // "48;2;255;255;255m" and then some
const uint8_t *sgr_fast(Screen *s, const uint8_t *p) {
    Cell &pen = s->pen;
    const uint8_t a = p[0], b = p[1];
    if (a == 'm' || (a == '0' && b == 'm')) {
        reset_pen(s);
        pen.ul_color = 0;
        return p + (a == 'm' ? 1 : 2);
    }
    if (p[2] == 'm' && uint8_t(b - '0') < 8) {
        const uint32_t i = uint32_t(b - '0');
        switch (a) {
            case '3': set_fg_indexed(pen, i); return p + 3;
            case '4': set_bg_indexed(pen, i); return p + 3;
            case '9': set_fg_indexed(pen, i + 8); return p + 3;
            default: return nullptr;
        }
    }
    if ((a != '3' && a != '4') || b != '8' || p[2] != ';' || p[4] != ';') return nullptr;
    const uint8_t *q = p + 5;
    uint32_t v, g, bl;
    if (p[3] == '5') {
        if (!short_number(q, &v) || *q != 'm') return nullptr;
        if (a == '3') {
            set_fg_indexed(pen, v);
        } else {
            set_bg_indexed(pen, v);
        }
        return q + 1;
    }
    if (p[3] != '2' || !short_number(q, &v) || *q++ != ';' || !short_number(q, &g) || *q++ != ';' ||
        !short_number(q, &bl) || *q != 'm')
        return nullptr;
    if (a == '3') {
        set_fg_direct(pen, rgb_of(v, g, bl));
    } else {
        set_bg_direct(pen, rgb_of(v, g, bl));
    }
    return q + 1;
}

// A CSI sequence that lies wholly within [p, e) and holds nothing but an optional leading
// private marker, digits, ';' and ':' before its final byte (the SGR sequences that fill
// coloured output, cursor moves) is parsed in one loop and dispatched. Returns where it
// ended, or nullptr when the sequence needs the state machine: an intermediate, a control,
// more than kMaxParams parameters, or its end lies beyond this chunk. The parameters it
// stores on the way are overwritten by the state machine, which starts each one afresh.
const uint8_t *csi_fast(Screen *s, const uint8_t *p, const uint8_t *e) {
    ParserState &ps = s->parser;
    uint8_t mark = 0;
    if (p < e && is_marker(*p)) mark = *p++;
    int n = 0;
    uint32_t v = 0;
    uint8_t given = 0, colon = 0;
    for (; p < e; p++) {
        const uint8_t c = *p;
        if (is_digit(c)) {
            v = v * 10 + uint32_t(c - '0');
            given = 1;
        } else if (c == ';' || c == ':') {
            if (n >= kMaxParams - 1) return nullptr;
            ps.params[n] = v;
            ps.given[n] = given;
            ps.colon[n] = colon;
            n++;
            v = 0;
            given = 0;
            colon = c == ':';
        } else if (is_final(c) && c <= 0x7e) {
            if (n > 0 || given) {
                ps.params[n] = v;
                ps.given[n] = given;
                ps.colon[n] = colon;
                n++;
            }
            ps.nparams = n;
            ps.mark_q = mark == '?';
            ps.mark_gt = mark == '>';
            ps.mark_eq = mark == '=';
            ps.mark_lt = mark == '<';
            ps.inter = 0;
            s->osc_len = 0;
            ps.state = PS_GROUND;
            if (c == 'm' && !mark) {
                sgr(s);  // the bulk of coloured output: straight to SGR, which only sets the pen
            } else {
                screen_settle(s);
                csi_dispatch(s, c);
            }
            return p + 1;
        } else {
            return nullptr;
        }
    }
    return nullptr;
}

// Runs bytes through the CSI state without returning to the outer loop, so a whole
// sequence within one chunk costs one tight loop. Returns where it stopped.
const uint8_t *csi_run(Screen *s, const uint8_t *p, const uint8_t *e) {
    while (p < e && s->parser.state == PS_CSI) csi_byte(s, *p++);
    return p;
}

}  // namespace

void handle_csi(Screen *s, uint8_t c) {
    ParserState &ps = s->parser;
    if (c == CAN || c == SUB) {
        ps.state = PS_GROUND;
    } else if (c == ESC) {
        enter(s, PS_ESCAPE);
    } else if (c == ';' || c == ':') {
        if (ps.nparams == 0) start_param(ps);  // an empty first parameter still counts
        if (ps.nparams < kMaxParams) {
            start_param(ps);
            if (c == ':') ps.colon[ps.nparams - 1] = 1;
        }
    } else if (c == 0x7f) {
        // DEL is ignored inside a sequence
    } else if (c >= 0x20 && c <= 0x2f) {
        ps.inter = ps.inter == 0 || ps.inter == c ? c : 0xff;  // two different ones: no function has them
    } else if (is_final(c)) {
        ps.state = PS_GROUND;
        csi_dispatch(s, c);
    } else if (c < 0x20) {
        ground_control(s, c);  // a control inside a sequence acts, and the sequence goes on
    }
}

void set_mode(Screen *s, int mode, bool on) {
    uint8_t v = on ? 1 : 0;
    switch (mode) {
        case 1: s->app_cursor_keys = v; break;  // DECCKM
        case 5: s->reverse_video = v; break;    // DECSCNM
        case 6:                                 // DECOM: home, the margins' corner while it is on
            s->origin_mode = v;
            move_to(s, on ? lr_left(s) : 0, on ? s->scroll_top : 0);
            break;
        case 7: s->autowrap = v; break;         // DECAWM
        case 25: s->cursor_visible = v; break;  // DECTCEM
        case 66: s->app_keypad = v; break;      // DECNKM
        case 45: s->reverse_wrap = v; break;    // reverse wraparound
        case 69:                                // DECLRMM
            s->lr_margins = v;
            if (!on) {
                s->margin_left = 0;
                s->margin_right = s->cols - 1;
            }
            break;
        case 47:
        case 1047:
        case 1049: alt_screen(s, mode, on); break;
        case 1048:  // the cursor saved and restored as a mode
            on ? save_cursor(s) : restore_cursor(s);
            break;
        case 1000:
        case 1002:
        case 1003: s->mouse_mode = on ? mode : 0; break;
        case 1004: s->focus_reporting = v; break;
        case 1006: s->mouse_sgr = v; break;
        case 1007: s->alt_scroll = v; break;
        case 2004: s->bracketed_paste = v; break;
        case 2026:
            s->sync_active = v;
            if (on) s->sync_started_ms = screen_now_ms(s);
            break;
        default: break;
    }
}

// --- Synchronized updates --------------------------------------------------------------------

namespace {

void sync_replay(Screen *s) {
    uint8_t *buf = s->sync_buf;
    size_t len = size_t(s->sync_len);
    s->sync_buf = nullptr;
    s->sync_len = s->sync_cap = 0;
    s->sync_replaying = 1;
    s->sync_active = 0;
    if (buf) screen_feed(s, reinterpret_cast<const char *>(buf), len);
    s->sync_replaying = 0;
    s->sync_active = 0;
    std::free(buf);
}

bool sync_push(Screen *s, uint8_t c) {
    if (s->sync_len == s->sync_cap) {
        uint64_t cap = s->sync_cap ? 2 * s->sync_cap : 4096;
        auto *b = static_cast<uint8_t *>(std::realloc(s->sync_buf, size_t(cap)));
        if (!b) return false;
        s->sync_buf = b;
        s->sync_cap = cap;
    }
    s->sync_buf[s->sync_len++] = c;
    return true;
}

// Holds bytes while a synchronized update is in force. Returns where normal processing
// resumes: after the terminator once the held output was replayed, or `e`.
const uint8_t *sync_hold(Screen *s, const uint8_t *p, const uint8_t *e) {
    while (p < e) {
        uint8_t c = *p++;
        if (!sync_push(s, c)) {
            sync_replay(s);  // cannot hold more: show what we have
            return p;
        }
        if (c == 'l' && s->sync_len >= kSyncEndLen &&
            std::memcmp(s->sync_buf + s->sync_len - kSyncEndLen, kSyncEnd, kSyncEndLen) == 0) {
            sync_replay(s);
            return p;
        }
        // Beyond the size limit nothing more is held, however the input is chunked.
        if (s->sync_len > kSyncHoldMaxBytes) {
            sync_replay(s);
            return p;
        }
    }
    return p;
}

// The ground state's loop: text, the common CSI sequences, CR and LF without a return to
// the state switch. Returns where it stopped: the end, a byte that left the ground state
// (handled), or a synchronized update that has just begun.
const uint8_t *ground_run(Screen *s, const uint8_t *p, const uint8_t *e) {
    while (p < e) {
        const uint8_t c = *p;
        // Runs of printable ASCII and whole UTF-8 sequences with insert mode off go straight
        // into the row.
        if ((is_print(c) || c >= 0xc0) && !s->insert_mode) {
            const uint8_t *q = put_text_run(s, p, e);
            if (q != p) {
                p = q;
                continue;
            }
        }
        if (c == ESC && p + 1 < e && p[1] == '[') {
            if (e - p >= 2 + kSgrFastBytes) {
                if (const uint8_t *q = sgr_fast(s, p + 2)) {
                    p = q;
                    continue;
                }
            }
            if (const uint8_t *q = csi_fast(s, p + 2, e)) {
                p = q;
                if (s->sync_active && !s->sync_replaying) return p;
                continue;
            }
            screen_settle(s);
            enter(s, PS_CSI);
            return csi_run(s, p + 2, e);
        }
        if (c == '\r') {  // CR and LF end every line: no detour through the C0 switch
            s->cur_x = s->lr_margins ? left_edge(s) : 0;
            s->wrap_pending = 0;
            p++;
            continue;
        }
        if (c == '\n') {
            newline(s);
            if (s->newline_mode) s->cur_x = left_edge(s);
            s->wrap_pending = 0;
            p++;
            continue;
        }
        screen_settle(s);
        ground_byte(s, c);
        p++;
        if (s->parser.state != PS_GROUND) return p;
    }
    return p;
}

// The main loop over one chunk. Returns early when a synchronized update begins so the
// caller can hold the rest.
const uint8_t *parse(Screen *s, const uint8_t *p, const uint8_t *e) {
    while (p < e) {
        if (s->sync_active && !s->sync_replaying) return p;
        uint8_t c = *p;
        // Only the ground state's text, CR, LF and SGR leave a lazily cleared row as it is.
        if (s->parser.state != PS_GROUND) screen_settle(s);
        switch (s->parser.state) {
            case PS_GROUND: p = ground_run(s, p, e); continue;
            case PS_ESCAPE: escape_byte(s, c); break;
            case PS_CSI: p = csi_run(s, p, e); continue;
            case PS_OSC: p = osc_collect(s, p, e); continue;
            case PS_OSC_ESC:
                if (c == '\\') {
                    osc_end(s);
                    s->parser.state = PS_GROUND;
                } else {
                    s->parser.state = PS_OSC;  // the ESC and this byte are dropped
                }
                break;
            case PS_UTF8: utf8_byte(s, c); break;
            case PS_SKIP_ONE:
                if (!escape_control(s, c)) s->parser.state = PS_GROUND;
                break;
            case PS_ESC_INTER:
                if (c == ESC) {
                    enter(s, PS_ESCAPE);
                } else if (c == CAN || c == SUB || c >= 0x30) {
                    s->parser.state = PS_GROUND;  // the final byte: a function this terminal lacks
                } else if (c < 0x20) {
                    ground_control(s, c);
                }
                break;
            case PS_ESC_HASH:
                if (escape_control(s, c)) break;
                s->parser.state = PS_GROUND;
                if (c == '8') fill_with_e(s);  // DECALN
                break;
            case PS_G0:
            case PS_G1:
                if (escape_control(s, c)) break;
                (s->parser.state == PS_G0 ? s->g0 : s->g1) = c;  // anything but '0' acts as ASCII
                s->parser.state = PS_GROUND;
                break;
            case PS_DCS:
            case PS_APC: p = str_collect(s, p, e); continue;
            case PS_DCS_ESC:
            case PS_APC_ESC: {
                bool dcs = s->parser.state == PS_DCS_ESC;
                if (c == '\\') {
                    str_end(s, dcs);
                } else {
                    const uint8_t two[2] = {ESC, c};
                    str_append(s, two, 2);
                    s->parser.state = dcs ? PS_DCS : PS_APC;
                }
                break;
            }
            default: s->parser.state = PS_GROUND; break;
        }
        p++;
    }
    return p;
}

}  // namespace

void screen_feed(Screen *s, const char *bytes, size_t len) {
    if (!s) return;
    s->feed_depth++;
    auto *p = reinterpret_cast<const uint8_t *>(bytes);
    const uint8_t *e = p + len;
    while (p < e) {
        if (s->sync_active && !s->sync_replaying) {
            p = sync_hold(s, p, e);
        } else {
            p = parse(s, p, e);
        }
    }
    if (s->sync_active && !s->sync_replaying &&
        (s->sync_len > kSyncHoldMaxBytes || screen_now_ms(s) - s->sync_started_ms > kSyncHoldMaxMs))
        sync_replay(s);
    s->feed_depth--;
    screen_settle(s);  // whoever reads the grid next sees every cell
}

bool screen_sync_tick(Screen *s, double now_ms) {
    if (!s || !s->sync_active || s->sync_replaying) return false;
    if (now_ms - s->sync_started_ms < kSyncHoldMaxMs) return false;
    sync_replay(s);
    return true;
}

void screen_sync_release(Screen *s) {
    if (s && s->sync_active && !s->sync_replaying) sync_replay(s);
}
