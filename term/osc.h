// OSC and DCS commands, colour specifications and palette changes.
#pragma once

#include <cstddef>
#include <cstdint>

struct Screen;

void finish_osc(Screen *s);
void dispatch_dcs(Screen *s, const uint8_t *payload, size_t len);

// X11 colour syntax: "#rgb" .. "#rrrrggggbbbb" and "rgb:r/g/b" with 1-4 hex digits each.
bool parse_color_spec(const char *text, uint32_t *out);

// Carries a change of the default foreground (which 0) or background (which 1) into
// cells that still show the old value as a direct colour.
void remap_default_recolour(Screen *s, uint32_t old_colour, int which);

// Palette entry `index` changed from old_colour: cells that show old_colour directly
// follow the entry from now on.
void palette_relink(Screen *s, int index, uint32_t old_colour);
