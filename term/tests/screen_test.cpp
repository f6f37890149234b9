// The screen model: the scrollback block format byte for byte, decoding at other widths,
// the view, images leaving with their text, and the reflowing resize.
#include <cstring>
#include <vector>

#include "term/tests/harness.h"

namespace {

const std::string E = "\033";

// The newest scrollback block.
const uint8_t *newest_block(Screen *s) { return s->sb_lines[sb_slot(s, s->sb_count - 1)]; }
uint16_t u16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// Pushes one row written with `text` (which may carry escape sequences) into scrollback.
void push_row(TestScreen &t, const std::string &text) {
    t.feed(E + "[H" + E + "[2K" + text + E + "[0m" + E + "[" + std::to_string(t->rows) + "H\n");
}

TEST(Scrollback, BlockFormat) {
    struct Case {
        const char *name;
        std::string row;
        size_t ncells, nruns, cp_bytes;
    } cases[] = {
        {"blank row stores nothing", std::string(80, ' '), 0, 0, 1},
        {"latin-1 stays one byte", "caf\xc3\xa9 ok", 7, 0, 1},
        {"box drawing needs four",
         "a\xe2\x94\x80"
         "b",
         3, 0, 4},
        {"trailing blanks trimmed", "abc   ", 3, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestScreen t(80, 3);
        push_row(t, c.row);
        const uint8_t *b = newest_block(t.s);
        EXPECT_EQ(u16(b), c.ncells);
        EXPECT_EQ(u16(b + 2), c.nruns);
        EXPECT_EQ(b[7], c.cp_bytes);
    }
}

TEST(Scrollback, RunsCoverNonPlainStretches) {
    TestScreen t(80, 3);
    // Cells 3-5 bold red, 6-9 plain.
    push_row(t, "abc" + E + "[1;31mdef" + E + "[0mghij");
    const uint8_t *b = newest_block(t.s);
    ASSERT_EQ(u16(b), 10);
    ASSERT_EQ(u16(b + 2), 1);
    const uint8_t *run = b + 8 + 10;
    EXPECT_EQ(u16(run), 3);
    EXPECT_EQ(u16(run + 2), 6);
    EXPECT_EQ(u32(run + 4), 1u);  // fg index 1
    EXPECT_EQ(u16(run + 16), ATTR_BOLD | ATTR_FG_INDEXED | ATTR_BG_DEFAULT);
    EXPECT_EQ(u16(run + 18), 0);
    // The block is exactly header + cells + runs.
    EXPECT_EQ(std::memcmp(b + 8, "abcdefghij", 10), 0);
}

TEST(Scrollback, HeaderCarriesMarks) {
    TestScreen t(10, 3);
    t.feed(E + "]133;D;2\007" + E + "]133;A\007" + "0123456789ab");
    // Row 0 holds the prompt mark and status; it was wrapped onto row 1.
    t.feed("\r\n\r\n\r\n");
    ASSERT_GE(t->sb_count, 1);
    const uint8_t *b = t->sb_lines[sb_slot(t.s, 0)];
    EXPECT_EQ(b[4], 1);    // wrapped
    EXPECT_EQ(b[5], 'A');  // prompt mark
    EXPECT_EQ(b[6], 3);    // exit status 2, stored + 1
}

// Rows as wide as a real pane, so the encoder's four-, sixteen- and sixty-four-cell steps and
// its tails all meet content: every stored row decodes to the cells it was pushed from.
TEST(Scrollback, RowsRoundTrip) {
    auto sgr = [](const std::string &p) { return E + "[" + p + "m"; };
    std::string every_cell, long_latin, wide_mix, linked;
    for (int i = 0; i < 150; i++) every_cell += sgr("38;5;" + std::to_string(i)) + char('a' + i % 26);
    for (int i = 0; i < 140; i++) long_latin += (i % 7 == 0 ? sgr(std::to_string(31 + i / 7 % 7)) : "") + "\xc3\xa9";
    for (int i = 0; i < 30; i++) wide_mix += sgr(i % 2 ? "1;48;2;10;20;30" : "0") + "\xe4\xb8\xad" + "x\xe2\x94\x80";
    linked = E + "]8;;http://a\007" + "link" + E + "]8;;\007" + sgr("4:3;58;2;1;2;3") + "curly" + sgr("0") + "   plain";
    struct Case {
        const char *name;
        std::string row;
    } cases[] = {
        {"a run per cell past 64 cells", every_cell},
        {"one-byte code points in short runs", long_latin},
        {"wide characters between colours", wide_mix},
        {"one colour across the row", sgr("38;2;1;2;3") + std::string(150, 'z')},
        {"plain, coloured, plain, coloured",
         "abc" + sgr("7") + "def" + sgr("0") + std::string(70, 'q') + sgr("44") + "end"},
        {"coloured blanks at the end are kept", sgr("41") + "x" + E + "[K"},
        {"links and underline colours", linked},
        {"nothing but blanks", std::string(150, ' ')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestScreen t(150, 2);
        t.feed(c.row);
        std::vector<Cell> before(screen_row(t.s, 0), screen_row(t.s, 0) + 150);
        t.feed(E + "[0m" + E + "[2;1H\n" + E + "[2;1H\n");
        ASSERT_EQ(t->sb_count, 2);
        const uint8_t *b = t->sb_lines[sb_slot(t.s, 0)];
        const int ncells = u16(b);
        const Cell *after = sb_decode_at(t.s, 0);
        ASSERT_NE(after, nullptr);
        for (int x = 0; x < 150; x++) {
            SCOPED_TRACE(x);
            const Cell &w = before[size_t(x)], &g = after[x];
            if (x >= ncells) {
                EXPECT_TRUE(cell_is_blank(w));  // only blank cells are trimmed
                EXPECT_TRUE(cell_is_plain(g));
                continue;
            }
            EXPECT_EQ(g.cp, w.cp);
            EXPECT_EQ(cell_is_plain(g), cell_is_plain(w));
            if (!cell_is_plain(w)) {
                EXPECT_EQ(std::memcmp(&g.fg, &w.fg, 16), 0);
            }
        }
        // Runs are maximal: neighbouring runs always differ somewhere or leave a gap.
        const int nruns = u16(b + 2);
        const uint8_t *runs = b + 8 + size_t(ncells) * b[7];
        for (int r = 1; r < nruns; r++) {
            const uint8_t *prev = runs + 20 * (r - 1), *run = runs + 20 * r;
            EXPECT_TRUE(u16(prev + 2) < u16(run) || std::memcmp(prev + 4, run + 4, 16) != 0);
        }
    }
}

TEST(Scrollback, DecodeAtOtherWidths) {
    // A line stored at 120 columns shows its first 80 cells at 80 columns; at 200 the
    // cells past 120 are empty default cells.
    TestScreen t(120, 3);
    std::string line;
    for (int i = 0; i < 120; i++) line += char('a' + i % 26);
    push_row(t, E + "[41m" + line);
    screen_resize(t.s, 80, 3);
    const Cell *c = sb_decode_at(t.s, t->sb_count - 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cells_text(c, 80), line.substr(0, 80));
    EXPECT_EQ(c[79].bg, 1u);
    screen_resize(t.s, 200, 3);
    c = sb_decode_at(t.s, 0);
    EXPECT_EQ(cells_text(c, 200), line);
    EXPECT_EQ(c[150].cp, 0u);
    EXPECT_EQ(c[150].attrs, kAttrDefaultColours);
    EXPECT_EQ(c[150].bg, t->default_bg);
}

TEST(Scrollback, RingAtLimitKeepsViewStill) {
    TestScreen t(10, 2, 50);
    for (int i = 0; i < 60; i++) t.feed("line" + std::to_string(i) + "\r\n");
    EXPECT_EQ(t->sb_count, 50);
    screen_scroll_view(t.s, 10);
    ASSERT_EQ(t->view_offset, 10);
    std::string top = cells_text(sb_decode_at(t.s, t->sb_count - 10), 10);
    t.feed("more\r\n");
    EXPECT_EQ(t->sb_count, 50);
    EXPECT_EQ(t->view_offset, 11);
    Cell first[10];
    for (int x = 0; x < 10; x++) first[x] = screen_view_cell(t.s, x, 0);
    EXPECT_EQ(cells_text(first, 10), top);
    // The oldest lines were dropped in order.
    EXPECT_EQ(cells_text(sb_decode_at(t.s, 0), 10), "line10");
}

// Lines are stored in large chunks handed back oldest first. Wide coloured rows turn the
// chunks over quickly; every line still in the ring must read back intact, through a full
// ring, a clear in the middle and rows that are much wider after a resize.
TEST(Scrollback, StorageTurnsOverInPushOrder) {
    TestScreen t(1000, 2, 50);
    auto line = [](int i) { return "line " + std::to_string(i); };
    auto feed_lines = [&](int from, int to) {
        for (int i = from; i < to; i++)
            t.feed(E + "[3" + std::to_string(i % 8) + "m" + line(i) + std::string(size_t(i % 900), 'x') + E +
                   "[0m\r\n");
    };
    auto check = [&](int newest, int count) {
        for (int k = t->sb_count - count; k < t->sb_count; k++) {
            int i = newest - (t->sb_count - 1 - k);
            const Cell *c = sb_decode_at(t.s, k);
            ASSERT_NE(c, nullptr);
            std::string want = line(i) + std::string(size_t(i % 900), 'x');
            ASSERT_EQ(cells_text(c, t->cols), want) << "line " << k;
            ASSERT_EQ(c[0].fg, uint32_t(i % 8));
        }
    };
    feed_lines(0, 400);
    EXPECT_EQ(t->sb_count, 50);
    check(398, 50);  // the last line fed is still on the grid, one row above the cursor
    t.feed(E + "[3J");
    EXPECT_EQ(t->sb_count, 0);
    feed_lines(400, 430);
    EXPECT_EQ(t->sb_count, 30);  // the erased row above the cursor went first
    check(428, 29);
    screen_resize(t.s, 4000, 2);
    feed_lines(430, 700);
    EXPECT_EQ(t->sb_count, 50);
    check(698, 50);
}

TEST(Scrollback, SlotsGrowGeometrically) {
    TestScreen t(10, 2, 1000);
    t.feed("x\r\nx\r\n");
    EXPECT_EQ(t->sb_slots, 64);
    for (int i = 0; i < 64; i++) t.feed("x\r\n");
    EXPECT_EQ(t->sb_slots, 128);
    EXPECT_EQ(t->sb_count, 65);
}

TEST(Scrollback, RegionScrolls) {
    // A region not starting at row 0 discards what leaves it; one starting at row 0 pushes
    // to scrollback although the rows below it stay put.
    TestScreen t(10, 24);
    t.feed(E + "[5;10r" + E + "[10;1H" + "a\nb\nc\n");
    EXPECT_EQ(t->sb_count, 0);
    t.feed(E + "[1;11r" + E + "[1;1Htop" + E + "[11;1H\n\n" + E + "[24;1Hbottom");
    EXPECT_EQ(t->sb_count, 2);
    EXPECT_EQ(cells_text(sb_decode_at(t.s, 0), 10), "top");
    EXPECT_EQ(row_text(t.s, 23), "bottom");
}

TEST(Scrollback, ClearedByEd3) {
    TestScreen t(10, 2);
    for (int i = 0; i < 5; i++) t.feed("x\r\n");
    screen_scroll_view(t.s, 2);
    t.feed(E + "[3J");
    EXPECT_EQ(t->sb_count, 0);
    EXPECT_EQ(t->view_offset, 0);
    EXPECT_EQ(screen_total_rows(t.s), 2);
}

TEST(Scrollback, DisabledWithZeroLimit) {
    TestScreen t(10, 2, 0);
    for (int i = 0; i < 5; i++) t.feed("x\r\n");
    EXPECT_EQ(t->sb_count, 0);
}

TEST(View, Accessors) {
    TestScreen t(10, 3);
    for (int i = 0; i < 5; i++) t.feed("l" + std::to_string(i) + "\r\n");
    // Scrollback l0 l1 l2, grid l3 l4 and an empty row.
    EXPECT_EQ(screen_total_rows(t.s), 6);
    EXPECT_EQ(screen_cell_abs(t.s, 1, 0).cp, uint32_t('0'));
    EXPECT_EQ(screen_cell_abs(t.s, 1, 3).cp, uint32_t('3'));
    EXPECT_EQ(screen_cell_abs(t.s, 1, 99).attrs, 0);  // out of range: all zero
    screen_scroll_view(t.s, 2);
    EXPECT_EQ(screen_view_cell(t.s, 1, 0).cp, uint32_t('1'));
    EXPECT_EQ(screen_view_cell(t.s, 1, 2).cp, uint32_t('3'));
    EXPECT_EQ(screen_view_cell(t.s, 99, 0).attrs, kAttrDefaultColours);
    screen_scroll_view(t.s, 100);
    EXPECT_EQ(t->view_offset, 3);
    screen_scroll_view(t.s, -100);
    EXPECT_EQ(t->view_offset, 0);
    EXPECT_EQ(screen_total_rows(nullptr), 0);
    EXPECT_FALSE(screen_view_row_wrapped(nullptr, 0));
    EXPECT_EQ(screen_view_row_pmark(nullptr, 0), 0);
}

TEST(View, WrappedAndStatusMarks) {
    TestScreen t(5, 3);
    t.feed(E + "]133;D;0\007abcdefg");
    EXPECT_TRUE(screen_view_row_wrapped(t.s, 0));
    EXPECT_FALSE(screen_view_row_wrapped(t.s, 1));
    EXPECT_EQ(screen_view_row_pmark(t.s, 0), 1);
    t.feed("\r\n\r\n\r\n");
    screen_scroll_view(t.s, 2);
    EXPECT_TRUE(screen_view_row_wrapped(t.s, 0));
    EXPECT_EQ(screen_view_row_pmark(t.s, 0), 1);
}

TEST(Images, LeaveWithTheirText) {
    // An image three rows tall at the top goes after the third line scrolls off, not before.
    TestScreen t(10, 5);
    t->cell_px_h = 20;
    auto *px = static_cast<uint8_t *>(std::calloc(4 * 60, 1));
    ASSERT_NE(image_append(t.s, px, 1, 60, 0, 0), nullptr);
    t.feed(E + "[5;1H\n\n");
    EXPECT_EQ(t->image_count, 1);
    EXPECT_EQ(t->images[0]->row, -2);
    t.feed("\n");
    EXPECT_EQ(t->image_count, 0);
}

TEST(Images, OldestMakesRoom) {
    TestScreen t(10, 5);
    for (int i = 0; i < kMaxImages + 1; i++) {
        auto *px = static_cast<uint8_t *>(std::calloc(4, 1));
        image_append(t.s, px, 1, 1, i % 5, 0);
    }
    EXPECT_EQ(t->image_count, kMaxImages);
    EXPECT_EQ(t->images[0]->generation + kMaxImages, t->images[kMaxImages - 1]->generation + 1);
    EXPECT_EQ(image_append(t.s, nullptr, 1, 1, 0, 0), nullptr);
}

// Pictures are held to a pixel budget per Screen and to a pool that Screens share: the
// oldest make room, a picture larger than a budget is refused before anything is evicted,
// and every pixel is given back when its picture goes.
TEST(Images, PixelBudgets) {
    auto add = [](TestScreen &t, int w, int h) {
        return image_append(t.s, static_cast<uint8_t *>(std::calloc(size_t(w) * size_t(h), 4)), w, h, 0, 0);
    };
    ImagePool pool;
    pool.max_px = 5000;
    ScreenLimits limits;
    limits.image_px = 3000;
    limits.pool = &pool;
    TestScreen a(10, 5), b(10, 5);
    screen_set_limits(a.s, limits);
    screen_set_limits(b.s, limits);

    ASSERT_NE(add(a, 10, 100), nullptr);
    const uint64_t first = a->images[0]->generation;
    ASSERT_NE(add(a, 10, 100), nullptr);
    ASSERT_NE(add(a, 10, 100), nullptr);
    EXPECT_EQ(a->image_px, 3000u);
    ASSERT_NE(add(a, 10, 100), nullptr);  // over the Screen's budget: the oldest goes
    EXPECT_EQ(a->image_count, 3);
    EXPECT_NE(a->images[0]->generation, first);
    EXPECT_EQ(a->image_px, 3000u);
    EXPECT_EQ(pool.used_px, 3000u);

    EXPECT_EQ(add(a, 100, 31), nullptr);  // larger than the budget: refused, nothing evicted
    EXPECT_EQ(a->image_count, 3);
    EXPECT_FALSE(image_admit(a.s, 0, 10));

    // The other Screen takes what the pool has left; past that, the oldest picture of any
    // Screen sharing the pool makes room.
    ASSERT_NE(add(b, 20, 100), nullptr);
    EXPECT_EQ(pool.used_px, 5000u);
    const uint64_t a_second = a->images[1]->generation;
    ASSERT_NE(add(b, 10, 100), nullptr);
    EXPECT_EQ(b->image_count, 2);
    EXPECT_EQ(a->image_count, 2) << "a held the oldest";
    EXPECT_EQ(a->images[0]->generation, a_second);
    EXPECT_EQ(pool.used_px, 5000u);

    // A Screen freed gives its pixels back and leaves the pool.
    Screen *c = screen_new(10, 5, 10, ScreenHost{});
    screen_set_limits(c, limits);
    EXPECT_EQ(pool.screens.size(), 3u);
    ASSERT_NE(image_append(c, static_cast<uint8_t *>(std::calloc(1000, 4)), 10, 100, 0, 0), nullptr);
    EXPECT_EQ(a->image_count, 1);
    screen_free(c);
    EXPECT_EQ(pool.screens.size(), 2u);
    EXPECT_EQ(pool.used_px, 4000u);

    // Pictures of the alternate screen count too, and leaving it gives them back.
    a.feed("\033[?1049h");
    ASSERT_NE(add(a, 10, 100), nullptr);
    EXPECT_EQ(a->image_count, 2);
    EXPECT_EQ(pool.used_px, 5000u);
    a.feed("\033[?1049l");
    EXPECT_EQ(a->image_count, 1);
    EXPECT_EQ(a->image_px, 1000u);
    a.feed("\033[2J");  // ED 2 frees the main screen's pictures
    EXPECT_EQ(a->image_px, 0u);
    EXPECT_EQ(pool.used_px, 3000u);
}

// A row that scrolls in at the bottom takes the erase cells of the pen in force when it
// scrolled in, wherever later text leaves it alone: before text that starts further right,
// after it, around a wide character pushed to the next row, and in the line it becomes in
// scrollback. Fed whole, byte by byte and split everywhere, the cells are the same.
TEST(Scroll, NewBottomRowIsErasedWithTheScrollingPen) {
    const std::string input = "a\r\n" + E + "[44m\n" + E + "[0m" + E + "[5Cx" + E + "[41m\r\n" + E + "[0m" +
                              "0123456\xe4\xb8\xad\xe4\xb8\xad" + E + "[42m\n";
    auto is_erase = [](const Cell &c, uint32_t bg) {
        return c.cp == 0 && c.bg == bg && c.attrs == (ATTR_FG_DEFAULT | ATTR_BG_INDEXED) && c.ul_color == 0 &&
               c.link == 0;
    };
    for_each_split(8, 2, input, [&](TestScreen &t) {
        ASSERT_EQ(t->sb_count, 4);  // "a", an empty row, the blue row, the red row
        // The row that scrolled in under SGR 44 and got an "x" at column 5.
        const Cell *blue = sb_decode_at(t.s, 2);
        ASSERT_NE(blue, nullptr);
        for (int x : {0, 4, 6, 7}) EXPECT_TRUE(is_erase(blue[x], 4)) << x;
        EXPECT_EQ(blue[5].cp, uint32_t('x'));
        EXPECT_TRUE(cell_is_plain(blue[5]));
        // The row that scrolled in under SGR 41 took "0123456"; the wide character that
        // followed did not fit and wrapped, leaving column 7 an erase cell.
        const Cell *red = sb_decode_at(t.s, 3);
        EXPECT_EQ(cells_text(red, 7), "0123456");
        EXPECT_TRUE(is_erase(red[7], 1));
        EXPECT_TRUE(t->sb_lines[sb_slot(t.s, 3)][4]);  // wrapped
        // Both wide characters, then the erase cells of the default pen.
        const Cell *r0 = screen_row(t.s, 0);
        EXPECT_EQ(r0[0].attrs & ATTR_WIDE, ATTR_WIDE);
        EXPECT_EQ(r0[3].attrs & ATTR_WIDE_SPACER, ATTR_WIDE_SPACER);
        for (int x = 4; x < 8; x++) EXPECT_TRUE(cell_is_blank(r0[x])) << x;
        // The row that scrolled in last, under SGR 42, and saw no text.
        const Cell *r1 = screen_row(t.s, 1);
        for (int x = 0; x < 8; x++) EXPECT_TRUE(is_erase(r1[x], 2)) << x;
    });
}

// --- Reflowing resize ------------------------------------------------------------------------

TEST(Resize, RewrapsALongLineKeepingTheCursorOnItsCharacter) {
    TestScreen t(10, 5);
    t.feed("$ echo 0123456789abcdefghij");  // 27 characters over three rows
    t.feed(E + "[3;4H");                    // cursor on 'h' (offset 23)
    screen_resize(t.s, 20, 5);
    EXPECT_EQ(row_text(t.s, 0), "$ echo 0123456789abc");
    EXPECT_EQ(row_text(t.s, 1), "defghij");
    EXPECT_EQ(screen_cell_abs(t.s, t->cur_x, t->sb_count + t->cur_y).cp, uint32_t('g'));
    screen_resize(t.s, 8, 5);
    EXPECT_EQ(screen_dump(t.s), "$ echo 0\n12345678\n9abcdefg\nhij\n@2,7");
    EXPECT_TRUE(t->row_wrapped[0] && t->row_wrapped[1] && t->row_wrapped[2]);
    EXPECT_FALSE(t->row_wrapped[3]);
}

TEST(Resize, NarrowingAFullScreenPushesTopRowsToScrollback) {
    TestScreen t(10, 3);
    t.feed("aaaaaaaaaa\r\nbbbbbbbbbb\r\ncc");
    screen_resize(t.s, 5, 3);
    EXPECT_EQ(screen_dump(t.s), "bbbbb\nbbbbb\ncc\n@2,2");
    ASSERT_EQ(t->sb_count, 2);
    EXPECT_EQ(cells_text(sb_decode_at(t.s, 0), 5), "aaaaa");
    EXPECT_TRUE(t->sb_lines[sb_slot(t.s, 0)][4]);  // wrapped at the new width
}

TEST(Resize, GrowingKeepsContentAtTheTop) {
    TestScreen t(5, 2);
    t.feed("ab\r\ncd");
    screen_resize(t.s, 8, 6);
    EXPECT_EQ(screen_dump(t.s), "ab\ncd\n@1,2");
    EXPECT_EQ(t->scroll_bottom, 5);
    EXPECT_TRUE(t->tab_stops[0]);
}

TEST(Resize, AlternateScreenIsClippedNotRewrapped) {
    TestScreen t(10, 3);
    t.feed("main line that wraps");
    t.feed(E + "[?1049h" + E + "[H" + "alt0123456\r\nsecond");
    screen_resize(t.s, 4, 2);
    EXPECT_EQ(screen_dump(t.s), "alt0\nseco\n@1,3");
    t.feed(E + "[?1049l");
    EXPECT_EQ(row_text(t.s, t->rows - 1), "raps");
}

TEST(Resize, WideCharactersNeverStraddleOrOverflow) {
    TestScreen t(6, 3);
    t.feed("ab\xe4\xb8\xad\xe4\xb8\xad");  // ab + two wide characters, 6 cells
    screen_resize(t.s, 3, 4);
    EXPECT_EQ(screen_dump(t.s), "ab\n\xe4\xb8\xad\n\xe4\xb8\xad\n@2,1");
    screen_resize(t.s, 1, 4);  // no room for a wide character at all
    for (int r = 0; r < t->rows; r++) {
        const Cell &c = screen_row(t.s, r)[0];
        EXPECT_FALSE(c.attrs & (ATTR_WIDE | ATTR_WIDE_SPACER));
    }
}

TEST(Resize, ErasedCellsTakeThePenColours) {
    TestScreen t(5, 2);
    t.feed(E + "[44m");
    screen_resize(t.s, 8, 3);
    Cell c = screen_row(t.s, 2)[7];
    EXPECT_EQ(c.bg, 4u);
    EXPECT_EQ(c.attrs & ATTR_BG_INDEXED, ATTR_BG_INDEXED);
}

TEST(Resize, OneByOne) {
    TestScreen t(10, 5);
    t.feed("hello\r\nworld");
    screen_resize(t.s, 1, 1);
    EXPECT_EQ(t->cols, 1);
    EXPECT_EQ(t->rows, 1);
    t.feed("xyz\xe4\xb8\xad\r\n");
    screen_resize(t.s, 0, -3);  // clamped to 1 x 1
    EXPECT_EQ(t->cols, 1);
}

}  // namespace

namespace {

// History held to a byte budget: lines of a colour per cell, numbered so the survivors can be
// told apart.
std::string coloured_line(int n) {
    std::string line = std::to_string(n) + ":";
    for (int x = 0; x < 60; x++) line += E + "[38;5;" + std::to_string((n + x) % 200 + 16) + "mx";
    return line + E + "[0m\r\n";
}

}  // namespace

TEST(Scrollback, ByteBudgetDropsTheOldestLines) {
    TestScreen t(80, 4, 1000000);
    ScreenLimits limits;
    limits.scrollback_bytes = 2u << 20;
    screen_set_limits(t.s, limits);
    std::string out;
    const int lines = 4000;  // some 1.3 KB each: about 5 MB pushed
    for (int n = 0; n < lines; n++) out += coloured_line(n);
    t.feed(out);
    EXPECT_LE(t->sb_bytes, limits.scrollback_bytes);
    EXPECT_GT(t->sb_count, 500);
    EXPECT_LT(t->sb_count, lines);
    EXPECT_EQ(t->sb_pushed, uint64_t(lines - t->rows + 1));
    // The newest lines survive whole; the oldest kept is the one after the last dropped.
    const int first = int(t->sb_pushed) - t->sb_count;
    EXPECT_EQ(cells_text(sb_decode_at(t.s, 0), 6).substr(0, std::to_string(first).size() + 1),
              std::to_string(first) + ":");
    const Cell *newest = sb_decode_at(t.s, t->sb_count - 1);
    EXPECT_EQ(cells_text(newest, 80), std::to_string(int(t->sb_pushed) - 1) + ":" + std::string(60, 'x'));
    EXPECT_TRUE(newest[5].attrs & ATTR_FG_INDEXED);

    // A view scrolled to the top follows the lines that are dropped without leaving history.
    screen_scroll_view(t.s, t->sb_count);
    t.feed(coloured_line(lines) + coloured_line(lines + 1));
    EXPECT_LE(t->view_offset, t->sb_count);

    // A smaller budget applies at once; the limits a Screen starts with are the defaults.
    limits.scrollback_bytes = 512u << 10;
    screen_set_limits(t.s, limits);
    EXPECT_LE(t->sb_bytes, limits.scrollback_bytes);
    EXPECT_GT(t->sb_count, 0);
    TestScreen fresh(10, 2);
    EXPECT_EQ(fresh->limits.scrollback_bytes, kDefaultScrollbackBytes);
    EXPECT_EQ(fresh->limits.image_px, kDefaultImagePixels);
}

TEST(Scrollback, BudgetBelowOneChunkKeepsTheNewestChunk) {
    TestScreen t(80, 2, 1000);
    ScreenLimits limits;
    limits.scrollback_bytes = 1;
    screen_set_limits(t.s, limits);
    for (int n = 0; n < 50; n++) t.feed(coloured_line(n));
    EXPECT_GT(t->sb_count, 0);
    EXPECT_EQ(t->sb_oldest, t->sb_newest);
    EXPECT_EQ(cells_text(sb_decode_at(t.s, t->sb_count - 1), 3), "48:");  // 49 is on the grid
}
