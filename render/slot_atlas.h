// Glyph pictures at the display size, one cell-sized slot each, for the cell grid (gfx/cell_grid.h).
//
// A slot is made the first time a (code point, bold, half) is drawn: the glyph is taken from the
// active font's atlas (or the backup font's), placed in its cell exactly as an atlas quad would
// place it, and area-sampled down to display pixels. The bold variant is the union of the
// picture and a copy shifted right by the bold shift. A wide character has two slots, one per
// half. Glyphs whose ink reaches outside their cell cannot live in a slot and are drawn as
// quads instead.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gfx/font_atlas.h"
#include "render/renderer.h"

constexpr uint32_t kSlotNone = 0;               // slot (0, 0): always empty
constexpr uint32_t kSlotQuad = 0xFFFFFFFFu;     // draw this glyph as a quad
constexpr uint32_t kSlotUnknown = 0xFFFFFFFEu;  // not made yet (a slot never has this value)
constexpr int kSlotAtlasMaxSide = 2048;         // pixels across, and down to begin with
constexpr int kSlotAtlasMaxRows = 8192;         // pixels down at most: rows of slots double up to it
// Set on a slot whose glyph reaches past its cell's left or right edge by up to kSlotSpillPx: the
// slot right of it holds that ink (columns 0-1: the two pixels left of the cell, 2-3: the two
// right of it), for a grid that draws it (gfx/cell_grid.h, kDecoSpill).
constexpr uint32_t kSlotSpill = 1u << 31;
constexpr int kSlotSpillPx = 2;

enum SlotHalf : int { SLOT_WHOLE = 0, SLOT_LEFT = 1, SLOT_RIGHT = 2 };

struct SlotAtlas {
    GfxTexture tex;             // TEX_R8, made when the shader way of the grid needs it
    int width = 0, height = 0;  // of the slots' pixels (and texture)
    int cell_w = 0, cell_h = 0, font_size = 0, spacing = 0;
    uint64_t font_serial = 0;  // the pane font's atlas the slots were cut from
    std::vector<uint8_t> px;   // the slot texture's pixels, kept for composing
    bool full = false;         // a slot was refused for want of room: start over at the next sync
    uint64_t generation = 0;   // a new value each time the slots start over
    uint64_t generations = 0;  // how many times they have: kept across releases
    int per_row = 0, per_col = 0, next = 1;
    std::unordered_map<uint64_t, uint32_t> map;
    // The same answers for ASCII in the active font, whole cells: [cp][bold][spill], looked up
    // for nearly every cell of every frame. kSlotUnknown until asked.
    uint32_t ascii[128][2][2];
};

// The renderer's atlas (RendererCaches::slots) starts over when its font, size or cell metrics
// differ from the atlas's, or when it ran out of room in the last frame even after growing (the
// slots of the glyphs on screen are made again); false when there are no slots (the caller then
// draws quads).
bool slot_atlas_sync(Renderer *r);
// The slot of a glyph (picture from `font`: the renderer's atlas, the backup atlas or a fallback
// font's, never a colour one), made on first use: kSlotQuad when it does not fit its cell or the
// atlas is full. `source` tells the fonts apart (0 for the renderer's); with `fit`, a picture
// that leaves its cells is shrunk into them instead (a fallback font's). With
// `spill`, a whole-cell glyph that leaves its cell sideways by a little gets a slot marked
// kSlotSpill instead of kSlotQuad.
uint32_t slot_atlas_get(Renderer *r, const GfxFontAtlas &font, const GfxGlyph &g, bool bold, int half,
                        bool spill = false, int source = 0, bool fit = false);
// The slot of a box-drawing or block character (render/box_drawing.h) drawn as geometry, made on
// first use: kSlotQuad when the atlas is full or the code point is not one drawn as geometry.
uint32_t slot_atlas_box(Renderer *r, uint32_t cp);
void slot_atlas_release(SlotAtlas *a);
