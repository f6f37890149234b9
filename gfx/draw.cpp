// The vertex batch. One interleaved vertex format serves solid shapes and both kinds of
// texture; each batch is drawn with the cheapest program that covers what it holds (solid only,
// coverage only, RGBA only, or a mix), and a batch of opaque solid quads without blending.
#include "gfx/draw.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <list>
#include <vector>

#include "gfx/cell_grid.h"
#include "gfx/gl.h"
#include "gfx/internal.h"
#include "gfx/shader.h"

namespace {

enum Kind : uint8_t { KIND_SOLID = 0, KIND_COVERAGE = 1, KIND_RGBA = 2 };

struct Vertex {
    float x, y, u, v;
    uint8_t r, g, b, a;
    uint8_t kind, pad[3];
};
static_assert(sizeof(Vertex) == 24, "the vertex layout below assumes 24 bytes");

// Quads per draw call: 4 vertices each, so 16384 quads keep 16-bit indices in range.
constexpr int kBatchQuads = 16384;

// GL objects of one context. Vertex arrays are never shared between contexts, so each
// context that draws gets its own set, made on first use.
// One program per batch composition. A batch of one kind needs no branch per fragment, and a
// solid batch no sampler at all: in software GL that is most of the cost of a pixel.
enum ProgramIndex { PROG_MIXED = 0, PROG_SOLID, PROG_COVERAGE, PROG_RGBA, PROG_COUNT };

struct ContextObjects {
    GLFWwindow *context = nullptr;
    GLuint vao = 0, vbo = 0, ibo = 0;
    GfxShader program[PROG_COUNT];
    GLint u_size[PROG_COUNT] = {-1, -1, -1, -1}, u_tex[PROG_COUNT] = {-1, -1, -1, -1};
};

struct Batch {
    std::vector<Vertex> verts;  // sized to kBatchQuads * 4 once; `count` vertices are in use
    size_t count = 0;
    GLuint texture = 0;      // texture of the textured quads in the batch; 0 = none yet
    bool opaque = true;      // only opaque solid quads so far: drawn without blending
    bool blend_off = false;  // draw_blend(false) in force
    uint8_t kinds = 0;       // bit per Kind present in the batch
    int width = 0, height = 0;
    const GfxShader *custom = nullptr;
    ContextObjects *ctx = nullptr;
    GfxDrawStats stats;
    // draw_clip's rectangle in GL's bottom-up rows (x, y, w, h), while `clipped`.
    bool clipped = false;
    GLint clip[4] = {0, 0, 0, 0};
};

// Process-wide, as the GL state they mirror is: drawing goes to the one context current on the
// drawing thread, so there is one batch being filled, and GL objects belong to their context,
// whichever window or renderer asked for them.
Batch g_batch;
std::list<ContextObjects> g_contexts;  // a list: pointers to entries stay valid

const char *kVertexSrc = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
layout(location = 3) in float a_kind;
uniform vec2 u_size;
out vec2 v_uv;
out vec4 v_color;
flat out int v_kind;
void main() {
    v_uv = a_uv;
    v_color = a_color;
    v_kind = int(a_kind + 0.5);
    gl_Position = vec4(a_pos.x / u_size.x * 2.0 - 1.0, 1.0 - a_pos.y / u_size.y * 2.0, 0.0, 1.0);
}
)";

const char *kFragmentSrcs[PROG_COUNT] = {
    // PROG_MIXED
    R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
flat in int v_kind;
uniform sampler2D u_tex;
out vec4 o_color;
void main() {
    if (v_kind == 0) o_color = v_color;
    else if (v_kind == 1) o_color = vec4(v_color.rgb, v_color.a * texture(u_tex, v_uv).r);
    else o_color = texture(u_tex, v_uv) * v_color;
}
)",
    // PROG_SOLID
    R"(#version 330 core
in vec4 v_color;
out vec4 o_color;
void main() { o_color = v_color; }
)",
    // PROG_COVERAGE
    R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_tex;
out vec4 o_color;
void main() { o_color = vec4(v_color.rgb, v_color.a * texture(u_tex, v_uv).r); }
)",
    // PROG_RGBA
    R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_tex;
out vec4 o_color;
void main() { o_color = texture(u_tex, v_uv) * v_color; }
)",
};

bool make_program(ContextObjects *c, int which) {
    if (c->program[which].program) return true;
    char err[256];
    c->program[which] = shader_create(kVertexSrc, kFragmentSrcs[which], err);
    if (!c->program[which].program) {
        std::fprintf(stderr, "quillo: drawing shader: %s\n", err);
        return false;
    }
    c->u_size[which] = g_gl.GetUniformLocation(c->program[which].program, "u_size");
    c->u_tex[which] = g_gl.GetUniformLocation(c->program[which].program, "u_tex");
    return true;
}

ContextObjects *context_objects() {
    GLFWwindow *cur = glfwGetCurrentContext();
    for (auto &c : g_contexts)
        if (c.context == cur) return &c;
    ContextObjects c;
    c.context = cur;
    // The mixed program always: the first draw with each program costs a software GL a
    // compilation, and the others are made only when a batch first asks for them.
    if (!make_program(&c, PROG_MIXED)) return nullptr;
    g_gl.GenVertexArrays(1, &c.vao);
    g_gl.GenBuffers(1, &c.vbo);
    g_gl.GenBuffers(1, &c.ibo);
    g_gl.BindVertexArray(c.vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, c.vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof(Vertex) * 4 * kBatchQuads, nullptr, GL_STREAM_DRAW);
    std::vector<uint16_t> idx(6 * kBatchQuads);
    for (int q = 0; q < kBatchQuads; q++) {
        uint16_t b = static_cast<uint16_t>(q * 4);
        uint16_t *p = &idx[q * 6];
        p[0] = b, p[1] = b + 1, p[2] = b + 2, p[3] = b, p[4] = b + 2, p[5] = b + 3;
    }
    g_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, c.ibo);
    g_gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, idx.size() * sizeof(uint16_t), idx.data(), GL_STATIC_DRAW);
    const GLsizei stride = sizeof(Vertex);
    g_gl.EnableVertexAttribArray(0);
    g_gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void *>(offsetof(Vertex, x)));
    g_gl.EnableVertexAttribArray(1);
    g_gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void *>(offsetof(Vertex, u)));
    g_gl.EnableVertexAttribArray(2);
    g_gl.VertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void *>(offsetof(Vertex, r)));
    g_gl.EnableVertexAttribArray(3);
    g_gl.VertexAttribPointer(3, 1, GL_UNSIGNED_BYTE, GL_FALSE, stride,
                             reinterpret_cast<void *>(offsetof(Vertex, kind)));
    g_gl.BindVertexArray(0);
    g_contexts.push_back(c);
    return &g_contexts.back();
}

inline void push_quad(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, float u0,
                      float v0, float u1, float v1, GfxColor c, uint8_t kind) {
    if (g_batch.count >= 4u * kBatchQuads) draw_flush();
    if (g_batch.verts.empty()) g_batch.verts.resize(4u * kBatchQuads);
    if (kind != KIND_SOLID || c.a != 255) g_batch.opaque = false;
    g_batch.kinds |= uint8_t(1u << kind);
    // Corners clockwise from the top-left: (x0,y0) (x1,y1) (x2,y2) (x3,y3).
    Vertex *v = &g_batch.verts[g_batch.count];
    v[0] = {x0, y0, u0, v0, c.r, c.g, c.b, c.a, kind, {}};
    v[1] = {x1, y1, u1, v0, c.r, c.g, c.b, c.a, kind, {}};
    v[2] = {x2, y2, u1, v1, c.r, c.g, c.b, c.a, kind, {}};
    v[3] = {x3, y3, u0, v1, c.r, c.g, c.b, c.a, kind, {}};
    g_batch.count += 4;
    g_batch.stats.quads++;
}

void use_texture(GLuint id) {
    if (g_batch.texture != id && g_batch.texture != 0 && g_batch.count) draw_flush();
    g_batch.texture = id;
}

void textured(const GfxTexture &t, GfxRect src, GfxRect dst, GfxColor c, uint8_t kind) {
    if (!t.id || t.width <= 0 || t.height <= 0) return;
    use_texture(t.id);
    float u0 = src.x / t.width, v0 = src.y / t.height;
    float u1 = (src.x + src.w) / t.width, v1 = (src.y + src.h) / t.height;
    push_quad(dst.x, dst.y, dst.x + dst.w, dst.y, dst.x + dst.w, dst.y + dst.h, dst.x, dst.y + dst.h, u0, v0, u1, v1, c,
              kind);
}

}  // namespace

const char *shader_default_vertex() { return kVertexSrc; }

void draw_release_context() {
    GLFWwindow *cur = glfwGetCurrentContext();
    for (auto it = g_contexts.begin(); it != g_contexts.end(); ++it) {
        if (it->context != cur) continue;
        if (g_batch.ctx == &*it) {
            g_batch.count = 0;
            g_batch.ctx = nullptr;
        }
        g_gl.DeleteVertexArrays(1, &it->vao);
        g_gl.DeleteBuffers(1, &it->vbo);
        g_gl.DeleteBuffers(1, &it->ibo);
        for (auto &p : it->program) g_gl.DeleteProgram(p.program);
        g_contexts.erase(it);
        return;
    }
}

void draw_begin(int width, int height) {
    if (g_batch.count) draw_flush();
    g_batch.width = width > 0 ? width : 1;
    g_batch.height = height > 0 ? height : 1;
    g_batch.ctx = context_objects();
    g_batch.stats = {};
    g_batch.texture = 0;
    g_batch.blend_off = false;
    g_gl.Viewport(0, 0, g_batch.width, g_batch.height);
    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.Disable(GL_CULL_FACE);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_batch.clipped = false;
    g_gl.Enable(GL_BLEND);
    // Colour blends over what is there; alpha accumulates coverage, so a frame drawn with
    // translucent backgrounds leaves a translucent framebuffer for the compositor.
    g_gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void draw_flush() {
    if (!g_batch.count) return;
    ContextObjects *c = g_batch.ctx;
    if (!c || c->context != glfwGetCurrentContext()) c = g_batch.ctx = context_objects();
    if (!c) {
        g_batch.count = 0;
        return;
    }
    const uint8_t k = g_batch.kinds;
    // On a GPU each batch takes the cheapest program for what it holds. A software GL compiles
    // code for every program and blend state on first use, tens of milliseconds each, and runs
    // few pixels through them (the cells are composed without it): one program, blending on.
    const bool one = gfx_software_renderer();
    int which = one                          ? PROG_MIXED
                : k == (1u << KIND_SOLID)    ? PROG_SOLID
                : k == (1u << KIND_COVERAGE) ? PROG_COVERAGE
                : k == (1u << KIND_RGBA)     ? PROG_RGBA
                                             : PROG_MIXED;
    if (!g_batch.custom && !make_program(c, which)) which = PROG_MIXED;
    const bool solid = which == PROG_SOLID && !g_batch.custom;
    GLuint prog = g_batch.custom ? g_batch.custom->program : c->program[which].program;
    g_gl.UseProgram(prog);
    GLint u_size = c->u_size[which], u_tex = c->u_tex[which];
    if (g_batch.custom) {
        u_size = g_gl.GetUniformLocation(prog, "u_size");
        u_tex = g_gl.GetUniformLocation(prog, "u_tex");
    }
    if (u_size >= 0) g_gl.Uniform2f(u_size, float(g_batch.width), float(g_batch.height));
    if (u_tex >= 0) g_gl.Uniform1i(u_tex, 0);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, g_batch.texture);
    // Opaque solid quads replace what is below them: no blending, the cheapest fill there is.
    const bool blend = !(solid && g_batch.opaque) && !g_batch.blend_off;
    if (!blend) g_gl.Disable(GL_BLEND);
    g_gl.BindVertexArray(c->vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, c->vbo);
    // No orphaning: a software rasteriser takes its copy of the vertices during the draw call,
    // and a fresh buffer per batch would only cost page faults.
    g_gl.BufferSubData(GL_ARRAY_BUFFER, 0, g_batch.count * sizeof(Vertex), g_batch.verts.data());
    GLsizei quads = static_cast<GLsizei>(g_batch.count / 4);
    g_gl.DrawElements(GL_TRIANGLES, quads * 6, GL_UNSIGNED_SHORT, nullptr);
    g_gl.BindVertexArray(0);
    if (!blend) g_gl.Enable(GL_BLEND);
    g_batch.stats.draw_calls++;
    g_batch.count = 0;
    g_batch.texture = 0;
    g_batch.opaque = true;
    g_batch.kinds = 0;
}

void draw_finish() {
    draw_flush();
    g_gl.Finish();
}

void draw_clear(GfxColor col) {
    draw_flush();
    GLboolean scissor = GL_FALSE;
    GLint on = 0, box[4] = {0, 0, 0, 0};
    g_gl.GetIntegerv(GL_SCISSOR_TEST, &on);
    scissor = on ? GL_TRUE : GL_FALSE;
    if (g_batch.clipped) {
        // A clipped frame owns only its rectangle.
        g_gl.GetIntegerv(GL_SCISSOR_BOX, box);
        g_gl.Enable(GL_SCISSOR_TEST);
        g_gl.Scissor(g_batch.clip[0], g_batch.clip[1], g_batch.clip[2], g_batch.clip[3]);
        g_gl.ClearColor(col.r / 255.f, col.g / 255.f, col.b / 255.f, col.a / 255.f);
        g_gl.Clear(GL_COLOR_BUFFER_BIT);
        g_gl.Scissor(box[0], box[1], box[2], box[3]);
        if (!scissor) g_gl.Disable(GL_SCISSOR_TEST);
        return;
    }
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.ClearColor(col.r / 255.f, col.g / 255.f, col.b / 255.f, col.a / 255.f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    if (scissor) g_gl.Enable(GL_SCISSOR_TEST);
}

void draw_clear_rect(int x, int y, int w, int h, GfxColor col) {
    draw_flush();
    // GL scissor boxes count rows from the bottom.
    int x0 = x, y0 = g_batch.height - (y + h), x1 = x + w, y1 = g_batch.height - y;
    GLint on = 0, box[4] = {0, 0, 0, 0};
    g_gl.GetIntegerv(GL_SCISSOR_TEST, &on);
    g_gl.GetIntegerv(GL_SCISSOR_BOX, box);
    if (on) {
        x0 = std::max(x0, box[0]), y0 = std::max(y0, box[1]);
        x1 = std::min(x1, box[0] + box[2]), y1 = std::min(y1, box[1] + box[3]);
    }
    if (x1 <= x0 || y1 <= y0) return;
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(x0, y0, x1 - x0, y1 - y0);
    g_gl.ClearColor(col.r / 255.f, col.g / 255.f, col.b / 255.f, col.a / 255.f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    if (on)
        g_gl.Scissor(box[0], box[1], box[2], box[3]);
    else
        g_gl.Disable(GL_SCISSOR_TEST);
}

void draw_rect(float x, float y, float w, float h, GfxColor c) {
    if (w <= 0 || h <= 0 || c.a == 0) return;
    push_quad(x, y, x + w, y, x + w, y + h, x, y + h, 0, 0, 0, 0, c, KIND_SOLID);
}

void draw_rect_lines(float x, float y, float w, float h, float t, GfxColor c) {
    if (w <= 0 || h <= 0) return;
    if (t * 2 >= w || t * 2 >= h) return draw_rect(x, y, w, h, c);
    draw_rect(x, y, w, t, c);
    draw_rect(x, y + h - t, w, t, c);
    draw_rect(x, y + t, t, h - 2 * t, c);
    draw_rect(x + w - t, y + t, t, h - 2 * t, c);
}

void draw_triangle(float x1, float y1, float x2, float y2, float x3, float y3, GfxColor c) {
    if (c.a == 0) return;
    // A quad whose last corner repeats the third: the second triangle is empty.
    push_quad(x1, y1, x2, y2, x3, y3, x3, y3, 0, 0, 0, 0, c, KIND_SOLID);
}

void draw_line(float x1, float y1, float x2, float y2, float t, GfxColor c) {
    float dx = x2 - x1, dy = y2 - y1;
    float len = std::sqrt(dx * dx + dy * dy);
    if (len <= 0 || t <= 0 || c.a == 0) return;
    float nx = -dy / len * t / 2, ny = dx / len * t / 2;
    push_quad(x1 + nx, y1 + ny, x2 + nx, y2 + ny, x2 - nx, y2 - ny, x1 - nx, y1 - ny, 0, 0, 0, 0, c, KIND_SOLID);
}

void draw_texture(const GfxTexture &t, GfxRect src, GfxRect dst, GfxColor tint) {
    textured(t, src, dst, tint, t.format == TEX_R8 ? KIND_COVERAGE : KIND_RGBA);
}

void draw_coverage(const GfxTexture &t, GfxRect src, GfxRect dst, GfxColor c) {
    if (c.a == 0) return;
    textured(t, src, dst, c, KIND_COVERAGE);
}

void draw_scissor(int x, int y, int w, int h) {
    draw_flush();
    g_gl.Enable(GL_SCISSOR_TEST);
    int x0 = x, y0 = g_batch.height - (y + h), x1 = x + std::max(w, 0), y1 = y0 + std::max(h, 0);
    if (g_batch.clipped) {
        const GLint *c = g_batch.clip;
        x0 = std::max(x0, c[0]), y0 = std::max(y0, c[1]);
        x1 = std::min(x1, c[0] + c[2]), y1 = std::min(y1, c[1] + c[3]);
    }
    g_gl.Scissor(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
}

void draw_scissor_off() {
    draw_flush();
    if (g_batch.clipped)
        g_gl.Scissor(g_batch.clip[0], g_batch.clip[1], g_batch.clip[2], g_batch.clip[3]);
    else
        g_gl.Disable(GL_SCISSOR_TEST);
}

void draw_clip(int x, int y, int w, int h) {
    draw_flush();
    g_batch.clipped = true;
    GLint *c = g_batch.clip;
    c[0] = x, c[1] = g_batch.height - (y + h), c[2] = std::max(w, 0), c[3] = std::max(h, 0);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(c[0], c[1], c[2], c[3]);
}

void draw_blend(bool on) {
    if (g_batch.blend_off == !on) return;
    draw_flush();
    g_batch.blend_off = !on;
}

void draw_shader(const GfxShader *s) {
    if (g_batch.custom == s) return;
    draw_flush();
    g_batch.custom = s;
}

void draw_shader_reset() { draw_shader(nullptr); }

GfxDrawStats draw_stats() { return g_batch.stats; }

void draw_target_size(int *w, int *h) {
    *w = g_batch.width;
    *h = g_batch.height;
}
