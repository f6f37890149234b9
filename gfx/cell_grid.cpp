#include "gfx/cell_grid.h"

#include <GLFW/glfw3.h>

#include <cstdio>

#include "gfx/draw.h"
#include "gfx/gl.h"
#include "gfx/internal.h"
#include "gfx/shader.h"

namespace {

// The cell of a pixel comes from float division and floor: integer division per pixel is slow
// in a software rasteriser's vector code.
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

struct GridProgram {
    GLFWwindow *context;
    GfxShader shader;
    int u_cells, u_origin, u_cell, u_inv_cell;
};
std::vector<GridProgram> g_programs;

const GridProgram *program() {
    GLFWwindow *cur = glfwGetCurrentContext();
    for (auto &p : g_programs)
        if (p.context == cur) return &p;
    char err[256] = {};
    GfxShader s = shader_create(shader_default_vertex(), kGridFragmentSrc, err);
    if (!s.program) {
        std::fprintf(stderr, "quillo: cell grid shader: %s\n", err);
        return nullptr;
    }
    g_programs.push_back({cur, s, shader_uniform(s, "u_cells"), shader_uniform(s, "u_origin"), shader_uniform(s, "u_cell"),
                          shader_uniform(s, "u_inv_cell")});
    return &g_programs.back();
}

}  // namespace

void cell_grid_release_context() {
    GLFWwindow *cur = glfwGetCurrentContext();
    for (size_t i = 0; i < g_programs.size(); i++) {
        if (g_programs[i].context != cur) continue;
        g_gl.DeleteProgram(g_programs[i].shader.program);
        g_programs.erase(g_programs.begin() + long(i));
        return;
    }
}

bool cell_grid_upload(GfxCellGrid *g, const GfxCell *cells, int cols, int rows) {
    if (cols <= 0 || rows <= 0) return false;
    if (g->cells.id && (g->cells.width != cols || g->cells.height != rows)) texture_free(&g->cells);
    if (!g->cells.id) {
        g->cells = texture_create(cols, rows, TEX_RGBA32UI, cells, false);
        return g->cells.id != 0;
    }
    texture_update(g->cells, cells);
    return true;
}

void draw_cell_grid(const GfxCellGrid &g, const GfxTexture &slots, int x, int y, int cell_w, int cell_h,
                    const GfxCellSpan *spans, int span_count) {
    const GridProgram *p = program();
    if (!p || !g.cells.id || !slots.id || cell_w <= 0 || cell_h <= 0) return;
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
        draw_coverage(slots, {0, 0, 1, 1},
                      {float(x + sp.c0 * cell_w), float(y + sp.row * cell_h), float((sp.c1 - sp.c0 + 1) * cell_w),
                       float(cell_h)},
                      white);
    }
    draw_shader_reset();
    draw_blend(true);
    g_gl.ActiveTexture(GL_TEXTURE1);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.ActiveTexture(GL_TEXTURE0);
}

void cell_grid_free(GfxCellGrid *g) { texture_free(&g->cells); }
