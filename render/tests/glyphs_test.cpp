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
    EXPECT_FALSE(draw_box_drawing(0, 0, 10, 20, 0x25A0, w));  // ■ comes from the font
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

// Every line of U+2500-U+257F reaches each cell edge either not at all or exactly as the plain
// light, heavy or double line does, at every cell size, so that neighbours join without gaps
// or stray strokes; a few characters are checked for which edges they open onto.
TEST(BoxDrawing, EdgesJoinTheirNeighboursAtEverySize) {
    // Edge profiles: 0 left, 1 top, 2 right, 3 bottom.
    auto edge = [](const std::vector<uint8_t> &c, int w, int h, int side) {
        std::string p;
        const int n = side % 2 == 0 ? h : w;
        for (int i = 0; i < n; i++) {
            const int x = side == 0 ? 0 : side == 2 ? w - 1 : i, y = side == 1 ? 0 : side == 3 ? h - 1 : i;
            p += c[size_t(y) * w + x] > 127 ? '#' : '.';
        }
        return p;
    };
    auto cover = [](uint32_t cp, int w, int h) {
        std::vector<uint8_t> c(size_t(w) * h);
        EXPECT_TRUE(box_drawing_coverage(cp, w, h, c.data())) << std::hex << cp;
        return c;
    };
    // Styles as letters: '-' none, 'l' light, 'h' heavy, 'd' double; edges left, top, right, bottom.
    const struct {
        uint32_t cp;
        const char *edges;
    } some[] = {{0x2500, "l-l-"}, {0x2503, "-h-h"}, {0x250C, "--ll"}, {0x2554, "--dd"},
                {0x2557, "d--d"}, {0x255A, "-dd-"}, {0x255D, "dd--"}, {0x2566, "d-dd"},
                {0x256C, "dddd"}, {0x256A, "dldl"}, {0x2560, "-ddd"}, {0x2552, "--dl"},
                {0x256D, "--ll"}, {0x2570, "-ll-"}, {0x2574, "l---"}, {0x257F, "-h-l"}};
    for (auto [w, h] : {std::pair{6, 13}, {8, 17}, {10, 24}, {13, 29}, {19, 40}, {29, 58}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::vector<uint8_t> hl = cover(0x2500, w, h), hh = cover(0x2501, w, h), hd = cover(0x2550, w, h);
        const std::vector<uint8_t> vl = cover(0x2502, w, h), vh = cover(0x2503, w, h), vd = cover(0x2551, w, h);
        const std::string none_v(size_t(h), '.'), none_h(size_t(w), '.');
        auto style = [&](const std::vector<uint8_t> &c, int side) {
            const std::string p = edge(c, w, h, side);
            const bool vertical_edge = side % 2 == 0;
            if (p == (vertical_edge ? none_v : none_h)) return '-';
            if (p == edge(vertical_edge ? hl : vl, w, h, side)) return 'l';
            if (p == edge(vertical_edge ? hh : vh, w, h, side)) return 'h';
            if (p == edge(vertical_edge ? hd : vd, w, h, side)) return 'd';
            return '?';
        };
        for (uint32_t cp = 0x2500; cp <= 0x2570; cp++) {
            const std::vector<uint8_t> c = cover(cp, w, h);
            for (int side = 0; side < 4; side++) EXPECT_NE(style(c, side), '?') << std::hex << cp << " side " << side;
        }
        for (const auto &s : some) {
            const std::vector<uint8_t> c = cover(s.cp, w, h);
            std::string got;
            for (int side = 0; side < 4; side++) got += style(c, side);
            EXPECT_EQ(got, s.edges) << std::hex << s.cp;
        }
        // Blocks: halves meet at the same column and row as the quadrants; the full block is full.
        const std::vector<uint8_t> full = cover(0x2588, w, h), upper = cover(0x2580, w, h), quad = cover(0x2598, w, h);
        for (uint8_t v : full) EXPECT_EQ(v, 255);
        EXPECT_EQ(edge(upper, w, h, 0).find('.'), edge(quad, w, h, 0).find('.'));
    }
}
