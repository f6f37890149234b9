// A grid of character cells drawn in a single pass: one quad, whose fragment shader finds each
// pixel's cell in a texture of cell records and its glyph coverage in a slot atlas. Software GL
// pays per triangle and per sampled pixel; this draws a pane's backgrounds and text with two
// triangles and two unfiltered texel reads per pixel, and no blending.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/texture.h"

// Colours are packed 0xAABBGGRR (bytes R, G, B, A in memory).
constexpr uint32_t gfx_pack_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// One cell: the pixel is mix(bg, fg, coverage * fg alpha), coverage read from the slot atlas at
// (slot_x, slot_y) + the pixel's offset inside its cell. Slot (0, 0) of every atlas is kept
// empty, so a cell without a glyph points there.
struct GfxCell {
    uint32_t bg = 0;
    uint32_t fg = 0;
    uint32_t slot = 0;  // slot_x | slot_y << 16, pixels in the slot atlas
    uint32_t unused = 0;
};
static_assert(sizeof(GfxCell) == 16, "one RGBA32UI texel per cell");

struct GfxCellGrid {
    GfxTexture cells;  // TEX_RGBA32UI, cols x rows
};

// Uploads cols x rows cells (row 0 first), (re)making the texture when the size changes.
bool cell_grid_upload(GfxCellGrid *g, const GfxCell *cells, int cols, int rows);
// A run of cells of one row to draw, columns c0..c1 inclusive.
struct GfxCellSpan {
    int row, c0, c1;
};

// Draws the grid with its top-left corner at integer pixel (x, y), cells cell_w x cell_h,
// coverage from `slots` (TEX_R8). Drawn pixels replace the target's. With `spans`, only those
// runs of cells are drawn (one quad each): the caller has already painted the rest.
void draw_cell_grid(const GfxCellGrid &g, const GfxTexture &slots, int x, int y, int cell_w, int cell_h,
                    const GfxCellSpan *spans = nullptr, int span_count = 0);
void cell_grid_free(GfxCellGrid *g);
