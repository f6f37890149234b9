// Colour changes carried into history as lines are read rather than all at once.
//
// A change of a palette entry or of a default colour turns the cells that showed the old
// colour directly into that entry or into the default (term/osc.cpp). The grids are rewritten
// at once, which costs what the screen's size costs; history may hold a million lines, so a
// change is written down here instead and applied whenever a line is decoded: a line takes
// every change made after it was pushed. A change costs the same with any history.
#pragma once

#include <cstdint>

struct Screen;

// Records that, in every line pushed so far, a direct colour equal to `old_colour` in the
// foreground (which 0), the background (1) or both (2) becomes palette entry `index` (to_index)
// or the default colour of its channel.
void recolour_note(Screen *s, uint32_t old_colour, int which, bool to_index, uint32_t index);

// True when the line with push number `line_no` (Screen::sb_pushed counts them) is changed
// by a recorded change; cheap, for the decoder's fast path.
bool recolour_pending(const Screen *s, uint64_t line_no);

// Applies the recorded changes to the colour fields of one run of that line.
void recolour_run(const Screen *s, uint64_t line_no, uint32_t *fg, uint32_t *bg, uint16_t *attrs);

// Writes every recorded change into the history blocks themselves and forgets them.
void recolour_flush(Screen *s);

// Forgets the recorded changes (history was cleared, or the Screen is freed).
void recolour_free(Screen *s);
