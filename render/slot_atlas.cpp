#include "render/slot_atlas.h"

#include <algorithm>
#include <cmath>

#include "gfx/cell_grid.h"
#include "render/box_drawing.h"
#include "render/caches.h"

namespace {

constexpr int kSub = 3;              // samples per display pixel along each axis
constexpr float kOverhang = 0.5f;    // ink may reach this far past the cell and still be clipped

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
    const GfxFontAtlas *backup = backup_font_loaded(r);
    const uint64_t backup_serial = backup ? backup->serial : 0;
    if (a.width && a.font_serial == r->font->serial && a.backup_serial == backup_serial && a.cell_w == r->cell_w &&
        a.cell_h == r->cell_h && a.font_size == r->font_size && a.spacing == r->cell_spacing) {
        return slot_texture_ready(a, r->grid_way);
    }
    slot_atlas_release(&a);
    a.generation = ++a.generations;
    a.cell_w = r->cell_w, a.cell_h = r->cell_h, a.font_size = r->font_size, a.spacing = r->cell_spacing;
    a.font_serial = r->font->serial;
    a.backup_serial = backup_serial;
    a.per_row = std::max(1, kSlotAtlasMaxSide / a.cell_w);
    a.per_col = std::max(1, kSlotAtlasMaxSide / a.cell_h);
    a.width = a.per_row * a.cell_w, a.height = a.per_col * a.cell_h;
    a.px.assign(size_t(a.width) * size_t(a.height), 0);
    if (!texture_read(r->font->texture, &a.font_px)) {
        slot_atlas_release(&a);
        return false;
    }
    if (backup && !texture_read(backup->texture, &a.backup_px)) a.backup_px.clear();
    return slot_texture_ready(a, r->grid_way);
}

uint32_t slot_atlas_get(Renderer *r, const GfxFontAtlas &font, const GfxGlyph &g, bool bold, int half,
                        bool spill) {
    SlotAtlas &a = r->caches->slots;
    const bool backup = &font != r->font;
    spill = spill && half == SLOT_WHOLE && a.cell_w >= 2 * kSlotSpillPx;
    uint32_t *fast = g.cp < 128 && half == SLOT_WHOLE && !backup ? &a.ascii[g.cp][bold][spill] : nullptr;
    if (fast && *fast != kSlotUnknown) return *fast;
    const uint64_t key = uint64_t(g.cp) | uint64_t(bold) << 21 | uint64_t(half) << 22 | uint64_t(backup) << 24 |
                         uint64_t(spill) << 25;
    auto it = a.map.find(key);
    if (it != a.map.end()) return fast ? (*fast = it->second) : it->second;

    // Where an atlas quad would put the ink, in the cell's (or wide pair's) coordinates.
    const float scale = float(r->font_size) / float(font.size);
    const float gx = float(r->cell_spacing) / 2.f + float(g.off_x) * scale;
    const float gy = float(r->cell_h - r->font_size) / 2.f + float(g.off_y) * scale;
    const float gw = g.rect.w * scale, gh = g.rect.h * scale;
    const float shift = bold ? (r->atlas_baked ? 0.5f : 1.0f) : 0.f;
    const int box_w = half == SLOT_WHOLE ? a.cell_w : 2 * a.cell_w;
    const bool fits_x = gx >= -kOverhang && gx + gw + shift <= float(box_w) + kOverhang;
    const bool fits_y = gy >= -kOverhang && gy + gh <= float(a.cell_h) + kOverhang;
    // A glyph that leaves its cell sideways by a little keeps the ink outside in the next slot.
    const bool spills = !fits_x && spill && fits_y && gx >= -float(kSlotSpillPx) &&
                        gx + gw + shift <= float(box_w + kSlotSpillPx);
    int slot = a.next;
    if (spills && (slot % a.per_row) == a.per_row - 1) slot++;  // the pair shares a row of the atlas
    if ((!fits_x && !spills) || !fits_y || slot + (spills ? 1 : 0) >= a.per_row * a.per_col) {
        a.map[key] = kSlotQuad;
        return kSlotQuad;
    }
    const std::vector<uint8_t> &px = backup ? a.backup_px : a.font_px;
    if (px.size() != size_t(font.texture.width) * size_t(font.texture.height)) {
        a.map[key] = kSlotQuad;
        return kSlotQuad;
    }
    a.next = slot + (spills ? 2 : 1);
    const int sx = (slot % a.per_row) * a.cell_w, sy = (slot / a.per_row) * a.cell_h;
    const int x_off = half == SLOT_RIGHT ? a.cell_w : 0;
    const GfxRect box{g.rect.x - float(font.padding), g.rect.y - float(font.padding), g.rect.w + 2.f * font.padding,
                      g.rect.h + 2.f * font.padding};
    std::vector<uint8_t> out(size_t(a.cell_w) * size_t(a.cell_h));
    std::vector<uint8_t> side(size_t(a.cell_w) * size_t(a.cell_h), 0);  // the spill slot
    auto coverage = [&](int lx, int ly) {
            float sum = 0;
            for (int j = 0; j < kSub; j++) {
                const float dy = float(ly) + (float(j) + 0.5f) / kSub;
                const float ay = g.rect.y + (dy - gy) / scale;
                for (int i = 0; i < kSub; i++) {
                    const float dx = float(lx + x_off) + (float(i) + 0.5f) / kSub;
                    float c = sample(px, font.texture.width, font.texture.height, box, g.rect.x + (dx - gx) / scale, ay) / 255.f;
                    if (bold) {
                        float d = sample(px, font.texture.width, font.texture.height, box,
                                         g.rect.x + (dx - shift - gx) / scale, ay) / 255.f;
                        c = c + d * (1.f - c);
                    }
                    sum += c;
                }
            }
        return uint8_t(std::lround(sum / (kSub * kSub) * 255.f));
    };
    for (int ly = 0; ly < a.cell_h; ly++) {
        for (int lx = 0; lx < a.cell_w; lx++) out[size_t(ly) * size_t(a.cell_w) + size_t(lx)] = coverage(lx, ly);
        for (int k = 0; spills && k < kSlotSpillPx; k++) {
            side[size_t(ly) * size_t(a.cell_w) + size_t(k)] = coverage(k - kSlotSpillPx, ly);
            side[size_t(ly) * size_t(a.cell_w) + size_t(kSlotSpillPx + k)] = coverage(a.cell_w + k, ly);
        }
    }
    for (int part = 0; part < (spills ? 2 : 1); part++) {
        const std::vector<uint8_t> &pic = part ? side : out;
        const int px0 = sx + part * a.cell_w;
        if (a.tex.id) texture_update_rect(a.tex, px0, sy, a.cell_w, a.cell_h, pic.data());
        for (int ly = 0; ly < a.cell_h; ly++)
            std::copy_n(&pic[size_t(ly) * a.cell_w], a.cell_w, &a.px[size_t(sy + ly) * size_t(a.width) + size_t(px0)]);
    }
    const uint32_t packed = pack_slot(sx, sy) | (spills ? kSlotSpill : 0);
    a.map[key] = packed;
    return packed;
}

uint32_t slot_atlas_box(Renderer *r, uint32_t cp) {
    SlotAtlas &a = r->caches->slots;
    const uint64_t key = uint64_t(cp) | uint64_t(1) << 26;
    auto it = a.map.find(key);
    if (it != a.map.end()) return it->second;
    std::vector<uint8_t> out(size_t(a.cell_w) * size_t(a.cell_h), 0);
    const bool drawn = a.width && a.next < a.per_row * a.per_col &&
                       box_drawing_rects(0, 0, a.cell_w, a.cell_h, cp, [&](int x, int y, int w, int h) {
                           for (int yy = std::max(y, 0); yy < std::min(y + h, a.cell_h); yy++)
                               for (int xx = std::max(x, 0); xx < std::min(x + w, a.cell_w); xx++)
                                   out[size_t(yy) * size_t(a.cell_w) + size_t(xx)] = 255;
                       });
    if (!drawn) {
        a.map[key] = kSlotQuad;
        return kSlotQuad;
    }
    const int slot = a.next++;
    const int sx = (slot % a.per_row) * a.cell_w, sy = (slot / a.per_row) * a.cell_h;
    if (a.tex.id) texture_update_rect(a.tex, sx, sy, a.cell_w, a.cell_h, out.data());
    for (int ly = 0; ly < a.cell_h; ly++)
        std::copy_n(&out[size_t(ly) * a.cell_w], a.cell_w, &a.px[size_t(sy + ly) * size_t(a.width) + size_t(sx)]);
    const uint32_t packed = pack_slot(sx, sy);
    a.map[key] = packed;
    return packed;
}
