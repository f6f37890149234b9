// HarfBuzz shaping of whole rows for arrow ligatures, and FreeType pictures of shaped glyphs.
#include "render/shape.h"

#include <ft2build.h>
#include <hb.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <vector>

#include "render/caches.h"

// Shaping state for one font: HarfBuzz objects that shape at the display size and a FreeType face
// that draws pictures. Both read the caller's bytes in place (a read-only blob and a memory face),
// so those bytes must outlive the ShapeFont.
struct ShapeFont {
    hb_blob_t *blob = nullptr;
    hb_face_t *face = nullptr;
    hb_font_t *font = nullptr;
    hb_buffer_t *buf = nullptr;
    FT_Library ft = nullptr;
    FT_Face ft_face = nullptr;  // sized at the raster scale: three times the display size
    int size = 0;
    float ascent = 0;  // display pixels
    // Glyph pictures: open addressing on the glyph index, grown at 70 % load.
    std::vector<ShapeGlyph> cache;
    // Counts used slots for the 70 % growth check; glyphs that failed to load count too.
    int cached = 0;
};

namespace {

constexpr int kRasterScale = 3;  // ligature pictures are rasterised like the atlas
// This must be a power of two, because cache_slot masks with size - 1 and cache_grow only doubles
// the size.
constexpr size_t kGlyphCacheInitial = 64;

bool has_table(hb_face_t *face, const char *tag) {
    hb_blob_t *b = hb_face_reference_table(face, hb_tag_from_string(tag, 4));
    bool ok = hb_blob_get_length(b) > 0;
    hb_blob_destroy(b);
    return ok;
}

// Uses linear probing from a multiplicative hash. The load is kept under 70 %, so the probe
// reaches a free slot or the matching one.
ShapeGlyph *cache_slot(ShapeFont *f, uint32_t glyph) {
    size_t mask = f->cache.size() - 1;
    for (size_t i = (glyph * 2654435761u) & mask;; i = (i + 1) & mask)
        if (!f->cache[i].used || f->cache[i].index == glyph) return &f->cache[i];
}

void cache_grow(ShapeFont *f) {
    std::vector<ShapeGlyph> old = std::move(f->cache);
    f->cache.assign(old.size() * 2, ShapeGlyph{});
    for (auto &g : old)
        if (g.used) *cache_slot(f, g.index) = g;
}

bool is_pair(uint32_t a, uint32_t b) { return ((a == '-' || a == '=') && b == '>') || (a == '<' && b == '-'); }
bool is_triple(const uint32_t *c) {
    return (c[0] == '<' && c[1] == '-' && c[2] == '-') || (c[0] == '-' && c[1] == '-' && c[2] == '>');
}

}  // namespace

ShapeFont *shape_font_open(const uint8_t *bytes, size_t len, int size) {
    // hb_blob_create takes an unsigned length, so longer inputs are refused.
    if (!bytes || len == 0 || size <= 0 || len > 0x7fffffff) return nullptr;
    auto *f = new ShapeFont;
    f->size = size;
    f->blob =
        hb_blob_create(reinterpret_cast<const char *>(bytes), unsigned(len), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    f->face = hb_face_create(f->blob, 0);
    // TrueType outlines need both glyf and loca; otherwise a CFF table must be present.
    bool outlines = has_table(f->face, "glyf") ? has_table(f->face, "loca") : has_table(f->face, "CFF ");
    if (!has_table(f->face, "head") || !has_table(f->face, "hhea") || !has_table(f->face, "cmap") ||
        !has_table(f->face, "hmtx") || !outlines) {
        shape_font_free(f);
        return nullptr;
    }
    f->font = hb_font_create(f->face);
    // The scale is in 26.6 fixed point, so HarfBuzz offsets come out in 64ths of a display pixel.
    hb_font_set_scale(f->font, size * 64, size * 64);
    f->buf = hb_buffer_create();
    if (!hb_buffer_allocation_successful(f->buf) || FT_Init_FreeType(&f->ft) != 0 ||
        FT_New_Memory_Face(f->ft, bytes, FT_Long(len), 0, &f->ft_face) != 0) {
        shape_font_free(f);
        return nullptr;
    }
    FT_Size_RequestRec req{};
    req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    // FreeType renders at three times the display size; shape_render_glyph divides the picture
    // metrics back by kRasterScale.
    req.height = FT_Long(size) * kRasterScale * 64;
    if (FT_Request_Size(f->ft_face, &req) != 0) {
        shape_font_free(f);
        return nullptr;
    }
    // The ascender is scaled to 26.6 raster pixels, then divided by 64 and by the raster scale to
    // give display pixels.
    f->ascent = float(FT_MulFix(f->ft_face->ascender, f->ft_face->size->metrics.y_scale)) / 64.f / kRasterScale;
    f->cache.assign(kGlyphCacheInitial, ShapeGlyph{});
    return f;
}

void shape_font_free(ShapeFont *f) {
    if (!f) return;
    for (auto &g : f->cache)
        if (g.used) texture_free(&g.tex);
    if (f->buf) hb_buffer_destroy(f->buf);
    if (f->font) hb_font_destroy(f->font);
    if (f->face) hb_face_destroy(f->face);
    if (f->blob) hb_blob_destroy(f->blob);
    if (f->ft_face) FT_Done_Face(f->ft_face);
    if (f->ft) FT_Done_FreeType(f->ft);
    delete f;
}

float shape_font_ascent(const ShapeFont *f) { return f ? f->ascent : 0.f; }

uint32_t shape_nominal_glyph(ShapeFont *f, uint32_t cp) {
    hb_codepoint_t g = 0;
    return f && hb_font_get_nominal_glyph(f->font, cp, &g) ? g : 0;
}

int shape_row(ShapeFont *f, LigRow *row, int count) {
    if (!f || count <= 0) return 0;
    if (count > kLigMaxCols) count = kLigMaxCols;
    static const hb_feature_t kFeatures[] = {
        {HB_TAG('l', 'i', 'g', 'a'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'l', 'i', 'g'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'a', 'l', 't'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('d', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    };
    hb_buffer_t *b = f->buf;
    hb_buffer_reset(b);
    hb_buffer_set_direction(b, HB_DIRECTION_LTR);
    hb_buffer_set_script(b, HB_SCRIPT_LATIN);
    hb_buffer_set_language(b, hb_language_from_string("en", 2));
    // Each code point's cluster is its column. Empty cells (0) are shaped as spaces so that
    // clusters still match columns.
    for (int i = 0; i < count; i++) hb_buffer_add(b, row->cps[i] ? row->cps[i] : ' ', unsigned(i));
    hb_buffer_set_content_type(b, HB_BUFFER_CONTENT_TYPE_UNICODE);
    // Standard ligatures, contextual ligatures and contextual alternates are on; discretionary
    // ligatures are off.
    hb_shape(f->font, b, kFeatures, 4);
    unsigned n = 0;
    hb_glyph_info_t *info = hb_buffer_get_glyph_infos(b, &n);
    hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(b, nullptr);
    if (!info || n == 0) return 0;
    if (n > unsigned(kLigMaxCols)) n = kLigMaxCols;
    for (unsigned i = 0; i < n; i++) {
        int first = int(info[i].cluster);
        // A glyph covers the columns up to the next glyph's cluster. For example, if "->" at
        // columns 3 and 4 is shaped into one glyph and the next glyph has cluster 5, it gets cells
        // = 2 and counts as a ligature.
        int next = i + 1 < n ? int(info[i + 1].cluster) : count;
        int cells = next - first;
        LigOut &o = row->out[i];
        o.glyph = info[i].codepoint;
        o.first = first;
        o.cells = cells > 0 ? cells : 1;
        o.xoff = pos[i].x_offset / 64;
        // HarfBuzz y points up while screen y points down, hence the sign change.
        o.yoff = -pos[i].y_offset / 64;
        o.ligature = o.cells > 1;
    }
    return int(n);
}

const ShapeGlyph *shape_render_glyph(ShapeFont *f, uint32_t glyph) {
    if (!f) return nullptr;
    ShapeGlyph *s = cache_slot(f, glyph);
    // A used slot with neither a picture nor the empty mark failed earlier, so null is returned
    // without retrying.
    if (s->used) return s->has_picture || s->empty ? s : nullptr;
    // The cache grows when one more glyph would pass 70 % load. With 64 slots, the 45th glyph
    // gives 450 > 448, so the cache doubles to 128.
    if (size_t(f->cached + 1) * 10 > f->cache.size() * 7) {
        cache_grow(f);
        s = cache_slot(f, glyph);
    }
    // The slot is claimed before loading, so a glyph that fails is remembered as failed.
    s->used = true;
    s->index = glyph;
    f->cached++;
    if (FT_Load_Glyph(f->ft_face, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0) return nullptr;
    if (f->ft_face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(f->ft_face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return nullptr;
    const FT_Bitmap &bm = f->ft_face->glyph->bitmap;
    int w = int(bm.width), h = int(bm.rows);
    // A glyph with no bitmap and no contours, such as a space, is cached as empty and has no
    // texture.
    if (w == 0 && h == 0 && f->ft_face->glyph->outline.n_contours == 0) {
        s->empty = true;
        return s;
    }
    if (w <= 0 || h <= 0 || bm.pixel_mode != FT_PIXEL_MODE_GRAY || w > f->size * 16 || h > f->size * 8) return nullptr;
    std::vector<uint8_t> px(size_t(w) * h);
    // The bitmap is copied row by row because its pitch can exceed its width.
    for (int y = 0; y < h; y++) std::memcpy(&px[size_t(y) * w], bm.buffer + y * bm.pitch, size_t(w));
    s->tex = texture_create(w, h, TEX_R8, px.data(), true);
    if (!s->tex.id) return nullptr;
    s->w = float(w) / kRasterScale;
    s->h = float(h) / kRasterScale;
    s->xoff = float(f->ft_face->glyph->bitmap_left) / kRasterScale;
    s->yoff = -float(f->ft_face->glyph->bitmap_top) / kRasterScale;
    s->has_picture = true;
    return s;
}

bool lig_shape_cells(ShapeFont *f, LigRow *row, const Cell *cells, int cols) {
    if (cols > kLigMaxCols) cols = kLigMaxCols;
    for (int i = 0; i < cols; i++) {
        // Both arrays are filled for every column before the early returns, so the caller gets a
        // cleared row even when nothing is shaped.
        row->head[i] = -1;
        // The right half of a wide character becomes 0 and is shaped as a space.
        row->cps[i] = (cells[i].attrs & ATTR_WIDE_SPACER) ? 0 : cells[i].cp;
    }
    if (!f || cols <= 0) return false;
    // Only rows holding "->", "=>" or "<-" are worth a HarfBuzz call.
    bool any = false;
    for (int i = 0; i + 1 < cols && !any; i++) any = is_pair(row->cps[i], row->cps[i + 1]);
    if (!any) return false;
    int n = shape_row(f, row, cols);
    bool drawn = false;
    for (int i = 0; i < n; i++) {
        const LigOut &o = row->out[i];
        // Glyph 0 is the missing glyph and is never drawn as a ligature.
        if (o.glyph == 0 || o.first < 0 || o.first >= cols) continue;
        // A span that runs past the last column is clipped to it.
        int span = o.first + o.cells > cols ? cols - o.first : o.cells;
        const uint32_t *c = &row->cps[o.first];
        bool accept = false;
        if (span == 1) {
            // A contextual alternate inside an arrow: fonts that draw "<--" as three one-cell
            // glyphs put the picture in a cell whose neighbours alone form no pair.
            bool pair = (o.first + 1 < cols && is_pair(c[0], c[1])) || (o.first > 0 && is_pair(c[-1], c[0]));
            for (int t = o.first - 2; t <= o.first && !pair; t++)
                pair = t >= 0 && t + 2 < cols && is_triple(&row->cps[t]);
            // A single-cell glyph is accepted only when the font swapped in a glyph other than the
            // character's own.
            accept = pair && o.glyph != shape_nominal_glyph(f, c[0]);
        } else if (span == 2) {
            accept = is_pair(c[0], c[1]);
        } else if (span == 3) {
            accept = is_triple(c);
        }
        // If a glyph's picture cannot be made, its cells are left to the normal drawing path.
        if (!accept || !shape_render_glyph(f, o.glyph)) continue;
        // Every covered cell points at the first column, where the glyph, span and offsets are
        // stored.
        for (int k = 0; k < span; k++) row->head[o.first + k] = o.first;
        row->glyph[o.first] = o.glyph;
        row->span[o.first] = span;
        row->xoff[o.first] = o.xoff;
        row->yoff[o.first] = o.yoff;
        drawn = true;
    }
    return drawn;
}

void renderer_set_ligatures(Renderer *r, bool on) {
    if (r->ligatures == on) return;
    r->ligatures = on;
    FontCache &cache = r->caches->fonts;
    // Turning ligatures on opens a shaping font for the active entry only, and turning them off
    // frees the shaping fonts of all entries. If the open fails, r->shape is left null.
    if (on) {
        FontCacheEntry *active = cache.active;
        if (active && !active->shape) active->shape = shape_font_open(active->data, active->len, active->size);
        r->shape = active ? active->shape : nullptr;
    } else {
        for (auto &e : cache.entries) {
            shape_font_free(e.shape);
            e.shape = nullptr;
        }
        r->shape = nullptr;
    }
}
