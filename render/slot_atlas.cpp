#include "render/slot_atlas.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "gfx/cell_grid.h"
#include "render/box_drawing.h"
#include "render/caches.h"

namespace {

constexpr int kSub = 3;            // samples per display pixel along each axis
constexpr float kOverhang = 0.5f;  // ink may reach this far past the cell and still be clipped

inline uint32_t pack_slot(int x, int y) { return uint32_t(x) | uint32_t(y) << 16; }

// Bilinear coverage at atlas position (ax, ay) (texel centres at +0.5), zero outside `box`.
inline float sample(const std::vector<uint8_t> &px, int w, int h, const GfxRect &box, float ax, float ay) {
    ax -= 0.5f, ay -= 0.5f;
    const int x0 = int(std::floor(ax)), y0 = int(std::floor(ay));
    const float fx = ax - float(x0), fy = ay - float(y0);
    const int bx0 = int(box.x), by0 = int(box.y), bx1 = int(box.x + box.w), by1 = int(box.y + box.h);
    auto at = [&](int x, int y) -> float {
        if (x < bx0 || y < by0 || x >= bx1 || y >= by1 || x >= w || y >= h) return 0.f;
        return px[size_t(y) * size_t(w) + size_t(x)];
    };
    const float top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
    const float bot = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bot * fy;
}

}  // namespace

void slot_atlas_release(SlotAtlas *a) {
    texture_free(&a->tex);
    const uint64_t generations = a->generations;
    *a = SlotAtlas{};
    a->generations = generations;
    std::fill_n(&a->ascii[0][0][0], sizeof a->ascii / sizeof(uint32_t), kSlotUnknown);
}

// The slot texture is for the shader way of the cell grid; a composed grid reads the slots'
// pixels from memory, so the texture is made (from those pixels) only when it is needed.
static bool slot_texture_ready(SlotAtlas &a, GfxGridWay way) {
    if (a.tex.id || cell_grid_composes(way)) return true;
    a.tex = texture_create(a.width, a.height, TEX_R8, a.px.data(), false);
    return a.tex.id != 0;
}

bool slot_atlas_sync(Renderer *r) {
    SlotAtlas &a = r->caches->slots;
    if (a.width && !a.full && a.font_serial == r->font->serial && a.cell_w == r->cell_w && a.cell_h == r->cell_h &&
        a.font_size == r->font_size && a.spacing == r->cell_spacing) {
        return slot_texture_ready(a, r->grid_way);
    }
    slot_atlas_release(&a);
    a.generation = ++a.generations;
    a.cell_w = r->cell_w, a.cell_h = r->cell_h, a.font_size = r->font_size, a.spacing = r->cell_spacing;
    a.font_serial = r->font->serial;
    a.per_row = std::max(1, kSlotAtlasMaxSide / a.cell_w);
    a.per_col = std::max(1, kSlotAtlasMaxSide / a.cell_h);
    a.width = a.per_row * a.cell_w, a.height = a.per_col * a.cell_h;
    a.px.assign(size_t(a.width) * size_t(a.height), 0);
    return slot_texture_ready(a, r->grid_way);
}

namespace {

// Where an atlas quad would put a glyph's ink, in its cell's (or wide pair's) display pixels,
// and whether a slot can hold it.
struct InkPlace {
    float scale = 1;       // display pixels per atlas pixel
    float gx = 0, gy = 0;  // the picture's top-left corner
    float shift = 0;       // the bold copy's offset to the right
    bool fits = false;     // inside the cell, give or take kOverhang
    bool spills = false;   // leaves it sideways by up to kSlotSpillPx: a second slot holds that ink
    bool exact = false;    // scale 1 on whole pixels: the picture's pixels are the slot's
    bool fitted = false;   // shrunk to fit its cells
};

InkPlace place_ink(const Renderer *r, const SlotAtlas &a, const GfxFontAtlas &font, const GfxGlyph &g, bool bold,
                   int half, bool spill, bool fit) {
    InkPlace p;
    p.scale = float(r->font_size) / float(font.size);
    p.gx = float(r->cell_spacing) / 2.f + float(g.off_x) * p.scale;
    p.gy = float(r->cell_h - r->font_size) / 2.f + float(g.off_y) * p.scale;
    float gw = g.rect.w * p.scale, gh = g.rect.h * p.scale;
    const int cells_w = half == SLOT_WHOLE ? a.cell_w : 2 * a.cell_w;
    const bool outside = p.gx < -kOverhang || p.gx + gw > float(cells_w) + kOverhang || p.gy < -kOverhang ||
                         p.gy + gh > float(a.cell_h) + kOverhang;
    if (fit && outside && gw > 0 && gh > 0) {
        // Shrunk to fit (a picture of another font wider or taller than the cells), centred
        // across them and kept as near its own height as the cell allows.
        const float k = std::min({1.f, float(cells_w) / gw, float(a.cell_h) / gh});
        const float cy = p.gy + gh / 2.f;
        p.scale *= k, gw *= k, gh *= k;
        p.gx = (float(cells_w) - gw) / 2.f;
        p.gy = std::clamp(cy - gh / 2.f, 0.f, float(a.cell_h) - gh);
        p.fitted = true;
    }
    p.shift = bold ? (font.baked ? 0.5f : 1.0f) : 0.f;  // an emboldened atlas needs only half
    // A picture rasterised at the display size (a fallback font's) goes on whole pixels, copied
    // as it is: resampling it would only blur it.
    p.exact = font.size == r->font_size && !bold && !p.fitted;
    if (p.exact) p.gx = std::round(p.gx), p.gy = std::round(p.gy);
    const int box_w = half == SLOT_WHOLE ? a.cell_w : 2 * a.cell_w;
    const bool fits_x = p.gx >= -kOverhang && p.gx + gw + p.shift <= float(box_w) + kOverhang;
    const bool fits_y = p.gy >= -kOverhang && p.gy + gh <= float(a.cell_h) + kOverhang;
    p.fits = fits_x && fits_y;
    p.spills = !fits_x && spill && fits_y && p.gx >= -float(kSlotSpillPx) &&
               p.gx + gw + p.shift <= float(box_w + kSlotSpillPx);
    return p;
}

// A glyph's coverage of display pixels, area-sampled kSub x kSub times from the atlas's pixels;
// the bold variant is the union of the picture and its copy shifted right.
struct InkSampler {
    const std::vector<uint8_t> &px;
    const GfxFontAtlas &font;
    const GfxGlyph &g;
    const InkPlace &at;
    GfxRect box;  // the glyph's picture in the atlas, its padding included
    int x_off;    // the right half of a wide glyph starts a cell in
    bool bold;

    // Coverage in [0, 1] at atlas position (ax, ay).
    float at_atlas(float ax, float ay) const { return sample(px, font.width, font.height, box, ax, ay) / 255.f; }
    // Coverage of display pixel (lx, ly) of the cell, 0 to 255.
    uint8_t coverage(int lx, int ly) const {
        if (at.exact) {
            const int ax = int(g.rect.x) + lx + x_off - int(at.gx), ay = int(g.rect.y) + ly - int(at.gy);
            if (ax < int(g.rect.x) || ay < int(g.rect.y) || ax >= int(g.rect.x + g.rect.w) ||
                ay >= int(g.rect.y + g.rect.h))
                return 0;
            return px[size_t(ay) * size_t(font.width) + size_t(ax)];
        }
        float sum = 0;
        for (int j = 0; j < kSub; j++) {
            const float dy = float(ly) + (float(j) + 0.5f) / kSub;
            const float ay = g.rect.y + (dy - at.gy) / at.scale;
            for (int i = 0; i < kSub; i++) {
                const float dx = float(lx + x_off) + (float(i) + 0.5f) / kSub;
                float c = at_atlas(g.rect.x + (dx - at.gx) / at.scale, ay);
                if (bold) {
                    float d = at_atlas(g.rect.x + (dx - at.shift - at.gx) / at.scale, ay);
                    c = c + d * (1.f - c);
                }
                sum += c;
            }
        }
        return uint8_t(std::lround(sum / (kSub * kSub) * 255.f));
    }

    // coverage() of every display pixel of a w x h cell into `out`, computed the fast way: the
    // taps of each sample column found once, each atlas row interpolated across once for the
    // sample rows that read it, and the pixels the picture cannot reach left at 0.
    void fill(int w, int h, uint8_t *out) const {
        std::fill_n(out, size_t(w) * size_t(h), uint8_t(0));
        if (at.exact) {
            for (int ly = 0; ly < h; ly++)
                for (int lx = 0; lx < w; lx++) out[size_t(ly) * w + lx] = coverage(lx, ly);
            return;
        }
        const int bx0 = std::max(0, int(box.x)), by0 = std::max(0, int(box.y));
        const int bx1 = std::min(font.width, int(box.x + box.w)), by1 = std::min(font.height, int(box.y + box.h));
        // Display pixels whose samples can reach the picture (a bilinear tap reaches a texel further).
        const float left = at.gx + (float(bx0) - 1.f - g.rect.x) * at.scale - float(x_off);
        const float right = at.gx + (float(bx1) + 1.f - g.rect.x) * at.scale + at.shift - float(x_off);
        const float top = at.gy + (float(by0) - 1.f - g.rect.y) * at.scale;
        const float bottom = at.gy + (float(by1) + 1.f - g.rect.y) * at.scale;
        const int lx0 = std::max(0, int(std::floor(left))), lx1 = std::min(w, int(std::ceil(right)));
        const int ly0 = std::max(0, int(std::floor(top))), ly1 = std::min(h, int(std::ceil(bottom)));
        if (lx0 >= lx1 || ly0 >= ly1 || bx0 >= bx1 || by0 >= by1) return;
        const float inv = 1.f / at.scale;
        const int sw = (lx1 - lx0) * kSub, n = bold ? 2 * sw : sw;
        const size_t count = size_t(n);
        // Taps of every sample column (then of the bold copy's): texel x0, and the weight of x0 + 1.
        std::vector<int> tx(count);
        std::vector<float> tf(count);
        for (int k = 0; k < n; k++) {
            const int ix = k % sw;
            const float dx = float(lx0 + x_off) + (float(ix) + 0.5f) / kSub - (k >= sw ? at.shift : 0.f);
            const float ax = g.rect.x + (dx - at.gx) * inv - 0.5f;
            const float fl = std::floor(ax);
            tx[size_t(k)] = int(fl), tf[size_t(k)] = ax - fl;
        }
        auto across = [&](int y, float *dst) {
            if (y < by0 || y >= by1) {
                std::fill_n(dst, n, 0.f);
                return;
            }
            const uint8_t *row = &px[size_t(y) * size_t(font.width)];
            for (int k = 0; k < n; k++) {
                const int x = tx[size_t(k)];
                const float a = x >= bx0 && x < bx1 ? float(row[x]) : 0.f;
                const float b = x + 1 >= bx0 && x + 1 < bx1 ? float(row[x + 1]) : 0.f;
                dst[k] = a + (b - a) * tf[size_t(k)];
            }
        };
        const size_t across_w = size_t(lx1 - lx0);
        std::vector<float> upper(count), lower(count), acc(across_w);
        int y_upper = INT_MIN, y_lower = INT_MIN;
        for (int ly = ly0; ly < ly1; ly++) {
            std::fill(acc.begin(), acc.end(), 0.f);
            for (int j = 0; j < kSub; j++) {
                const float dy = float(ly) + (float(j) + 0.5f) / kSub;
                const float ay = g.rect.y + (dy - at.gy) * inv - 0.5f;
                const int y0 = int(std::floor(ay));
                const float fy = ay - float(y0);
                // The rows y0 and y0 + 1, reusing what the sample row before computed.
                if (y_upper != y0) {
                    if (y_lower == y0) {
                        std::swap(upper, lower);
                        y_lower = INT_MIN;
                    } else {
                        across(y0, upper.data());
                    }
                    y_upper = y0;
                }
                if (y_lower != y0 + 1) across(y0 + 1, lower.data()), y_lower = y0 + 1;
                for (int ix = 0; ix < sw; ix++) {
                    float c = (upper[size_t(ix)] + (lower[size_t(ix)] - upper[size_t(ix)]) * fy) * (1.f / 255.f);
                    if (bold) {
                        const size_t k = size_t(sw + ix);
                        const float d = (upper[k] + (lower[k] - upper[k]) * fy) * (1.f / 255.f);
                        c = c + d * (1.f - c);
                    }
                    acc[size_t(ix / kSub)] += c;
                }
            }
            for (int i = 0; i < lx1 - lx0; i++)
                out[size_t(ly) * w + size_t(lx0 + i)] = uint8_t(acc[size_t(i)] * (255.f / (kSub * kSub)) + 0.5f);
        }
    }
};

// Doubles the rows of slots (the slots made keep their places), up to kSlotAtlasMaxRows pixels.
bool grow_slots(SlotAtlas &a) {
    int limit = std::min(texture_max_size(), kSlotAtlasMaxRows);
    if (limit <= 0) limit = kSlotAtlasMaxSide;
    if (2 * a.per_col * a.cell_h > limit) return false;
    a.per_col *= 2;
    a.height = a.per_col * a.cell_h;
    a.px.resize(size_t(a.width) * size_t(a.height), 0);
    if (a.tex.id) {
        texture_free(&a.tex);
        a.tex = texture_create(a.width, a.height, TEX_R8, a.px.data(), false);
    }
    return true;
}

// Copies a cell-sized picture into the slot whose top-left pixel is (x, y): into the pixels kept
// for composing, and into the texture when there is one.
void store_slot(SlotAtlas &a, int x, int y, const std::vector<uint8_t> &pic) {
    if (a.tex.id) texture_update_rect(a.tex, x, y, a.cell_w, a.cell_h, pic.data());
    for (int ly = 0; ly < a.cell_h; ly++)
        std::copy_n(&pic[size_t(ly) * a.cell_w], a.cell_w, &a.px[size_t(y + ly) * size_t(a.width) + size_t(x)]);
}

}  // namespace

uint32_t slot_atlas_get(Renderer *r, const GfxFontAtlas &font, const GfxGlyph &g, bool bold, int half, bool spill,
                        int source, bool fit) {
    SlotAtlas &a = r->caches->slots;
    spill = spill && half == SLOT_WHOLE && a.cell_w >= 2 * kSlotSpillPx;
    uint32_t *fast = g.cp < 128 && half == SLOT_WHOLE && source == 0 ? &a.ascii[g.cp][bold][spill] : nullptr;
    if (fast && *fast != kSlotUnknown) return *fast;
    const uint64_t key = uint64_t(g.cp) | uint64_t(bold) << 21 | uint64_t(half) << 22 | uint64_t(spill) << 25 |
                         uint64_t(uint32_t(source)) << 32;
    auto it = a.map.find(key);
    if (it != a.map.end()) return fast ? (*fast = it->second) : it->second;

    const InkPlace at = place_ink(r, a, font, g, bold, half, spill, fit);
    int slot = a.next;
    if (at.spills && (slot % a.per_row) == a.per_row - 1) slot++;  // the pair shares a row of the atlas
    const std::vector<uint8_t> &px = font.pixels;
    if (font.color || px.size() != size_t(font.width) * size_t(font.height)) return kSlotQuad;
    if ((!at.fits && !at.spills)) {
        a.map[key] = kSlotQuad;
        return kSlotQuad;
    }
    if (slot + (at.spills ? 1 : 0) >= a.per_row * a.per_col && !grow_slots(a)) {
        a.full = true;  // not remembered: the next frame starts over with room
        return kSlotQuad;
    }
    a.next = slot + (at.spills ? 2 : 1);

    const GfxRect box{g.rect.x - float(font.padding), g.rect.y - float(font.padding), g.rect.w + 2.f * font.padding,
                      g.rect.h + 2.f * font.padding};
    const InkSampler ink{px, font, g, at, box, half == SLOT_RIGHT ? a.cell_w : 0, bold};
    std::vector<uint8_t> out(size_t(a.cell_w) * size_t(a.cell_h));
    std::vector<uint8_t> side(size_t(a.cell_w) * size_t(a.cell_h), 0);  // the spill slot
    ink.fill(a.cell_w, a.cell_h, out.data());
    for (int ly = 0; at.spills && ly < a.cell_h; ly++) {
        for (int k = 0; k < kSlotSpillPx; k++) {
            side[size_t(ly) * size_t(a.cell_w) + size_t(k)] = ink.coverage(k - kSlotSpillPx, ly);
            side[size_t(ly) * size_t(a.cell_w) + size_t(kSlotSpillPx + k)] = ink.coverage(a.cell_w + k, ly);
        }
    }
    const int sx = (slot % a.per_row) * a.cell_w, sy = (slot / a.per_row) * a.cell_h;
    store_slot(a, sx, sy, out);
    if (at.spills) store_slot(a, sx + a.cell_w, sy, side);
    const uint32_t packed = pack_slot(sx, sy) | (at.spills ? kSlotSpill : 0);
    a.map[key] = packed;
    return packed;
}

uint32_t slot_atlas_box(Renderer *r, uint32_t cp) {
    SlotAtlas &a = r->caches->slots;
    const uint64_t key = uint64_t(cp) | uint64_t(1) << 26;  // apart from every glyph's key
    auto it = a.map.find(key);
    if (it != a.map.end()) return it->second;
    std::vector<uint8_t> out(size_t(a.cell_w) * size_t(a.cell_h), 0);
    const bool drawn = a.width && (a.next < a.per_row * a.per_col || grow_slots(a)) &&
                       box_drawing_coverage(cp, a.cell_w, a.cell_h, out.data());
    if (!drawn) {
        a.map[key] = kSlotQuad;
        return kSlotQuad;
    }
    const int slot = a.next++;
    const int sx = (slot % a.per_row) * a.cell_w, sy = (slot / a.per_row) * a.cell_h;
    store_slot(a, sx, sy, out);
    const uint32_t packed = pack_slot(sx, sy);
    a.map[key] = packed;
    return packed;
}
