// Box-drawing characters and powerline separators drawn as geometry, so that lines meet
// exactly at cell edges whatever the font.
#pragma once

#include <cstdint>

#include "gfx/draw.h"

// Draws U+2500-U+2503, the corners, tees and cross of light lines, and the double lines
// U+2550/U+2551 into the cell (x, y, w, h). False for any other code point (drawn from the font).
bool draw_box_drawing(int x, int y, int w, int h, uint32_t cp, GfxColor c);

// Draws the powerline separators U+E0B0-U+E0B3 (solid and thin arrows) for fonts without
// them; false for any other code point.
bool draw_powerline(int x, int y, int w, int h, uint32_t cp, GfxColor c);
