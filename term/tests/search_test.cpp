// Scrollback search: counts, folding, stepping and bringing matches into view.
#include "term/search.h"

#include <gtest/gtest.h>

#include <string>

#include "term/selection.h"
#include "term/tests/harness.h"

namespace {

// Empties the query and resets the caret. The anchor goes to -1 because, with an anchor set,
// insertion replaces the span between anchor and caret (see QueryEditing). The query then goes
// through search_insert_text, so it is filtered exactly as typed text is: control and non-ASCII
// bytes are dropped.
void set_query(SearchState *st, const char *q) {
    st->query[0] = 0;
    st->caret = 0;
    st->anchor = -1;
    search_insert_text(st, q);
}

// The state is opened before the query is set because recomputing a closed search finds nothing,
// as MatchPositionsAndTheClosedBar shows.
int count_of(Screen *s, const char *q) {
    SearchState st;
    search_open(&st);
    set_query(&st, q);
    search_recompute(&st, s);
    return st.match_count;
}

// Matching folds ASCII case and counts overlapping hits: "aa" in "aaaa" starts at columns 0, 1 and
// 2, giving 3. "err" finds the three spellings of "error" plus the start of row 1. The non-ASCII
// query counts 0 because search_insert_text drops its bytes, leaving the empty query, which never
// matches. "x" counts 1 because the wide characters on the last row read as non-letter bytes (see
// RowBytesFromGridAndScrollbackAgree).
TEST(Search, CountsFoldingAndOverlaps) {
    TestScreen t(40, 5, 100);
    t.feed("Error: ERROR error\r\nerr\xc3\xa9ur\r\naaaa\r\n\xe4\xb8\xad\xe6\x96\x87 x");
    struct Case {
        const char *query;
        int want;
    } cases[] = {
        {"error", 3}, {"ERROR", 3}, {"err", 4}, {"aa", 3}, {"r e", 1}, {"\xc3\xa9", 0},  // non-ASCII never matches
        {"rror:", 1}, {"zzz", 0},   {"x", 1},   {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(count_of(t.s, c.query), c.want);
    }
}

// Each line is matched on its own, so "row 9" hits "row 9" and "row 90" to "row 99". On the
// 10-column grid "0123456789abc" wraps after '9', so "9a" would span two rows and is not found.
TEST(Search, ReachesTheScrollbackButNotAcrossRows) {
    TestScreen t(10, 3, 1000);
    for (int i = 0; i < 100; i++) t.feed("row " + std::to_string(i) + "\r\n");
    EXPECT_EQ(count_of(t.s, "row 9"), 11);  // 9, 90..99
    t.feed("0123456789abc");                // "9a" lies across a soft wrap
    EXPECT_EQ(count_of(t.s, "9a"), 0);
    // The alternate screen searches its own grid only.
    t.feed("\033[?1049h\033[Hrow 1");
    // After the switch and the cursor home, the alternate grid holds one "row 1". The primary
    // buffer would give 11 ("row 1" and "row 10" to "row 19"), so 1 shows that its scrollback is
    // left out.
    EXPECT_EQ(count_of(t.s, "row 1"), 1);
}

// match_row is an absolute line index with the scrollback first, so the first grid row is line
// sb_count. match_end is exclusive: "foo" at columns 6..8 ends at 9. After a recompute, current
// points at the last match, the one nearest the bottom.
TEST(Search, MatchPositionsAndTheClosedBar) {
    TestScreen t(20, 3, 100);
    t.feed("  foo foo");
    SearchState st;
    set_query(&st, "foo");
    search_recompute(&st, t.s);  // closed: nothing
    EXPECT_EQ(st.match_count, 0);
    search_open(&st);
    set_query(&st, "foo");
    search_recompute(&st, t.s);
    ASSERT_EQ(st.match_count, 2);
    EXPECT_EQ(st.match_row[1], t->sb_count);
    EXPECT_EQ(st.match_start[1], 6);
    EXPECT_EQ(st.match_end[1], 9);
    EXPECT_EQ(st.current, 1);
}

TEST(Search, SteppingWrapsAndScrollsToTheMatch) {
    // Matches on rows 10, 500 and 900 of a 1000-row buffer, the view at the bottom.
    TestScreen t(20, 10, 2000);
    for (int i = 0; i < 1000; i++) {
        t.feed(i == 10 || i == 500 || i == 900 ? "needle" : "hay");
        if (i < 999) t.feed("\r\n");
    }
    ASSERT_EQ(screen_line_count(t.s), 1000);
    SearchState st;
    Selection sel;
    search_open(&st);
    set_query(&st, "NEEDLE");
    search_changed(&st, 1.0);
    EXPECT_FALSE(search_tick(&st, t.s, &sel, 1.2));  // still typing
    EXPECT_TRUE(search_tick(&st, t.s, &sel, 1.4));
    ASSERT_EQ(st.match_count, 3);
    EXPECT_EQ(st.current, 2);
    EXPECT_EQ(t->view_offset, t->sb_count + 10 / 2 - 900);  // line 900 centred
    const int top = view_row_to_line(t.s, 0);
    EXPECT_LE(top, 900);
    EXPECT_GT(top + 10, 900);

    search_next(&st, t.s, &sel, -1);  // Enter: older
    EXPECT_EQ(st.current, 1);
    EXPECT_EQ(view_row_to_line(t.s, 5), 500);
    search_next(&st, t.s, &sel, -1);
    EXPECT_EQ(st.current, 0);
    search_next(&st, t.s, &sel, -1);  // from the first to the last
    EXPECT_EQ(st.current, 2);
    search_next(&st, t.s, &sel, +1);  // Shift+Enter: newer, wrapping to the first
    EXPECT_EQ(st.current, 0);

    // Closing returns the view to the live screen and drops the matches, while the query text is
    // kept.
    search_close(&st, t.s, &sel);
    EXPECT_EQ(t->view_offset, 0);
    EXPECT_EQ(st.match_count, 0);
    EXPECT_STREQ(st.query, "NEEDLE");  // the query stays
}

// The \x01 control byte and the non-ASCII bytes are dropped, so the text becomes "hello world".
// With anchor 0 and caret 5, 'J' replaces "hello" and the caret lands after it. That insertion
// clears the span, so search_delete_sel has nothing left to delete.
TEST(Search, QueryEditing) {
    SearchState st;
    search_open(&st);
    search_insert_text(&st, "hello\x01 w\xc3\xa9orld");
    EXPECT_STREQ(st.query, "hello world");
    st.anchor = 0;
    st.caret = 5;
    EXPECT_TRUE(search_insert_char(&st, 'J'));
    EXPECT_STREQ(st.query, "J world");
    EXPECT_EQ(st.caret, 1);
    EXPECT_FALSE(search_delete_sel(&st));
    // 300 characters are cut to kSearchQueryMax without failing. Once the query is full,
    // search_insert_char returns false.
    std::string long_text(300, 'x');
    search_insert_text(&st, long_text.c_str());
    EXPECT_EQ(std::string(st.query).size(), size_t(kSearchQueryMax));
    EXPECT_FALSE(search_insert_char(&st, 'y'));
}

// The bytes a row is matched as, read from the grid and again once the row is in the
// scrollback: both must agree.
TEST(Search, RowBytesFromGridAndScrollbackAgree) {
    // screen_line_ascii writes one byte per cell. With the last argument true, ASCII letters are
    // lowercased. A non-ASCII narrow character becomes 0x80, and a wide character becomes 0x80
    // followed by 0 for its second cell. Blank cells, including gaps skipped by cursor-forward,
    // become spaces.
    struct Case {
        const char *name;
        std::string input;
        std::string want;  // first 8 cells
    } cases[] = {
        {"ASCII folded", "AbC xyz", "abc xyz "},
        {"Latin-1 and wide",
         "\xc3\xa9\xe4\xb8\xad"
         "Z",
         std::string("\x80\x80\0"
                     "z    ",
                     8)},
        {"empty cells after a narrow symbol", "\xe2\x94\x80\033[3Cx", "\x80   x   "},
        {"wide at the end of a gap",
         "a\033[2C\xf0\x9f\x99\x82"
         "b",
         std::string("a  \x80\0"
                     "b  ",
                     8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestScreen t(8, 2, 10);
        t.feed(c.input);
        char grid[8], back[8];
        // Line sb_count is the first grid row; it is 0 here because nothing has scrolled yet.
        ASSERT_EQ(screen_line_ascii(t.s, t->sb_count, grid, 8, true), 8);
        EXPECT_EQ(std::string(grid, 8), c.want);
        t.feed("\r\n\r\n");
        ASSERT_EQ(t->sb_count, 1);
        ASSERT_EQ(screen_line_ascii(t.s, 0, back, 8, true), 8);
        EXPECT_EQ(std::string(back, 8), c.want);
    }
    TestScreen t(8, 2, 10);
    char buf[8];
    // Lines outside 0..1 (no scrollback, two grid rows) give 0 bytes. A max of 3 cuts the row to 3
    // bytes, with folding off.
    EXPECT_EQ(screen_line_ascii(t.s, -1, buf, 8, true), 0);
    EXPECT_EQ(screen_line_ascii(t.s, 2, buf, 8, true), 0);
    EXPECT_EQ(screen_line_ascii(t.s, 0, buf, 3, false), 3);  // cut to max
}

}  // namespace
