// Character widths: the table against glibc's wcwidth in C.UTF-8 for every code point, and the
// text path storing wide characters as the table says.
#include <clocale>
#include <cwchar>
#include <map>
#include <string>

#include "term/tests/harness.h"

namespace {

struct CpRange {
    uint32_t lo, hi;
};
#include "term/width_table.inc"

}  // namespace

// Both edges of every double-width range, as cp_width answers and as the text path stores
// them (a wide character's second cell is its spacer).
TEST(Width, RangeEdges) {
    auto inside_any = [](uint32_t cp) {
        for (const CpRange &q : kWideRanges)
            if (cp >= q.lo && cp <= q.hi) return true;
        return false;
    };
    for (const CpRange &r : kWideRanges) {
        for (uint32_t cp : {r.lo - 1, r.lo, r.hi, r.hi + 1}) {
            SCOPED_TRACE(cp);
            const bool is_wide = inside_any(cp);
            if (!is_wide && cp < 0x20) continue;  // controls are not text
            EXPECT_EQ(cp_width(cp), is_wide ? 2 : 1);
            TestScreen t(10, 2);
            std::string text;
            utf8_append(text, cp);
            t.feed(text + "x");
            EXPECT_EQ(screen_row(t.s, 0)[is_wide ? 2 : 1].cp, uint32_t('x'));
            EXPECT_EQ(bool(screen_row(t.s, 0)[1].attrs & ATTR_WIDE_SPACER), is_wide);
        }
    }
    // And every code point, against the ranges themselves.
    int wrong = 0;
    for (uint32_t cp = 0; cp <= 0x10ffff; cp++) wrong += cp_width(cp) != (inside_any(cp) ? 2 : 1);
    EXPECT_EQ(wrong, 0);
}

// Every code point against the C library this machine has. The screen differs from wcwidth in
// two ways only, both on purpose for now:
//  - wcwidth 0 (combining marks, variation selectors, joiners, format characters, Hangul
//    medial and final jamo): such a character still takes a cell of its own; joining it to the
//    cell before is not done yet;
//  - wcwidth -1 (controls, surrogates, unassigned and private code points glibc does not
//    know): a control never reaches the screen as text (the parser acts on it or drops it), and
//    anything else that arrives as text takes one cell, so that it shows and can be selected.
// Any other difference (a width 1 or 2 the table gets wrong) fails, with the first few listed.
TEST(Width, AgreesWithWcwidth) {
    const char *old = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    std::map<int, int> kept;  // wcwidth value -> code points the screen gives one cell instead
    std::string wrong;
    int nwrong = 0;
    for (uint32_t cp = 0; cp <= 0x10ffff; cp++) {
        const int want = wcwidth(wchar_t(cp)), got = cp_width(cp);
        if (want == got) continue;
        if ((want == 0 || want == -1) && got == 1) {
            kept[want]++;
            continue;
        }
        if (nwrong++ < 10) wrong += " U+" + std::to_string(cp) + ":" + std::to_string(want) + "/" + std::to_string(got);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_EQ(nwrong, 0) << "code point:wcwidth/cp_width" << wrong;
    // The zero-width ones are the marks the table knows about.
    int zero = 0;
    for (const CpRange &r : kZeroWidthRanges) zero += int(r.hi - r.lo + 1);
    EXPECT_EQ(kept[0], zero);
    std::printf("[ width ] one cell where wcwidth says 0: %d code points, -1: %d\n", kept[0], kept[-1]);
}
