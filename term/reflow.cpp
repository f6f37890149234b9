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
    size_t n = size_t(cols) * size_t(rows);
    auto *main_cells = static_cast<Cell *>(std::malloc(n * sizeof(Cell)));
    auto *alt_cells = static_cast<Cell *>(std::malloc(n * sizeof(Cell)));
    auto *wrapped = static_cast<uint8_t *>(std::calloc(size_t(rows), 1));
    auto *prompt = static_cast<uint8_t *>(std::calloc(size_t(rows), 1));
    auto *status = static_cast<uint8_t *>(std::calloc(size_t(rows), 1));
    auto *lazy = static_cast<Screen::LazyTail *>(std::calloc(size_t(rows), sizeof(Screen::LazyTail)));
    if (!main_cells || !alt_cells || !wrapped || !prompt || !status || !lazy) {
        // Keep the old grids: the Screen stays consistent at its old size.
        std::free(main_cells);
        std::free(alt_cells);
        std::free(wrapped);
        std::free(prompt);
        std::free(status);
        std::free(lazy);
        return;
    }
    std::fill(main_cells, main_cells + n, blank);
    std::fill(alt_cells, alt_cells + n, blank);

    // The main grid's cursor is the live one, or the saved one while the alternate
    // screen is shown.
    int ccx = s->alt_active ? s->saved.x : s->cur_x;
    int ccy = s->alt_active ? s->saved.y : s->cur_y;
    ccx = std::clamp(ccx, 0, oc - 1);
    ccy = std::clamp(ccy, 0, orows - 1);

    // Cut the main grid into logical lines and lay each out at the new width.
    std::vector<LaidRow> laid;
    int last_content_row = -1;  // last laid row of the last non-empty line
    int cur_row = -1, cur_col = 0;
    std::vector<Cell> line;
    for (int r = 0; r < orows;) {
        int first = r;
        line.clear();
        uint8_t line_status = s->row_status[main_storage_row(s, r)];
        while (true) {
            int k = main_storage_row(s, r);
            const Cell *row = s->main_cells + size_t(k) * size_t(oc);
            bool cont = s->row_wrapped[k] && r + 1 < orows;
            int len = oc;
            if (!cont)
                while (len > 0 && cp_blank(row[len - 1])) len--;
            line.insert(line.end(), row, row + len);
            r++;
            if (!cont) break;
        }
        bool holds_cursor = ccy >= first && ccy < r;
        int offset = holds_cursor ? (ccy - first) * oc + ccx : -1;

        // Lay the cells out; a wide character that would straddle the edge moves to the
        // next row, and in a one-column grid it cannot be shown at all.
        int first_laid = int(laid.size());
        int pos = 0;         // linear position in the laid-out line
        int cursor_pos = -1;  // linear position of the cursor's cell
        auto at = [&](int p) -> Cell & {
            int rr = first_laid + p / cols;
            while (int(laid.size()) <= rr) laid.push_back(LaidRow{std::vector<Cell>(size_t(cols), blank), false, 0});
            return laid[size_t(rr)].cells[size_t(p % cols)];
        };
        int count = int(line.size());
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
        if (holds_cursor && cursor_pos < 0) cursor_pos = pos + (offset - count);
        int nrows = std::max(1, (pos + cols - 1) / cols);
        while (int(laid.size()) < first_laid + nrows)
            laid.push_back(LaidRow{std::vector<Cell>(size_t(cols), blank), false, 0});
        for (int k = 0; k < nrows - 1; k++) laid[size_t(first_laid + k)].wrapped = true;
        laid[size_t(first_laid)].status = line_status;
        if (pos > 0) last_content_row = first_laid + nrows - 1;
        if (holds_cursor) {
            int rr = std::min(cursor_pos / cols, nrows - 1);
            cur_row = first_laid + rr;
            cur_col = cursor_pos - rr * cols;
        }
    }

    if (cur_row < 0) {
        // No line held the cursor: put it after the last non-blank cell.
        cur_row = std::max(last_content_row, 0);
        cur_col = 0;
        if (last_content_row >= 0) {
            const std::vector<Cell> &c = laid[size_t(last_content_row)].cells;
            int x = cols;
            while (x > 0 && cp_blank(c[size_t(x) - 1])) x--;
            cur_col = std::min(x, cols - 1);
        }
    }

    // Rows above the new grid go to scrollback, laid out at the new width.
    int content = std::max(last_content_row + 1, cur_row + 1);
    content = std::min(content, int(laid.size()));
    int drop = std::max(0, content - rows);
    for (int r = 0; r < drop; r++) {
        if (s->sb_limit > 0) push_scrollback(s, laid[size_t(r)].cells.data(), cols, laid[size_t(r)].wrapped, 0, laid[size_t(r)].status);
    }
    cur_row = std::max(0, cur_row - drop);
    for (int r = 0; r < rows && drop + r < int(laid.size()); r++) {
        const LaidRow &lr = laid[size_t(drop + r)];
        std::copy(lr.cells.begin(), lr.cells.end(), main_cells + size_t(r) * size_t(cols));
        wrapped[r] = lr.wrapped;
        status[r] = lr.status;
    }

    // The alternate grid is clipped, not reflowed.
    int cw = std::min(oc, cols), ch = std::min(orows, rows);
    for (int r = 0; r < ch; r++)
        std::memcpy(alt_cells + size_t(r) * size_t(cols), s->alt_cells + size_t(r) * size_t(oc), size_t(cw) * sizeof(Cell));

    std::free(s->main_cells);
    std::free(s->alt_cells);
    std::free(s->row_wrapped);
    std::free(s->row_prompt);
    std::free(s->row_status);
    std::free(s->row_lazy);
    s->main_cells = main_cells;
    s->alt_cells = alt_cells;
    s->row_wrapped = wrapped;
    s->row_prompt = prompt;
    s->row_status = status;
    s->row_lazy = lazy;
    s->ring_head = 0;
    s->cols = cols;
    s->rows = rows;

    cur_row = std::min(cur_row, rows - 1);
    cur_col = std::clamp(cur_col, 0, cols - 1);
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
    s->wrap_pending = 0;
    s->sb_cache_row = -1;
    s->view_offset = std::min(s->view_offset, s->sb_count);
}
