// Helpers shared between the files of gfx/ and nowhere else.
#pragma once

// Size of the target the batch is drawing into (the window frame or a render target).
void draw_target_size(int *w, int *h);

// Deletes the drawing objects made in the current context and forgets them; called just before
// a window (and its context) is destroyed, so that a later context at the same address never
// inherits them.
void draw_release_context();
void cell_grid_release_context();

// The colour texture (TEX_RGBA8, rows bottom-up) of the render target being drawn into between
// target_begin and target_end; null while drawing into a window.
struct GfxTexture;
const GfxTexture *target_color_bound();
