// Scrollback search.
#include "term/search.h"

#include <algorithm>
#include <cstring>

#include "term/screen.h"
#include "term/selection.h"

// --- Query editing -------------------------------------------------------------------------------

namespace {

// Bounded by kSearchQueryMax, even when no terminator comes first.
int query_len(const SearchState *st) { return int(strnlen(st->query, kSearchQueryMax)); }

}  // namespace

// An anchor of -1, or one equal to the caret, is no range, and the anchor is reset either way. The
// tail moves down together with its terminator. Example: "hello" with anchor 1 and caret 3: "lo"
// moves to offset 1, giving "hlo" with the caret at 1.
bool search_delete_sel(SearchState *st) {
    const int len = query_len(st);
    if (st->anchor < 0 || st->anchor == st->caret) {
        st->anchor = -1;
        return false;
    }
    int a = std::clamp(std::min(st->anchor, st->caret), 0, len);
    int b = std::clamp(std::max(st->anchor, st->caret), 0, len);
    std::memmove(st->query + a, st->query + b, size_t(len - b + 1));
    st->caret = a;
    st->anchor = -1;
    return true;
}

bool search_insert_char(SearchState *st, char c) {
    // Bytes above 126 fail whether char is signed or not. They are rejected before the selected
    // range is touched, and fullness is checked only after the range is removed.
    if (c < 32 || c > 126) return false;
    search_delete_sel(st);
    const int len = query_len(st);
    if (len >= kSearchQueryMax) return false;
    const int at = std::clamp(st->caret, 0, len);
    // Example: "ac" with caret 1, inserting 'b': "c" and the terminator shift to offset 2, giving
    // "abc" with the caret at 2.
    std::memmove(st->query + at + 1, st->query + at, size_t(len - at + 1));
    st->query[at] = c;
    st->caret = at + 1;
    return true;
}

void search_insert_text(SearchState *st, const char *text) {
    search_delete_sel(st);
    // Rejected characters are skipped without ending the loop, and a null text inserts nothing.
    for (const char *p = text; p && *p && query_len(st) < kSearchQueryMax; p++) search_insert_char(st, *p);
}

// Each call pushes the deadline later, so the search waits until kSearchDelayS passes without a
// change. search_tick then runs it.
void search_changed(SearchState *st, double now) { st->recompute_at = now + kSearchDelayS; }

// --- Searching -----------------------------------------------------------------------------------

namespace {

void clear_matches(SearchState *st) {
    st->match_row.clear();
    st->match_start.clear();
    st->match_end.clear();
    st->match_count = 0;
    st->current = -1;
}

void add_match(SearchState *st, int32_t row, int32_t start, int32_t end) {
    if (st->match_row.size() == st->match_row.capacity()) {
        // Grow by doubling from kSearchFirstCap; when memory runs out the matches found so
        // far are kept.
        size_t cap = std::max<size_t>(kSearchFirstCap, st->match_row.capacity() * 2);
        try {
            st->match_row.reserve(cap);
            st->match_start.reserve(cap);
            st->match_end.reserve(cap);
        } catch (...) {
            return;
        }
    }
    // After a reserve that failed partway, match_row has room while another vector is full. The
    // match is then dropped so the three lengths stay equal, and every later match is dropped too.
    if (st->match_start.size() == st->match_start.capacity() || st->match_end.size() == st->match_end.capacity())
        return;
    st->match_row.push_back(row);
    st->match_start.push_back(start);
    st->match_end.push_back(end);
}

}  // namespace

void search_recompute(SearchState *st, Screen *s) {
    clear_matches(st);
    // Cleared first, so a pending search is consumed even when nothing is searched.
    st->recompute_at = 0;
    if (!st->search_open || !s) return;
    char q[kSearchQueryMax];
    int qn = 0;
    for (; qn < kSearchQueryMax && st->query[qn]; qn++) {
        char c = st->query[qn];
        q[qn] = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    }
    if (qn == 0) return;

    // Rows are read as folded bytes (anything that is not ASCII reads as a byte no query
    // holds), so matching is a byte search.
    char row[kSearchScanCols];
    // On the alternate screen the scan starts at sb_count, so only the grid is searched.
    const int first = s->alt_active ? s->sb_count : 0, end = screen_line_count(s);
    for (int line = first; line < end; line++) {
        const int n = screen_line_ascii(s, line, row, kSearchScanCols, true);
        if (n < qn) continue;
        // memmem skips ahead on the whole query; overlapping matches are found by going on
        // one byte after each hit.
        const char *p = row, *stop = row + n;
        // Example: for row "aaa" and query "aa", hits at 0 and 1 give [0, 2) and [1, 3).
        while (p + qn <= stop) {
            const char *hit = static_cast<const char *>(memmem(p, size_t(stop - p), q, size_t(qn)));
            if (!hit) break;
            add_match(st, line, int32_t(hit - row), int32_t(hit - row + qn));
            p = hit + 1;
        }
    }
    // Give back the doubling's slack: the matches keep only the memory they need.
    st->match_row.shrink_to_fit();
    st->match_start.shrink_to_fit();
    st->match_end.shrink_to_fit();
    st->match_count = int32_t(st->match_row.size());
    if (st->match_count == 0) return;
    const int bottom = view_row_to_line(s, s->rows - 1);
    st->current = 0;
    for (int i = st->match_count - 1; i >= 0; i--)
        if (st->match_row[i] <= bottom) {
            st->current = i;
            break;
        }
}

void search_scroll_to_match(SearchState *st, Screen *s, Selection *sel, int index) {
    if (!s || index < 0 || index >= st->match_count) return;
    const int line = st->match_row[index];
    const int top = view_row_to_line(s, 0);
    if (line >= top && line < top + s->rows) return;
    selection_set_view(s, sel, s->sb_count + s->rows / 2 - line);
}

void search_next(SearchState *st, Screen *s, Selection *sel, int step) {
    if (st->match_count <= 0) return;
    if (st->current < 0) {
        st->current = 0;
    } else {
        // From -1 the first step lands on 0 whatever step is. A negative remainder is lifted into
        // range: current 0, step -1 and count 5 give 4.
        long c = (long(st->current) + step) % st->match_count;
        st->current = int32_t(c < 0 ? c + st->match_count : c);
    }
    search_scroll_to_match(st, s, sel, st->current);
}

bool search_tick(SearchState *st, Screen *s, Selection *sel, double now) {
    // A value of 0 means nothing is pending. search_recompute resets it, so a scheduled search
    // runs once, and true is returned even when nothing matched.
    if (st->recompute_at <= 0 || now < st->recompute_at) return false;
    search_recompute(st, s);
    if (st->match_count > 0) search_scroll_to_match(st, s, sel, st->current);
    return true;
}

void search_open(SearchState *st) {
    st->search_open = 1;
    st->query[0] = 0;
    st->caret = 0;
    st->anchor = -1;
    st->field_drag = 0;
    st->recompute_at = 0;
    clear_matches(st);
}

void search_close(SearchState *st, Screen *s, Selection *sel) {
    st->search_open = 0;
    st->anchor = -1;
    st->field_drag = 0;
    st->recompute_at = 0;
    clear_matches(st);
    // Also shifts an active selection along with the view.
    if (s) selection_set_view(s, sel, 0);
}
