// The code-point set, glyph tables, blanks and box-drawing geometry.
#include <algorithm>

#include "render/box_drawing.h"
#include "render/glyphs.h"
#include "render/tests/render_env.h"

TEST(Glyphs, CodepointSetIsTheNineRanges) {
    std::vector<uint32_t> cps = build_codepoints();
    ASSERT_EQ(int(cps.size()), kCodepointCount);
    EXPECT_EQ(cps.front(), 0x20u);
    EXPECT_EQ(cps[94], 0x7Eu);
    EXPECT_EQ(cps[95], 0xA0u);
    EXPECT_EQ(cps.back(), 0xE0B3u);
    EXPECT_TRUE(std::is_sorted(cps.begin(), cps.end()));
    EXPECT_TRUE(std::binary_search(cps.begin(), cps.end(), 0x2500u));
    EXPECT_FALSE(std::binary_search(cps.begin(), cps.end(), 0x20ACu));
}

TEST(Glyphs, TableFindsEveryAtlasGlyph) {
    Renderer r;
    ASSERT_TRUE(use_builtin(&r, "DejaVuSansMono", 14));
    const auto &t = *r.glyph_table;
    EXPECT_EQ(t.size(), r.font->glyphs.size());
    for (uint32_t cp : {0x41u, 0x2500u, 0x2192u, 0xE9u}) {
        int gi = glyph_table_find(t, cp);
        ASSERT_GE(gi, 0) << cp;
        EXPECT_EQ(r.font->glyphs[size_t(gi)].cp, cp);
    }
    EXPECT_EQ(glyph_table_find(t, 0x1F600), -1);
    EXPECT_EQ(glyph_table_find(t, 0x1F), -1);
    GlyphRef a{5, 0}, b{7, 0};
    EXPECT_LT(cmp_glyphref(&a, &b), 0);
    renderer_shutdown(&r);
}

TEST(Glyphs, BlankCodePoints) {
    for (uint32_t cp : {0x0u, 0x20u, 0xA0u, 0x1680u, 0x2000u, 0x200Bu, 0x202Fu, 0x205Fu, 0x2060u, 0x3000u, 0xFEFFu})
        EXPECT_TRUE(cp_is_blank(cp)) << std::hex << cp;
    for (uint32_t cp : {0x21u, 0x200Cu, 0x2061u, 0x41u}) EXPECT_FALSE(cp_is_blank(cp)) << std::hex << cp;
}

TEST(BoxDrawing, LinesMeetAtTheCellCentre) {
    GfxRenderTarget rt = target_create(30, 20);
    target_begin(rt);
    draw_clear({0, 0, 0, 255});
    const GfxColor w{255, 255, 255, 255};
    EXPECT_TRUE(draw_box_drawing(0, 0, 10, 20, 0x2500, w));   // ─
    EXPECT_TRUE(draw_box_drawing(10, 0, 10, 20, 0x253C, w));  // ┼
    EXPECT_TRUE(draw_box_drawing(20, 0, 10, 20, 0x250C, w));  // ┌
    EXPECT_FALSE(draw_box_drawing(0, 0, 10, 20, 0x256D, w));  // ╭ comes from the font
    EXPECT_FALSE(draw_box_drawing(0, 0, 10, 20, 'A', w));
    target_end();
    Pixels px;
    px.w = 30, px.h = 20;
    ASSERT_TRUE(target_read(rt, &px.rgba));
    target_free(&rt);
    auto lit = [&](int x, int y) { return px.at(x, y).r == 255; };
    for (int x = 0; x < 30; x++) EXPECT_EQ(lit(x, 10), x < 20 || x >= 25) << x;  // cy = 10; ┌ starts at cx
    EXPECT_FALSE(lit(0, 9));
    EXPECT_FALSE(lit(0, 11));
    for (int y = 0; y < 20; y++) EXPECT_TRUE(lit(15, y)) << y;         // ┼ full vertical at cx = 15
    for (int y = 0; y < 20; y++) EXPECT_EQ(lit(25, y), y >= 10) << y;  // ┌ lower half
}
