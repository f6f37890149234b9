#include "gfx/font_atlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Process-wide: one FreeType library serves every atlas made on the drawing thread, and serials
// must differ between all atlases of the process, since caches key on them.
FT_Library g_ft = nullptr;
uint64_t g_atlas_serial = 0;

// Free pixels around each picture: the bold bake spreads ink up to 2 pixels right, and bilinear
// sampling at a quad's edge reads half a pixel beyond it.
constexpr int kAtlasPadding = 3;

bool ft_ready(char err[256]) {
    if (g_ft) return true;
    if (FT_Init_FreeType(&g_ft) != 0) {
        if (err) std::snprintf(err, 256, "cannot start FreeType");
        return false;
    }
    return true;
}

struct RasterAtlas {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;   // R8 coverage, width x height
    std::vector<GfxGlyph> glyphs;  // sorted by code point
    float ascent = 0, descent = 0;
};

struct Pending {
    GfxGlyph glyph;
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // w * h coverage
};

// Copies a rendered FreeType bitmap as 8-bit coverage (mono bitmaps become 0/255).
bool take_bitmap(const FT_Bitmap &bm, Pending *p) {
    p->w = int(bm.width);
    p->h = int(bm.rows);
    p->px.assign(size_t(p->w) * p->h, 0);
    if (p->w == 0 || p->h == 0) return true;
    for (int y = 0; y < p->h; y++) {
        const uint8_t *src = bm.buffer + (bm.pitch >= 0 ? y * bm.pitch : (p->h - 1 - y) * -bm.pitch);
        uint8_t *dst = &p->px[size_t(y) * p->w];
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            std::memcpy(dst, src, p->w);
        } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
            for (int x = 0; x < p->w; x++) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        } else {
            return false;  // colour bitmaps (emoji) are not used for terminal text
        }
    }
    return true;
}

}  // namespace

uint32_t utf8_next(const char **pp) {
    const auto *p = reinterpret_cast<const uint8_t *>(*pp);
    uint32_t c = p[0];
    int need = 0;
    uint32_t min = 0;
    if (c < 0x80) {
        *pp += 1;
        return c;
    } else if ((c & 0xe0) == 0xc0) {
        need = 1, c &= 0x1f, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
        need = 2, c &= 0x0f, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
        need = 3, c &= 0x07, min = 0x10000;
    } else {
        *pp += 1;
        return 0xfffd;
    }
    for (int i = 1; i <= need; i++) {
        if ((p[i] & 0xc0) != 0x80) {
            *pp += i;
            return 0xfffd;
        }
        c = (c << 6) | (p[i] & 0x3f);
    }
    *pp += need + 1;
    if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0xfffd;
    return c;
}

namespace {

// Font bytes and a size an atlas can be made from; otherwise false with the reason in err.
bool atlas_args_ok(const uint8_t *bytes, size_t len, int size, char err[256]) {
    if (!bytes || len == 0) {
        if (err) std::snprintf(err, 256, "no font data");
        return false;
    }
    if (size < 1 || size > kAtlasMaxSize) {
        if (err) std::snprintf(err, 256, "font size %d out of range", size);
        return false;
    }
    return true;
}

// Rasterises and packs an atlas in memory: FreeType only, no GL, so it may run in any thread
// that brings its own FreeType library. `max_tex` bounds the atlas texture's sides.
bool raster_atlas(FT_Library ft, const uint8_t *bytes, size_t len, int size, const uint32_t *cps, int count,
                  int max_tex, RasterAtlas *out, char err[256]) {
    if (!atlas_args_ok(bytes, len, size, err)) return false;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(ft, bytes, FT_Long(len), 0, &face) != 0) {
        if (err) std::snprintf(err, 256, "not a font FreeType can read");
        return false;
    }
    bool sized = false;
    if (FT_IS_SCALABLE(face)) {
        // Scale so that ascender - descender spans `size` pixels.
        FT_Size_RequestRec req{};
        req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
        req.height = FT_Long(size) * 64;
        sized = FT_Request_Size(face, &req) == 0;
    } else if (face->num_fixed_sizes > 0) {
        int best = 0;
        for (int i = 1; i < face->num_fixed_sizes; i++)
            if (std::abs(face->available_sizes[i].height - size) < std::abs(face->available_sizes[best].height - size))
                best = i;
        sized = FT_Select_Size(face, best) == 0;
    }
    if (!sized) {
        FT_Done_Face(face);
        if (err) std::snprintf(err, 256, "the font cannot be sized to %d pixels", size);
        return false;
    }
    float ascent, descent;
    if (FT_IS_SCALABLE(face)) {
        ascent = float(FT_MulFix(face->ascender, face->size->metrics.y_scale)) / 64.f;
        descent = float(FT_MulFix(face->descender, face->size->metrics.y_scale)) / 64.f;
    } else {
        ascent = float(face->size->metrics.ascender) / 64.f;
        descent = float(face->size->metrics.descender) / 64.f;
    }
    const int ascent_px = int(std::lround(ascent));
    // A picture larger than this is a broken or hostile glyph: it is kept as a blank.
    const int max_dim = size * 4 + 16;

    std::vector<Pending> pend;
    pend.reserve(count > 0 ? count : 0);
    for (int i = 0; i < count; i++) {
        FT_UInt index = FT_Get_Char_Index(face, cps[i]);
        if (index == 0) continue;
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0) continue;
        if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
            continue;
        Pending p;
        p.glyph.cp = cps[i];
        p.glyph.index = index;
        p.glyph.advance = FT_IS_SCALABLE(face) ? float(face->glyph->linearHoriAdvance) / 65536.f
                                               : float(face->glyph->advance.x) / 64.f;
        p.glyph.off_x = face->glyph->bitmap_left;
        p.glyph.off_y = ascent_px - face->glyph->bitmap_top;
        if (!take_bitmap(face->glyph->bitmap, &p) || p.w > max_dim || p.h > max_dim) {
            p.w = p.h = 0;
            p.px.clear();
        }
        pend.push_back(std::move(p));
    }
    FT_Done_Face(face);
    if (pend.empty()) {
        if (err) std::snprintf(err, 256, "the font has none of the requested characters");
        return false;
    }

    // Shelf packing, tallest pictures first, into a power-of-two width.
    std::vector<int> order(pend.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return pend[a].h > pend[b].h; });
    const int pad = kAtlasPadding;
    double area = 0;
    for (auto &p : pend) area += double(p.w + 2 * pad) * (p.h + 2 * pad);
    int width = 64;
    while (double(width) * width < area * 1.15) width *= 2;
    if (max_tex <= 0) {
        if (err) std::snprintf(err, 256, "no GL context for the font atlas");
        return false;
    }
    width = std::min(width, max_tex);
    int x = 0, y = 0, shelf = 0;
    for (int i : order) {
        Pending &p = pend[i];
        int w = p.w + 2 * pad, h = p.h + 2 * pad;
        if (w > width) {
            if (err) std::snprintf(err, 256, "glyph wider than the atlas");
            return false;
        }
        if (x + w > width) {
            x = 0;
            y += shelf;
            shelf = 0;
        }
        p.glyph.rect = GfxRect{float(x + pad), float(y + pad), float(p.w), float(p.h)};
        x += w;
        shelf = std::max(shelf, h);
    }
    int height = y + shelf;
    if (height > max_tex) {
        if (err) std::snprintf(err, 256, "font atlas too large (%dx%d)", width, height);
        return false;
    }
    height = std::max(height, 1);
    std::vector<uint8_t> pixels(size_t(width) * height, 0);
    for (auto &p : pend) {
        for (int row = 0; row < p.h; row++)
            std::memcpy(&pixels[size_t(p.glyph.rect.y + row) * width + size_t(p.glyph.rect.x)],
                        &p.px[size_t(row) * p.w], p.w);
    }
    out->width = width;
    out->height = height;
    out->pixels = std::move(pixels);
    out->ascent = ascent;
    out->descent = descent;
    out->glyphs.clear();
    out->glyphs.reserve(pend.size());
    for (auto &p : pend) out->glyphs.push_back(p.glyph);
    std::sort(out->glyphs.begin(), out->glyphs.end(), [](const GfxGlyph &l, const GfxGlyph &r) { return l.cp < r.cp; });
    return true;
}

// Rasterising ahead: one font at a time, in a thread of its own with its own FreeType library.
// Process-wide: it runs once, at start-up, before any window or renderer exists.
struct Prefetch {
    std::thread worker;
    bool active = false;
    std::vector<uint8_t> file;  // the bytes when read from a file by the worker
    const uint8_t *bytes = nullptr;
    size_t len = 0;
    uint64_t hash = 0, cps_hash = 0;
    int size = 0;
    std::vector<uint32_t> cps;
    RasterAtlas result;
    bool ok = false;
};
Prefetch g_prefetch;

// FNV-1a, to recognise the same font bytes and code points again.
uint64_t fnv(const void *data, size_t n, uint64_t h = 1469598103934665603ull) {
    const auto *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Beyond the least any GL 3.3 allows; checked against the real limit when taken.
constexpr int kPrefetchMaxTexture = 16384;

void prefetch_run(Prefetch *p, std::string path) {
    if (!path.empty()) {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return;
        uint8_t buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) p->file.insert(p->file.end(), buf, buf + n);
        std::fclose(f);
        p->bytes = p->file.data();
        p->len = p->file.size();
    }
    if (!p->bytes || !p->len) return;
    p->hash = fnv(p->bytes, p->len);
    FT_Library ft = nullptr;
    if (FT_Init_FreeType(&ft) != 0) return;
    char err[256] = {};
    p->ok = raster_atlas(ft, p->bytes, p->len, p->size, p->cps.data(), int(p->cps.size()), kPrefetchMaxTexture,
                         &p->result, err);
    FT_Done_FreeType(ft);
}

void prefetch_start(const uint8_t *bytes, size_t len, const char *path, int size, const uint32_t *cps, int count) {
    font_atlas_prefetch_drop();
    Prefetch &p = g_prefetch;
    p.bytes = bytes;
    p.len = len;
    p.size = size;
    p.cps.assign(cps, cps + std::max(count, 0));
    p.cps_hash = fnv(p.cps.data(), p.cps.size() * sizeof(uint32_t));
    p.active = true;
    try {
        p.worker = std::thread(prefetch_run, &p, std::string(path ? path : ""));
    } catch (...) {
        p = Prefetch{};  // no thread: the load rasterises as before
    }
}

// The prefetched atlas for exactly these bytes, size and code points, if there is one.
bool prefetch_take(const uint8_t *bytes, size_t len, int size, const uint32_t *cps, int count, RasterAtlas *out) {
    Prefetch &p = g_prefetch;
    if (!p.active || p.size != size || int(p.cps.size()) != count) return false;
    if (p.worker.joinable()) p.worker.join();
    const bool same = p.ok && p.len == len && p.cps_hash == fnv(cps, size_t(count) * sizeof(uint32_t)) &&
                      p.hash == fnv(bytes, len) && std::memcmp(p.bytes, bytes, len) == 0;
    if (!same) return false;
    *out = std::move(p.result);
    font_atlas_prefetch_drop();
    return true;
}

}  // namespace

void font_atlas_prefetch(const uint8_t *bytes, size_t len, int size, const uint32_t *cps, int count) {
    if (bytes && len) prefetch_start(bytes, len, nullptr, size, cps, count);
}

void font_atlas_prefetch_file(const char *path, int size, const uint32_t *cps, int count) {
    if (path && *path) prefetch_start(nullptr, 0, path, size, cps, count);
}

void font_atlas_prefetch_drop() {
    Prefetch &p = g_prefetch;
    if (p.worker.joinable()) p.worker.join();
    p = Prefetch{};
}

namespace {

// A program that ends while the font is still being rasterised (no display, no window) waits
// for the thread instead of destroying it running, which would abort.
struct PrefetchJoinAtExit {
    ~PrefetchJoinAtExit() { font_atlas_prefetch_drop(); }
} g_prefetch_join_at_exit;

}  // namespace

bool font_atlas_load(GfxFontAtlas *out, const uint8_t *bytes, size_t len, int size, const uint32_t *cps, int count,
                     bool bilinear, char err[256]) {
    if (!atlas_args_ok(bytes, len, size, err)) return false;
    const int max_tex = texture_max_size();
    if (max_tex <= 0) {
        if (err) std::snprintf(err, 256, "no GL context for the font atlas");
        return false;
    }
    RasterAtlas ra;
    const bool fetched =
        prefetch_take(bytes, len, size, cps, count, &ra) && ra.width <= max_tex && ra.height <= max_tex;
    if (!fetched) {
        if (!ft_ready(err) || !raster_atlas(g_ft, bytes, len, size, cps, count, max_tex, &ra, err)) return false;
    }
    GfxTexture tex = texture_create(ra.width, ra.height, TEX_R8, ra.pixels.data(), bilinear);
    if (!tex.id) {
        if (err) std::snprintf(err, 256, "cannot create the %dx%d atlas texture", ra.width, ra.height);
        return false;
    }
    GfxFontAtlas a;
    a.size = size;
    a.padding = kAtlasPadding;
    a.texture = tex;
    a.ascent = ra.ascent;
    a.descent = ra.descent;
    a.serial = ++g_atlas_serial;
    a.glyphs = std::move(ra.glyphs);
    font_atlas_free(out);
    *out = std::move(a);
    return true;
}

void font_atlas_free(GfxFontAtlas *a) {
    texture_free(&a->texture);
    *a = GfxFontAtlas{};
}

const GfxGlyph *font_atlas_find(const GfxFontAtlas &a, uint32_t cp) {
    auto it =
        std::lower_bound(a.glyphs.begin(), a.glyphs.end(), cp, [](const GfxGlyph &g, uint32_t c) { return g.cp < c; });
    return it != a.glyphs.end() && it->cp == cp ? &*it : nullptr;
}

void embolden_row(uint8_t *a, int width, float shift) {
    if (width <= 0 || shift <= 0) return;
    int k = int(shift);
    float f = shift - float(k);
    // Walk right to left so every sample still reads the original values to its left.
    for (int x = width - 1; x >= 0; x--) {
        float s0 = x - k >= 0 ? a[x - k] : 0.f;
        float s1 = x - k - 1 >= 0 ? a[x - k - 1] : 0.f;
        float s = s0 * (1.f - f) + s1 * f;
        float v = 255.f - (255.f - a[x]) * (255.f - s) / 255.f;
        a[x] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
    }
}

bool font_atlas_embolden(GfxFontAtlas *a, float shift) {
    std::vector<uint8_t> px;
    if (!a->texture.id || a->texture.format != TEX_R8 || !texture_read(a->texture, &px)) return false;
    if (px.size() != size_t(a->texture.width) * a->texture.height) return false;
    for (int y = 0; y < a->texture.height; y++)
        embolden_row(&px[size_t(y) * a->texture.width], a->texture.width, shift);
    texture_update(a->texture, px.data());
    a->baked = true;
    a->serial = ++g_atlas_serial;  // new pixels: anything derived from the old ones is stale
    return true;
}

static const GfxGlyph *glyph_or_question(const GfxFontAtlas &a, uint32_t cp) {
    const GfxGlyph *g = font_atlas_find(a, cp);
    return g ? g : font_atlas_find(a, '?');
}

float font_atlas_measure(const GfxFontAtlas &a, const char *utf8, float size, float spacing) {
    if (!utf8 || a.size <= 0) return 0;
    float scale = size / float(a.size), w = 0;
    int n = 0;
    for (const char *p = utf8; *p;) {
        const GfxGlyph *g = glyph_or_question(a, utf8_next(&p));
        if (!g) continue;
        w += g->advance * scale;
        n++;
    }
    return n > 1 ? w + spacing * float(n - 1) : w;
}

void font_atlas_draw_glyph(const GfxFontAtlas &a, const GfxGlyph &g, float x, float y, float size, GfxColor c) {
    if (g.rect.w <= 0 || g.rect.h <= 0 || a.size <= 0) return;
    float scale = size / float(a.size);
    float p = float(a.padding);
    GfxRect src{g.rect.x - p, g.rect.y - p, g.rect.w + 2 * p, g.rect.h + 2 * p};
    GfxRect dst{x + (float(g.off_x) - p) * scale, y + (float(g.off_y) - p) * scale, src.w * scale, src.h * scale};
    draw_coverage(a.texture, src, dst, c);
}

void font_atlas_draw_text(const GfxFontAtlas &a, const char *utf8, float x, float y, float size, float spacing,
                          GfxColor c) {
    if (!utf8 || a.size <= 0) return;
    float scale = size / float(a.size);
    for (const char *p = utf8; *p;) {
        uint32_t cp = utf8_next(&p);
        const GfxGlyph *g = glyph_or_question(a, cp);
        if (!g) continue;
        font_atlas_draw_glyph(a, *g, x, y, size, c);
        x += g->advance * scale + spacing;
    }
}
