/*
 * Builds the code points an atlas starts with and a table of (code point, glyph) pairs over an
 * atlas's glyphs, sorted by code point. The table is a snapshot: a glyph added to the atlas later
 * is found by glyph_table_find only after build_glyph_table runs again.
 */
#include "render/glyphs.h"

#include <algorithm>
#include <cstdlib>

std::vector<uint32_t> build_codepoints() {
    static const uint32_t kRanges[][2] = {
        {0x0020, 0x007E}, {0x00A0, 0x017F}, {0x2000, 0x206F}, {0x2190, 0x21FF}, {0x2500, 0x259F},
        {0x25A0, 0x25FF}, {0x2600, 0x26FF}, {0x2700, 0x27BF}, {0xE0A0, 0xE0B3},
    };
    std::vector<uint32_t> cps;
    cps.reserve(kCodepointCount);
    for (const auto &r : kRanges)
        for (uint32_t c = r[0]; c <= r[1]; c++) cps.push_back(c);
    return cps;
}

// The comparison uses (x > y) - (x < y) rather than x - y, because the subtraction could overflow
// for values far apart.
int cmp_glyphref(const void *a, const void *b) {
    int32_t x = static_cast<const GlyphRef *>(a)->cp, y = static_cast<const GlyphRef *>(b)->cp;
    return (x > y) - (x < y);
}

std::vector<GlyphRef> build_glyph_table(const GfxFontAtlas &atlas) {
    std::vector<GlyphRef> t;
    t.reserve(atlas.glyphs.size());
    for (size_t i = 0; i < atlas.glyphs.size(); i++) t.push_back({int32_t(atlas.glyphs[i].cp), int32_t(i)});
    std::qsort(t.data(), t.size(), sizeof(GlyphRef), cmp_glyphref);
    return t;
}

// lower_bound needs the table sorted by cp, which is how build_glyph_table leaves it.
int glyph_table_find(const std::vector<GlyphRef> &table, uint32_t cp) {
    auto it = std::lower_bound(table.begin(), table.end(), int32_t(cp),
                               [](const GlyphRef &g, int32_t c) { return g.cp < c; });
    return it != table.end() && it->cp == int32_t(cp) ? it->glyph : -1;
}
