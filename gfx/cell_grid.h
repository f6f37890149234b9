// A grid of character cells drawn in a single pass, in one of two ways.
//
// Shader: one quad, whose fragment shader finds each pixel's cell in a texture of cell records and
// its glyph coverage in a slot atlas: two triangles and two unfiltered texel reads per pixel, and
// no blending.
//
// Composed: the same blend done on the CPU into a pixel image of the grid, of which only the rows
// whose cells changed are redone and uploaded, then copied onto the target with a framebuffer
// blit. A software rasteriser pays for every shaded pixel, even of a one-line shader, several
// times what a plain copy costs; composing there is the cheaper way by far. Both ways give the
// same pixels (up to one step of rounding).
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
    uint32_t deco = 0;  // lines over the cell, composed way only (kDeco* below)
};

// Lines the composed way draws over a cell after its glyph, each blended like a translucent
// rectangle: the underline (colour in the low 24 bits, alpha = the text alpha) one pixel high
// two pixels above the cell's bottom (double: and two rows higher; curly: pairs of columns
// alternating between that row and the one above; dotted: every second column; dashed: two of
// every four); the strikethrough at half height and the link line at the bottom, both in the
// text colour (fg); the hovered-link line two pixels high in kDecoHoverColor. Patterns count
// columns from the cell's left edge, or from the left cell of a wide pair (kDecoSecondHalf).
enum : uint32_t {
    kDecoUlColorMask = 0x00FFFFFFu,
    kDecoUlShift = 24,  // 3 bits: kDecoUl* below
    kDecoUlMask = 7u << kDecoUlShift,
    kDecoStrike = 1u << 27,
    kDecoLink = 1u << 28,
    kDecoLinkHover = 1u << 29,
    kDecoSecondHalf = 1u << 30,
    // The glyph's ink reaches up to two pixels past the cell's sides: the slot right of the
    // cell's holds it (columns 0-1 for the two pixels left of the cell, 2-3 for the two right),
    // blended over the neighbours after the row's glyphs and before any lines.
    kDecoSpill = 1u << 31,
};
enum : uint32_t {
    kDecoUlNone = 0,
    kDecoUlSingle = 1,
    kDecoUlDouble = 2,
    kDecoUlCurly = 3,
    kDecoUlDotted = 4,
    kDecoUlDashed = 5
};
constexpr uint32_t kDecoHoverColor = 0xFFFFC878u;  // (120, 200, 255, 255), packed as gfx_pack_rgba
static_assert(sizeof(GfxCell) == 16, "one RGBA32UI texel per cell");

// Which way draw_cell_grid takes: GRID_AUTO composes under a software rasteriser and uses the
// shader on a real GPU.
enum GfxGridWay : int { GRID_AUTO = 0, GRID_SHADER = 1, GRID_COMPOSED = 2 };

struct GfxCellGrid {
    GfxGridWay way = GRID_AUTO;  // set by the owner before cell_grid_upload
    GfxTexture cells;            // shader way: TEX_RGBA32UI, cols x rows
    // Composed way: the cells as last composed, the image and its texture, and what the image
    // was composed with. For a render target the image is RGBA with its rows bottom-up, as GL
    // keeps them; for a window it is BGRA with its rows top-down, as the window keeps them, so
    // that the copy onto either is a plain copy of memory.
    std::vector<GfxCell> composed;
    std::vector<uint32_t> image;
    GfxTexture image_tex;  // TEX_RGBA8 or TEX_BGRA8
    bool window_layout = false;
    bool uploads = false;          // the image's changed rows go to image_tex
    int border[4] = {0, 0, 0, 0};  // left, top, right, bottom margins of the image, pixels
    uint32_t border_color = 0;
    int cols = 0, rows = 0, cell_w = 0, cell_h = 0;
    const void *slot_pixels = nullptr;
    uint64_t slot_generation = 0;
    std::vector<GfxCell> latest;   // the cells of the last upload
    bool texture_current = false;  // `cells` holds `latest`
};

// True when the current context renders in software (Mesa's llvmpipe, softpipe, swrast).
bool gfx_software_renderer();
// True when draw_cell_grid on a grid of this way, given slot pixels, composes (and so draws the
// cells' `deco` lines).
bool cell_grid_composes(GfxGridWay way);

// The slot atlas in memory, for the composed way: R8 pixels, `width` per row, changed only by
// adding slots while `generation` stays the same.
struct GfxSlotPixels {
    const uint8_t *px = nullptr;
    int width = 0, height = 0;
    uint64_t generation = 0;
};

// Takes cols x rows cells (row 0 first) for the next draw; on the shader way uploads them,
// (re)making the texture when the size changes. False when they cannot be drawn.
bool cell_grid_upload(GfxCellGrid *g, const GfxCell *cells, int cols, int rows);
// A run of cells of one row to draw, columns c0..c1 inclusive.
struct GfxCellSpan {
    int row, c0, c1;
};

// A margin of one colour around the grid (a pane's padding), drawn with it by the composed way.
struct GfxGridBorder {
    int left = 0, top = 0, right = 0, bottom = 0;
    uint32_t color = 0;  // gfx_pack_rgba
};

// Draws the grid with its top-left corner at integer pixel (x, y), cells cell_w x cell_h,
// coverage from `slots` (TEX_R8; `slot_px` holds the same pixels for the composed way, which
// is taken only when they are given). Drawn pixels replace the target's. With `spans`, only those
// runs of cells need drawing: the caller has already painted the rest (the composed way
// copies the whole grid, which gives the same pixels). With `border` (composed way only: check
// cell_grid_composes(g.way) first) the margin around the grid is drawn as well, in the same copy.
void draw_cell_grid(GfxCellGrid &g, const GfxTexture &slots, int x, int y, int cell_w, int cell_h,
                    const GfxCellSpan *spans = nullptr, int span_count = 0, const GfxSlotPixels *slot_px = nullptr,
                    const GfxGridBorder *border = nullptr);
void cell_grid_free(GfxCellGrid *g);
