// Mouse reports, the wheel and focus reports, against screens put into their modes by the
// same escape sequences a child writes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "input/encode.h"
#include "input/poll.h"
#include "test_screen.h"

namespace {

enum StepKind { PRESS, RELEASE, MOTION };
struct Step {
    StepKind kind;
    int button;  // report button; for MOTION the held one, -1 none
    // Cells are zero-based; reports show them plus one in SGR and plus 33 in the legacy encoding.
    int col, row;
    // Defaults to no modifiers, so the four-value steps in the tables can leave it out.
    int mods = 0;
};

// local_drag_select is passed to motion steps only.
struct MouseCase {
    const char *name;
    const char *modes;
    std::vector<Step> steps;
    std::string want;
    bool local_drag_select = false;
};

std::string run(const MouseCase &c) {
    ScreenPtr s = screen_with(c.modes);
    // One MouseTrack is shared across all steps so that each step can depend on earlier ones: a
    // release needs its press, and motion is reported once per new cell.
    MouseTrack t;
    // 256 bytes is ample for the few reports of one case.
    char buf[256];
    InputBuf out = inbuf(buf, sizeof buf);
    for (const Step &st : c.steps) {
        if (st.kind == MOTION)
            mouse_encode_motion(*s, &t, st.button, st.mods, st.col, st.row, c.local_drag_select, &out);
        else
            mouse_encode_button(*s, &t, st.button, st.kind == PRESS, st.mods, st.col, st.row, &out);
    }
    return std::string(buf, out.len);
}

// Mode 1000 reports button presses and releases, 1002 adds motion with a button held, 1003 reports
// any motion, and 1006 switches to SGR encoding, as the cases show.
constexpr const char *k1000 = "\x1b[?1000h";
constexpr const char *k1000Sgr = "\x1b[?1000h\x1b[?1006h";
constexpr const char *k1002Sgr = "\x1b[?1002h\x1b[?1006h";
constexpr const char *k1003Sgr = "\x1b[?1003h\x1b[?1006h";
constexpr const char *k1003 = "\x1b[?1003h";

TEST(Mouse, PressReleaseAndMotionInEveryModeAndEncoding) {
    const int C = MOD_CONTROL, A = MOD_ALT, S = MOD_SHIFT;
    // A legacy right click at column 4, row 2 is code 2 + 32 = '"', then 4 + 33 = '%' and 2 + 33 =
    // '#'. Legacy releases use code 3, shown as '#'. Control adds 16 (middle: 1 + 16 + 32 = '1'),
    // Alt adds 8 and motion adds 32. So a left drag is 32, motion with no button is 35, and a
    // right drag with Control is 2 + 32 + 16 = 50. The largest legacy cell is 222, since 222 + 33
    // = 255.
    const MouseCase cases[] = {
        // Legacy encoding: code, column and row each + 32 (cells are 1-based, so + 33).
        {"legacy click at 0,0",
         k1000,
         {{PRESS, REPORT_LEFT, 0, 0}, {RELEASE, REPORT_LEFT, 0, 0}},
         "\x1b[M !!\x1b[M#!!"},
        {"legacy right click",
         k1000,
         {{PRESS, REPORT_RIGHT, 4, 2}, {RELEASE, REPORT_RIGHT, 4, 2}},
         "\x1b[M\"%#\x1b[M#%#"},
        {"legacy middle with ctrl",
         k1000,
         {{PRESS, REPORT_MIDDLE, 0, 0, C}, {RELEASE, REPORT_MIDDLE, 0, 0, C}},
         "\x1b[M1!!\x1b[M3!!"},
        {"legacy last cell it can carry", k1000, {{PRESS, REPORT_LEFT, 222, 222}}, "\x1b[M \xff\xff"},
        {"legacy column 230 sends nothing", k1000, {{PRESS, REPORT_LEFT, 230, 0}, {RELEASE, REPORT_LEFT, 230, 0}}, ""},
        {"legacy row 223 sends nothing", k1000, {{PRESS, REPORT_LEFT, 0, 223}}, ""},
        // SGR encoding names the released button and has no cell limit.
        {"sgr click", k1000Sgr, {{PRESS, REPORT_LEFT, 0, 0}, {RELEASE, REPORT_LEFT, 0, 0}}, "\x1b[<0;1;1M\x1b[<0;1;1m"},
        {"sgr column 230", k1000Sgr, {{PRESS, REPORT_LEFT, 230, 0}}, "\x1b[<0;231;1M"},
        {"sgr right release",
         k1000Sgr,
         {{PRESS, REPORT_RIGHT, 9, 4}, {RELEASE, REPORT_RIGHT, 9, 4}},
         "\x1b[<2;10;5M\x1b[<2;10;5m"},
        {"sgr modifiers alt 8 ctrl 16",
         k1000Sgr,
         {{PRESS, REPORT_LEFT, 0, 0, A}, {PRESS, REPORT_MIDDLE, 0, 0, C}, {PRESS, REPORT_RIGHT, 0, 0, C | A}},
         "\x1b[<8;1;1M\x1b[<17;1;1M\x1b[<26;1;1M"},
        // Who gets the mouse.
        {"shift keeps the mouse local", k1000Sgr, {{PRESS, REPORT_LEFT, 0, 0, S}, {RELEASE, REPORT_LEFT, 0, 0, S}}, ""},
        {"no mouse mode", "", {{PRESS, REPORT_LEFT, 0, 0}, {MOTION, REPORT_LEFT, 1, 1}}, ""},
        {"mode switched off", "\x1b[?1000h\x1b[?1000l", {{PRESS, REPORT_LEFT, 0, 0}}, ""},
        {"release without its press", k1000Sgr, {{RELEASE, REPORT_LEFT, 0, 0}}, ""},
        {"release follows its press even with shift",
         k1000Sgr,
         {{PRESS, REPORT_LEFT, 0, 0}, {RELEASE, REPORT_LEFT, 1, 0, S}},
         "\x1b[<0;1;1M\x1b[<0;2;1m"},
        // Motion.
        {"1000 reports no motion", k1000Sgr, {{PRESS, REPORT_LEFT, 0, 0}, {MOTION, REPORT_LEFT, 5, 5}}, "\x1b[<0;1;1M"},
        {"1002 without a button", k1002Sgr, {{MOTION, -1, 1, 1}, {MOTION, -1, 2, 1}}, ""},
        {"1002 drag, once per new cell",
         k1002Sgr,
         {{PRESS, REPORT_LEFT, 0, 0},
          {MOTION, REPORT_LEFT, 0, 0},
          {MOTION, REPORT_LEFT, 1, 0},
          {MOTION, REPORT_LEFT, 1, 0},
          {MOTION, REPORT_LEFT, 1, 1}},
         "\x1b[<0;1;1M\x1b[<32;2;1M\x1b[<32;2;2M"},
        {"1003 without a button: code 35 once per cell",
         k1003Sgr,
         {{MOTION, -1, 3, 3}, {MOTION, -1, 3, 3}, {MOTION, -1, 4, 3}},
         "\x1b[<35;4;4M\x1b[<35;5;4M"},
        {"1003 legacy", k1003, {{MOTION, -1, 0, 0}}, "\x1b[MC!!"},
        {"1003 right drag with ctrl", k1003Sgr, {{MOTION, REPORT_RIGHT, 1, 0, C}}, "\x1b[<50;2;1M"},
        {"1003 motion with shift", k1003Sgr, {{MOTION, -1, 1, 0, S}}, ""},
        {"1003 motion past the legacy limit is retried",
         k1003,
         {{MOTION, -1, 230, 0}, {MOTION, -1, 230, 0}, {MOTION, -1, 1, 0}},
         "\x1b[MC\"!"},
        {"local drag select: never motion",
         k1003Sgr,
         {{PRESS, REPORT_LEFT, 0, 0}, {MOTION, REPORT_LEFT, 3, 0}, {MOTION, -1, 4, 0}, {RELEASE, REPORT_LEFT, 4, 0}},
         "\x1b[<0;1;1M\x1b[<0;5;1m",
         true},
    };
    for (const MouseCase &c : cases) EXPECT_EQ(visible(run(c)), visible(c.want)) << c.name;
}

TEST(Mouse, CellUnderThePointerIsClampedToTheGrid) {
    // 80 columns by 24 rows set the bounds the results are clamped to.
    ScreenPtr s = screen_with("", 80, 24);
    PaneArea a;
    // The grid starts after the padding, at x 104 and y 56, with cells 10 by 20 pixels. Point
    // 500,300 gives (396 / 10, 244 / 20), which is column 39, row 12. Point 5000,5000 clamps to
    // 79,23, and points before the origin, such as 103,55, clamp to 0,0.
    a.x = 100, a.y = 50, a.w = 820, a.h = 500, a.pad_x = 4, a.pad_y = 6, a.cell_w = 10, a.cell_h = 20;
    // NaN for x gives column 0, while y 76 still gives row 1.
    const struct {
        double x, y;
        int col, row;
    } cases[] = {
        {104, 56, 0, 0},      {113.9, 75.9, 0, 0},
        {114, 76, 1, 1},      {500, 300, 39, 12},
        {5000, 5000, 79, 23}, {0, 0, 0, 0},
        {103, 55, 0, 0},      {std::numeric_limits<double>::quiet_NaN(), 76, 0, 1},
    };
    for (const auto &c : cases) {
        // These starting values are ones no case expects, so an output left unwritten fails.
        int col = -7, row = -7;
        pane_cell_at(*s, a, c.x, c.y, &col, &row);
        EXPECT_EQ(col, c.col) << c.x << "," << c.y;
        EXPECT_EQ(row, c.row) << c.x << "," << c.y;
    }
}

// Returns an empty string when n is zero or less.
std::string times(const char *seq, int n) {
    std::string s;
    while (n-- > 0) s += seq;
    return s;
}

struct WheelCase {
    const char *name;
    const char *modes;
    double movement;
    int mods;
    bool local_only, local_scroll;
    bool to_app;
    std::string want;
    // The default position gives SGR column 5, row 3 in the expected reports.
    int col = 4, row = 2;
};

TEST(Wheel, MouseModeAlternateScrollOrLocalScroll) {
    const char *alt_1007 = "\x1b[?1049h\x1b[?1007h";
    // Positive movement is up, code 64, and negative is down, 65. Control adds 16 (80) and Alt
    // adds 8 (65 + 8 = 73), and several notches still make one report. The pager cases send three
    // arrows per notch: 0.1 still gives one, -0.5 gives two downs and 2 gives six. In the legacy
    // case, 223 + 33 overflows a byte, so nothing is written, yet the wheel still counts as the
    // child's.
    const WheelCase cases[] = {
        {"sgr up", k1000Sgr, 1, 0, false, false, true, "\x1b[<64;5;3M"},
        {"sgr down", k1000Sgr, -1, 0, false, false, true, "\x1b[<65;5;3M"},
        {"sgr up with ctrl", k1000Sgr, 1, MOD_CONTROL, false, false, true, "\x1b[<80;5;3M"},
        {"sgr down with alt, several notches", k1000Sgr, -3, MOD_ALT, false, false, true, "\x1b[<73;5;3M"},
        {"legacy up", k1000, 1, 0, false, false, true, "\x1b[M`%#"},
        {"legacy past the limit is the child's but says nothing", k1000, 1, 0, false, false, true, "", 223, 0},
        {"mouse mode wins over alternate scroll", "\x1b[?1049h\x1b[?1007h\x1b[?1002h\x1b[?1006h", 1, 0, false, false,
         true, "\x1b[<64;5;3M"},
        {"pager: one notch up is three cursor-ups", alt_1007, 1, 0, false, false, true, times("\x1b[A", 3)},
        {"pager: down", alt_1007, -1, 0, false, false, true, times("\x1b[B", 3)},
        {"pager in application cursor mode", "\x1b[?1049h\x1b[?1007h\x1b[?1h", 1, 0, false, false, true,
         times("\x1bOA", 3)},
        {"pager: a small movement is still one line", alt_1007, 0.1, 0, false, false, true, "\x1b[A"},
        {"pager: half a notch rounds", alt_1007, -0.5, 0, false, false, true, "\x1b[B\x1b[B"},
        {"pager: two notches", alt_1007, 2, 0, false, false, true, times("\x1b[A", 6)},
        {"alternate scroll on the main screen scrolls locally", "\x1b[?1007h", 1, 0, false, false, false, ""},
        {"alternate screen without 1007 scrolls locally", "\x1b[?1049h", 1, 0, false, false, false, ""},
        {"shift scrolls locally", k1000Sgr, 1, MOD_SHIFT, true, false, false, ""},
        {"local_scroll setting", alt_1007, 1, 0, false, true, false, ""},
        {"no movement", k1000Sgr, 0, 0, false, false, false, ""},
        {"not a number", k1000Sgr, std::numeric_limits<double>::quiet_NaN(), 0, false, false, false, ""},
    };
    for (const WheelCase &c : cases) {
        ScreenPtr s = screen_with(c.modes);
        char buf[kInputFrameBytes];
        InputBuf out = inbuf(buf, sizeof buf);
        // The argument before &out is false here, while the next test sets it true for the
        // alternate_scroll setting, so in this table only mode 1007 turns the wheel into arrows.
        bool to_app = wheel_to_app(*s, c.col, c.row, c.local_only, c.mods, c.movement, c.local_scroll, false, &out);
        EXPECT_EQ(to_app, c.to_app) << c.name;
        EXPECT_EQ(visible(std::string(buf, out.len)), visible(c.want)) << c.name;
    }
}

TEST(Wheel, HugeAlternateScrollStopsAtTheFrameLimit) {
    ScreenPtr s = screen_with("\x1b[?1049h\x1b[?1007h");
    char buf[kInputFrameBytes];
    InputBuf out = inbuf(buf, sizeof buf);
    // 1e300 notches far exceed the limit.
    EXPECT_TRUE(wheel_to_app(*s, 0, 0, false, 0, 1e300, false, false, &out));
    // Each arrow is 3 bytes, so only whole arrows go into the buffer and the remainder of
    // kInputFrameBytes / 3 is left unused.
    EXPECT_EQ(out.len, kInputFrameBytes / 3 * 3);
}

// The alternate_scroll setting (on by default) gives the wheel to a pager that asked for no
// mouse reports as arrow keys, with or without mode 1007; never on the main screen, and Shift
// and local_scroll still keep it.
TEST(Wheel, AlternateScrollSettingSendsArrowsOnTheAlternateScreen) {
    const struct {
        const char *name, *modes;
        bool local_only, local_scroll, to_app;
        std::string want;
    } cases[] = {
        {"pager without 1007", "\x1b[?1049h", false, false, true, times("\x1b[A", 3)},
        {"pager in application cursor mode", "\x1b[?1049h\x1b[?1h", false, false, true, times("\x1bOA", 3)},
        {"main screen scrolls locally", "", false, false, false, ""},
        {"shift scrolls locally", "\x1b[?1049h", true, false, false, ""},
        {"local_scroll wins", "\x1b[?1049h", false, true, false, ""},
        {"a mouse mode gets reports", "\x1b[?1049h\x1b[?1000h\x1b[?1006h", false, false, true, "\x1b[<64;1;1M"},
    };
    for (const auto &c : cases) {
        ScreenPtr s = screen_with(c.modes);
        char buf[kInputFrameBytes];
        InputBuf out = inbuf(buf, sizeof buf);
        // true here turns the alternate_scroll setting on.
        EXPECT_EQ(wheel_to_app(*s, 0, 0, c.local_only, 0, 1, c.local_scroll, true, &out), c.to_app) << c.name;
        EXPECT_EQ(visible(std::string(buf, out.len)), visible(c.want)) << c.name;
    }
}

TEST(Wheel, LocalRowsAreThreePerNotch) {
    // Three rows per notch, with fractions dropped toward zero: 0.5 is 1.5 rows, given as 1; 2.5
    // is 7.5, given as 7; -0.2 is -0.6, given as 0. Huge movements clamp to plus or minus
    // kInputFrameBytes, and NaN gives 0.
    const struct {
        double movement;
        int rows;
    } cases[] = {{1, 3},
                 {-1, -3},
                 {0.5, 1},
                 {-0.2, 0},
                 {2.5, 7},
                 {1e300, int(kInputFrameBytes)},
                 {-1e300, -int(kInputFrameBytes)},
                 {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto &c : cases) EXPECT_EQ(wheel_rows(c.movement), c.rows) << c.movement;
}

TEST(Focus, ReportedOnChangeOnlyAndOnlyWhenTheChildAsked) {
    ScreenPtr on = screen_with("\x1b[?1004h");
    ScreenPtr off = screen_with("");
    // The off screen never reports, but last still moves to 1 there. So the next focus-in on the
    // on screen sends nothing, and only the later focus-out is a change.
    const struct {
        const Screen *s;
        bool focused;
        const char *want;
        int last_after;
    } steps[] = {
        {on.get(), true, "\x1b[I", 1}, {on.get(), true, "", 1}, {on.get(), false, "\x1b[O", 0},
        {off.get(), true, "", 1},      {on.get(), true, "", 1}, {on.get(), false, "\x1b[O", 0},
    };
    // -1 matches neither focus value, so the first call always reports.
    int last = -1;
    for (const auto &st : steps) {
        // 8 bytes hold the three-byte reports.
        char buf[8];
        InputBuf out = inbuf(buf, sizeof buf);
        focus_report(*st.s, st.focused, &last, &out);
        EXPECT_EQ(visible(std::string(buf, out.len)), visible(st.want));
        EXPECT_EQ(last, st.last_after);
    }
}

}  // namespace
