// Box-drawing characters, block elements and powerline separators drawn as geometry, so that
// lines meet exactly at cell edges whatever the font and the size.
#pragma once

#include <cstdint>

#include "gfx/draw.h"

// The code points drawn as geometry: the whole of Box Drawing and Block Elements, U+2500-U+259F.
inline bool box_is_geometry(uint32_t cp) { return cp >= 0x2500 && cp <= 0x259F; }

// The coverage (0-255) of a w x h cell for one of those code points, into `out` (w per row).
// Light lines are max(1, round(min(w, h) / 12)) pixels thick and heavy ones twice that,
// centred on column w/2 and row h/2 so that every cell's lines meet its neighbours'; double
// lines are two light strokes with a gap of two light widths; arcs and diagonals are
// anti-aliased. False for any other code point.
bool box_drawing_coverage(uint32_t cp, int w, int h, uint8_t *out);
// Draws the same into the cell (x, y, w, h) as rectangles in colour c; false for other code points.
bool draw_box_drawing(int x, int y, int w, int h, uint32_t cp, GfxColor c);

// Draws the powerline separators U+E0B0-U+E0B3 (solid and thin arrows) for fonts without
// them; false for any other code point.
bool draw_powerline(int x, int y, int w, int h, uint32_t cp, GfxColor c);
