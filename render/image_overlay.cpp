/*
 * Lays out and draws a pane's overlay image. overlay_layout picks the drawn size.
 * draw_pane_image_overlay uses the version counters to keep the texture in step with the pane's
 * pixels, then dims the pane, centres the framed image and adds a caption strip. Releasing drops
 * only the texture, so the next draw uploads the pixels again.
 */
#include "render/image_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gfx/font_atlas.h"

namespace {

constexpr float kFitShare = 0.92f;
constexpr int kSmallSide = 63;      // images up to this size may be enlarged
constexpr int kEnlargeTarget = 64;  // ... by whole factors up to 64 / larger side
constexpr float kMinDrawn = 8.f;
constexpr float kCaptionSize = 13.f;
constexpr GfxColor kDim{0, 0, 0, 110};
constexpr GfxColor kFrame{125, 207, 255, 220};
constexpr GfxColor kCaptionText{150, 210, 255, 255};
constexpr GfxColor kCaptionStrip{20, 24, 34, 225};

}  // namespace

bool overlay_layout(int iw, int ih, float pw, float ph, float *w, float *h) {
    if (iw <= 0 || ih <= 0 || pw <= 0 || ph <= 0) return false;
    const float fit_w = pw * kFitShare, fit_h = ph * kFitShare;
    // For example, an 800 x 600 image in a 400 x 300 pane must fit 368 x 276, so the scale is 0.46
    // and the image is drawn at 368 x 276.
    float scale = std::min({fit_w / float(iw), fit_h / float(ih), 1.f});
    const int larger = std::max(iw, ih);
    if (scale >= 1.f && larger <= kSmallSide) {
        // For example, a 20 x 10 image in a 50 x 50 pane (fit 46) starts at k = 3. Since 60 > 46,
        // k drops to 2, giving 40 x 20.
        int k = kEnlargeTarget / larger;
        while (k > 1 && (float(iw * k) > fit_w || float(ih * k) > fit_h)) k--;
        scale = float(std::max(k, 1));
    }
    *w = float(iw) * scale;
    *h = float(ih) * scale;
    return *w >= kMinDrawn && *h >= kMinDrawn;
}

void pane_image_overlay_release(PaneImageOverlay *o) {
    texture_free(&o->tex);
    o->tex_version = 0;
}

void draw_pane_image_overlay(Renderer *r, PaneImageOverlay *o, float x, float y, float pw, float ph,
                             bool remember_rect) {
    if (!o || !o->pixels || o->width <= 0 || o->height <= 0) return;
    // texture_update replaces the pixels at the old size, so a size change frees the texture and
    // the block below creates a new one.
    if (o->tex.id && (o->tex.width != o->width || o->tex.height != o->height)) pane_image_overlay_release(o);
    if (!o->tex.id) {
        o->tex = texture_create(o->width, o->height, TEX_RGBA8, o->pixels, true);
        if (!o->tex.id) return;  // no texture this frame; the pane stays as it is
        o->tex_version = o->version;
    } else if (o->tex_version != o->version) {
        texture_update(o->tex, o->pixels);  // same size: replace the pixels in place
        o->tex_version = o->version;
    }
    float w, h;
    if (!overlay_layout(o->width, o->height, pw, ph, &w, &h)) return;
    const float ix = std::floor(x + (pw - w) / 2), iy = std::floor(y + (ph - h) / 2);
    draw_rect(x, y, pw, ph, kDim);
    draw_texture(o->tex, {0, 0, float(o->width), float(o->height)}, {ix, iy, w, h}, {255, 255, 255, 255});
    draw_rect_lines(ix - 1, iy - 1, w + 2, h + 2, 1, kFrame);
    if (remember_rect) o->last_rect = GfxRect{ix, iy, w, h};

    // The icon font is used once it is loaded (size above 0), otherwise the active pane font;
    // without a renderer no caption is drawn.
    const GfxFontAtlas *font = r && r->icon_font.size > 0 ? &r->icon_font : r ? r->font : nullptr;
    if (!font) return;
    char caption[256];
    std::snprintf(caption, sizeof caption, "%s  %dx%d  - click to dismiss", o->name[0] ? o->name : "image", o->width,
                  o->height);
    const float text_w = font_atlas_measure(*font, caption, kCaptionSize, 0);
    const float strip_h = kCaptionSize + 8, strip_w = std::max(w + 2, text_w + 12);
    const float frame_bottom = iy + h + 1, frame_top = iy - 1;
    // The strip goes under the frame when it still ends inside the pane, and otherwise above the
    // frame.
    const float sy = frame_bottom + strip_h <= y + ph ? frame_bottom : frame_top - strip_h;
    draw_rect(ix - 1, sy, strip_w, strip_h, kCaptionStrip);
    font_atlas_draw_text(*font, caption, ix - 1 + 6, sy + 4, kCaptionSize, 0, kCaptionText);
}
