// Drawing one pane's screen: backgrounds, selection, cursor, text with its decorations,
// inline images, command-status marks and the scrollbar.
#pragma once

#include <cstdint>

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

// Draws `s` with the top-left corner of its padding at (x, y). `focused` decides the cursor
// shape, `time` (seconds) its blink; (hover_col, hover_row) is the cell under the mouse in view
// coordinates, or (-1, -1).
void renderer_draw(Renderer *r, Screen *s, bool focused, const PaneSelection *sel, float x, float y, double time,
                   int hover_col, int hover_row, unsigned flags = 0);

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
extern ImgCacheEntry g_img_cache[kImgCacheSize];
extern uint64_t g_img_frame_stamp;

// The texture of an image, uploaded once per (image, screen, version); null for an image
// without pixels or a texture that cannot be made.
const ImgCacheEntry *img_cache_get_or_upload(const Screen *s, const InlineImage *img);
void img_cache_clear();
// Releases the drawing's own textures (image cache, decoration pattern); renderer_shutdown
// calls it.
void renderer_draw_release();
