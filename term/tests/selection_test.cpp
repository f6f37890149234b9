// Selection: text extraction over the grid and the scrollback, the word/line/link pickers,
// the last command's output, prompt jumps and a selection that follows its text.
#include "term/selection.h"

#include <gtest/gtest.h>

#include <string>

#include "term/tests/harness.h"

namespace {

// Wraps an argument in an OSC 133 shell-integration sequence ended by BEL. A, B, C and D are the
// prompt, command, output-start and command-finished marks, and D carries the exit status.
std::string osc133(const char *arg) { return std::string("\033]133;") + arg + "\007"; }

// Selects from (c0, r0) to (c1, r1) in view rows and returns the text.
std::string text_of(Screen *s, int c0, int r0, int c1, int r1, bool join = false) {
    // Rows are view rows, so negative rows reach into the scrollback above the view. Both end
    // columns are inclusive.
    Selection sel;
    sel.active = 1;
    sel.start_col = c0, sel.start_row = r0, sel.end_col = c1, sel.end_row = r1;
    sel.join_rows = join;
    return selection_text(s, sel);
}

// A soft-wrapped line is copied without breaks on the primary screen, but the alternate screen
// keeps each row apart. Trailing blanks are cut, while an empty row between text stays as an empty
// line. Reversed ends are ordered first, so (2,1)..(1,0) copies from column 1 of row 0 to column 2
// of row 1: "ello\nwor". An end row below the grid is clamped to the last row.
TEST(SelectionText, RowsWrapsBlanksAndWideCharacters) {
    struct Case {
        const char *name;
        int cols, rows;
        std::string input;
        int c0, r0, c1, r1;
        std::string want;
    } cases[] = {
        {"wrapped over three rows is one line", 10, 5, "abcdefghijklmnopqrstuvwxy", 0, 0, 4, 2,
         "abcdefghijklmnopqrstuvwxy"},
        {"alternate screen keeps the rows apart", 10, 5, "\033[?1049habcdefghijklmnopqrstuvwxy", 0, 0, 4, 2,
         "abcdefghij\nklmnopqrst\nuvwxy"},
        {"no trailing spaces, blank row kept", 10, 5, "abc   \r\n\r\n  d", 0, 0, 9, 2, "abc\n\n  d"},
        {"wide character copied once", 10, 5, "x\xe4\xb8\xady", 0, 0, 9, 0, "x\xe4\xb8\xady"},
        {"ends in either order", 10, 5, "hello\r\nworld", 2, 1, 1, 0, "ello\nwor"},
        {"trailing newlines dropped", 10, 5, "a\r\n\r\n\r\n", 0, 0, 9, 3, "a"},
        {"end below the last row is clamped", 10, 3, "a\r\nb\r\nc", 0, 0, 3, 40, "a\nb\nc"},
        {"nothing selected on blanks", 10, 3, "", 0, 0, 9, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestScreen t(c.cols, c.rows);
        t.feed(c.input);
        EXPECT_EQ(text_of(t.s, c.c0, c.r0, c.c1, c.r1), c.want);
    }
}

// With join_rows, each row loses its leading and trailing blanks, empty rows are skipped, and the
// pieces are joined by one space. Start column 2 skips the first row's indent.
TEST(SelectionText, JoinedRowsUseOneSpace) {
    TestScreen t(12, 4);
    t.feed("  one two\r\n    three\r\n\r\n four");
    EXPECT_EQ(text_of(t.s, 2, 0, 11, 3, true), "one two three four");
}

TEST(SelectionText, ReachesIntoTheScrollback) {
    TestScreen t(20, 5, 100);
    for (int i = 0; i < 30; i++) t.feed("line " + std::to_string(i) + "\r\n");
    // 26 lines went to the scrollback; the grid shows 26..29 and an empty row.
    ASSERT_EQ(t->sb_count, 26);
    EXPECT_EQ(text_of(t.s, 0, -2, 5, 1), "line 24\nline 25\nline 26\nline 2");
    // Scrolled up, view row 0 is a scrollback line.
    screen_scroll_view(t.s, 10);
    EXPECT_EQ(text_of(t.s, 0, 0, 9, 0), "line 16");
    // A start above the oldest line begins at the oldest line.
    EXPECT_EQ(text_of(t.s, 3, -100, 9, -15), "line 0\nline 1");
}

TEST(SelectionText, WrappedLineInTheScrollbackStaysOneLine) {
    TestScreen t(10, 3, 100);
    t.feed("0123456789abcdefghij\r\nx\r\ny\r\nz");
    ASSERT_EQ(t->sb_count, 2);
    EXPECT_TRUE(screen_line_wrapped(t.s, 0));
    EXPECT_EQ(text_of(t.s, 0, -2, 9, -1), "0123456789abcdefghij");
}

// Double and triple clicks: the row's text, where the click falls and what gets selected.
TEST(SelectionPick, WordsLinesAndLinks) {
    // Each case presses the same cell 2 or 3 times, 0.1 s apart. Two presses pick a word and three
    // pick the whole logical line. Paired quotes and brackets around a word are dropped unless the
    // press falls on them. An unpaired bracket and trailing punctuation are left out, while a pair
    // inside a URL is kept. A word continues across a soft wrap. A run in its own colour counts as
    // one word even with spaces inside. A blank under the press picks nothing.
    struct Case {
        const char *name;
        int cols;
        std::string input;
        int col, row, clicks;
        std::string want;
    } cases[] = {
        {"word before a comma", 40, "hello, world", 2, 0, 2, "hello"},
        {"word after a comma", 40, "hello, world", 8, 0, 2, "world"},
        {"blank between words", 40, "foo   bar", 4, 0, 2, ""},
        {"quoted word", 40, "say \"hello\" now", 6, 0, 2, "hello"},
        {"click on the quote keeps it", 40, "say \"hello\" now", 4, 0, 2, "\"hello\""},
        {"unpaired closing bracket", 40, "foo) bar", 1, 0, 2, "foo"},
        {"unpaired opening bracket", 40, "(foo bar", 2, 0, 2, "foo"},
        {"bracketed word", 40, "x [item] y", 4, 0, 2, "item"},
        {"nested pair keeps the inner pair", 40, "((a)b)", 2, 0, 2, "(a)b"},
        {"path with punctuation", 40, "see /usr/lib/x.so.", 8, 0, 2, "/usr/lib/x.so"},
        {"URL with its own pair inside parentheses", 70, "see (https://en.wikipedia.org/wiki/Foo_(bar)). ok", 20, 0, 2,
         "https://en.wikipedia.org/wiki/Foo_(bar)"},
        {"URL under the click, trailing dot dropped", 60, "go to https://example.com/a?b=1.", 10, 0, 2,
         "https://example.com/a?b=1"},
        {"bare www address", 60, "visit www.example.com, now", 9, 0, 2, "www.example.com"},
        {"www inside a full URL", 60, "at http://www.example.com/x here", 16, 0, 2, "http://www.example.com/x"},
        {"word across a soft wrap", 10, "ab 1234567890xyz", 5, 1, 2, "1234567890xyz"},
        {"word across a soft wrap, clicked on the first row", 10, "ab 1234567890xyz", 4, 0, 2, "1234567890xyz"},
        {"wide characters in a word", 20, "a \xe4\xb8\xad\xe6\x96\x87 b", 2, 0, 2, "\xe4\xb8\xad\xe6\x96\x87"},
        {"line", 20, "first line\r\nsecond", 3, 1, 3, "second"},
        {"soft-wrapped line takes all its rows", 10, "x\r\n0123456789abcdefghij0123", 2, 2, 3,
         "0123456789abcdefghij0123"},
        {"coloured words after plain text", 40, "run \033[34mgit status\033[0m now", 5, 0, 2, "git status"},
        {"blank between coloured words", 40, "run \033[34mgit status\033[0m", 7, 0, 2, "git status"},
        {"coloured span starting with a bang", 40, "\033[32m! ls -la\033[0m", 3, 0, 2, "! ls -la"},
        {"one coloured word is a word", 40, "\033[31mERROR\033[0m: bad", 1, 0, 2, "ERROR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestScreen t(c.cols, 6);
        t.feed(c.input);
        Selection sel;
        ClickState clicks;
        for (int i = 0; i < c.clicks; i++) selection_press(t.s, &sel, &clicks, c.col, c.row, 10.0 + 0.1 * i);
        EXPECT_EQ(selection_text(t.s, sel), c.want);
        // A pick is active only when it found text. Word and line picks also leave dragging off,
        // unlike the single press in ClicksCountOnlyOnTheSameCellInTime.
        EXPECT_EQ(bool(sel.active), !c.want.empty());
        EXPECT_FALSE(sel.dragging);
    }
}

// A press counts toward a double or triple click only on the same cell and soon after the last
// one: 0.6 s later it restarts at 1, and so does a press on another cell, while 0.2 s later it
// counts. The count stops at 3, and a third press selects the line.
TEST(SelectionPick, ClicksCountOnlyOnTheSameCellInTime) {
    TestScreen t(40, 4);
    t.feed("alpha beta");
    Selection sel;
    ClickState clicks;
    EXPECT_EQ(selection_press(t.s, &sel, &clicks, 1, 0, 1.0), 1);
    EXPECT_TRUE(sel.dragging);
    EXPECT_EQ(selection_press(t.s, &sel, &clicks, 1, 0, 1.6), 1);  // too late
    EXPECT_EQ(selection_press(t.s, &sel, &clicks, 2, 0, 1.7), 1);  // another cell
    EXPECT_EQ(selection_press(t.s, &sel, &clicks, 2, 0, 1.9), 2);
    EXPECT_EQ(selection_text(t.s, sel), "alpha");
    EXPECT_EQ(selection_press(t.s, &sel, &clicks, 2, 0, 2.0), 3);
    EXPECT_EQ(selection_press(t.s, &sel, &clicks, 2, 0, 2.1), 3);  // stays at three
    EXPECT_EQ(selection_text(t.s, sel), "alpha beta");
}

// Pressing at 'b' and dragging to column 2 of row 1 selects up to "gam" inclusive. A press
// released without a drag leaves no selection.
TEST(SelectionPick, DragSelectsAndAClickDoesNot) {
    TestScreen t(40, 4);
    t.feed("alpha beta\r\ngamma");
    Selection sel;
    ClickState clicks;
    selection_press(t.s, &sel, &clicks, 6, 0, 1.0);
    selection_drag(&sel, 2, 1);
    selection_release(&sel);
    EXPECT_TRUE(sel.active);
    EXPECT_EQ(selection_text(t.s, sel), "beta\ngam");
    selection_press(t.s, &sel, &clicks, 3, 1, 5.0);
    selection_release(&sel);
    EXPECT_FALSE(sel.active);
}

TEST(SelectionPick, UrlUnderTheClick) {
    TestScreen t(60, 3);
    t.feed("x https://a.org/p y ftp://files.example z");
    int a = -1, b = -1;
    EXPECT_TRUE(url_at_view_pos(t.s, 5, 0, &a, &b));
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 16);
    EXPECT_FALSE(url_at_view_pos(t.s, 0, 0, &a, &b));
    EXPECT_FALSE(url_at_view_pos(t.s, 17, 0, &a, &b));
    EXPECT_TRUE(url_at_view_pos(t.s, 25, 0, &a, &b));  // recognised (opening is another matter)
    EXPECT_EQ(a, 20);
    EXPECT_FALSE(url_at_view_pos(t.s, 70, 0, &a, &b));
    EXPECT_FALSE(url_at_view_pos(t.s, 5, 99, &a, &b));
}

TEST(SelectionLinks, OnlySafeSchemesOpen) {
    struct Case {
        const char *text;
        const char *want;  // null: refused
    } cases[] = {
        {"https://example.com", "https://example.com"},
        {"HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"},
        {"mailto:a@b.c", "mailto:a@b.c"},
        {"www.example.com", "https://www.example.com"},
        {"WWW.x", "https://WWW.x"},
        {"www.", nullptr},
        {"https://", nullptr},
        {"ftp://files.example", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"-x", nullptr},
        {"", nullptr},
        {"https://a.b/\nX", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        EXPECT_EQ(link_open_target(c.text, &out), c.want != nullptr);
        EXPECT_EQ(out, c.want ? c.want : "");
    }
    std::string out;
    EXPECT_TRUE(link_open_target(("https://" + std::string(5000, 'a')).c_str(), &out));
    EXPECT_EQ(out.size(), 2047u);
}

// On the primary screen select_all covers the scrollback too: a and b have scrolled off three rows
// and still appear. On the alternate screen only its own grid is taken.
TEST(SelectionActions, SelectAllCoversScrollbackOrTheAlternateGrid) {
    TestScreen t(10, 3, 100);
    t.feed("a\r\nb\r\nc\r\nd\r\ne");
    Selection sel;
    select_all(t.s, &sel);
    EXPECT_EQ(selection_text(t.s, sel), "a\nb\nc\nd\ne");
    t.feed("\033[?1049h\033[Hx\r\ny");
    select_all(t.s, &sel);
    EXPECT_EQ(selection_text(t.s, sel), "x\ny");
}

TEST(SelectionActions, LastOutputBetweenPromptMarks) {
    TestScreen t(30, 6, 1000);
    // Feeds one full OSC 133 command cycle: the prompt mark, "$ ", the command mark and the
    // command, then the output mark, the given number of output lines and the finished mark.
    auto command = [&](const std::string &cmd, int lines) {
        t.feed(osc133("A") + "$ " + osc133("B") + cmd + "\r\n" + osc133("C"));
        for (int i = 0; i < lines; i++) t.feed(cmd + " out " + std::to_string(i) + "\r\n");
        t.feed(osc133("D;0"));
    };
    Selection sel;
    // With no marks yet there is no output to pick, and the selection stays inactive.
    EXPECT_FALSE(select_last_output(t.s, &sel));
    EXPECT_FALSE(sel.active);
    command("ls", 2);
    // Twelve lines of output exceed the six-row grid, so the 'C' row is already in the scrollback.
    // The 'D' mark lands on the row where the next prompt starts, so the output ends on the row
    // above it.
    command("cat", 12);  // longer than the screen: the start is in the scrollback
    t.feed(osc133("A") + "$ ");
    ASSERT_TRUE(select_last_output(t.s, &sel));
    std::string want;
    for (int i = 0; i < 12; i++) want += (i ? "\n" : "") + std::string("cat out ") + std::to_string(i);
    // The output runs from the 'C' row to the row before the 'D' mark, which here is the prompt row.
    EXPECT_EQ(selection_text(t.s, sel), want);
    // The view scrolls back until the output's first row is view row 0, hence a positive
    // view_offset.
    EXPECT_EQ(sel.start_row, 0);  // scrolled to the top of the view
    EXPECT_GT(t->view_offset, 0);
    t.feed("\033[?1049h");
    EXPECT_FALSE(select_last_output(t.s, &sel));
}

TEST(SelectionActions, PromptJumps) {
    TestScreen t(20, 4, 1000);
    for (int i = 0; i < 5; i++) t.feed(osc133("A") + "$ cmd" + std::to_string(i) + "\r\nout\r\nout\r\n");
    // Prompts on lines 0, 3, 6, 9 and 12; the grid shows lines 12-15.
    Selection sel;
    ASSERT_TRUE(jump_prompt(t.s, &sel, true));
    EXPECT_EQ(view_row_to_line(t.s, 0), 9);
    ASSERT_TRUE(jump_prompt(t.s, &sel, true));
    EXPECT_EQ(view_row_to_line(t.s, 0), 6);
    ASSERT_TRUE(jump_prompt(t.s, &sel, false));
    EXPECT_EQ(view_row_to_line(t.s, 0), 9);
    selection_set_view(t.s, &sel, t->sb_count);  // the very top
    const int before = t->view_offset;
    EXPECT_FALSE(jump_prompt(t.s, &sel, true));  // no prompt above: nothing moves
    EXPECT_EQ(t->view_offset, before);
}

TEST(SelectionFollow, StaysOnItsTextAndLeavesWithTheScrollback) {
    TestScreen t(20, 4, 10);
    t.feed("alpha\r\nbeta\r\ngamma");
    Selection sel;
    select_line(t.s, &sel, 1);
    ASSERT_EQ(selection_text(t.s, sel), "beta");
    // view_offset and sb_pushed are recorded before the bytes are fed. selection_follow_output
    // uses them to shift the selection by as many rows as its text moved.
    auto feed_follow = [&](const std::string &bytes) {
        const int view = t->view_offset;
        const uint64_t pushed = t->sb_pushed;
        t.feed(bytes);
        selection_follow_output(t.s, &sel, view, pushed);
    };
    // Four more lines on a four-row grid push "beta" into the scrollback, so its row becomes
    // negative while the text stays the same.
    feed_follow("\r\n1\r\n2\r\n3\r\n4");
    EXPECT_EQ(selection_text(t.s, sel), "beta");
    EXPECT_LT(sel.start_row, 0);
    // The user scrolls: the selection moves with the view.
    selection_scroll_view(t.s, &sel, 3);
    EXPECT_EQ(selection_text(t.s, sel), "beta");
    // Output while scrolled up keeps the view and the selection on the same text.
    feed_follow("\r\n5\r\n6");
    // Output while scrolled up keeps the view on the same lines, so the selection needs no shift
    // relative to the view, yet still follows the pushed rows.
    EXPECT_EQ(selection_text(t.s, sel), "beta");
    // Ten more lines push "beta" out of a ten-line scrollback.
    feed_follow("\r\na\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nj\r\nk");
    // Once its line is dropped from the ten-line scrollback, the selection has no text left and is
    // turned off.
    EXPECT_FALSE(sel.active);
}

TEST(SelectionFollow, SyncCatchesEveryViewChangeOnce) {
    TestScreen t(20, 4, 100);
    for (int i = 0; i < 10; i++) t.feed("row " + std::to_string(i) + "\r\n");
    Selection sel;
    SelectionSeen seen;
    // The first sync only records the current view state in seen. Each later sync shifts the
    // selection by what changed since the last one, so a repeat sync moves nothing.
    selection_sync(t.s, &sel, &seen);
    select_line(t.s, &sel, 1);
    ASSERT_EQ(selection_text(t.s, sel), "row 8");
    screen_scroll_view(t.s, 5);  // the wheel, say
    selection_sync(t.s, &sel, &seen);
    EXPECT_EQ(selection_text(t.s, sel), "row 8");
    selection_sync(t.s, &sel, &seen);  // nothing new: nothing moves
    EXPECT_EQ(selection_text(t.s, sel), "row 8");
    // Setting view_offset directly and then feeding output changes the view in two ways at once.
    // One sync must apply both, so "row 8" stays selected.
    t->view_offset = 0;  // typing returns to the live screen
    t.feed("more\r\nlines\r\n");
    selection_sync(t.s, &sel, &seen);
    EXPECT_EQ(selection_text(t.s, sel), "row 8");
}

}  // namespace
