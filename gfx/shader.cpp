/*
 * Builds GL programs from vertex and fragment source and sets their uniforms through the g_gl
 * entry points. compile turns one source into a shader object or reports its info log;
 * shader_create compiles both sources, links them and keeps only the program. Freeing a program or
 * setting a uniform first calls draw_flush, so geometry already queued in the batch is drawn under
 * the state it was queued with. A GfxShader with program 0 marks failure and is accepted by every
 * function here: freeing does nothing, lookup gives -1 and the setters return.
 */
#include "gfx/shader.h"

#include <cstdio>

#include "gfx/draw.h"
#include "gfx/gl.h"

// Returns 0 on any failure with the shader already deleted, so callers only clean up what
// succeeded.
static GLuint compile(GLenum kind, const char *src, char err[256]) {
    GLuint sh = g_gl.CreateShader(kind);
    if (!sh) {
        if (err) std::snprintf(err, 256, "cannot create a shader object");
        return 0;
    }
    // A count of 1 with null lengths makes GL read the source as one null-terminated string.
    g_gl.ShaderSource(sh, 1, &src, nullptr);
    g_gl.CompileShader(sh);
    GLint ok = 0;
    g_gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[256] = {};
        g_gl.GetShaderInfoLog(sh, sizeof log, nullptr, log);
        // The log is capped at 200 characters so the "vertex shader: " or "fragment shader: "
        // prefix still fits in err's 256 bytes.
        if (err) std::snprintf(err, 256, "%s shader: %.200s", kind == GL_VERTEX_SHADER ? "vertex" : "fragment", log);
        g_gl.DeleteShader(sh);
        return 0;
    }
    return sh;
}

GfxShader shader_create(const char *vertex_src, const char *fragment_src, char err[256]) {
    GfxShader s;
    if (!vertex_src || !fragment_src) {
        if (err) std::snprintf(err, 256, "missing shader source");
        return s;
    }
    GLuint vs = compile(GL_VERTEX_SHADER, vertex_src, err);
    if (!vs) return s;
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_src, err);
    if (!fs) {
        g_gl.DeleteShader(vs);
        return s;
    }
    GLuint prog = g_gl.CreateProgram();
    g_gl.AttachShader(prog, vs);
    g_gl.AttachShader(prog, fs);
    g_gl.LinkProgram(prog);
    // Deleting after linking only flags the shaders; the program keeps them attached until it is
    // deleted itself, so they go with it on both paths below.
    g_gl.DeleteShader(vs);
    g_gl.DeleteShader(fs);
    GLint ok = 0;
    g_gl.GetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[256] = {};
        g_gl.GetProgramInfoLog(prog, sizeof log, nullptr, log);
        if (err) std::snprintf(err, 256, "link: %.200s", log);
        g_gl.DeleteProgram(prog);
        return s;
    }
    s.program = prog;
    return s;
}

void shader_free(GfxShader *s) {
    if (s->program) {
        // Flushed first because vertices already queued may still be waiting to draw with this
        // program.
        draw_flush();
        g_gl.DeleteProgram(s->program);
    }
    // Zeroed on every path, so a second free of the same GfxShader does nothing.
    s->program = 0;
}

int shader_uniform(const GfxShader &s, const char *name) {
    return s.program ? g_gl.GetUniformLocation(s.program, name) : -1;
}

template <typename F>
static void with_program(const GfxShader &s, int loc, F set) {
    // A location of -1 (uniform absent) or a program of 0 skips everything, the flush included.
    if (!s.program || loc < 0) return;
    draw_flush();
    // glUniform* writes to the program currently in use, so this program is bound first. Nothing
    // here unbinds it afterwards.
    g_gl.UseProgram(s.program);
    set();
}

void shader_set_int(const GfxShader &s, int loc, int v) {
    with_program(s, loc, [&] { g_gl.Uniform1i(loc, v); });
}
void shader_set_float(const GfxShader &s, int loc, float v) {
    with_program(s, loc, [&] { g_gl.Uniform1f(loc, v); });
}
void shader_set_vec2(const GfxShader &s, int loc, float x, float y) {
    with_program(s, loc, [&] { g_gl.Uniform2f(loc, x, y); });
}
void shader_set_vec4(const GfxShader &s, int loc, float x, float y, float z, float w) {
    with_program(s, loc, [&] { g_gl.Uniform4f(loc, x, y, z, w); });
}
