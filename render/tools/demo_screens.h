// Telling screens drawn off-screen: colours and attributes, underline styles, box drawing,
// wide characters, a page of scripts from the fallback fonts, cursor shapes, ligatures and a scrolled-back view. The
// demo program saves them as PNG files; the screenshot tests compare them with reviewed references.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/cell_grid.h"

constexpr const char *kDemoScenes[] = {"attributes", "underlines", "boxes",   "wide",   "cursors",
                                       "ligatures",  "scrollback", "overlay", "scripts"};

// Draws scene `name` into a render target of the current GL context and reads it back as RGBA
// (top row first), its cell grids drawn `way`. False for an unknown scene or a font that does
// not load.
bool demo_render(const char *name, std::vector<uint8_t> *rgba, int *width, int *height, GfxGridWay way = GRID_AUTO);
