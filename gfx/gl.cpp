#include "gfx/gl.h"

#include <GLFW/glfw3.h>

#include <cstdio>

// The GL entry points are a fact of the process: looked up once, the same for every context.
GlFuncs g_gl;
static bool g_gl_ok = false;

bool gl_load(char err[256]) {
    if (g_gl_ok) return true;
    GlFuncs f;
#define GFX_GL_LOOKUP(type, name)                                                      \
    f.name = reinterpret_cast<type>(glfwGetProcAddress("gl" #name));                   \
    if (!f.name) {                                                                     \
        if (err) std::snprintf(err, 256, "OpenGL entry point gl%s is missing", #name); \
        return false;                                                                  \
    }
    GFX_GL_FUNCS(GFX_GL_LOOKUP)
#undef GFX_GL_LOOKUP
    g_gl = f;
    g_gl_ok = true;
    return true;
}

bool gl_loaded() { return g_gl_ok; }
