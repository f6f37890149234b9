// The one GL window a suite of window tests draws in: made before the suite's first test and
// destroyed after its last. Null without an X display; the tests then skip.
#pragma once

#include <cstdlib>

#include "gfx/window.h"

inline GfxWindow *suite_window_open(const char *title, int flags) {
    char err[256] = {};
    return getenv("DISPLAY") && gfx_init(err) ? window_create(810, 510, title, flags, nullptr, err) : nullptr;
}

inline void suite_window_close(GfxWindow *&window) {
    if (window) window_destroy(window);
    window = nullptr;
    gfx_terminate();
}
