// Fuzz target for the pickers, text extraction and search over what a child wrote: the word,
// line, coloured-span and URL pickers read cells, wraps and colours that child output chose,
// so no grid may make them read outside a row, loop for ever, or produce bad UTF-8.
//
// Input layout: columns (1-120), rows (1-40), scrollback limit, a query length (0-15) and the
// query's bytes, then everything else fed to the screen. Afterwards every cell of the view
// and some rows above it are double- and triple-clicked, the URL pick runs at each, a
// selection runs from the oldest line to the bottom, and the query is searched and stepped.
// The same function runs in the libFuzzer build and in fuzz_selection_replay, which replays
// the corpus in fuzz/corpus/selection/ in every build.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "term/parser.h"
#include "term/screen.h"
#include "term/search.h"
#include "term/selection.h"

namespace {

void fail(const char *what) {
    fprintf(stderr, "selection_fuzz: %s\n", what);
    abort();
}

// Well-formed UTF-8 and nothing else.
void check_utf8(const std::string &t) {
    for (size_t i = 0; i < t.size();) {
        const uint8_t b = uint8_t(t[i]);
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > t.size()) fail("bad UTF-8 in selected text");
        for (size_t k = 1; k < n; k++)
            if ((uint8_t(t[i + k]) & 0xc0) != 0x80) fail("bad UTF-8 continuation");
        i += n;
    }
}

volatile size_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const int cols = 1 + data[0] % 120, rows = 1 + data[1] % 40;
    static const int kLimits[4] = {0, 1, 20, 500};
    const int limit = kLimits[data[2] % 4];
    size_t qn = data[3] % 16;
    size_t at = 4;
    if (qn > size - at) qn = size - at;
    std::string query(reinterpret_cast<const char *>(data + at), qn);
    at += qn;

    Screen *s = screen_new(cols, rows, limit, ScreenHost{});
    if (!s) return 0;
    screen_feed(s, reinterpret_cast<const char *>(data + at), size - at);

    Selection sel;
    ClickState clicks;
    size_t sum = 0;
    const int first = -std::min(s->sb_count, 3);
    for (int v = first; v < rows; v++)
        for (int c = 0; c < cols; c++) {
            select_word(s, &sel, c, v);
            if (sel.active) {
                if (!selection_contains(sel, sel.start_col, sel.start_row)) fail("word without its start");
                std::string t = selection_text(s, sel);
                check_utf8(t);
                sum += t.size();
            }
            int a = -1, b = -1;
            if (url_at_view_pos(s, c, v, &a, &b) && (a < 0 || b < a || b >= cols || c < a || c > b))
                fail("URL span does not hold the click");
        }
    for (int v = first; v < rows; v++) {
        select_line(s, &sel, v);
        check_utf8(selection_text(s, sel));
    }
    selection_press(s, &sel, &clicks, 0, first, 1.0);
    selection_drag(&sel, cols - 1, rows + 5);
    selection_release(&sel);
    check_utf8(selection_text(s, sel));
    select_all(s, &sel);
    const std::string all = selection_text(s, sel);
    check_utf8(all);
    sum += all.size();
    select_last_output(s, &sel);
    check_utf8(selection_text(s, sel));
    jump_prompt(s, &sel, true);
    jump_prompt(s, &sel, false);

    SearchState st;
    search_open(&st);
    search_insert_text(&st, query.c_str());
    search_recompute(&st, s);
    for (int i = 0; i < st.match_count; i++) {
        if (st.match_start[i] < 0 || st.match_end[i] > cols || st.match_end[i] <= st.match_start[i])
            fail("match outside its row");
        if (st.match_row[i] < 0 || st.match_row[i] >= screen_line_count(s)) fail("match row");
    }
    if (st.match_count > 0 && (st.current < 0 || st.current >= st.match_count)) fail("current match");
    search_next(&st, s, &sel, -1);
    search_next(&st, s, &sel, +1);
    g_sink = sum;
    screen_free(s);
    return 0;
}
