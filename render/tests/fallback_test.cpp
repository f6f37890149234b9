// Glyphs on first use from the pane's font and from the installed fonts of the fallback chain
// (fonts-noto-cjk, fonts-noto-color-emoji, fonts-noto-core, fonts-symbola), drawn into a real
// target and checked on their pixels.
#include <string>

#include "render/fallback.h"
#include "render/tests/render_env.h"

namespace {

constexpr uint32_t kBg = 0x111111;

class Fallback : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_TRUE(use_builtin(&r_, "DejaVuSansMono", 20)); }
    void TearDown() override {
        for (Screen *s : screens_) screen_free(s);
        renderer_shutdown(&r_);
    }
    Screen *screen(int cols, int rows, const std::string &bytes) {
        Screen *s = screen_with(cols, rows, bytes);
        s->cursor_visible = 0;
        screens_.push_back(s);
        return s;
    }
    // Pixels of cell column `col` (row 0) that are not the background.
    int ink(const Pixels &px, int col) {
        int n = 0;
        for (int y = 0; y < r_.cell_h; y++)
            for (int x = 0; x < r_.cell_w; x++) n += !same_rgb(px.at(col * r_.cell_w + x, y), kBg);
        return n;
    }
    // Pixels of a cell whose colour is far from grey: coloured ink.
    int coloured(const Pixels &px, int col, int cells) {
        int n = 0;
        for (int y = 0; y < r_.cell_h; y++) {
            for (int x = 0; x < cells * r_.cell_w; x++) {
                const GfxColor c = px.at(col * r_.cell_w + x, y);
                n += std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 60;
            }
        }
        return n;
    }
    Renderer r_;
    std::vector<Screen *> screens_;
};

}  // namespace

TEST_F(Fallback, TheChainStartsWithMonospaceAndHasTheTestedFonts) {
    const std::vector<FallbackFace> &chain = fallback_chain(&r_.caches->fallback);
    ASSERT_FALSE(chain.empty());
    EXPECT_NE(chain[0].path.find("Mono"), std::string::npos) << chain[0].path;
    auto first_with = [&](uint32_t cp) {
        for (size_t i = 0; i < chain.size(); i++)
            if (fallback_face_covers(chain[i], cp)) return int(i);
        return -1;
    };
    const int cjk = first_with(0x6F22), emoji = first_with(0x1F600), hebrew = first_with(0x05D0);
    ASSERT_GE(cjk, 0);
    ASSERT_GE(emoji, 0);
    ASSERT_GE(hebrew, 0);
    EXPECT_NE(chain[size_t(cjk)].path.find("CJK"), std::string::npos) << chain[size_t(cjk)].path;
    bool colour = false;
    for (const FallbackFace &f : chain) colour = colour || (f.color && fallback_face_covers(f, 0x1F600));
    EXPECT_TRUE(colour) << "a colour emoji font is in the chain";
    EXPECT_EQ(first_with(0x0378), -1) << "an unassigned code point";
}

TEST_F(Fallback, ThePaneFontGrowsForCodePointsBeyondItsFirstSet) {
    // Cyrillic and Greek are in DejaVu Sans Mono but not in the first set every atlas holds.
    ASSERT_EQ(font_atlas_find(*r_.font, 0x0416), nullptr);
    Screen *s = screen(4, 1, "\xD0\x96\xCE\xA9");  // Ж Ω
    Pixels px = draw_screen(&r_, s, true, nullptr, 0.25, -1, -1, {0x11, 0x11, 0x11, 255});
    EXPECT_GT(ink(px, 0), 10);
    EXPECT_GT(ink(px, 1), 10);
    const GfxGlyph *g = font_atlas_glyph(r_.font, 0x0416);
    ASSERT_NE(g, nullptr);
    EXPECT_GE(g->page, 0) << "added to a page, not the first set";
    EXPECT_TRUE(r_.caches->fallback.face_of.empty()) << "the pane's font had them: no fallback asked";
}

TEST_F(Fallback, ACjkGlyphCoversTwoCells) {
    Screen *s = screen(6, 1, "\xE6\xBC\xA2\xE5\xAD\x97");  // 漢字
    Pixels px = draw_screen(&r_, s, true, nullptr, 0.25, -1, -1, {0x11, 0x11, 0x11, 255});
    for (int col = 0; col < 4; col++) EXPECT_GT(ink(px, col), 8) << "both halves of each: cell " << col;
    EXPECT_EQ(ink(px, 4), 0);
    EXPECT_EQ(ink(px, 5), 0);
    // The answer is kept per code point, and a second frame draws the same pixels.
    EXPECT_GE(r_.caches->fallback.face_of.at(0x6F22), 0);
    Pixels again = draw_screen(&r_, s, true, nullptr, 0.25, -1, -1, {0x11, 0x11, 0x11, 255});
    EXPECT_EQ(again.rgba, px.rgba);
}

TEST_F(Fallback, AnEmojiIsDrawnInColourOverItsTwoCells) {
    Screen *s = screen(6, 1, "\xF0\x9F\x98\x80\xE2\x9D\xA4");  // 😀 and U+2764, one cell
    Pixels px = draw_screen(&r_, s, true, nullptr, 0.25, -1, -1, {0x11, 0x11, 0x11, 255});
    EXPECT_GT(coloured(px, 0, 1), 20) << "left half in colour";
    EXPECT_GT(coloured(px, 1, 1), 20) << "right half in colour";
    EXPECT_EQ(ink(px, 3), 0);
}

TEST_F(Fallback, ScriptsFromTheirOwnFontsAndUnknownCodePointsAsBoxes) {
    // Hebrew, Arabic, Devanagari and Hangul come from the chain; U+0378 from no font.
    struct Case {
        const char *text;
        bool found;
    } cases[] = {{"\xD7\x90", true},     {"\xD8\xB9", true},     {"\xE0\xA4\x95", true},
                 {"\xEA\xB0\x80", true}, {"\xE2\x9C\x93", true}, {"\xCD\xB8", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Screen *s = screen(4, 1, c.text);
        Pixels px = draw_screen(&r_, s, true, nullptr, 0.25, -1, -1, {0x11, 0x11, 0x11, 255});
        EXPECT_GT(ink(px, 0), 6);
        uint32_t cp = 0;
        const char *p = c.text;
        cp = utf8_next(&p);
        auto it = r_.caches->fallback.face_of.find(cp);
        const bool found = font_atlas_has(r_.font, cp) || (it != r_.caches->fallback.face_of.end() && it->second >= 0);
        EXPECT_EQ(found, c.found);
    }
}

// Italic and bold italic come from the family's own faces when they are installed (DejaVu Sans
// Mono's Oblique and Bold Oblique), else from the pane font slanted; either way the strokes lean.
TEST_F(Fallback, ItalicFromTheFamilysFacesOrSlanted) {
    // Horizontal centre of the ink in the upper and the lower third of a cell.
    auto lean = [&](const Renderer &r, const Pixels &px, int col) {
        double sum[2] = {0, 0}, n[2] = {0, 0};
        for (int y = 0; y < r.cell_h; y++) {
            const int third = y < r.cell_h / 3 ? 0 : y >= 2 * r.cell_h / 3 ? 1 : -1;
            if (third < 0) continue;
            for (int x = 0; x < r.cell_w; x++) {
                const double v = px.at(col * r.cell_w + x, y).r;
                sum[third] += v * x, n[third] += v;
            }
        }
        return n[0] > 0 && n[1] > 0 ? sum[0] / n[0] - sum[1] / n[1] : 0.0;
    };
    const StyledAtlas *italic = fallback_italic(&r_, false), *bold_italic = fallback_italic(&r_, true);
    ASSERT_NE(italic, nullptr);
    ASSERT_NE(bold_italic, nullptr);
    EXPECT_FALSE(italic->synthetic);
    EXPECT_FALSE(bold_italic->synthetic);
    Screen *s = screen(4, 1, "\033[3mI\033[0mI\033[1;3mI");
    Pixels px = draw_screen(&r_, s, true, nullptr, 0.25, -1, -1, {0, 0, 0, 255});
    EXPECT_GT(lean(r_, px, 0), 1.0) << "italic";
    EXPECT_LT(std::abs(lean(r_, px, 1)), 0.5) << "upright";
    EXPECT_GT(lean(r_, px, 2), 1.0) << "bold italic";

    // Hack has no italic installed here: its own outlines, slanted.
    Renderer hack;
    ASSERT_TRUE(use_builtin(&hack, "Hack", 20));
    const StyledAtlas *made = fallback_italic(&hack, false);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->synthetic);
    Pixels hx = draw_screen(&hack, s, true, nullptr, 0.25, -1, -1, {0, 0, 0, 255});
    EXPECT_GT(lean(hack, hx, 0), 1.0) << "slanted";
    EXPECT_LT(std::abs(lean(hack, hx, 1)), 0.5);
    renderer_shutdown(&hack);
}
