// The Renderer: the one font, its cell metrics, padding and opacity that every pane is drawn
// with, and the caches it keeps from frame to frame (render/caches.h). render/fonts.h loads
// fonts into it, render/draw_pane.h draws with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/cell_grid.h"
#include "gfx/font_atlas.h"
#include "render/glyphs.h"

struct ShapeFont;
struct RendererCaches;

struct Renderer {
    int font_size = 0;     // display size in pixels
    int cell_w = 0;        // base_cell_w + cell_spacing
    int base_cell_w = 0;   // advance of "M" at the display size
    int cell_spacing = 0;  // extra pixels between columns
    int cell_h = 0;
    int pad_x = 0, pad_y = 0;  // inset of the grid inside its pane
    float opacity = 1.0f;
    char font_path[1024] = {};  // file path or "embedded:" name of the active font

    // The active font cache entry's atlas, glyph table and bytes (owned by the cache).
    GfxFontAtlas *font = nullptr;  // grows as code points are first drawn
    const std::vector<GlyphRef> *glyph_table = nullptr;
    bool atlas_baked = false;
    const uint8_t *font_data = nullptr;
    size_t font_data_len = 0;
    char font_ext[8] = {};

    bool ligatures = false;
    ShapeFont *shape = nullptr;  // the active entry's shaping font while ligatures are on

    GfxFontAtlas icon_font;  // symbol font of the modal screens; size 0 when not loaded

    bool debug = false;               // the font loaders print what they do to standard error
    GfxGridWay grid_way = GRID_AUTO;  // how pane cells are drawn; tests and benchmarks force one way

    // The font cache, backup font, font list, slot atlas, image textures and the drawing's
    // scratch space. On the heap so that the pointers above into it stay valid when a Renderer
    // is moved; a moved-from Renderer has none and may only be destroyed or assigned.
    std::unique_ptr<RendererCaches> caches;

    Renderer();
    // Frees memory only: renderer_shutdown (render/fonts.h) releases the GL objects, while
    // there is still a context to release them in.
    ~Renderer();
    Renderer(Renderer &&) noexcept;
    Renderer &operator=(Renderer &&) noexcept;
};
