// Helpers shared between the files of gfx/ and nowhere else.
#pragma once

// Size of the target the batch is drawing into (the window frame or a render target).
void draw_target_size(int *w, int *h);
