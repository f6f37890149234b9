// Shared by the render tests: one hidden window (its GL context) for the whole program, and
// helpers that draw a Screen into a render target and read the pixels back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/draw.h"
#include "gfx/texture.h"
#include "gfx/window.h"
#include "render/caches.h"
#include "render/draw_pane.h"
#include "render/fonts.h"
#include "term/parser.h"
#include "term/screen.h"

struct Pixels {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    GfxColor at(int x, int y) const {
        const uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

inline Screen *screen_with(int cols, int rows, const std::string &bytes) {
    Screen *s = screen_new(cols, rows, 1000, ScreenHost{});
    screen_feed(s, bytes.data(), bytes.size());
    return s;
}

// Loads a built-in font into `r` at `size` with no padding.
inline bool use_builtin(Renderer *r, const char *name, int size) {
    const EmbeddedFont *f = embedded_font_lookup(name);
    if (!f) return false;
    return renderer_init_with_data(r, f->data, f->size, f->format, (std::string("embedded:") + name).c_str(), size);
}

// Draws `s` at (0, 0) of a target exactly the pane's size, cleared to `clear`.
inline Pixels draw_screen(Renderer *r, Screen *s, bool focused = true, const PaneSelection *sel = nullptr,
                          double time = 0.25, int hover_col = -1, int hover_row = -1, GfxColor clear = {0, 0, 0, 255},
                          GfxDrawStats *stats = nullptr) {
    Pixels px;
    renderer_pane_size(r, s->cols, s->rows, &px.w, &px.h);
    GfxRenderTarget rt = target_create(px.w, px.h);
    EXPECT_NE(rt.fbo, 0u);
    target_begin(rt);
    draw_clear(clear);
    renderer_draw(r, s, {.focused = focused, .time = time, .sel = sel, .hover_col = hover_col, .hover_row = hover_row});
    draw_flush();
    if (stats) *stats = draw_stats();
    target_end();
    target_read(rt, &px.rgba);
    target_free(&rt);
    return px;
}

inline bool same_rgb(GfxColor a, uint32_t rgb) {
    return a.r == (rgb >> 16 & 255) && a.g == (rgb >> 8 & 255) && a.b == (rgb & 255);
}
