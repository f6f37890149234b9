// Batched 2-D drawing into the current frame or render target.
//
// Every primitive is appended to one vertex batch; the batch is drawn with a single draw call
// when the texture, the shader or the scissor changes, or at the end of the frame. Solid shapes
// need no texture, so rectangles between glyphs of one atlas never split a batch.
// Coordinates are pixels, origin at the top-left corner, y down.
#pragma once

#include <cstdint>

#include "gfx/texture.h"

struct GfxColor {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};
inline bool operator==(GfxColor a, GfxColor b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
inline GfxColor gfx_rgb(uint32_t rgb, uint8_t alpha = 255) {
    return GfxColor{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), alpha};
}

struct GfxRect {
    float x = 0, y = 0, w = 0, h = 0;
};

struct GfxShader;

// Starts drawing into the bound framebuffer of `width` x `height` pixels. Called by
// window_begin_frame and target_begin; call it yourself only after binding something else.
void draw_begin(int width, int height);
// Draws what is batched. Called by window_end_frame and target_end.
void draw_flush();
// Flushes and waits until the GL has finished every command (benchmarks, read-backs).
void draw_finish();

void draw_clear(GfxColor c);  // the whole target (the clip's rectangle in a clipped frame), ignoring the scissor
// Replaces the pixels of a rectangle (within the scissor, if any) with c, alpha included: the
// same as an opaque draw_rect, but done by the GL's clear, which costs far less per pixel.
void draw_clear_rect(int x, int y, int w, int h, GfxColor c);
void draw_rect(float x, float y, float w, float h, GfxColor c);
void draw_rect_lines(float x, float y, float w, float h, float thickness, GfxColor c);
void draw_triangle(float x1, float y1, float x2, float y2, float x3, float y3, GfxColor c);
void draw_line(float x1, float y1, float x2, float y2, float thickness, GfxColor c);
// A part of an RGBA texture, scaled into dst and multiplied by tint.
void draw_texture(const GfxTexture &t, GfxRect src, GfxRect dst, GfxColor tint);
// A part of a coverage (R8) texture, drawn in colour c with the coverage as alpha.
void draw_coverage(const GfxTexture &t, GfxRect src, GfxRect dst, GfxColor c);

// Clips everything drawn after it to a rectangle; draw_scissor_off() ends that.
void draw_scissor(int x, int y, int w, int h);
void draw_scissor_off();
// Clips the rest of the frame to a rectangle: every scissor is cut to it, and turning a scissor
// off leaves it. A frame that repaints one part of a window draws through it and spends no
// pixel work elsewhere. draw_begin ends it (a render target begun inside such a frame is not
// clipped, and the frame after it is not either: it then costs more, but shows the same).
void draw_clip(int x, int y, int w, int h);
// Blending of what is drawn next over what is there (on by default; each frame and target
// starts with it on). Off, drawn pixels replace the target's, alpha included.
void draw_blend(bool on);
// Draws with a custom program (see gfx/shader.h) until draw_shader_reset().
void draw_shader(const GfxShader *s);
void draw_shader_reset();

// Counters since draw_begin, for tests and benchmarks.
struct GfxDrawStats {
    int draw_calls = 0;
    int quads = 0;
};
GfxDrawStats draw_stats();
