// Box-drawing characters and powerline separators drawn as geometry, so that lines meet
// exactly at cell edges whatever the font.
#pragma once

#include <cstdint>
#include <functional>

#include "gfx/draw.h"

// Draws U+2500-U+2503, the corners, tees and cross of light lines, and the double lines
// U+2550/U+2551 into the cell (x, y, w, h). False for any other code point (drawn from the font).
bool draw_box_drawing(int x, int y, int w, int h, uint32_t cp, GfxColor c);
// The same geometry as rectangles handed to `rect` (x, y, width, height).
bool box_drawing_rects(int x, int y, int w, int h, uint32_t cp, const std::function<void(int, int, int, int)> &rect);
// The code points draw_box_drawing draws.
inline bool box_is_geometry(uint32_t cp) {
    switch (cp) {
        case 0x2500:
        case 0x2501:
        case 0x2502:
        case 0x2503:
        case 0x250C:
        case 0x2510:
        case 0x2514:
        case 0x2518:
        case 0x251C:
        case 0x2524:
        case 0x252C:
        case 0x2534:
        case 0x253C:
        case 0x2550:
        case 0x2551: return true;
        default: return false;
    }
}

// Draws the powerline separators U+E0B0-U+E0B3 (solid and thin arrows) for fonts without
// them; false for any other code point.
bool draw_powerline(int x, int y, int w, int h, uint32_t cp, GfxColor c);
