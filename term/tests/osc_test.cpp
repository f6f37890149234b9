// OSC and DCS commands: titles, colours and palettes, hyperlinks, clipboard, working
// directory, notifications, shell-integration marks and the remote-control DCS hook.
#include "term/osc.h"

#include <cstdlib>
#include <cstring>
#include <functional>

#include "term/recolour.h"
#include "term/tests/harness.h"

namespace {

std::string osc_bel(const std::string &body) { return "\033]" + body + "\a"; }
std::string osc_st(const std::string &body) { return "\033]" + body + "\033\\"; }

// A cell written with a direct colour: SGR 38;2 / 48;2.
std::string sgr_direct(uint32_t fg, uint32_t bg) {
    // Takes colours as 0xRRGGBB. The longest possible output, with all six channels at 255, is 36
    // bytes, so 64 leaves room.
    char b[64];
    snprintf(b, sizeof b, "\033[38;2;%u;%u;%u;48;2;%u;%u;%um", fg >> 16, (fg >> 8) & 0xff, fg & 0xff, bg >> 16,
             (bg >> 8) & 0xff, bg & 0xff);
    return b;
}

// A colour counts as direct only when neither its default flag nor its indexed flag is set;
// bg_is_direct applies the same rule to the background flags.
bool fg_is_direct(const Cell &c) { return !(c.attrs & (ATTR_FG_DEFAULT | ATTR_FG_INDEXED)); }
bool bg_is_direct(const Cell &c) { return !(c.attrs & (ATTR_BG_DEFAULT | ATTR_BG_INDEXED)); }

}  // namespace

// --- Titles and unknown numbers ----------------------------------------------------------------

TEST(Osc, TitlesAndIgnoredNumbers) {
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::string> titles;
    };
    // 600 bytes of 'x' behind "0;" make a payload far past the kept length. 511 payload bytes
    // minus the two bytes of "0;" leaves 509 x's in the expected title.
    const std::string long_title(600, 'x');
    const Case cases[] = {
        {"osc 0 with BEL", osc_bel("0;hello"), {"hello"}},
        {"number left out", osc_bel(";hello"), {"hello"}},
        {"osc 2 with ST", osc_st("2;a;b"), {"a;b"}},
        {"osc 2 without argument", osc_bel("2"), {""}},
        {"empty payload", osc_bel(""), {""}},
        {"non-digits inside the number are skipped", osc_bel("0x;t"), {"t"}},
        {"overlong title keeps the first 511 payload bytes", osc_bel("0;" + long_title), {std::string(509, 'x')}},
        {"osc 1 icon name is ignored", osc_bel("1;icon"), {}},
        {"unknown number", osc_bel("99;x") + osc_bel("4294967296;x"), {}},
        {"title then text", osc_bel("2;t") + "ab", {"t"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs on fresh 20x3 screens for every way of chunking the input. Title commands
        // must never write anything back to the child.
        for_each_split(20, 3, c.input, [&](TestScreen &t) {
            EXPECT_EQ(t.log.titles, c.titles);
            EXPECT_TRUE(t.log.replies.empty());
        });
    }
    // Text after the title still prints.
    TestScreen t(20, 3);
    t.feed(osc_bel("2;t") + "ab");
    EXPECT_EQ(screen_dump(t.s), "ab\n@0,2");
}

// --- Colour specifications ---------------------------------------------------------------------

TEST(Osc, ParseColorSpec) {
    struct Case {
        const char *text;
        bool ok;
        uint32_t colour;
    };
    // Hex forms split their digits evenly over three channels and keep the top two of each. For
    // example, "#123456789" splits into 123, 456 and 789, giving 12, 45 and 78. A one-digit rgb:
    // component is doubled (7 gives 77), and longer ones keep their first two digits (7ff gives
    // 7f). More than four digits, a missing component or a trailing stray character fails.
    const Case cases[] = {
        {"#fff", true, 0xffffff},
        {"#1a2", true, 0x11aa22},
        {"#112233", true, 0x112233},
        {"#AbCdEf", true, 0xabcdef},
        {"#123456789", true, 0x124578},
        {"#111122223333", true, 0x112233},
        {"rgb:f/80/fff", true, 0xff80ff},
        {"rgb:0/ff/0", true, 0x00ff00},
        {"rgb:ffff/0000/8080", true, 0xff0080},
        {"rgb:1/2/3/ignored", true, 0x112233},
        {"rgb:7/7f/7ff", true, 0x777f7f},
        {"white", false, 0},
        {"", false, 0},
        {"#", false, 0},
        {"#12", false, 0},
        {"#1234", false, 0},
        {"#ggg", false, 0},
        {"#fff ", false, 0},
        {"rgb:1/2", false, 0},
        {"rgb:/2/3", false, 0},
        {"rgb:1//3", false, 0},
        {"rgb:1/2/", false, 0},
        {"rgb:1/2/3x", false, 0},
        {"rgb:12345/0/0", false, 0},
        {"RGB:1/1/1", false, 0},
        {"?", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A non-zero starting value, so a successful parse has visibly written its result. On
        // failure, out is not checked.
        uint32_t out = 0xdeadbe;
        EXPECT_EQ(parse_color_spec(c.text, &out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.colour);
        }
    }
    // A null spec with a null output must report failure rather than dereference either pointer.
    EXPECT_FALSE(parse_color_spec(nullptr, nullptr));
}

TEST(Osc, DynamicColoursSetAndQuery) {
    struct Case {
        const char *name;
        std::string input;
        uint32_t fg, bg, cursor;
        std::string replies;
    };
    // Replies always end with ST, even when the query ended with BEL. They spell each channel as
    // four hex digits by repeating its byte, so 0x1e1e1e answers rgb:1e1e/1e1e/1e1e. When only OSC
    // 10 or 11 is used, the cursor colour stays at kDefaultFg.
    const Case cases[] = {
        {"fg short form", osc_bel("10;#fff"), 0xffffff, kDefaultBg, kDefaultFg, ""},
        {"fg 9 digits", osc_bel("10;#123456789"), 0x124578, kDefaultBg, kDefaultFg, ""},
        {"fg rgb form", osc_bel("10;rgb:f/80/fff"), 0xff80ff, kDefaultBg, kDefaultFg, ""},
        {"colour names are not understood", osc_bel("10;white"), kDefaultFg, kDefaultBg, kDefaultFg, ""},
        {"one colour per sequence", osc_bel("10;#010203;#040506"), 0x010203, kDefaultBg, kDefaultFg, ""},
        {"no argument", osc_bel("11"), kDefaultFg, kDefaultBg, kDefaultFg, ""},
        {"bg query", osc_bel("11;#1e1e1e") + osc_st("11;?"), kDefaultFg, 0x1e1e1e, kDefaultFg,
         "\033]11;rgb:1e1e/1e1e/1e1e\033\\"},
        {"fg query", osc_bel("10;?"), kDefaultFg, kDefaultBg, kDefaultFg, "\033]10;rgb:ffff/ffff/ffff\033\\"},
        {"cursor set and query", osc_bel("12;#0a0b0c") + osc_bel("12;?"), kDefaultFg, kDefaultBg, 0x0a0b0c,
         "\033]12;rgb:0a0a/0b0b/0c0c\033\\"},
        {"query with a trailing ';'", osc_bel("11;?;"), kDefaultFg, kDefaultBg, kDefaultFg,
         "\033]11;rgb:1111/1111/1111\033\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for_each_split(10, 2, c.input, [&](TestScreen &t) {
            EXPECT_EQ(t->default_fg, c.fg);
            EXPECT_EQ(t->default_bg, c.bg);
            EXPECT_EQ(t->cursor_color, c.cursor);
            EXPECT_EQ(t.log.replies, c.replies);
        });
    }
    // Without a write callback a query is dropped, and nothing breaks.
    HostLog log;
    ScreenHost host = host_for(&log);
    host.write = nullptr;
    Screen *s = screen_new(10, 2, 10, host);
    // Seven bytes: ESC, ']', "10", ';', '?' and BEL.
    screen_feed(s, "\033]10;?\a", 7);
    EXPECT_TRUE(log.replies.empty());
    screen_free(s);
}

// A change of a default colour carries over to cells that show the old value directly, on
// both grids and in scrollback; indexed and default cells keep their kind.
TEST(Osc, DefaultColourChangeRecoloursDirectCells) {
    TestScreen t(10, 3, 100);
    const uint32_t old_fg = t->default_fg, old_bg = t->default_bg;
    // Row pushed to scrollback: direct old-fg text on direct old-bg.
    t.feed(sgr_direct(old_fg, old_bg) + "sb\033[0m\r\n\n\n\n");
    ASSERT_EQ(t->sb_count, 2);
    // On the grid: a direct cell, an indexed cell and a direct cell of another colour.
    t.feed(sgr_direct(old_fg, old_bg) + "d" + "\033[31;42mi" + sgr_direct(0x123456, old_bg) + "o");
    // On the alternate grid.
    t.feed("\033[?1049h\033[H" + sgr_direct(old_fg, 0x654321) + "a");
    // Before any change, the history cell still decodes as a direct colour. This proves the later
    // default flags come from the recolour.
    const Cell *sb_before = sb_decode_at(t.s, 0);
    EXPECT_EQ(sb_before[0].cp, uint32_t('s'));
    EXPECT_TRUE(fg_is_direct(sb_before[0]));

    t.feed(osc_bel("10;#00ff00") + osc_bel("11;#000080"));
    EXPECT_EQ(t->default_fg, 0x00ff00u);
    EXPECT_EQ(t->default_bg, 0x000080u);
    // Recolouring resets the scrollback decode cache to -1, so later reads see the new flags
    // rather than a stale row.
    EXPECT_EQ(t->sb_cache_row, -1);

    // The alternate grid is recoloured too. Its fg matched the old default and turns default; its
    // own bg 0x654321 stays direct.
    const Cell alt = screen_row(t.s, 0)[0];  // alternate grid in use
    EXPECT_TRUE(alt.attrs & ATTR_FG_DEFAULT);
    EXPECT_TRUE(bg_is_direct(alt));
    EXPECT_EQ(alt.bg, 0x654321u);

    // Back on the main grid: 'd' had both old defaults and now has default flags. 'i' keeps its
    // indexes, and 'o', a direct 0x123456 fg, keeps that colour.
    t.feed("\033[?1049l");
    const Cell *row = screen_row(t.s, 2);
    EXPECT_TRUE(row[0].attrs & ATTR_FG_DEFAULT);
    EXPECT_TRUE(row[0].attrs & ATTR_BG_DEFAULT);
    EXPECT_TRUE(row[1].attrs & ATTR_FG_INDEXED);
    EXPECT_FALSE(row[1].attrs & ATTR_FG_DEFAULT);
    EXPECT_EQ(row[1].fg, 1u);
    EXPECT_TRUE(row[1].attrs & ATTR_BG_INDEXED);
    EXPECT_TRUE(fg_is_direct(row[2]));
    EXPECT_EQ(row[2].fg, 0x123456u);
    EXPECT_TRUE(row[2].attrs & ATTR_BG_DEFAULT);

    const Cell *sb = sb_decode_at(t.s, 0);
    EXPECT_EQ(sb[0].cp, uint32_t('s'));
    EXPECT_TRUE(sb[0].attrs & ATTR_FG_DEFAULT);
    EXPECT_TRUE(sb[0].attrs & ATTR_BG_DEFAULT);
    EXPECT_EQ(sb[1].cp, uint32_t('b'));
    EXPECT_TRUE(sb[1].attrs & ATTR_FG_DEFAULT);

    remap_default_recolour(nullptr, 0, 0);  // a null Screen is ignored
}

// --- Palette -----------------------------------------------------------------------------------

TEST(Osc, PaletteSetAndReset) {
    uint32_t defaults[256];
    // The expected values for untouched or reset entries come from the same filler the screen
    // uses.
    palette_fill_defaults(defaults);
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::pair<int, uint32_t>> expect;  // entries to check
    };
    // OSC 4 takes index;colour pairs. A bad index or colour skips only its own pair, but a pair
    // that does not start with a digit ends the list. OSC 104 with no list resets every entry.
    // With a list, it resets the named entries, skips indices past 255 and stops at the first
    // stray character. 4294967297 is 2^32 plus 1; the case checks that it does not land on entry
    // 1.
    const Case cases[] = {
        {"two pairs", osc_bel("4;1;#ff0000;2;rgb:0/ff/0"), {{1, 0xff0000}, {2, 0x00ff00}, {3, defaults[3]}}},
        {"last entry", osc_st("4;255;#010203"), {{255, 0x010203}}},
        {"index 256 is ignored, the list goes on",
         osc_bel("4;256;#010203;3;#040506"),
         {{0, defaults[0]}, {3, 0x040506}}},
        {"invalid colour skipped, the list goes on", osc_bel("4;1;red;2;#00ff00"), {{1, defaults[1]}, {2, 0x00ff00}}},
        {"a query is not answered", osc_bel("4;1;?"), {{1, defaults[1]}}},
        {"a pair not starting with a digit ends the list",
         osc_bel("4;1;#ff0000;x;2;#00ff00"),
         {{1, 0xff0000}, {2, defaults[2]}}},
        {"index without a colour", osc_bel("4;5"), {{5, defaults[5]}}},
        {"huge index does not wrap", osc_bel("4;4294967297;#ffffff"), {{1, defaults[1]}}},
        {"overlong colour", osc_bel("4;1;rgb:1/2/3/" + std::string(300, 'z')), {{1, 0x112233}}},
        {"reset two entries",
         osc_bel("4;1;#ffffff;2;#ffffff;3;#ffffff") + osc_bel("104;1;2"),
         {{1, defaults[1]}, {2, defaults[2]}, {3, 0xffffff}}},
        {"reset stops at a stray character",
         osc_bel("4;1;#ffffff;2;#ffffff") + osc_bel("104;1x;2"),
         {{1, defaults[1]}, {2, 0xffffff}}},
        {"reset everything",
         osc_bel("4;1;#ffffff;200;#ffffff") + osc_bel("104"),
         {{1, defaults[1]}, {200, defaults[200]}}},
        {"reset with an empty list", osc_bel("4;7;#ffffff") + osc_bel("104;"), {{7, defaults[7]}}},
        {"reset ignores indices past 255", osc_bel("4;7;#ffffff") + osc_bel("104;256;7"), {{7, defaults[7]}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for_each_split(10, 2, c.input, [&](TestScreen &t) {
            // Only the listed entries are checked. No palette command, queries included, ever
            // writes a reply.
            for (auto [i, colour] : c.expect) EXPECT_EQ(t->palette[i], colour) << "entry " << i;
            EXPECT_TRUE(t.log.replies.empty());
        });
    }
}

// After OSC 4 changes entry i, cells that showed its old colour directly follow entry i.
TEST(Osc, PaletteChangeRelinksDirectCells) {
    TestScreen t(10, 3, 100);
    const uint32_t old1 = t->palette[1];
    // Both fg and bg are written as palette entry 1's colour directly. The four line ends push
    // this row into history.
    t.feed(sgr_direct(old1, old1) + "s\033[0m\r\n\n\n\n");  // into scrollback
    ASSERT_GE(t->sb_count, 1);
    // 'a' has a direct fg equal to entry 1 on an unrelated bg, 'b' is indexed fg 2 on bg 1, and
    // 'c' uses the defaults after SGR 0.
    t.feed(sgr_direct(old1, 0x010101) + "a" + "\033[32;41mb" + "\033[0mc");
    t.feed(osc_bel("4;1;#ff0000"));
    EXPECT_EQ(t->palette[1], 0xff0000u);

    const Cell *row = screen_row(t.s, 2);
    EXPECT_TRUE(row[0].attrs & ATTR_FG_INDEXED);
    EXPECT_EQ(row[0].fg, 1u);
    EXPECT_TRUE(bg_is_direct(row[0]));  // another colour stays direct
    EXPECT_EQ(row[0].bg, 0x010101u);
    EXPECT_EQ(row[1].fg, 2u);  // already indexed: untouched
    EXPECT_EQ(row[1].bg, 1u);
    // A cell with default colours gains no palette link, so its flags equal kAttrDefaultColours
    // exactly.
    EXPECT_EQ(row[2].attrs, kAttrDefaultColours);

    const Cell *sb = sb_decode_at(t.s, 0);
    EXPECT_TRUE(sb[0].attrs & ATTR_FG_INDEXED);
    EXPECT_TRUE(sb[0].attrs & ATTR_BG_INDEXED);
    EXPECT_EQ(sb[0].fg, 1u);
    EXPECT_EQ(sb[0].bg, 1u);

    // The re-linked cells now follow later changes of entry 1 too.
    t.feed(osc_bel("4;1;#00ff00"));
    // The cell's fg is now index 1, so looking it up in the palette yields the latest colour of
    // that entry.
    EXPECT_EQ(t->palette[screen_row(t.s, 2)[0].fg], 0x00ff00u);
}

// History takes a colour change as its lines are read: a line takes the first change made
// after it was pushed, lines pushed later keep their direct colours, and writing the changes
// into the blocks themselves reads back the same.
TEST(Osc, HistoryTakesColourChangesMadeAfterItsLines) {
    // With a single row, each "\r\n" scrolls the finished line into history at once. Lines a to d
    // become history rows 0 to 3.
    TestScreen t(10, 1, 100);  // one row: each line goes into history as it ends
    const uint32_t fg0 = t->default_fg;
    const uint32_t pal1 = t->palette[1];
    // Every line uses the starting default fg and palette entry 1's starting colour, both as
    // direct values.
    auto line = [&](const std::string &text) { t.feed(sgr_direct(fg0, pal1) + text + "\033[0m\r\n"); };
    line("a");                                              // before both changes
    t.feed(osc_bel("10;#00ff00"));                          // fg0 -> default
    line("b");                                              // between them: direct fg0 again
    t.feed(osc_bel("4;1;#ff0000"));                         // pal1 -> entry 1
    t.feed(osc_bel("10;#000001") + osc_bel("10;#00ff01"));  // changes of other colours
    line("c");                                              // after both
    line("d");
    line("e");
    ASSERT_GE(t->sb_count, 4);
    struct Want {
        char cp;
        bool fg_default, bg_indexed;
    } const want[] = {{'a', true, true}, {'b', false, true}, {'c', false, false}, {'d', false, false}};
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        for (int i = 0; i < 4; i++) {
            const Cell c = sb_decode_at(t.s, i)[0];
            EXPECT_EQ(c.cp, uint32_t(want[i].cp));
            EXPECT_EQ(bool(c.attrs & ATTR_FG_DEFAULT), want[i].fg_default) << want[i].cp;
            EXPECT_EQ(bool(c.attrs & ATTR_BG_INDEXED), want[i].bg_indexed) << want[i].cp;
            if (!want[i].fg_default) {
                EXPECT_EQ(c.fg, fg0);
            }
            // An indexed bg holds the palette index 1; a direct one holds the old colour itself.
            EXPECT_EQ(c.bg, want[i].bg_indexed ? 1u : pal1);
        }
    };
    check("read through the recorded changes");
    // Reading history does not consume the recorded changes. The log is still there until
    // recolour_flush writes them into the stored blocks and drops it.
    ASSERT_NE(t->recolour, nullptr);
    recolour_flush(t.s);
    EXPECT_EQ(t->recolour, nullptr);
    check("written into the blocks");

    // Clearing history forgets the changes too.
    t.feed(osc_bel("11;#000002"));
    // CSI 3J erases scrollback, and the change recorded just before it is dropped with the lines.
    t.feed("\033[3J");
    EXPECT_EQ(t->recolour, nullptr);
}

// A flood of colour changes passes over the grids only as far as its credit goes: past it the
// colours still change, but cells that showed the old colour directly keep it; with time the
// credit comes back.
TEST(Osc, FloodOfColourChangesIsHeldToItsCredit) {
    TestScreen t(80, 24);
    std::string flood;
    // 30000 OSC 11 commands alternate between "#000101" and "#000001", so each one is a real
    // change of the default bg.
    for (uint32_t i = 0; i < 30000; i++) flood += osc_bel("11;#" + std::string(i & 1 ? "0000" : "0001") + "0" + "1");
    t.feed(flood);
    // Each call writes a direct cell in the current default bg at home and then changes the
    // default. It reports whether that cell was carried over to the default.
    auto carried = [&](uint32_t next) {
        const uint32_t bg = t->default_bg;
        t.feed("\033[H" + sgr_direct(0x123456, bg) + "x\033[0m");
        char colour[16];
        snprintf(colour, sizeof colour, "11;#%06x", next);
        t.feed(osc_bel(colour));
        EXPECT_EQ(t->default_bg, next);
        return bool(screen_row(t.s, 0)[0].attrs & ATTR_BG_DEFAULT);
    };
    // The flood has used up the credit: default_bg still changes, but the cell keeps its direct
    // colour.
    EXPECT_FALSE(carried(0x202020)) << "the credit is spent";
    // Moving the host clock forward one second is enough for the recolour to reach the grid again.
    t.log.now_ms += 1000;
    EXPECT_TRUE(carried(0x303030)) << "a second later it is back";
}

// --- Hyperlinks --------------------------------------------------------------------------------

TEST(Osc, HyperlinksTagCells) {
    const std::string input = osc_st("8;;file:///tmp/x") + "link" + osc_st("8;;") + "x" +
                              osc_bel("8;id=7;file:///tmp/x") + "y" + osc_bel("8;;http://b") + "z" + osc_bel("8;") +
                              "w" + osc_bel("8;;http://c") + "v" + osc_bel("8") + "u";
    for_each_split(20, 2, input, [&](TestScreen &t) {
        const Cell *r = screen_row(t.s, 0);
        ASSERT_EQ(row_text(t.s, 0), "linkxyzwvu");
        // Link ids start at 1, with 0 meaning no link, so a URI's text sits at links[id - 1].
        const uint16_t id = r[0].link;
        ASSERT_NE(id, 0);
        for (int x = 1; x < 4; x++) EXPECT_EQ(r[x].link, id);
        EXPECT_STREQ(t->links[id - 1], "file:///tmp/x");
        EXPECT_EQ(r[4].link, 0) << "end of link";
        EXPECT_EQ(r[5].link, id) << "same URI, other params: same entry";
        EXPECT_NE(r[6].link, 0);
        EXPECT_NE(r[6].link, id);
        EXPECT_STREQ(t->links[r[6].link - 1], "http://b");
        EXPECT_EQ(r[7].link, 0) << "no second ';'";
        EXPECT_NE(r[8].link, 0);
        EXPECT_EQ(r[9].link, 0) << "no argument";
        EXPECT_EQ(t->link_count, 3);
    });
}

// The table holds 65535 URIs. Once it is full a new URI gets no link, and the cells that
// point at existing entries keep their targets.
TEST(Osc, FullLinkTableGivesNoNewLink) {
    TestScreen t(20, 2);
    t.feed(osc_bel("8;;http://first") + "a" + osc_bel("8;;"));
    ASSERT_EQ(t->link_count, 1);
    const uint32_t full = 65535;
    std::string fill;
    for (uint32_t i = 1; i < full; i++) fill += osc_bel("8;;http://h/" + std::to_string(i));
    t.feed(fill + osc_bel("8;;"));
    ASSERT_EQ(t->link_count, full);

    t.feed(osc_bel("8;;http://new") + "b" + osc_bel("8;;http://h/100") + "c" + osc_bel("8;;http://h/65534") + "d");
    const Cell *r = screen_row(t.s, 0);
    EXPECT_EQ(r[0].link, 1);
    EXPECT_EQ(r[1].link, 0) << "no room: no link";
    EXPECT_EQ(r[2].link, 101) << "existing URIs are still found";
    EXPECT_EQ(r[3].link, 65535);
    EXPECT_EQ(t->link_count, full);
    EXPECT_STREQ(t->links[0], "http://first");
}

// --- Clipboard, working directory, notifications ---------------------------------------------------

TEST(Osc, ClipboardCwdAndNotifications) {
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::string> clipboards, cwds, notes;
    };
    const Case cases[] = {
        {"clipboard", osc_bel("52;c;aGVsbG8="), {"hello"}, {}, {}},
        {"clipboard, no selection letters", osc_st("52;;aGk="), {"hi"}, {}, {}},
        {"clipboard skips blanks and stray letters", osc_bel("52;c;aGVs bG8=*"), {"hello"}, {}, {}},
        {"clipboard takes the standard alphabet only", osc_bel("52;c;_-aGk="), {"hi"}, {}, {}},
        {"clipboard read is refused", osc_bel("52;c;?"), {}, {}, {}},
        {"clipboard without data", osc_bel("52;c;"), {}, {}, {}},
        {"clipboard without ';'", osc_bel("52;aGk="), {}, {}, {}},
        {"cwd with an escaped space", osc_bel("7;file://host/home/a%20b"), {}, {"/home/a b"}, {}},
        {"cwd without a host", osc_bel("7;file:///tmp"), {}, {"/tmp"}, {}},
        {"cwd keeps a bare '%'", osc_bel("7;file://h/a%zz%2"), {}, {"/a%zz%2"}, {}},
        {"cwd without a path", osc_bel("7;file://host"), {}, {}, {}},
        {"cwd of another scheme", osc_bel("7;http://host/x"), {}, {}, {}},
        {"osc 9 notification", osc_bel("9;hi there"), {}, {}, {"hi there"}},
        {"osc 9 empty", osc_bel("9;"), {}, {}, {}},
        {"osc 777 title and body", osc_bel("777;notify;Build;done"), {}, {}, {"Build: done"}},
        {"osc 777 body with ';'", osc_st("777;notify;T;a;b"), {}, {}, {"T: a;b"}},
        {"osc 777 text alone", osc_bel("777;notify;only"), {}, {}, {"only"}},
        {"osc 777 other verb", osc_bel("777;preexec;x"), {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for_each_split(10, 2, c.input, [&](TestScreen &t) {
            EXPECT_EQ(t.log.clipboards, c.clipboards);
            EXPECT_EQ(t.log.cwds, c.cwds);
            EXPECT_EQ(t.log.notes, c.notes);
            EXPECT_TRUE(t.log.replies.empty());
        });
    }
}

// --- Shell-integration marks -------------------------------------------------------------------

TEST(Osc, ShellIntegrationMarks) {
    // The prompt and status arrays are indexed by storage row, so visible rows are mapped through
    // main_storage_row first.
    auto prompt = [](TestScreen &t, int row) { return t->row_prompt[main_storage_row(t.s, row)]; };
    auto status = [](TestScreen &t, int row) { return t->row_status[main_storage_row(t.s, row)]; };

    // Exit status 2 on row 5 is carried to the next prompt on row 6 as byte 3.
    for_each_split(20, 10, "\033[6;1H" + osc_bel("133;D;2") + "\r\n" + osc_bel("133;A"), [&](TestScreen &t) {
        EXPECT_EQ(prompt(t, 5), 'D');
        EXPECT_EQ(prompt(t, 6), 'A');
        EXPECT_EQ(status(t, 5), 3);
        EXPECT_EQ(status(t, 6), 3);
        EXPECT_EQ(t->pending_status, 0);
        EXPECT_EQ(t->last_status, 3);
        EXPECT_EQ(t->commands_finished, 1);
    });

    struct Case {
        const char *name;
        std::string input;
        uint8_t status;  // on row 0
        int finished;
    };
    // Status bytes hold the exit code plus one, capped at 255, and 0 means no status. D alone
    // gives 1, "D7" reads the code without a ';' and gives 8, and both 254 and 300 give 255. Marks
    // other than the known letters, and an empty mark, change nothing.
    const Case cases[] = {
        {"no exit code", osc_bel("133;D"), 1, 1},
        {"code right after D", osc_bel("133;D7"), 8, 1},
        {"code capped", osc_bel("133;D;300"), 255, 1},
        {"code 254", osc_bel("133;D;254"), 255, 1},
        {"code not a number", osc_bel("133;D;x"), 1, 1},
        {"unknown mark", osc_bel("133;E"), 0, 0},
        {"no mark", osc_bel("133;") + osc_bel("133"), 0, 0},
        {"ignored on the alternate screen", "\033[?1049h" + osc_bel("133;D;1") + "\033[?1049l", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestScreen t(20, 4);
        t.feed(c.input);
        EXPECT_EQ(status(t, 0), c.status);
        EXPECT_EQ(t->commands_finished, c.finished);
    }

    // C starts the command clock at the host's time of day, A, B and D stop it.
    TestScreen t(20, 4);
    // The host's time of day is read when C arrives, so it is set before feeding.
    t.log.wall_seconds = 1234567890;
    t.feed(osc_bel("133;B") + osc_bel("133;C"));
    EXPECT_EQ(t->command_started_at, 1234567890);
    EXPECT_EQ(prompt(t, 0), 'C');
    // D;0 stops the clock and leaves status 0 plus 1 pending for the next prompt.
    t.feed(osc_bel("133;D;0"));
    EXPECT_EQ(t->command_started_at, 0);
    EXPECT_EQ(t->pending_status, 1);
    // A stops a running clock just as D does, and its mark replaces C on row 0.
    t.feed(osc_bel("133;C") + osc_bel("133;A;cl=m"));
    EXPECT_EQ(t->command_started_at, 0);
    EXPECT_EQ(prompt(t, 0), 'A');
}

// --- DCS -----------------------------------------------------------------------------------------

namespace {
// The hook receives only the Screen, with no user pointer, so the test keeps its record in these
// globals.
std::string g_hook_bytes;
int g_hook_calls = 0;
void record_hook(Screen *, const uint8_t *b, size_t n) {
    g_hook_calls++;
    // Only the latest payload is kept, so g_hook_calls shows whether the request reached the hook
    // more than once.
    g_hook_bytes.assign(reinterpret_cast<const char *>(b), n);
}
}  // namespace

TEST(Dcs, RemoteControlHookAndUnansweredRequests) {
    const std::string request = "\033P@quillo-cmd{\"cmd\":\"ls\",\"no_response\":true}\033\\";
    auto with_hook = [](ScreenHost &h) { h.rc_request = record_hook; };
    {
        // No remote control: the request is dropped, nothing shows.
        TestScreen t(20, 2);
        // Without an rc_request hook, the whole DCS is swallowed: no text is printed and no image
        // is made.
        t.feed(request);
        EXPECT_EQ(screen_dump(t.s), "@0,0");
        EXPECT_EQ(t->image_count, 0);
    }
    for_each_split(
        20, 2, request,
        [&](TestScreen &t) {
            EXPECT_EQ(g_hook_calls, 1);
            EXPECT_EQ(g_hook_bytes, "{\"cmd\":\"ls\",\"no_response\":true}");
            EXPECT_EQ(screen_dump(t.s), "@0,0");
            // for_each_split builds a fresh screen for each chunking, so the count is reset for
            // the next one to show exactly one call again.
            g_hook_calls = 0;
        },
        with_hook);
    {
        TestScreen t(20, 2);
        with_hook(t->host);
        // The prefix is one character short of the full command name, so it must not count as a
        // request.
        t.feed("\033P@quillo-cm\033\\");  // too short to be a request
        // A byte before '@' means the body does not start with the request prefix, so the hook
        // stays silent.
        t.feed("\033PX@quillo-cmd{}\033\\");
        EXPECT_EQ(g_hook_calls, 0);
    }

    // Each case also prints 'a' after the DCS, which proves the parser returned to ground. DECRQSS
    // of the SGR state answers valid with "0m", and an unknown setting answers invalid without
    // repeating its text.
    const FeedCase cases[] = {
        {"DECRQSS of the pen is answered", 10, 2, "\033P$qm\033\\a", "a\n@0,1", "\033P1$r0m\033\\"},
        {"DECRQSS of an unknown setting does not echo it", 10, 2, "\033P$qxyz\033\\a", "a\n@0,1", "\033P0$r\033\\"},
        {"XTGETTCAP is not answered", 10, 2, "\033P+q544e\033\\a", "a\n@0,1", ""},
        {"empty DCS", 10, 2, "\033P\033\\a", "a\n@0,1", ""},
        {"parameters without a final", 10, 2, "\033P1;2;3\033\\a", "a\n@0,1", ""},
    };
    for (const FeedCase &c : cases) check_feed_case(c);
}
