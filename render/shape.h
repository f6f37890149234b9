// Ligature shaping with HarfBuzz. Rows are shaped whole, but only arrow ligatures (->, =>, <-,
// -->, <--) are drawn as shaped glyphs; every other cell keeps one glyph per cell so that the
// grid stays exact.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfx/texture.h"
#include "term/screen.h"

struct Renderer;
struct ShapeFont;  // HarfBuzz font and buffer, FreeType face for pictures, glyph picture cache

// A shaped glyph's picture, rasterised at three times the display size like the atlas.
struct ShapeGlyph {
    uint32_t index = 0;
    GfxTexture tex;
    float w = 0, h = 0;        // drawn size in display pixels
    float xoff = 0, yoff = 0;  // picture's left edge from the pen, top edge from the baseline
    bool has_picture = false;
    bool empty = false;  // the glyph has no outline at all (a ligature's spacer)
    bool used = false;   // slot of the hash table is taken
};

// Null for missing bytes, non-positive length or size, a font HarfBuzz or FreeType cannot
// read, or one without the tables that locate outlines (head, hhea, cmap, hmtx, and glyf with
// loca or CFF).
ShapeFont *shape_font_open(const uint8_t *bytes, size_t len, int size);
void shape_font_free(ShapeFont *f);
float shape_font_ascent(const ShapeFont *f);  // display pixels

// Row buffers, sized for rows of up to kLigMaxCols cells.
constexpr int kLigMaxCols = 4096;
struct LigOut {
    uint32_t glyph;
    int first, cells;
    int xoff, yoff;
    bool ligature;
};
extern uint32_t lig_cps[kLigMaxCols];
extern LigOut lig_out[kLigMaxCols];
extern int lig_head[kLigMaxCols];  // first cell of the ligature covering a cell, or -1
extern uint32_t lig_glyph[kLigMaxCols];
extern int lig_span[kLigMaxCols];
extern int lig_xoff[kLigMaxCols], lig_yoff[kLigMaxCols];

// Shapes lig_cps[0..count) into lig_out; returns the number of glyphs (0 for no font).
int shape_row(ShapeFont *f, int count);
// The cached picture of a glyph index, rasterised on first use. An empty glyph (no outline,
// such as the spacer before an arrow drawn by its last cell) comes back with `empty` set and
// no picture; null when the glyph cannot be rasterised.
const ShapeGlyph *shape_render_glyph(ShapeFont *f, uint32_t glyph);
// The font's own glyph for a code point (0 when none).
uint32_t shape_nominal_glyph(ShapeFont *f, uint32_t cp);

// The ligature pass of one row: fills lig_head/lig_glyph/lig_span for the arrows the font
// draws as ligatures. Returns false (every lig_head -1) when the row has none.
bool lig_shape_cells(ShapeFont *f, const Cell *cells, int cols);

void renderer_set_ligatures(Renderer *r, bool on);
