/*
 * Wraps OpenGL 2D textures and off-screen render targets for the draw queue in gfx/draw, calling
 * GL through the g_gl table. Calls that change, read or delete a texture or framebuffer first call
 * draw_flush, so queued quads are drawn against the state they were queued with. Most calls bind
 * what they need and bind 0 again afterwards. target_begin and target_end bracket drawing into a
 * target: begin records the window's draw size and binds the target's framebuffer at the target's
 * size, and end rebinds the window's framebuffer at the recorded size. Pixel data going in or out
 * is tightly packed (alignment 1).
 */
#include "gfx/texture.h"

#include <GLFW/glfw3.h>

#include <cstring>

#include "gfx/draw.h"
#include "gfx/gl.h"
#include "gfx/internal.h"

namespace {

// The render target being drawn into, process-wide like the GL framebuffer binding it mirrors
// (one context is current on the drawing thread), and the window frame size to come back to.
int g_saved_w = 0, g_saved_h = 0;
// Only the first of nested target_begin calls records the window size, because this flag is still
// false then; target_end restores that size only while the flag is set.
bool g_in_target = false;
GfxTexture g_target_color;  // colour texture of the target being drawn into, if any

// BGRA takes the unsized internal format: with blue-first pixels Mesa then stores blue first too.
GLenum internal_format(int format) {
    return format == TEX_R8 ? GL_R8 : format == TEX_RGBA32UI ? GL_RGBA32UI : format == TEX_BGRA8 ? GL_RGBA : GL_RGBA8;
}
GLenum pixel_format(int format) {
    return format == TEX_R8         ? GL_RED
           : format == TEX_RGBA32UI ? GL_RGBA_INTEGER
           : format == TEX_BGRA8    ? GL_BGRA
                                    : GL_RGBA;
}
GLenum pixel_type(int format) { return format == TEX_RGBA32UI ? GL_UNSIGNED_INT : GL_UNSIGNED_BYTE; }
// TEX_RGBA32UI holds four 32-bit integers per texel, so 16 bytes; RGBA8 and BGRA8 both take 4.
int bytes_per_pixel(int format) { return format == TEX_R8 ? 1 : format == TEX_RGBA32UI ? 16 : 4; }

// Swaps row y with row height-1-y through a temporary row; with height 5 it swaps 0↔4 and 1↔3 and
// leaves the middle row 2 in place.
void flip_rows(std::vector<uint8_t> *px, int width, int height, int bpp) {
    size_t stride = size_t(width) * bpp;
    std::vector<uint8_t> row(stride);
    for (int y = 0; y < height / 2; y++) {
        uint8_t *a = px->data() + stride * y, *b = px->data() + stride * (height - 1 - y);
        std::memcpy(row.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, row.data(), stride);
    }
}

}  // namespace

int texture_max_size() {
    // With no current context or unloaded GL this gives 0, so texture_create then rejects every
    // size, since any width of 1 or more exceeds it.
    if (!glfwGetCurrentContext() || !gl_loaded()) return 0;
    GLint n = 0;
    g_gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &n);
    return n;
}

GfxTexture texture_create(int width, int height, int format, const void *pixels, bool bilinear) {
    GfxTexture t;
    int max = texture_max_size();
    if (width <= 0 || height <= 0 || width > max || height > max) return t;
    GLuint id = 0;
    g_gl.GenTextures(1, &id);
    if (!id) return t;
    g_gl.BindTexture(GL_TEXTURE_2D, id);
    // Alignment 1 reads rows with no padding; an R8 row of width 3 is taken as 3 bytes, not padded
    // to 4.
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, internal_format(format), width, height, 0, pixel_format(format),
                    pixel_type(format), pixels);
    // Integer textures cannot be filtered.
    GLint filter = bilinear && format != TEX_RGBA32UI ? GL_LINEAR : GL_NEAREST;
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    // If the upload raised a GL error, the name is deleted and the empty texture is returned, so
    // callers test id for success.
    if (g_gl.GetError() != GL_NO_ERROR) {
        g_gl.DeleteTextures(1, &id);
        return t;
    }
    t.id = id;
    t.width = width;
    t.height = height;
    t.format = format;
    return t;
}

void texture_update(const GfxTexture &t, const void *pixels) {
    texture_update_rect(t, 0, 0, t.width, t.height, pixels);
}

void texture_update_rect(const GfxTexture &t, int x, int y, int w, int h, const void *pixels) {
    // The rectangle must lie inside the texture; on a width of 16, x=10 with w=6 reaches 16 and
    // passes, while w=7 is dropped.
    if (!t.id || !pixels || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > t.width || y + h > t.height) return;
    draw_flush();  // queued quads may still sample the old contents
    g_gl.BindTexture(GL_TEXTURE_2D, t.id);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, pixel_format(t.format), pixel_type(t.format), pixels);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
}

void texture_set_filter(const GfxTexture &t, bool bilinear) {
    // Integer textures keep the GL_NEAREST filter set at creation, since they cannot be filtered.
    if (!t.id || t.format == TEX_RGBA32UI) return;
    draw_flush();
    GLint filter = bilinear ? GL_LINEAR : GL_NEAREST;
    g_gl.BindTexture(GL_TEXTURE_2D, t.id);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
}

void texture_set_repeat(const GfxTexture &t, bool repeat) {
    if (!t.id) return;
    draw_flush();
    GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    g_gl.BindTexture(GL_TEXTURE_2D, t.id);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
}

bool texture_read(const GfxTexture &t, std::vector<uint8_t> *out) {
    if (!t.id) return false;
    draw_flush();
    int bpp = bytes_per_pixel(t.format);
    // The buffer holds width*height*bpp bytes; a 64x32 TEX_RGBA32UI texture takes 64*32*16 =
    // 32768.
    out->assign(size_t(t.width) * t.height * bpp, 0);
    g_gl.BindTexture(GL_TEXTURE_2D, t.id);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.GetTexImage(GL_TEXTURE_2D, 0, pixel_format(t.format), pixel_type(t.format), out->data());
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    return g_gl.GetError() == GL_NO_ERROR;
}

void texture_free(GfxTexture *t) {
    // Without a current context the GL name cannot be deleted; the struct is reset anyway, so id 0
    // marks it freed.
    if (t->id && glfwGetCurrentContext()) {
        draw_flush();
        GLuint id = t->id;
        g_gl.DeleteTextures(1, &id);
    }
    *t = GfxTexture{};
}

GfxRenderTarget target_create(int width, int height) {
    GfxRenderTarget rt;
    rt.color = texture_create(width, height, TEX_RGBA8, nullptr, true);
    if (!rt.color.id) return rt;
    GLuint fbo = 0;
    g_gl.GenFramebuffers(1, &fbo);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, rt.color.id, 0);
    // On an incomplete framebuffer both the framebuffer and the texture are freed, and rt comes
    // back with fbo 0 and colour id 0.
    bool ok = g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        g_gl.DeleteFramebuffers(1, &fbo);
        texture_free(&rt.color);
        return rt;
    }
    rt.fbo = fbo;
    return rt;
}

const GfxTexture *target_color_bound() { return g_target_color.id ? &g_target_color : nullptr; }

void target_free(GfxRenderTarget *t) {
    // This keeps target_color_bound from handing out a freed texture when a target is freed while
    // still being drawn into.
    if (t->color.id == g_target_color.id) g_target_color = GfxTexture{};
    if (t->fbo && glfwGetCurrentContext()) {
        GLuint fbo = t->fbo;
        g_gl.DeleteFramebuffers(1, &fbo);
    }
    texture_free(&t->color);
    *t = GfxRenderTarget{};
}

void target_begin(const GfxRenderTarget &t) {
    draw_flush();
    if (!g_in_target) draw_target_size(&g_saved_w, &g_saved_h);
    g_in_target = true;
    g_target_color = t.color;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    draw_begin(t.color.width, t.color.height);
}

void target_end() {
    draw_flush();
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // The window's draw size is restored only after a matching target_begin; a lone target_end
    // just rebinds framebuffer 0.
    if (g_in_target) draw_begin(g_saved_w, g_saved_h);
    g_in_target = false;
    g_target_color = GfxTexture{};
}

static bool read_bound(int width, int height, std::vector<uint8_t> *out) {
    if (width <= 0 || height <= 0) return false;
    out->assign(size_t(width) * height * 4, 0);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out->data());
    // GL rows run bottom-up.
    flip_rows(out, width, height, 4);
    return g_gl.GetError() == GL_NO_ERROR;
}

bool target_read(const GfxRenderTarget &t, std::vector<uint8_t> *out) {
    if (!t.fbo) return false;
    draw_flush();
    GLint prev = 0;
    // The caller's binding is saved and restored, so a read between target_begin and target_end
    // leaves drawing bound to that target.
    g_gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &prev);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    bool ok = read_bound(t.color.width, t.color.height, out);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, prev);
    return ok;
}

bool framebuffer_read(int width, int height, std::vector<uint8_t> *out) {
    draw_flush();
    GLint prev = 0;
    g_gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &prev);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    bool ok = read_bound(width, height, out);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, prev);
    return ok;
}

void draw_target(const GfxRenderTarget &t, const GfxRect &dst, const GfxColor &tint) {
    // Target textures hold their top row last; sample them bottom-up.
    GfxRect src{0, float(t.color.height), float(t.color.width), -float(t.color.height)};
    draw_texture(t.color, src, dst, tint);
}
