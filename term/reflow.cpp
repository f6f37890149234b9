// Reflowing resize: soft-wrapped lines of the main grid are joined and laid out again at
// the new width, so a long command line re-wraps instead of being cut.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "term/parser.h"
#include "term/screen.h"

namespace {

struct LaidRow {
    std::vector<Cell> cells;  // exactly the new width
    bool wrapped = false;
    uint8_t status = 0;
};

// Blank for trimming, whatever the colours; the right half of a wide character is not.
inline bool cp_blank(const Cell &c) { return (c.cp == 0 || c.cp == ' ') && !(c.attrs & ATTR_WIDE_SPACER); }

// The grids and per-row arrays of the new size, allocated together: all or none.
struct Grids {
    Cell *main_cells = nullptr, *alt_cells = nullptr;
    uint8_t *wrapped = nullptr, *prompt = nullptr, *status = nullptr;
    Screen::LazyTail *lazy = nullptr;

    bool alloc(int cols, int rows, const Cell &blank) {
        const size_t n = size_t(cols) * size_t(rows);
        main_cells = static_cast<Cell *>(std::malloc(n * sizeof(Cell)));
        alt_cells = static_cast<Cell *>(std::malloc(n * sizeof(Cell)));
        wrapped = static_cast<uint8_t *>(std::calloc(size_t(rows), 1));
        prompt = static_cast<uint8_t *>(std::calloc(size_t(rows), 1));
        status = static_cast<uint8_t *>(std::calloc(size_t(rows), 1));
        lazy = static_cast<Screen::LazyTail *>(std::calloc(size_t(rows), sizeof(Screen::LazyTail)));
        if (!main_cells || !alt_cells || !wrapped || !prompt || !status || !lazy) {
            free_all();
            return false;
        }
        std::fill(main_cells, main_cells + n, blank);
        std::fill(alt_cells, alt_cells + n, blank);
        return true;
    }
    void free_all() {
        std::free(main_cells);
        std::free(alt_cells);
        std::free(wrapped);
        std::free(prompt);
        std::free(status);
        std::free(lazy);
    }
};

// The main grid laid out at the new width, row by row, with where its cursor went.
struct Reflow {
    int cols;
    Cell blank;
    std::vector<LaidRow> laid;
    int last_content_row = -1;  // last laid row of the last non-empty line
    int cur_row = -1, cur_col = 0;

    Reflow(int cols_, const Cell &blank_) : cols(cols_), blank(blank_) {}
    LaidRow &row(int r) {
        while (int(laid.size()) <= r) laid.push_back(LaidRow{std::vector<Cell>(size_t(cols), blank), false, 0});
        return laid[size_t(r)];
    }
};

// The logical line that starts at grid row r: the rows joined while each is soft-wrapped
// (the last row's trailing blanks trimmed). Returns the row after it.
int gather_line(const Screen *s, int r, std::vector<Cell> &line) {
    line.clear();
    while (true) {
        const int k = main_storage_row(s, r);
        const Cell *row = s->main_cells + size_t(k) * size_t(s->cols);
        const bool cont = s->row_wrapped[k] && r + 1 < s->rows;
        int len = s->cols;
        if (!cont)
            while (len > 0 && cp_blank(row[len - 1])) len--;
        line.insert(line.end(), row, row + len);
        r++;
        if (!cont) return r;
    }
}

// Lays one line out from the next laid row on; `offset` is the cursor's cell in the line
// (-1 when the line does not hold it). A wide character that would straddle the edge
// moves to the next row, and in a one-column grid it cannot be shown at all.
void lay_out_line(Reflow &f, const std::vector<Cell> &line, uint8_t line_status, int offset) {
    const int cols = f.cols;
    const int first_laid = int(f.laid.size());
    int pos = 0;          // linear position in the laid-out line
    int cursor_pos = -1;  // linear position of the cursor's cell
    auto at = [&](int p) -> Cell & { return f.row(first_laid + p / cols).cells[size_t(p % cols)]; };
    const int count = int(line.size());
    for (int i = 0; i < count; i++) {
        if (i == offset) cursor_pos = pos;
        const Cell &c = line[size_t(i)];
        bool wide = (c.attrs & ATTR_WIDE) && i + 1 < count && (line[size_t(i) + 1].attrs & ATTR_WIDE_SPACER);
        if (wide) {
            if (cols < 2) {
                if (i + 1 == offset) cursor_pos = pos;
                i++;
                continue;
            }
            if (pos % cols == cols - 1) pos++;
            if (i == offset) cursor_pos = pos;
            at(pos++) = c;
            if (i + 1 == offset) cursor_pos = pos;
            at(pos++) = line[size_t(++i)];
            continue;
        }
        at(pos++) = c;
    }
    const bool holds_cursor = offset >= 0;
    if (holds_cursor && cursor_pos < 0) cursor_pos = pos + (offset - count);
    const int nrows = std::max(1, (pos + cols - 1) / cols);
    f.row(first_laid + nrows - 1);
    for (int k = 0; k < nrows - 1; k++) f.laid[size_t(first_laid + k)].wrapped = true;
    f.laid[size_t(first_laid)].status = line_status;
    if (pos > 0) f.last_content_row = first_laid + nrows - 1;
    if (holds_cursor) {
        const int rr = std::min(cursor_pos / cols, nrows - 1);
        f.cur_row = first_laid + rr;
        f.cur_col = cursor_pos - rr * cols;
    }
}

// Cuts the main grid into logical lines and lays each out at the new width; the cursor
// (ccx, ccy) goes with its cell.
void lay_out_grid(const Screen *s, Reflow &f, int ccx, int ccy) {
    std::vector<Cell> line;
    for (int r = 0; r < s->rows;) {
        const int first = r;
        const uint8_t line_status = s->row_status[main_storage_row(s, r)];
        r = gather_line(s, r, line);
        const bool holds_cursor = ccy >= first && ccy < r;
        lay_out_line(f, line, line_status, holds_cursor ? (ccy - first) * s->cols + ccx : -1);
    }
    if (f.cur_row < 0) {
        // No line held the cursor: put it after the last non-blank cell.
        f.cur_row = std::max(f.last_content_row, 0);
        f.cur_col = 0;
        if (f.last_content_row >= 0) {
            const std::vector<Cell> &c = f.laid[size_t(f.last_content_row)].cells;
            int x = f.cols;
            while (x > 0 && cp_blank(c[size_t(x) - 1])) x--;
            f.cur_col = std::min(x, f.cols - 1);
        }
    }
}

// Rows above the new grid go to scrollback, laid out at the new width; the rest fill the
// new main grid from the top.
void place_laid_rows(Screen *s, Reflow &f, const Grids &g, int rows) {
    const int cols = f.cols;
    int content = std::max(f.last_content_row + 1, f.cur_row + 1);
    content = std::min(content, int(f.laid.size()));
    const int drop = std::max(0, content - rows);
    for (int r = 0; r < drop; r++) {
        const LaidRow &lr = f.laid[size_t(r)];
        if (s->sb_limit > 0) push_scrollback(s, lr.cells.data(), cols, lr.wrapped, 0, lr.status);
    }
    f.cur_row = std::max(0, f.cur_row - drop);
    for (int r = 0; r < rows && drop + r < int(f.laid.size()); r++) {
        const LaidRow &lr = f.laid[size_t(drop + r)];
        std::copy(lr.cells.begin(), lr.cells.end(), g.main_cells + size_t(r) * size_t(cols));
        g.wrapped[r] = lr.wrapped;
        g.status[r] = lr.status;
    }
}

// The Screen takes the new grids in place of its old ones.
void install_grids(Screen *s, const Grids &g, int cols, int rows) {
    std::free(s->main_cells);
    std::free(s->alt_cells);
    std::free(s->row_wrapped);
    std::free(s->row_prompt);
    std::free(s->row_status);
    std::free(s->row_lazy);
    s->main_cells = g.main_cells;
    s->alt_cells = g.alt_cells;
    s->row_wrapped = g.wrapped;
    s->row_prompt = g.prompt;
    s->row_status = g.status;
    s->row_lazy = g.lazy;
    s->ring_head = 0;
    s->cols = cols;
    s->rows = rows;
}

}  // namespace

void screen_resize(Screen *s, int cols, int rows) {
    if (!s) return;
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    if (cols == s->cols && rows == s->rows) return;
    screen_sync_release(s);
    screen_settle(s);

    const int oc = s->cols, orows = s->rows;
    const Cell blank = erase_cell(s);
    Grids g;
    // Out of memory: the Screen keeps its old grids and stays consistent at its old size.
    if (!g.alloc(cols, rows, blank)) return;

    // The main grid's cursor is the live one, or the saved one while the alternate
    // screen is shown.
    const int ccx = std::clamp(s->alt_active ? s->saved.x : s->cur_x, 0, oc - 1);
    const int ccy = std::clamp(s->alt_active ? s->saved.y : s->cur_y, 0, orows - 1);
    Reflow f(cols, blank);
    lay_out_grid(s, f, ccx, ccy);
    place_laid_rows(s, f, g, rows);

    // The alternate grid is clipped, not reflowed.
    const int cw = std::min(oc, cols), ch = std::min(orows, rows);
    for (int r = 0; r < ch; r++)
        std::memcpy(g.alt_cells + size_t(r) * size_t(cols), s->alt_cells + size_t(r) * size_t(oc),
                    size_t(cw) * sizeof(Cell));
    install_grids(s, g, cols, rows);

    const int cur_row = std::min(f.cur_row, rows - 1);
    const int cur_col = std::clamp(f.cur_col, 0, cols - 1);
    if (s->alt_active) {
        s->saved.x = cur_col;
        s->saved.y = cur_row;
        s->cur_x = std::min(s->cur_x, cols - 1);
        s->cur_y = std::min(s->cur_y, rows - 1);
    } else {
        s->cur_x = cur_col;
        s->cur_y = cur_row;
    }
    screen_reset_tabs(s);
    s->scroll_top = 0;
    s->scroll_bottom = rows - 1;
    s->margin_left = 0;
    s->margin_right = cols - 1;
    s->wrap_pending = 0;
    s->sb_cache_row = -1;
    s->view_offset = std::min(s->view_offset, s->sb_count);
}
