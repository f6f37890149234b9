// GLSL programs for custom drawing (effects). A program used with draw_shader() receives the
// batch's vertex attributes: location 0 `a_pos` (vec2, pixels), 1 `a_uv` (vec2), 2 `a_color`
// (vec4, 0..1), 3 `a_kind` (float: 0 solid, 1 coverage texture, 2 RGBA texture), and the
// uniforms `u_size` (vec2, target size in pixels) and `u_tex` (sampler2D, unit 0).
#pragma once

#include <cstdint>

struct GfxShader {
    uint32_t program = 0;
};

// The vertex shader the batch itself uses; custom fragment shaders may pair with it.
const char *shader_default_vertex();
// Compiles and links; on failure returns program 0 and the first part of the log in err.
GfxShader shader_create(const char *vertex_src, const char *fragment_src, char err[256]);
void shader_free(GfxShader *s);
int shader_uniform(const GfxShader &s, const char *name);  // -1 when absent
// Set uniforms of `s` (made current for the call; the batch is flushed first).
void shader_set_int(const GfxShader &s, int loc, int v);
void shader_set_float(const GfxShader &s, int loc, float v);
void shader_set_vec2(const GfxShader &s, int loc, float x, float y);
void shader_set_vec4(const GfxShader &s, int loc, float x, float y, float z, float w);
