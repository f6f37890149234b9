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

// One row's shaping, for rows of up to kLigMaxCols cells (a renderer keeps one: RendererCaches::lig).
constexpr int kLigMaxCols = 4096;
struct LigOut {
    uint32_t glyph;
    int first, cells;
    int xoff, yoff;
    bool ligature;
};
struct LigRow {
    uint32_t cps[kLigMaxCols];  // the row's code points, 0 for the right half of a wide one
    LigOut out[kLigMaxCols];    // HarfBuzz's glyphs for them
    // Per cell: the first cell of the ligature covering it, or -1; and at a ligature's first
    // cell, its glyph, the cells it spans and its offsets.
    int head[kLigMaxCols];
    uint32_t glyph[kLigMaxCols];
    int span[kLigMaxCols];
    int xoff[kLigMaxCols], yoff[kLigMaxCols];
};

// Shapes row->cps[0..count) into row->out; returns the number of glyphs (0 for no font).
int shape_row(ShapeFont *f, LigRow *row, int count);
// The cached picture of a glyph index, rasterised on first use. An empty glyph (no outline,
// such as the spacer before an arrow drawn by its last cell) comes back with `empty` set and
// no picture; null when the glyph cannot be rasterised.
const ShapeGlyph *shape_render_glyph(ShapeFont *f, uint32_t glyph);
// The font's own glyph for a code point (0 when none).
uint32_t shape_nominal_glyph(ShapeFont *f, uint32_t cp);

// The ligature pass of one row: fills row->head, glyph, span and offsets for the arrows the
// font draws as ligatures. Returns false (every head -1) when the row has none.
bool lig_shape_cells(ShapeFont *f, LigRow *row, const Cell *cells, int cols);

void renderer_set_ligatures(Renderer *r, bool on);
