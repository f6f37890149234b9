// Drawing one pane's screen: backgrounds, selection, cursor, text with its decorations,
// inline images, command-status marks and the scrollbar.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gfx/cell_grid.h"
#include "gfx/draw.h"
#include "gfx/texture.h"
#include "render/renderer.h"
#include "term/screen.h"

// The pane's selection, in absolute rows (0 = oldest scrollback line on the main screen; the
// grid rows follow). Start and end may come in either order; both cells are included.
struct PaneSelection {
    bool active = false;
    int start_col = 0, start_row = 0;
    int end_col = 0, end_row = 0;
};

enum RenderFlags : unsigned {
    // The recording variant: no selection, no hover, no blinking; a shown cursor is an outline.
    RENDER_RECORDING = 1u << 0,
};

constexpr int kRenderMaxCols = 4096;  // columns beyond this are not drawn
constexpr GfxColor kSelectionColor{62, 68, 96, 200};
constexpr GfxColor kLinkHoverColor{120, 200, 255, 255};
constexpr uint8_t kFaintAlpha = 153;  // 60 %

// How one pane is to be drawn this frame.
struct PaneDrawInput {
    float x = 0, y = 0;   // the top-left corner of its padding
    bool focused = true;  // decides the cursor shape
    double time = 0;      // seconds, for the cursor's blink
    const PaneSelection *sel = nullptr;
    int hover_col = -1, hover_row = -1;  // the cell under the mouse in view coordinates, or -1
    unsigned flags = 0;                  // RenderFlags
};

// Draws `s` as `in` says. The screen is only read, but through its scrollback decoder, which
// keeps the last decoded line in the screen.
void renderer_draw(Renderer *r, Screen *s, const PaneDrawInput &in);

// Pane size in pixels for a grid of cols x rows with the renderer's cell size and padding.
void renderer_pane_size(const Renderer *r, int cols, int rows, int *width, int *height);

// --- Inline image textures ---------------------------------------------------------------------

constexpr int kImgCacheSize = 128;
struct ImgCacheEntry {
    const InlineImage *image = nullptr;
    const Screen *screen = nullptr;
    uint64_t version = 0;
    uint64_t stamp = 0;
    GfxTexture tex;
    bool in_use = false;
};
// A renderer's image textures (RendererCaches::images): a free entry, else the one least
// recently drawn, takes a new image.
struct ImageCache {
    ImgCacheEntry entries[kImgCacheSize];
    uint64_t frame_stamp = 0;  // counts renderer_draw calls
};

// The texture of an image, uploaded once per (image, screen, version); null for an image
// without pixels or a texture that cannot be made.
const ImgCacheEntry *img_cache_get_or_upload(ImageCache *c, const Screen *s, const InlineImage *img);
void img_cache_clear(ImageCache *c);
// Releases the drawing's own textures (cell grids, slot atlas, image cache, decoration
// pattern); renderer_shutdown calls it.
void renderer_draw_release(Renderer *r);

// --- The drawing's scratch space ------------------------------------------------------------
// A renderer keeps it (RendererCaches::draw) so that each frame reuses the last one's memory.

// A glyph of another texture than the slot atlas, drawn after the cells: coverage in `color`,
// or a colour picture (`atlas` is a colour atlas) with the alpha of `color`. `atlas`, when
// set, is the font atlas `tex` belongs to, brought up to date before it is drawn.
struct DeferredGlyph {
    const GfxTexture *tex;
    GfxRect src, dst;
    GfxColor color;
    const GfxFontAtlas *atlas = nullptr;
};
// A line over a cell drawn after the cells: solid (pattern -1) or a row of the decoration
// pattern texture.
struct Decor {
    float x, y, w, h;
    GfxColor c;
    int pattern;
};
// A box-drawing or powerline character drawn as geometry after the cells.
struct BoxCell {
    int x, y;
    uint32_t cp;
    GfxColor c;
};
// One cell grid per screen drawn, so that panes side by side keep their composed rows from one
// frame to the next instead of overwriting one another's. The least recently drawn gives way.
struct ScreenGrid {
    const Screen *screen = nullptr;
    uint64_t used = 0;
    GfxCellGrid grid;
};
constexpr int kScreenGrids = 16;

// What a cell's glyph came to, kept per (code point, wide, italic, bold) while the slots and the
// pane font stay the same: a cell of a script the pane font lacks then costs one look-up a frame
// instead of one in each font asked before the one that has it. Only slot outcomes are kept.
struct GlyphMemo {
    uint32_t slot = 0, right = 0;  // slots of the cell (with kSlotSpill) and of a wide one's right half
};
struct GlyphMemos {
    uint64_t generation = 0, font_serial = 0;
    bool spill = false;  // slot_atlas_get's `spill` they were made with
    std::unordered_map<uint64_t, GlyphMemo> map;
};

struct PaneScratch {
    GlyphMemos memos;
    ScreenGrid grids[kScreenGrids];
    uint64_t grid_clock = 0;
    // The visible rows copied out of the grid and scrollback (a decoded scrollback row is only
    // valid until the next decode), and their cell records.
    std::vector<Cell> view;
    std::vector<GfxCell> cells;
    std::vector<GfxCellSpan> spans;
    // What the cell records cannot hold, drawn after them.
    std::vector<DeferredGlyph> quad_glyphs, lig_glyphs, color_glyphs;
    std::vector<Decor> decor;
    std::vector<BoxCell> boxes;
    GfxTexture pattern;  // 4 x 4 coverage: curly upper row, curly lower row, dotted, dashed
    // The ASCII glyphs of the active glyph table, looked up once per font instead of per cell.
    const std::vector<GlyphRef> *ascii_table = nullptr;
    int ascii_glyph[128] = {};
};
