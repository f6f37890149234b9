// The image shown over a pane (a picture opened from the pane, dismissed by a click): scaled to
// fit, the pane dimmed around it, a frame and a caption.
#pragma once

#include <cstdint>

#include "gfx/draw.h"
#include "gfx/texture.h"
#include "render/renderer.h"

// Fields of a pane that hold its overlay image.
struct PaneImageOverlay {
    uint8_t *pixels = nullptr;  // RGBA, width * height * 4, owned by the pane
    int width = 0, height = 0;
    uint64_t version = 0;  // bumped by whoever changes the pixels
    GfxTexture tex;
    uint64_t tex_version = 0;  // the version the texture was uploaded from
    char name[128] = {};
    GfxRect last_rect;  // where the image was last drawn, for the click that dismisses it
};

// Size of an image of iw x ih drawn over a pane of pw x ph: the largest scale that fits 92 % of
// the pane both ways, at most 1; a small image (larger side at most 63) at scale 1 is enlarged
// by the largest whole factor up to 64 / larger side that still fits. False when the result
// would be under 8 pixels either way (nothing is drawn).
bool overlay_layout(int iw, int ih, float pw, float ph, float *w, float *h);

// Draws the overlay of a pane whose rectangle is (x, y, pw, ph), if it has one; with
// `remember_rect` the drawn image rectangle is stored in overlay->last_rect.
void draw_pane_image_overlay(Renderer *r, PaneImageOverlay *overlay, float x, float y, float pw, float ph,
                             bool remember_rect);
// Releases the overlay's texture (the pixels stay the pane's).
void pane_image_overlay_release(PaneImageOverlay *overlay);
