// Selection, the word/line/link pickers and prompt jumps.
#include "term/selection.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "term/screen.h"

int view_row_to_line(const Screen *s, int view_row) { return view_row + s->sb_count - s->view_offset; }
// Inverse of view_row_to_line; lines above the view give negative rows.
int line_to_view_row(const Screen *s, int line) { return line - s->sb_count + s->view_offset; }

namespace {

constexpr int kSpanMaxRows = 32;  // a coloured span continues at most this many rows each way
// pick_span accepts a span in either of these foreground RGB values without needing
// default-coloured text beside it.
constexpr uint32_t kSpanAccentA = 0x99CCFF, kSpanAccentB = 0xAFD7FF;

// A copy of one view row's cells (a scrollback line's decoded cells are reused by the next
// decode, so pickers that look at several rows keep their own copies). Empty when the row
// does not exist.
struct RowCopy {
    std::vector<Cell> cells;
    bool wrapped = false;
    bool exists() const { return !cells.empty(); }
};

// Empty when screen_line_cells has no cells for the line. Otherwise it holds exactly cols cells,
// so callers index up to cols - 1.
RowCopy copy_row(Screen *s, int view_row) {
    RowCopy r;
    const int line = view_row_to_line(s, view_row);
    const Cell *c = screen_line_cells(s, line);
    if (!c) return r;
    r.cells.assign(c, c + s->cols);
    r.wrapped = screen_line_wrapped(s, line);
    return r;
}

// Non-blank for word picking: a wide character's right half belongs to its character.
bool cell_filled(const Cell &c) { return (c.attrs & ATTR_WIDE_SPACER) || !cp_is_word_blank(c.cp); }

// A selection dragged backwards has its end before its start. The ends are swapped so (c0, r0)
// comes first in reading order.
void order_ends(const Selection &sel, int *c0, int *r0, int *c1, int *r1) {
    *c0 = sel.start_col, *r0 = sel.start_row, *c1 = sel.end_col, *r1 = sel.end_row;
    if (*r1 < *r0 || (*r1 == *r0 && *c1 < *c0)) {
        std::swap(*c0, *c1);
        std::swap(*r0, *r1);
    }
}

// dragging is cleared so the result is a finished selection. join makes selection_text run rows
// together with spaces instead of line breaks.
void set_selection(Selection *sel, int c0, int r0, int c1, int r1, bool join) {
    sel->active = 1;
    sel->dragging = 0;
    sel->start_col = c0, sel->start_row = r0;
    sel->end_col = c1, sel->end_row = r1;
    sel->join_rows = join ? 1 : 0;
}

// --- Coloured spans ---------------------------------------------------------------------------

bool same_colours(const Cell &a, const Cell &b) {
    // Colour kinds must agree. A default foreground or background ignores the stored value, so two
    // default-coloured cells match whatever fg or bg holds.
    if ((a.attrs & kAttrColourKinds) != (b.attrs & kAttrColourKinds)) return false;
    if (!(a.attrs & ATTR_FG_DEFAULT) && a.fg != b.fg) return false;
    if (!(a.attrs & ATTR_BG_DEFAULT) && a.bg != b.bg) return false;
    return true;
}

// An indexed colour never counts as default, even if its palette entry equals default_fg. A direct
// colour equal to default_fg does count.
bool fg_is_default(const Screen *s, const Cell &c) {
    if (c.attrs & ATTR_FG_INDEXED) return false;
    if (c.attrs & ATTR_FG_DEFAULT) return true;
    return c.fg == s->default_fg;
}

uint32_t fg_rgb(const Screen *s, const Cell &c) {
    if (c.attrs & ATTR_FG_INDEXED) return s->palette[c.fg & 0xff];
    if (c.attrs & ATTR_FG_DEFAULT) return s->default_fg;
    return c.fg;
}

// Both scans return -1 for an all-blank row.
int last_filled(const std::vector<Cell> &row) {
    for (int x = int(row.size()) - 1; x >= 0; x--)
        if (cell_filled(row[x])) return x;
    return -1;
}
int first_filled(const std::vector<Cell> &row) {
    for (int x = 0; x < int(row.size()); x++)
        if (cell_filled(row[x])) return x;
    return -1;
}
// Length of the first run of non-blank cells of a row.
int first_run_len(const std::vector<Cell> &row) {
    // Example: "  ab cd" gives 2, the length of the run starting at column 2.
    int x = first_filled(row);
    if (x < 0) return 0;
    int n = 0;
    while (x + n < int(row.size()) && cell_filled(row[x + n])) n++;
    return n;
}

// Grows [*a, *b] over cells coloured like `ref`, bridging gaps of up to two blank cells when
// the cell after the gap matches. Leading and trailing blanks are then dropped.
void grow_span(const std::vector<Cell> &row, const Cell &ref, int *a, int *b) {
    const int n = int(row.size());
    // Walks one way over cells coloured like ref. On any other cell it counts blank cells not
    // coloured like ref, up to three, and jumps one or two of them only when the next cell is
    // filled and coloured like ref. Example: red "ab", two plain blanks, then red "cd" is bridged;
    // three blanks end the walk.
    auto step = [&](int from, int dir) {
        int x = from;
        for (;;) {
            int nx = x + dir;
            if (nx < 0 || nx >= n) break;
            if (same_colours(row[nx], ref)) {
                x = nx;
                continue;
            }
            int gap = 0, y = nx;
            while (y >= 0 && y < n && gap < 3 && !cell_filled(row[y]) && !same_colours(row[y], ref)) y += dir, gap++;
            if (gap >= 1 && gap <= 2 && y >= 0 && y < n && same_colours(row[y], ref) && cell_filled(row[y])) {
                x = y;
                continue;
            }
            break;
        }
        return x;
    };
    *a = step(*a, -1);
    *b = step(*b, +1);
    while (*a < *b && !cell_filled(row[*a])) (*a)++;
    while (*b > *a && !cell_filled(row[*b])) (*b)--;
}

// True for '!' followed by a space at column a. pick_span accepts such a span without the blank or
// context checks.
bool starts_with_bang(const std::vector<Cell> &row, int a) {
    return a + 1 < int(row.size()) && row[a].cp == '!' && row[a + 1].cp == ' ';
}

// The coloured span through (col, row) grown from the reference cell `ref`; true when it is
// taken as the selection.
bool pick_span(Screen *s, Selection *sel, int col, int view_row, int ref_col) {
    RowCopy here = copy_row(s, view_row);
    if (!here.exists()) return false;
    const Cell ref = here.cells[ref_col];
    // Spans only grow from a cell with a non-default foreground.
    if (fg_is_default(s, ref)) return false;
    int a = std::min(col, ref_col), b = std::max(col, ref_col);
    grow_span(here.cells, ref, &a, &b);
    // grow_span trims blanks, so a blank cell still at a means the span holds no text.
    if (!cell_filled(here.cells[a])) return false;

    int top = view_row, top_a = a, bottom = view_row, bottom_b = b;
    bool blank_inside = false;
    // A blank inside the span, or the span covering several rows, is one of the conditions tested
    // at the end.
    for (int x = a; x <= b; x++) blank_inside |= !cell_filled(here.cells[x]);
    bool text_before = false, text_after = false;
    auto default_text = [&](const std::vector<Cell> &row, int from, int to) {
        for (int x = std::max(from, 0); x <= to && x < int(row.size()); x++)
            if (!cp_is_word_blank(row[x].cp) && fg_is_default(s, row[x])) return true;
        return false;
    };
    // A span opening with "! " is not extended upward, and a row below opening with "! " ends the
    // downward extension.
    const bool bang = starts_with_bang(here.cells, a);

    // Up: this row's span starts at its first non-blank cell, the row above ends in the same
    // colours, and this row's first word would not have fitted at the end of the row above
    // (so the line was wrapped by the program, not by the terminal).
    std::vector<Cell> top_cells = here.cells;
    if (!bang) {
        for (int k = 0; k < kSpanMaxRows; k++) {
            if (top_a != first_filled(top_cells)) break;
            RowCopy above = copy_row(s, top - 1);
            if (!above.exists()) break;
            int last = last_filled(above.cells);
            if (last < 0 || !same_colours(above.cells[last], ref)) break;
            // Example with 80 columns: the row above ends at column 75 and this row's first run is
            // 5 cells. 75 + 5 + 2 = 82 is not below 79, so the rows join; a row above ending at 60
            // would not join.
            if (last + first_run_len(top_cells) + 2 < s->cols - 1) break;
            int aa = last, bb = last;
            grow_span(above.cells, ref, &aa, &bb);
            if (starts_with_bang(above.cells, aa)) break;
            top--;
            top_a = aa;
            top_cells = above.cells;
            // Joining rows counts as a blank inside, so multi-row spans meet that condition.
            blank_inside = true;
        }
    }
    std::vector<Cell> bottom_cells = here.cells;
    for (int k = 0; k < kSpanMaxRows; k++) {
        // Downward the rule is mirrored: the span must end at its row's last non-blank cell, and
        // the row below must start in ref's colours.
        if (bottom_b != last_filled(bottom_cells)) break;
        RowCopy below = copy_row(s, bottom + 1);
        if (!below.exists()) break;
        int first = first_filled(below.cells);
        if (first < 0 || !same_colours(below.cells[first], ref)) break;
        if (starts_with_bang(below.cells, first)) break;
        if (bottom_b + first_run_len(below.cells) + 2 < s->cols - 1) break;
        int aa = first, bb = first;
        grow_span(below.cells, ref, &aa, &bb);
        bottom++;
        bottom_b = bb;
        bottom_cells = below.cells;
        blank_inside = true;
    }
    // Default-coloured text is looked for only before the span on its top row and after it on its
    // bottom row.
    text_before = default_text(top_cells, 0, top_a - 1);
    text_after = default_text(bottom_cells, bottom_b + 1, s->cols - 1);
    const bool multi = bottom > top;
    const uint32_t rgb = fg_rgb(s, ref) & 0xffffff;
    const bool accent = rgb == kSpanAccentA || rgb == kSpanAccentB;
    // A span is accepted when it starts with "! ". It is also accepted when it has a blank inside
    // or covers several rows, and it also has default-coloured text beside it or an accent colour.
    // A lone coloured word is refused.
    if (!(bang || ((blank_inside || multi) && (text_before || text_after || accent)))) return false;
    // Multi-row spans join their rows, so copying gives one line.
    set_selection(sel, top_a, top, bottom_b, bottom, multi);
    return true;
}

// --- Words ------------------------------------------------------------------------------------

struct Pos {
    // The view row and column of one collected character.
    int row, col;
};

}  // namespace

// --- Text ---------------------------------------------------------------------------------------

std::string selection_text(Screen *s, const Selection &sel) {
    std::string out;
    if (!s || !sel.active) return out;
    int c0, r0, c1, r1;
    order_ends(sel, &c0, &r0, &c1, &r1);
    int first = view_row_to_line(s, r0), last = view_row_to_line(s, r1);
    const int count = screen_line_count(s);
    // Ends outside the stored lines are clamped to the whole first or last line.
    if (first < 0) first = 0, c0 = 0;
    if (last >= count) last = count - 1, c1 = s->cols - 1;
    // Returns nothing when the range holds no existing line.
    if (first > last || last < 0 || first >= count) return out;
    const bool alt = s->alt_active;
    for (int line = first; line <= last; line++) {
        const Cell *c = screen_line_cells(s, line);
        // Reading stops at the first line without cells.
        if (!c) break;
        int a = line == first ? std::clamp(c0, 0, s->cols - 1) : 0;
        int e = line == last ? std::clamp(c1, 0, s->cols - 1) : s->cols - 1;
        // end is the last column with a visible character, or a - 1 when there is none, so
        // trailing blanks and spacers are never copied.
        int end = a - 1;
        for (int x = e; x >= a; x--)
            if (!(c[x].attrs & ATTR_WIDE_SPACER) && c[x].cp != 0 && c[x].cp != ' ') {
                end = x;
                break;
            }
        if (sel.join_rows && line != first) {
            // Joined rows: each continues after one space from its first visible character.
            while (a <= end && (c[a].cp <= ' ' || (c[a].attrs & ATTR_WIDE_SPACER))) a++;
            if (a <= end) out += ' ';
        }
        for (int x = a; x <= end; x++) {
            if (c[x].attrs & ATTR_WIDE_SPACER) continue;
            // Empty cells inside the text copy as spaces. Wide spacers are skipped, so each wide
            // character appears once.
            utf8_append(out, c[x].cp ? c[x].cp : ' ');
        }
        // On the primary screen a soft-wrapped line runs into the next one without a newline. On
        // the alternate screen every line ends with one.
        if (!sel.join_rows && (alt || !screen_line_wrapped(s, line))) out += '\n';
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A stream selection: the first and last rows are limited by column, and the rows between are
// whole.
bool selection_contains(const Selection &sel, int col, int view_row) {
    if (!sel.active) return false;
    int c0, r0, c1, r1;
    order_ends(sel, &c0, &r0, &c1, &r1);
    if (view_row < r0 || view_row > r1) return false;
    if (view_row == r0 && col < c0) return false;
    if (view_row == r1 && col > c1) return false;
    return true;
}

// --- Links --------------------------------------------------------------------------------------

namespace {

// At each start position, the first scheme that matches decides it.
constexpr const char *kUrlSchemes[] = {"https://", "http://", "ftps://", "ftp://", "ssh://",
                                       "file://",  "git://",  "mailto:", "www."};

bool is_url_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // c != 0 is needed because strchr would find the terminator for 0.
    return c != 0 && std::strchr("!#$%&'()*+,-./:;=?@[]_~", c) != nullptr;
}

// Only text is folded to lowercase, so prefixes must be lowercase.
bool prefix_nocase(const char *text, size_t len, const char *prefix) {
    size_t n = std::strlen(prefix);
    if (len < n) return false;
    for (size_t i = 0; i < n; i++) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z') a = char(a + 32);
        if (a != prefix[i]) return false;
    }
    return true;
}

// Drops trailing punctuation and closing brackets that have no opening partner inside.
void trim_url(const char *row, int start, int *end) {
    for (bool changed = true; changed;) {
        changed = false;
        while (*end > start && std::strchr(".,;:!?", row[*end - 1])) (*end)--, changed = true;
        if (*end <= start) return;
        const char last = row[*end - 1];
        const char open = last == ')' ? '(' : last == ']' ? '[' : last == '}' ? '{' : 0;
        if (open) {
            int opens = 0, closes = 0;
            for (int i = start; i < *end; i++) opens += row[i] == open, closes += row[i] == last;
            if (closes > opens) (*end)--, changed = true;
        }
    }
}

}  // namespace

bool url_at_view_pos(Screen *s, int col, int view_row, int *first, int *last) {
    if (!s) return false;
    const Cell *cells = screen_line_cells(s, view_row_to_line(s, view_row));
    if (!cells) return false;
    // At most kUrlScanCols columns are read, so a click beyond them finds nothing.
    const int n = std::min(s->cols, kUrlScanCols);
    if (col < 0 || col >= n) return false;
    char row[kUrlScanCols + 1];
    for (int x = 0; x < n; x++) {
        uint32_t cp = cells[x].cp;
        // Non-ASCII, empty and wide-spacer cells become spaces, which no URL character matches.
        row[x] = (cp == 0 || cp >= 128 || (cells[x].attrs & ATTR_WIDE_SPACER)) ? ' ' : char(cp);
    }
    row[n] = 0;
    // Start positions are tried from the click leftwards, so the nearest start whose URL covers
    // the click wins.
    for (int p = col; p >= 0; p--) {
        for (const char *scheme : kUrlSchemes) {
            if (!prefix_nocase(row + p, size_t(n - p), scheme)) continue;
            // "www." inside "https://www.…" belongs to the longer match that starts earlier.
            if (scheme[0] == 'w' && p > 0 && is_url_char(uint8_t(row[p - 1]))) continue;
            int end = p;
            while (end < n && is_url_char(uint8_t(row[end]))) end++;
            trim_url(row, p, &end);
            // The match needs text after the scheme and must cover the click. Otherwise this start
            // position is dropped.
            if (end - p > int(std::strlen(scheme)) && col >= p && col < end) {
                *first = p;
                *last = end - 1;
                return true;
            }
            break;  // this start position is done; try the one before it
        }
    }
    return false;
}

bool link_open_target(const char *text, std::string *out) {
    out->clear();
    if (!text || !*text) return false;
    const size_t len = std::strlen(text);
    // A target is one argument to the opener, but a control character in it has no business
    // in a link and could end up in a browser's command line or a mail header.
    for (size_t i = 0; i < len; i++)
        if (uint8_t(text[i]) < 0x20 || text[i] == 0x7f) return false;
    if (prefix_nocase(text, len, "www.") && len > 4) {
        *out = "https://";
        out->append(text, std::min<size_t>(len, 2047 - 8));
        return true;
    }
    // Only http, https and mailto targets are opened. Other schemes that url_at_view_pos finds
    // return false.
    for (const char *prefix : {"http://", "https://", "mailto:"})
        if (prefix_nocase(text, len, prefix) && len > std::strlen(prefix)) {
            out->assign(text, std::min<size_t>(len, 2047));
            return true;
        }
    return false;
}

// --- Pickers ------------------------------------------------------------------------------------

void select_line(Screen *s, Selection *sel, int view_row) {
    if (!s) return;
    // Rows are joined by their wrap flags, but only within the visible rows 0..rows-1.
    int top = view_row, bottom = view_row;
    while (top - 1 >= 0 && screen_line_wrapped(s, view_row_to_line(s, top - 1))) top--;
    while (bottom + 1 < s->rows && screen_line_wrapped(s, view_row_to_line(s, bottom))) bottom++;
    set_selection(sel, 0, top, s->cols - 1, bottom, false);
}

void select_word(Screen *s, Selection *sel, int col, int view_row) {
    // Cleared first, so every early return leaves no selection.
    sel->active = 0;
    sel->dragging = 0;
    if (!s || col < 0 || col >= s->cols) return;
    RowCopy here = copy_row(s, view_row);
    if (!here.exists()) return;
    const std::vector<Cell> &row = here.cells;

    // 1. A coloured span (for a blank cell: through its nearest neighbours).
    if (!cell_filled(row[col])) {
        // A blank click looks up to three cells each way for text. Only a coloured span can result
        // from it, never a word.
        int l = -1, r = -1;
        for (int d = 1; d <= 3 && l < 0; d++)
            if (col - d >= 0 && cell_filled(row[col - d])) l = col - d;
        for (int d = 1; d <= 3 && r < 0; d++)
            if (col + d < s->cols && cell_filled(row[col + d])) r = col + d;
        if (l >= 0 && r >= 0 && same_colours(row[l], row[r])) pick_span(s, sel, col, view_row, l);
        return;
    }
    if (pick_span(s, sel, col, view_row, col)) return;

    // 2. A URL.
    int u0, u1;
    if (url_at_view_pos(s, col, view_row, &u0, &u1)) {
        set_selection(sel, u0, view_row, u1, view_row, false);
        return;
    }

    // 3. The run of non-blank cells, across soft wraps.
    std::vector<Pos> pos;
    std::vector<uint32_t> cps;
    std::vector<Cell> cur = row;
    int r = view_row, x = col;
    // Leftwards.
    for (;;) {
        if (x > 0) {
            if (!cell_filled(cur[x - 1])) break;
            x--;
            continue;
        }
        RowCopy above = copy_row(s, r - 1);
        // Crossing into the row above needs that row to be soft-wrapped and to end in a non-blank
        // cell.
        if (!above.exists() || !above.wrapped || !cell_filled(above.cells[s->cols - 1])) break;
        r--, x = s->cols - 1, cur = above.cells;
    }
    // Now rightwards from (r, x), collecting characters.
    for (;;) {
        if (!(cur[x].attrs & ATTR_WIDE_SPACER)) {
            pos.push_back({r, x});
            cps.push_back(cur[x].cp);
        }
        if (x + 1 < s->cols) {
            if (!cell_filled(cur[x + 1])) break;
            x++;
            continue;
        }
        // Continuing right needs this row's wrap flag and a non-blank first cell on the row below.
        const bool wrapped = screen_line_wrapped(s, view_row_to_line(s, r));
        RowCopy below = copy_row(s, r + 1);
        if (!wrapped || !below.exists() || !cell_filled(below.cells[0])) break;
        r++, x = 0, cur = below.cells;
    }
    if (pos.empty()) return;
    // k ends on the last collected character at or before the click, so a click on a wide spacer
    // maps to its wide character.
    int k = 0;  // the clicked character
    for (int i = 0; i < int(pos.size()); i++)
        if (pos[i].row < view_row || (pos[i].row == view_row && pos[i].col <= col)) k = i;
    int lo = 0, hi = int(pos.size()) - 1;

    // 4. Trailing punctuation, never past the clicked character.
    while (hi > k && cps[hi] < 128 && std::strchr(".,;:!?", char(cps[hi]))) hi--;

    // 5. An unpaired bracket or quote at either end.
    auto count = [&](uint32_t c) {
        int n = 0;
        for (int i = lo; i <= hi; i++) n += cps[i] == c;
        return n;
    };
    auto opener = [](uint32_t c) -> uint32_t {
        return c == ')' ? '(' : c == ']' ? '[' : c == '}' ? '{' : c == '>' ? '<' : c == '"' ? '"' : 0;
    };
    auto closer = [](uint32_t c) -> uint32_t {
        return c == '(' ? ')' : c == '[' ? ']' : c == '{' ? '}' : c == '<' ? '>' : c == '"' ? '"' : 0;
    };
    if (hi > lo) {
        uint32_t c = cps[hi], o = opener(c);
        // The end is checked first. Example: "foo)" drops ')' since no '(' is inside. A quote is
        // dropped when fewer than two quotes remain.
        if (o && (c == '"' ? count('"') < 2 : count(o) == 0)) hi--;
    }
    if (hi > lo) {
        uint32_t c = cps[lo], e = closer(c);
        if (e && (c == '"' ? count('"') < 2 : count(e) == 0)) lo++;
    }

    // 6. A word wrapped in a matching pair, clicked inside: only the inside.
    if (hi - lo >= 2 && k > lo && k < hi && closer(cps[lo]) && cps[hi] == closer(cps[lo])) {
        const uint32_t o = cps[lo], e = cps[hi];
        int depth = 0, match = -1;
        // Finds the partner of the opener by depth, or for quotes the next quote. Both ends are
        // stripped only when that partner is the last character. Example: "(ab)" clicked on 'a'
        // gives "ab", while "(a)(b)" is kept whole.
        for (int i = lo; i <= hi; i++) {
            if (o == '"') {
                if (i > lo && cps[i] == '"') {
                    match = i;
                    break;
                }
                continue;
            }
            if (cps[i] == o) depth++;
            if (cps[i] == e && --depth == 0) {
                match = i;
                break;
            }
        }
        if (match == hi) lo++, hi--;
    }
    if (lo > hi) return;
    set_selection(sel, pos[lo].col, pos[lo].row, pos[hi].col, pos[hi].row, false);
    // A wide character at the end covers its right half too.
    const Cell *end_row = screen_line_cells(s, view_row_to_line(s, pos[hi].row));
    if (end_row && (end_row[pos[hi].col].attrs & ATTR_WIDE) && pos[hi].col + 1 < s->cols) sel->end_col++;
}

void select_all(Screen *s, Selection *sel) {
    if (!s) return;
    // On the alternate screen only the grid is selected. Rows above the view are negative view
    // rows.
    const int first = s->alt_active ? s->sb_count : 0;
    const int last = screen_line_count(s) - 1;
    set_selection(sel, 0, line_to_view_row(s, first), s->cols - 1, line_to_view_row(s, last), false);
}

bool select_last_output(Screen *s, Selection *sel) {
    if (!s || s->alt_active) return false;
    const int count = screen_line_count(s);
    int start = -1;
    // Searches back for the last line whose prompt mark is 'C'. The output ends before the next
    // line marked 'A' or 'D', or else at the last line.
    for (int line = count - 1; line >= 0; line--)
        if (screen_line_prompt(s, line) == 'C') {
            start = line;
            break;
        }
    if (start < 0) return false;
    int end = count;
    for (int line = start + 1; line < count; line++) {
        uint8_t m = screen_line_prompt(s, line);
        if (m == 'A' || m == 'D') {
            end = line;
            break;
        }
    }
    // last is never before start.
    int last = std::min(std::max(end - 1, start), count - 1);
    // A view_offset of sb_count - start puts line start in view row 0, and a start in the grid
    // clamps to 0. The selection is set afterwards, so it is not shifted.
    s->view_offset = std::clamp(s->sb_count - start, 0, s->sb_count);
    set_selection(sel, 0, line_to_view_row(s, start), s->cols - 1, line_to_view_row(s, last), false);
    return true;
}

// --- The view and the selection's rows ---------------------------------------------------------

void selection_set_view(Screen *s, Selection *sel, int view_offset) {
    if (!s) return;
    const int before = s->view_offset;
    // An active selection moves by the same number of rows, so it stays on the same lines.
    // Example: scrolling back 5 rows adds 5 to both rows.
    s->view_offset = std::clamp(view_offset, 0, s->sb_count);
    if (sel && sel->active) {
        const int d = s->view_offset - before;
        sel->start_row += d;
        sel->end_row += d;
    }
}

void selection_scroll_view(Screen *s, Selection *sel, int delta) {
    if (!s) return;
    // The sum is taken as long, so a large delta cannot overflow int.
    selection_set_view(s, sel, int(std::clamp<long>(long(s->view_offset) + delta, 0, s->sb_count)));
}

void selection_follow_output(const Screen *s, Selection *sel, int old_view, uint64_t old_pushed) {
    if (!s || !sel || !sel->active) return;
    // Lines pushed into scrollback since old_pushed move the selection up. The unsigned difference
    // is capped at 2^30 and rows are clamped to ±2^30, so the arithmetic stays in range.
    const uint64_t pushed64 = s->sb_pushed - old_pushed;
    const long pushed = long(std::min<uint64_t>(pushed64, uint64_t(1) << 30));
    const long d = long(s->view_offset - old_view) - pushed;
    auto move = [d](int32_t row) { return int32_t(std::clamp<long>(row + d, -(1L << 30), 1L << 30)); };
    sel->start_row = move(sel->start_row);
    sel->end_row = move(sel->end_row);
    const int oldest = s->view_offset - s->sb_count;  // view row of the oldest line
    // A selection lying wholly above the oldest line has left the scrollback and is dropped,
    // unless it is still being dragged.
    if (!sel->dragging && sel->start_row < oldest && sel->end_row < oldest) sel->active = 0;
}

void selection_sync(const Screen *s, Selection *sel, SelectionSeen *seen) {
    if (!s) return;
    // seen must hold the values from the previous call. They are updated after the selection
    // moves.
    selection_follow_output(s, sel, seen->view, seen->pushed);
    seen->view = s->view_offset;
    seen->pushed = s->sb_pushed;
}

bool jump_prompt(Screen *s, Selection *sel, bool previous) {
    if (!s || s->alt_active) return false;
    const int top = view_row_to_line(s, 0), count = screen_line_count(s);
    int found = -1;
    if (previous) {
        // Previous searches from the line above the top of the view, and next from the line below
        // it. The found 'A' line is placed at the top of the view, clamped to the scrollback.
        for (int line = std::min(top - 1, count - 1); line >= 0; line--)
            if (screen_line_prompt(s, line) == 'A') {
                found = line;
                break;
            }
    } else {
        for (int line = std::max(top + 1, 0); line < count; line++)
            if (screen_line_prompt(s, line) == 'A') {
                found = line;
                break;
            }
    }
    if (found < 0) return false;
    selection_set_view(s, sel, s->sb_count - found);
    return true;
}

// --- Mouse gestures -----------------------------------------------------------------------------

int selection_press(Screen *s, Selection *sel, ClickState *clicks, int col, int view_row, double now) {
    // A repeat needs the same cell within kMultiClickS. The count stops at 3, so further clicks
    // keep selecting the line.
    const bool again =
        clicks->count > 0 && now - clicks->time <= kMultiClickS && clicks->col == col && clicks->row == view_row;
    clicks->count = again ? std::min(clicks->count + 1, 3) : 1;
    clicks->time = now;
    clicks->col = col;
    clicks->row = view_row;
    if (clicks->count == 2) {
        select_word(s, sel, col, view_row);
    } else if (clicks->count == 3) {
        select_line(s, sel, view_row);
    } else {
        // A single click starts an empty drag selection at the cell.
        sel->active = 1;
        sel->dragging = 1;
        sel->join_rows = 0;
        sel->start_col = sel->end_col = col;
        sel->start_row = sel->end_row = view_row;
    }
    return clicks->count;
}

void selection_drag(Selection *sel, int col, int view_row) {
    if (!sel->dragging) return;
    sel->end_col = col;
    sel->end_row = view_row;
}

void selection_release(Selection *sel) {
    if (!sel->dragging) return;
    sel->dragging = 0;
    // A click without movement leaves no selection.
    if (sel->start_col == sel->end_col && sel->start_row == sel->end_row) sel->active = 0;
}
