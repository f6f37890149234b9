// The code points every atlas starts with and the per-font table that finds a code point's glyph.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/font_atlas.h"

// The 1267 code points every atlas of the pane font and the backup font is made with: nine
// inclusive ranges, ASCII first, then Latin-1 and Latin Extended-A, general punctuation, arrows,
// box drawing and blocks, geometric shapes, miscellaneous symbols, dingbats and the powerline
// symbols. Any other code point is added to the atlas the first time it is drawn.
constexpr int kCodepointCount = 1267;
std::vector<uint32_t> build_codepoints();

// (code point, glyph) pairs of one atlas, sorted by code point; `glyph` indexes atlas.glyphs.
struct GlyphRef {
    int32_t cp;
    int32_t glyph;
};
int cmp_glyphref(const void *a, const void *b);  // qsort order: by code point
std::vector<GlyphRef> build_glyph_table(const GfxFontAtlas &atlas);
// Binary search; the atlas glyph index or -1.
int glyph_table_find(const std::vector<GlyphRef> &table, uint32_t cp);

// Code points that draw nothing even when a font has a picture for them: NUL, the spaces
// U+0020, U+00A0, U+1680, U+2000-U+200B, U+202F, U+205F, U+2060, U+3000 and U+FEFF.
inline bool cp_is_blank(uint32_t cp) {
    return cp == 0 || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200B) || cp == 0x202F ||
           cp == 0x205F || cp == 0x2060 || cp == 0x3000 || cp == 0xFEFF;
}
