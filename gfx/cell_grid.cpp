#include "gfx/cell_grid.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gfx/draw.h"
#include "gfx/gl.h"
#include "gfx/internal.h"
#include "gfx/shader.h"

namespace {

// The cell of a pixel comes from a float multiply and floor: integer division per pixel is
// slow in a software rasteriser's vector code. There is no branch: a cell without a glyph reads
// the empty slot, which costs less than the divergent path Mesa's software rasteriser takes for
// an early return.
const char *kGridFragmentSrc = R"(#version 330 core
uniform sampler2D u_tex;
uniform usampler2D u_cells;
uniform vec2 u_size;
uniform vec2 u_origin;
uniform vec2 u_cell;
uniform vec2 u_inv_cell;
out vec4 o_color;
vec4 unpack(uint v) {
    return vec4(float(v & 255u), float((v >> 8) & 255u), float((v >> 16) & 255u), float(v >> 24)) * (1.0 / 255.0);
}
void main() {
    vec2 p = vec2(gl_FragCoord.x, u_size.y - gl_FragCoord.y) - u_origin;
    vec2 cf = floor(p * u_inv_cell);
    uvec4 d = texelFetch(u_cells, ivec2(cf), 0);
    ivec2 l = ivec2(p - cf * u_cell);
    float cov = texelFetch(u_tex, ivec2(int(d.z & 65535u), int(d.z >> 16)) + l, 0).r;
    vec4 bg = unpack(d.x), fg = unpack(d.y);
    float a = cov * fg.a;
    o_color = vec4(mix(bg.rgb, fg.rgb, a), bg.a + a * (1.0 - bg.a));
}
)";

// GL objects of one context: the shader program (made on first use of the shader way) and the
// framebuffer the composed image is read from (framebuffers are never shared between contexts).
// Process-wide, kept per context, as GL keeps them.
struct GridContext {
    GLFWwindow *context = nullptr;
    GfxShader shader;
    int u_cells = -1, u_origin = -1, u_cell = -1, u_inv_cell = -1;
    GLuint read_fbo = 0;
};
std::vector<GridContext> g_contexts;

GridContext *context() {
    GLFWwindow *cur = glfwGetCurrentContext();
    for (auto &c : g_contexts)
        if (c.context == cur) return &c;
    g_contexts.push_back({});
    g_contexts.back().context = cur;
    return &g_contexts.back();
}

const GridContext *program() {
    GridContext *c = context();
    if (c->shader.program) return c;
    char err[256] = {};
    GfxShader s = shader_create(shader_default_vertex(), kGridFragmentSrc, err);
    if (!s.program) {
        std::fprintf(stderr, "quillo: cell grid shader: %s\n", err);
        return nullptr;
    }
    c->shader = s;
    c->u_cells = shader_uniform(s, "u_cells");
    c->u_origin = shader_uniform(s, "u_origin");
    c->u_cell = shader_uniform(s, "u_cell");
    c->u_inv_cell = shader_uniform(s, "u_inv_cell");
    return c;
}

bool use_composed(GfxGridWay way, const GfxSlotPixels *slot_px) {
    if (way == GRID_SHADER) return false;
    if (way == GRID_AUTO && !gfx_software_renderer()) return false;
    return !slot_px || slot_px->px;
}

// round(x / 255) for x in [0, 65535 - 128], without a division.
inline uint32_t div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// lerp(b, t, a / 255) on each byte of a pixel, rounded as div255 rounds: two bytes at a time in
// the 16-bit halves of a word, where neither can carry into the other (255 * 255 + 128 + 254
// < 65536).
inline uint32_t blend_px(uint32_t b, uint32_t t, uint32_t a) {
    const uint32_t na = 255 - a;
    uint32_t rb = (b & 0x00FF00FFu) * na + (t & 0x00FF00FFu) * a + 0x00800080u;
    uint32_t ga = (b >> 8 & 0x00FF00FFu) * na + (t >> 8 & 0x00FF00FFu) * a + 0x00800080u;
    rb = (rb + (rb >> 8 & 0x00FF00FFu)) >> 8 & 0x00FF00FFu;
    ga = (ga + (ga >> 8 & 0x00FF00FFu)) >> 8 & 0x00FF00FFu;
    return rb | ga << 8;
}

// One pixel row of the grid: out = lerp(bg, target, w / 255) per byte, where target is the text
// colour with alpha 255 (so alpha becomes bg.a + w * (1 - bg.a)) and w = coverage * text alpha
// / 255, from one coverage and one text alpha per pixel.
void blend_row(uint32_t *out, const uint32_t *bg, const uint32_t *target, const uint8_t *cov, const uint8_t *fa,
               int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255), c128 = _mm_set1_epi16(128);
    auto div255_16 = [&](__m128i x) {
        x = _mm_add_epi16(x, c128);
        return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
    };
    for (; i + 4 <= n; i += 4) {
        uint32_t c4, a4;
        std::memcpy(&c4, cov + i, 4);
        if (c4 == 0) {  // no ink in these four pixels: the background as it is
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(bg + i)));
            continue;
        }
        std::memcpy(&a4, fa + i, 4);
        const __m128i w16 = div255_16(_mm_mullo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(c4)), zero),
                                                      _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(a4)), zero)));
        const __m128i pairs = _mm_unpacklo_epi16(w16, w16);  // w0 w0 w1 w1 w2 w2 w3 w3
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bg + i));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(target + i));
        __m128i res[2];
        for (int h = 0; h < 2; h++) {
            // Each pixel's weight once per byte of it: pixels 0-1, then 2-3.
            const __m128i wh = h ? _mm_unpackhi_epi32(pairs, pairs) : _mm_unpacklo_epi32(pairs, pairs);
            const __m128i bh = h ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
            const __m128i th = h ? _mm_unpackhi_epi8(t, zero) : _mm_unpacklo_epi8(t, zero);
            res[h] = div255_16(_mm_add_epi16(_mm_mullo_epi16(bh, _mm_sub_epi16(c255, wh)), _mm_mullo_epi16(th, wh)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(res[0], res[1]));
    }
#endif
    for (; i < n; i++) out[i] = blend_px(bg[i], target[i], div255(uint32_t(cov[i]) * fa[i]));
}

// Red and blue swapped: RGBA bytes to BGRA bytes.
inline uint32_t swap_rb(uint32_t c) { return (c & 0xFF00FF00u) | (c >> 16 & 0xFFu) | (c & 0xFFu) << 16; }

// Blends colour `rgb` at weight `a` over pixels out[x0..x1) where `lit` says so.
template <typename Lit>
inline void line_over(uint32_t *out, int x0, int x1, uint32_t rgb, uint32_t a, Lit lit) {
    const uint32_t t = rgb | 0xFF000000u;
    for (int x = x0; x < x1; x++)
        if (lit(x - x0)) out[x] = blend_px(out[x], t, a);
}

// The ink of a cell's glyph beyond its sides (kDecoSpill) on pixel row y, blended over
// out[x0 - 2, x0) and out[x0 + cw, x0 + cw + 2), within [lo, hi).
void spill_over(uint32_t *out, const GfxCell &cell, int x0, int cw, int y, const GfxSlotPixels &sp, int lo, int hi,
                bool bgra) {
    const int sx = int(cell.slot & 0xFFFF) + cw, sy = int(cell.slot >> 16) + y;
    if (sx + 4 > sp.width || sy >= sp.height) return;
    const uint8_t *cov = sp.px + size_t(sy) * sp.width + sx;
    const uint32_t t = (bgra ? swap_rb(cell.fg) : cell.fg) | 0xFF000000u, fa = cell.fg >> 24;
    const int xs[4] = {x0 - 2, x0 - 1, x0 + cw, x0 + cw + 1};
    for (int k = 0; k < 4; k++) {
        const uint32_t a = div255(uint32_t(cov[k]) * fa);
        if (!a || xs[k] < lo || xs[k] >= hi) continue;
        out[xs[k]] = blend_px(out[xs[k]], t, a);
    }
}

// The `deco` lines of one cell on its pixel row y (0 at the cell's top), over out[x0..x0+cw).
void draw_deco(uint32_t *out, const GfxCell &cell, int x0, int cw, int ch, int y, bool bgra) {
    auto order = [bgra](uint32_t c) { return bgra ? swap_rb(c) : c; };
    const uint32_t d = cell.deco, a = cell.fg >> 24, text = order(cell.fg & 0xFFFFFFu),
                   ul = order(d & kDecoUlColorMask), hover = order(kDecoHoverColor & 0xFFFFFFu);
    const uint32_t style = (d & kDecoUlMask) >> kDecoUlShift;
    const int phase = (d & kDecoSecondHalf) ? cw : 0;
    auto all = [](int) { return true; };
    // Solid lines first, in the order they were always drawn: underline, strikethrough, link.
    if (y == ch - 2 && (style == kDecoUlSingle || style == kDecoUlDouble)) line_over(out, x0, x0 + cw, ul, a, all);
    if (y == ch - 4 && style == kDecoUlDouble) line_over(out, x0, x0 + cw, ul, a, all);
    if ((d & kDecoStrike) && y == ch / 2) line_over(out, x0, x0 + cw, text, a, all);
    if ((d & kDecoLinkHover) && y >= ch - 2)
        line_over(out, x0, x0 + cw, hover, kDecoHoverColor >> 24, all);
    else if ((d & kDecoLink) && y == ch - 1)
        line_over(out, x0, x0 + cw, text, a, all);
    // Then the patterned underlines.
    if (style == kDecoUlCurly && (y == ch - 3 || y == ch - 2)) {
        const bool upper = y == ch - 3;
        line_over(out, x0, x0 + cw, ul, a, [&](int i) { return (((i + phase) & 2) != 0) == upper; });
    } else if (style == kDecoUlDotted && y == ch - 2) {
        line_over(out, x0, x0 + cw, ul, a, [&](int i) { return ((i + phase) & 1) == 0; });
    } else if (style == kDecoUlDashed && y == ch - 2) {
        line_over(out, x0, x0 + cw, ul, a, [&](int i) { return ((i + phase) & 2) == 0; });
    }
}

// What composing a row needs to know.
struct RowJob {
    GfxCellGrid *g;
    int cw, ch;
    const GfxSlotPixels *sp;
    const GfxGridBorder *b;
    bool bgra, window_layout;
    int width, height;  // of the image
};

// Rows worth a second thread: below this, starting one costs more than it saves.
constexpr size_t kComposeSplitRows = 8;

// Composes the given cell rows of job.g->latest into the image.
void compose_rows(const RowJob &job, const int *list, size_t count) {
    GfxCellGrid &g = *job.g;
    const int cols = g.cols, cw = job.cw, ch = job.ch, cells_w = cols * cw, width = job.width;
    const GfxSlotPixels &sp = *job.sp;
    const GfxGridBorder &b = *job.b;
    const bool bgra = job.bgra;
    const size_t n = size_t(cells_w);
    std::vector<uint32_t> bg(n), target(n);
    std::vector<uint8_t> fa(n), cov(n);
    std::vector<int> decorated;  // columns of the row with lines over them
    std::vector<int> spilling;   // columns whose glyphs reach into their neighbours
    for (size_t k = 0; k < count; k++) {
        const int v = list[k];
        const GfxCell *row = &g.latest[size_t(v) * cols];
        bool ink = false;
        decorated.clear();
        spilling.clear();
        for (int c = 0; c < cols; c++) {
            const GfxCell &cell = row[c];
            std::fill_n(&bg[size_t(c) * cw], cw, bgra ? swap_rb(cell.bg) : cell.bg);
            std::fill_n(&target[size_t(c) * cw], cw, (bgra ? swap_rb(cell.fg) : cell.fg) | 0xFF000000u);
            std::fill_n(&fa[size_t(c) * cw], cw, uint8_t(cell.fg >> 24));
            ink = ink || (cell.slot != 0 && (cell.fg >> 24) != 0);
            if (cell.deco & ~kDecoSpill) decorated.push_back(c);
            if (cell.deco & kDecoSpill) spilling.push_back(c);
        }
        for (int y = 0; y < ch; y++) {
            const int py = b.top + v * ch + y;
            uint32_t *out = &g.image[size_t(job.window_layout ? py : job.height - 1 - py) * width + b.left];
            const bool lines = !decorated.empty() && (y >= ch - 4 || y == ch / 2);
            if (!ink) {
                std::memcpy(out, bg.data(), sizeof(uint32_t) * n);
                if (lines)
                    for (int c : decorated) draw_deco(out, row[c], c * cw, cw, ch, y, bgra);
                continue;
            }
            for (int c = 0; c < cols; c++) {
                const uint32_t slot = row[c].slot;
                const int sx = int(slot & 0xFFFF), sy = int(slot >> 16) + y;
                uint8_t *dst = &cov[size_t(c) * cw];
                // A few bytes each: loops, not library calls.
                if (slot == 0 || sx + cw > sp.width || sy >= sp.height) {
                    for (int i = 0; i < cw; i++) dst[i] = 0;
                } else {
                    const uint8_t *src = sp.px + size_t(sy) * sp.width + sx;
                    for (int i = 0; i < cw; i++) dst[i] = src[i];
                }
            }
            blend_row(out, bg.data(), target.data(), cov.data(), fa.data(), cells_w);
            for (int c : spilling) spill_over(out, row[c], c * cw, cw, y, sp, -b.left, cells_w + b.right, bgra);
            if (lines)
                for (int c : decorated) draw_deco(out, row[c], c * cw, cw, ch, y, bgra);
        }
    }
}

// Composes the rows of `g.latest` that differ from what the image shows, and uploads them.
// With `upload`, the changed rows go to the grid's own texture for a blit; without, only the
// image in memory is kept (and the texture let go).
void compose(GfxCellGrid &g, int cw, int ch, const GfxSlotPixels &sp, bool window_layout, const GfxGridBorder &b,
             bool upload_rows) {
    const int cols = g.cols, rows = g.rows;
    // The image: the grid's cells_w x cells_h pixels inside the border.
    const int cells_w = cols * cw, cells_h = rows * ch;
    const int width = b.left + cells_w + b.right, height = b.top + cells_h + b.bottom;
    const size_t cells = size_t(cols) * rows;
    const bool same_border = g.border[0] == b.left && g.border[1] == b.top && g.border[2] == b.right &&
                             g.border[3] == b.bottom && g.border_color == b.color;
    bool all = g.cell_w != cw || g.cell_h != ch || g.composed.size() != cells || g.slot_pixels != sp.px ||
               g.slot_generation != sp.generation || g.image.size() != size_t(width) * height ||
               g.window_layout != window_layout || !same_border || g.uploads != upload_rows ||
               (upload_rows && (!g.image_tex.id || g.image_tex.width != width || g.image_tex.height != height));
    const bool bgra = window_layout;
    // Image row of the grid's pixel row py (which may lie in the border, py < 0 or >= cells_h).
    auto image_row = [&](int py) { return window_layout ? b.top + py : height - 1 - (b.top + py); };
    if (all) {
        texture_free(&g.image_tex);
        if (upload_rows) g.image_tex = texture_create(width, height, bgra ? TEX_BGRA8 : TEX_RGBA8, nullptr, false);
        g.uploads = upload_rows;
        g.window_layout = window_layout;
        g.border[0] = b.left, g.border[1] = b.top, g.border[2] = b.right, g.border[3] = b.bottom;
        g.border_color = b.color;
        g.image.assign(size_t(width) * height, bgra ? swap_rb(b.color) : b.color);
        g.composed.assign(cells, GfxCell{});
        g.cell_w = cw, g.cell_h = ch, g.slot_pixels = sp.px, g.slot_generation = sp.generation;
    }
    // Which rows changed; they are composed below, then uploaded in runs.
    std::vector<char> changed(size_t(rows), 0);
    std::vector<int> todo;
    for (int v = 0; v < rows; v++) {
        const GfxCell *row = &g.latest[size_t(v) * cols];
        GfxCell *seen = &g.composed[size_t(v) * cols];
        if (!all && std::memcmp(row, seen, sizeof(GfxCell) * size_t(cols)) == 0) continue;
        std::memcpy(seen, row, sizeof(GfxCell) * size_t(cols));
        changed[size_t(v)] = 1;
        todo.push_back(v);
    }
    const RowJob job{&g, cw, ch, &sp, &b, bgra, window_layout, width, height};
    // Rows are independent: with many to do, a second thread takes half of them (a software GL's
    // own threads are idle meanwhile).
    const size_t half = todo.size() >= kComposeSplitRows ? todo.size() / 2 : 0;
    std::thread helper;
    if (half) {
        try {
            helper = std::thread([&] { compose_rows(job, todo.data() + half, todo.size() - half); });
        } catch (...) {
        }
    }
    compose_rows(job, todo.data(), helper.joinable() ? half : todo.size());
    if (helper.joinable()) helper.join();
    if (!upload_rows) return;
    if (all && (b.top || b.bottom)) {  // the border rows above and below the cells
        const int top0 = window_layout ? 0 : height - b.top, bottom0 = window_layout ? height - b.bottom : 0;
        if (b.top) texture_update_rect(g.image_tex, 0, top0, width, b.top, &g.image[size_t(top0) * width]);
        if (b.bottom) texture_update_rect(g.image_tex, 0, bottom0, width, b.bottom, &g.image[size_t(bottom0) * width]);
    }
    for (int v = 0; v < rows;) {
        if (!changed[size_t(v)]) {
            v++;
            continue;
        }
        int end = v;
        while (end < rows && changed[size_t(end)]) end++;
        // Cell rows v..end-1, whichever way up the image is.
        const int y0 = std::min(image_row(v * ch), image_row(end * ch - 1));
        texture_update_rect(g.image_tex, 0, y0, width, (end - v) * ch, &g.image[size_t(y0) * width]);
        v = end;
    }
}

}  // namespace

bool gfx_software_renderer() {
    // Asked once: every context of the process is made on the same display by the same driver.
    static int known = -1;
    if (known < 0) {
        const char *r = glfwGetCurrentContext() ? reinterpret_cast<const char *>(g_gl.GetString(GL_RENDERER)) : nullptr;
        if (!r) return false;
        known = std::strstr(r, "llvmpipe") || std::strstr(r, "softpipe") || std::strstr(r, "swrast") ||
                std::strstr(r, "Software Rasterizer");
    }
    return known == 1;
}

bool cell_grid_composes(GfxGridWay way) { return use_composed(way, nullptr); }

void cell_grid_release_context() {
    GLFWwindow *cur = glfwGetCurrentContext();
    for (size_t i = 0; i < g_contexts.size(); i++) {
        if (g_contexts[i].context != cur) continue;
        if (g_contexts[i].shader.program) g_gl.DeleteProgram(g_contexts[i].shader.program);
        if (g_contexts[i].read_fbo) g_gl.DeleteFramebuffers(1, &g_contexts[i].read_fbo);
        g_contexts.erase(g_contexts.begin() + long(i));
        return;
    }
}

bool cell_grid_upload(GfxCellGrid *g, const GfxCell *cells, int cols, int rows) {
    if (cols <= 0 || rows <= 0) return false;
    g->cols = cols, g->rows = rows;
    g->latest.assign(cells, cells + size_t(cols) * rows);
    g->texture_current = false;
    if (use_composed(g->way, nullptr)) return true;
    if (g->cells.id && (g->cells.width != cols || g->cells.height != rows)) texture_free(&g->cells);
    if (!g->cells.id) {
        g->cells = texture_create(cols, rows, TEX_RGBA32UI, cells, false);
    } else {
        texture_update(g->cells, cells);
    }
    g->texture_current = g->cells.id != 0;
    return g->texture_current;
}

void draw_cell_grid(GfxCellGrid &g, const GfxTexture &slots, int x, int y, int cell_w, int cell_h,
                    const GfxCellSpan *spans, int span_count, const GfxSlotPixels *slot_px,
                    const GfxGridBorder *border) {
    if (cell_w <= 0 || cell_h <= 0 || g.cols <= 0 || g.rows <= 0 || g.latest.empty()) return;
    if (slot_px && slot_px->px && use_composed(g.way, slot_px)) {
        draw_flush();  // what is queued lies under the grid
        GLint bound = 0;
        g_gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
        const GfxGridBorder b = border ? *border : GfxGridBorder{};
        // Into a render target of ours with nothing clipping, the image goes straight into the
        // target's texture: one copy of the pixels instead of an upload and a blit.
        const GfxTexture *direct = bound != 0 ? target_color_bound() : nullptr;
        GLint scissor = 0;
        g_gl.GetIntegerv(GL_SCISSOR_TEST, &scissor);
        int tw = 0, th = 0;
        draw_target_size(&tw, &th);
        const int w = b.left + g.cols * cell_w + b.right, h = b.top + g.rows * cell_h + b.bottom;
        const int x0 = x - b.left, y0 = th - (y - b.top) - h;  // GL rows count from the bottom
        if (direct && !scissor && direct->width == tw && direct->height == th && x0 >= 0 && y0 >= 0 && x0 + w <= tw &&
            y0 + h <= th) {
            compose(g, cell_w, cell_h, *slot_px, false, b, false);
            texture_update_rect(*direct, x0, y0, w, h, g.image.data());
            return;
        }
        compose(g, cell_w, cell_h, *slot_px, bound == 0, b, true);
    }
    if (g.image_tex.id && slot_px && slot_px->px && use_composed(g.way, slot_px)) {
        GridContext *c = context();
        if (!c->read_fbo) g_gl.GenFramebuffers(1, &c->read_fbo);
        GLint draw_fbo = 0;
        g_gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
        int tw = 0, th = 0;
        draw_target_size(&tw, &th);
        g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, c->read_fbo);
        g_gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g.image_tex.id, 0);
        const int w = g.image_tex.width, h = g.image_tex.height;
        x -= g.border[0], y -= g.border[1];
        // GL counts rows from the bottom. A render target keeps them that way, like the image;
        // a window keeps them top-down, like its image, and the GL turns the copy over on its
        // way there, so it is asked to turn it over once more: either way a plain copy.
        if (g.window_layout)
            g_gl.BlitFramebuffer(0, 0, w, h, x, th - y, x + w, th - y - h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        else
            g_gl.BlitFramebuffer(0, 0, w, h, x, th - y - h, x + w, th - y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(draw_fbo));
        return;
    }
    if (!g.texture_current) {
        if (g.cells.id && (g.cells.width != g.cols || g.cells.height != g.rows)) texture_free(&g.cells);
        if (!g.cells.id)
            g.cells = texture_create(g.cols, g.rows, TEX_RGBA32UI, g.latest.data(), false);
        else
            texture_update(g.cells, g.latest.data());
        g.texture_current = g.cells.id != 0;
    }
    const GridContext *p = program();
    if (!p || !g.cells.id || !slots.id) return;
    draw_flush();
    shader_set_int(p->shader, p->u_cells, 1);
    shader_set_vec2(p->shader, p->u_origin, float(x), float(y));
    shader_set_vec2(p->shader, p->u_cell, float(cell_w), float(cell_h));
    shader_set_vec2(p->shader, p->u_inv_cell, 1.f / float(cell_w), 1.f / float(cell_h));
    g_gl.ActiveTexture(GL_TEXTURE1);
    g_gl.BindTexture(GL_TEXTURE_2D, g.cells.id);
    g_gl.ActiveTexture(GL_TEXTURE0);
    draw_blend(false);
    draw_shader(&p->shader);
    const GfxColor white{255, 255, 255, 255};
    if (!spans) {
        draw_coverage(slots, {0, 0, 1, 1},
                      {float(x), float(y), float(g.cells.width * cell_w), float(g.cells.height * cell_h)}, white);
    }
    for (int i = 0; spans && i < span_count; i++) {
        const GfxCellSpan &sp = spans[i];
        draw_coverage(
            slots, {0, 0, 1, 1},
            {float(x + sp.c0 * cell_w), float(y + sp.row * cell_h), float((sp.c1 - sp.c0 + 1) * cell_w), float(cell_h)},
            white);
    }
    draw_shader_reset();
    draw_blend(true);
    g_gl.ActiveTexture(GL_TEXTURE1);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.ActiveTexture(GL_TEXTURE0);
}

void cell_grid_free(GfxCellGrid *g) {
    texture_free(&g->cells);
    texture_free(&g->image_tex);
    const GfxGridWay way = g->way;
    *g = GfxCellGrid{};
    g->way = way;
}
