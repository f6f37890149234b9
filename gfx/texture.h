// Textures and render targets.
#pragma once

#include <cstdint>
#include <vector>

enum GfxTextureFormat : int {
    TEX_RGBA8 = 0,     // 4 bytes per pixel, red first
    TEX_R8 = 1,        // 1 byte per pixel: glyph coverage
    TEX_RGBA32UI = 2,  // four 32-bit unsigned integers per texel, read with texelFetch (cell data)
    TEX_BGRA8 = 3,     // 4 bytes per pixel, blue first: a window's own order, so copies onto it convert nothing
};

struct GfxTexture {
    uint32_t id = 0;  // 0 = none
    int width = 0, height = 0;
    int format = TEX_RGBA8;
};

// Creates a texture from tightly packed rows, top row first (pixels may be null: undefined
// contents). Bilinear filtering when `bilinear`, nearest otherwise. Returns id 0 on failure
// (no context, non-positive or oversized dimensions).
GfxTexture texture_create(int width, int height, int format, const void *pixels, bool bilinear);
void texture_update(const GfxTexture &t, const void *pixels);  // whole texture, same size
void texture_update_rect(const GfxTexture &t, int x, int y, int w, int h, const void *pixels);
void texture_set_filter(const GfxTexture &t, bool bilinear);
// Texture coordinates past the edge wrap around (patterns drawn over long runs), instead of
// being clamped to the edge.
void texture_set_repeat(const GfxTexture &t, bool repeat);
// Reads the texture back into `out`, top row first.
bool texture_read(const GfxTexture &t, std::vector<uint8_t> *out);
void texture_free(GfxTexture *t);
int texture_max_size();

// An off-screen target: a framebuffer with an RGBA colour texture.
struct GfxRenderTarget {
    uint32_t fbo = 0;
    GfxTexture color;
};

GfxRenderTarget target_create(int width, int height);
void target_free(GfxRenderTarget *t);
// Flushes pending drawing, binds the target and starts drawing into it.
void target_begin(const GfxRenderTarget &t);
// Flushes, and binds the window's framebuffer again (drawing continues there).
void target_end();
// RGBA pixels of the target, top row first.
bool target_read(const GfxRenderTarget &t, std::vector<uint8_t> *out);
// RGBA pixels of the current window's framebuffer, top row first.
bool framebuffer_read(int width, int height, std::vector<uint8_t> *out);
// Draws a target's texture (upright) into dst.
struct GfxRect;
struct GfxColor;
void draw_target(const GfxRenderTarget &t, const GfxRect &dst, const GfxColor &tint);
