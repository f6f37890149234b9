// Font atlases: a set of code points rasterised from font bytes (FreeType) into one coverage
// texture, with the metrics needed to place, measure and draw text.
//
// `size` is the pixel height from the font's descender to its ascender (as with stb_truetype's
// ScaleForPixelHeight), so a line of text at size N is N pixels tall. An atlas may be drawn at
// any size; it is scaled with its texture's filtering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/draw.h"
#include "gfx/texture.h"

struct GfxGlyph {
    uint32_t cp = 0;
    uint32_t index = 0;  // glyph index in the font
    float advance = 0;   // pen advance at the atlas size, pixels
    int off_x = 0;       // left edge of the picture relative to the pen
    int off_y = 0;       // top edge of the picture below the line's top
    GfxRect rect;        // picture in the atlas, padding excluded; empty for blank glyphs
    int page = -1;       // the growth page holding the picture; -1 for the first set
};

struct FontGrowth;  // the open face and pages of an atlas that takes glyphs on first use

struct GfxFontAtlas {
    int size = 0;     // rasterised size in pixels
    int padding = 0;  // free pixels kept around every picture in the texture
    // The GL copy of `pixels`, brought up to date by font_atlas_upload (a grown atlas changes
    // its pixels between draws, so even a const atlas may upload).
    mutable GfxTexture texture;
    std::vector<GfxGlyph> glyphs;   // the first set, sorted by code point
    float ascent = 0, descent = 0;  // at the atlas size; descent is negative
    float em = 0;                   // pixels per em at the atlas size
    bool baked = false;             // emboldened by font_atlas_embolden
    float bake_shift = 0;           // by how many atlas pixels, when baked
    bool color = false;             // pixels are RGBA (colour emoji), not coverage
    uint64_t serial = 0;            // unique per loaded atlas (GL reuses texture names)
    // The pictures in memory (R8 coverage, or RGBA when `color`), `width` x `height`: the slot
    // atlas samples them without reading the texture back.
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::shared_ptr<FontGrowth> growth;  // null: the atlas holds its first set only
};

constexpr int kAtlasMaxSize = 1024;  // pixel sizes above this are refused

// Rasterises the code points of `cps` that the font has. Fails (false, reason in err) for bytes
// that are not a font FreeType can read, a size outside [1, kAtlasMaxSize], no glyph at all, or
// an atlas beyond the GL texture limit. Needs a current GL context; `bytes` need not outlive it.
bool font_atlas_load(GfxFontAtlas *out, const uint8_t *bytes, size_t len, int size, const uint32_t *cps, int count,
                     bool bilinear, char err[256]);
void font_atlas_free(GfxFontAtlas *a);

// Glyphs on first use. An atlas made by font_atlas_load takes further code points once it is
// given its font bytes again (kept, not copied: they must outlive the atlas). New pictures go
// into pages of rows below the first set; when the pages reach the texture limit, the least
// recently used page is emptied for the new one. False when FreeType cannot open the bytes.
bool font_atlas_enable_growth(GfxFontAtlas *a, const uint8_t *bytes, size_t len, char err[256]);
// An empty growing atlas of face `index` of the font file at `path`, for glyphs another font
// lacks: sized so that an em is `em_px` pixels, its pictures placed for a line whose baseline
// lies `ascent_px` below the top and drawn at `size` (scale 1). A colour font (bitmap strikes
// such as emoji) gives RGBA pictures scaled to that em. Needs no GL context until drawn.
// With `slant` (horizontal shift per pixel of height, 0 for none) every outline is sheared
// that much to the right: an italic made from an upright face.
bool font_atlas_open(GfxFontAtlas *out, const char *path, int index, int size, float em_px, float ascent_px,
                     char err[256], float slant = 0);
// The same from font bytes in memory (kept, not copied: they must outlive the atlas).
bool font_atlas_open_memory(GfxFontAtlas *out, const uint8_t *bytes, size_t len, int size, float em_px, float ascent_px,
                            float slant, char err[256]);
// The family name of a growing atlas's font ("DejaVu Sans Mono"), or null.
const char *font_atlas_family(const GfxFontAtlas &a);
// The glyph of `cp`: from the first set, else rasterised into a page on first use. Null when
// the font has no glyph for it (the answer is kept) or the atlas cannot grow. A pointer stays
// valid until the atlas is freed or its page is reused, so callers use it at once.
const GfxGlyph *font_atlas_glyph(GfxFontAtlas *a, uint32_t cp);
// Whether the font has a glyph for `cp`, without rasterising it (false for an atlas that cannot grow
// and lacks it).
bool font_atlas_has(GfxFontAtlas *a, uint32_t cp);
// Brings the texture up to date with the pictures added since the last upload (makes it, or
// makes it larger, when needed). Needs a current GL context.
void font_atlas_upload(const GfxFontAtlas &a);

// Rasterising ahead of the GL. A prefetch rasterises a font (FreeType only) in a thread of its
// own, so that it overlaps other work such as opening the window; the next font_atlas_load of the
// same font bytes, size and code points waits for it and uploads its result instead of
// rasterising again. One prefetch is kept at a time. `bytes` must stay valid until it is taken
// or dropped; a file is read by the thread itself.
void font_atlas_prefetch(const uint8_t *bytes, size_t len, int size, const uint32_t *cps, int count);
void font_atlas_prefetch_file(const char *path, int size, const uint32_t *cps, int count);
void font_atlas_prefetch_drop();                                      // waits for the thread and forgets its result
const GfxGlyph *font_atlas_find(const GfxFontAtlas &a, uint32_t cp);  // binary search; null when absent

// Thickens every picture by `shift` atlas pixels to the right: each row's coverage becomes the
// union of itself and a copy shifted by `shift` (whole pixels and a linear fraction). Reads the
// texture back and uploads the result; false when it cannot.
bool font_atlas_embolden(GfxFontAtlas *a, float shift);
// The row operation on its own: new = 255 - (255 - a[x]) * (255 - s) / 255, rounded, where s is
// the shifted sample a[x-k]*(1-f) + a[x-k-1]*f (0 outside the row).
void embolden_row(uint8_t *row, int width, float shift);

// Width of UTF-8 text drawn at `size` pixels with `spacing` extra pixels between characters.
float font_atlas_measure(const GfxFontAtlas &a, const char *utf8, float size, float spacing);
// Draws UTF-8 text with its top-left corner at (x, y). Code points the atlas lacks show as '?'.
void font_atlas_draw_text(const GfxFontAtlas &a, const char *utf8, float x, float y, float size, float spacing,
                          GfxColor c);
// Draws one glyph's picture with the pen at (x, y) (top of the line), scaled to `size`.
void font_atlas_draw_glyph(const GfxFontAtlas &a, const GfxGlyph &g, float x, float y, float size, GfxColor c);

// Decodes one UTF-8 sequence at *p (advancing it); malformed bytes give U+FFFD.
uint32_t utf8_next(const char **p);
