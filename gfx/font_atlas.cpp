#include "gfx/font_atlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <unordered_map>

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
    float ascent = 0, descent = 0, em = 0;
};

struct Pending {
    GfxGlyph glyph;
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // w * h coverage
};

// Copies a rendered FreeType bitmap as 8-bit coverage (mono bitmaps become 0/255), or with
// `color` as straight RGBA (FreeType's colour bitmaps are premultiplied BGRA; coverage becomes
// white ink).
bool take_bitmap(const FT_Bitmap &bm, Pending *p, bool color = false) {
    p->w = int(bm.width);
    p->h = int(bm.rows);
    const int bpp = color ? 4 : 1;
    p->px.assign(size_t(p->w) * p->h * bpp, 0);
    if (p->w == 0 || p->h == 0) return true;
    for (int y = 0; y < p->h; y++) {
        const uint8_t *src = bm.buffer + (bm.pitch >= 0 ? y * bm.pitch : (p->h - 1 - y) * -bm.pitch);
        uint8_t *dst = &p->px[size_t(y) * p->w * bpp];
        if (color) {
            for (int x = 0; x < p->w; x++) {
                uint8_t b, g, r, a;
                if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
                    b = src[4 * x], g = src[4 * x + 1], r = src[4 * x + 2], a = src[4 * x + 3];
                } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                    b = g = r = a = src[x];
                } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                    b = g = r = a = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                } else {
                    return false;
                }
                auto unmul = [a](uint8_t c) { return a ? uint8_t(std::min(255, (c * 255 + a / 2) / a)) : uint8_t(0); };
                dst[4 * x] = unmul(r), dst[4 * x + 1] = unmul(g), dst[4 * x + 2] = unmul(b), dst[4 * x + 3] = a;
            }
        } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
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

// Scales a face so that ascender - descender spans `size` pixels (a bitmap font: its strike
// nearest that height).
bool size_face(FT_Face face, int size) {
    if (FT_IS_SCALABLE(face)) {
        FT_Size_RequestRec req{};
        req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
        req.height = FT_Long(size) * 64;
        return FT_Request_Size(face, &req) == 0;
    }
    if (face->num_fixed_sizes <= 0) return false;
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; i++)
        if (std::abs(face->available_sizes[i].height - size) < std::abs(face->available_sizes[best].height - size))
            best = i;
    return FT_Select_Size(face, best) == 0;
}

// Ascent and descent (negative) of a sized face, and its pixels per em.
void face_metrics(FT_Face face, float *ascent, float *descent, float *em) {
    if (FT_IS_SCALABLE(face)) {
        *ascent = float(FT_MulFix(face->ascender, face->size->metrics.y_scale)) / 64.f;
        *descent = float(FT_MulFix(face->descender, face->size->metrics.y_scale)) / 64.f;
        *em = float(FT_MulFix(face->units_per_EM, face->size->metrics.y_scale)) / 64.f;
    } else {
        *ascent = float(face->size->metrics.ascender) / 64.f;
        *descent = float(face->size->metrics.descender) / 64.f;
        *em = float(face->size->metrics.y_ppem);
    }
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
    if (!size_face(face, size)) {
        FT_Done_Face(face);
        if (err) std::snprintf(err, 256, "the font cannot be sized to %d pixels", size);
        return false;
    }
    float ascent, descent, em;
    face_metrics(face, &ascent, &descent, &em);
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
    out->em = em;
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
    a.em = ra.em;
    a.serial = ++g_atlas_serial;
    a.glyphs = std::move(ra.glyphs);
    a.width = ra.width, a.height = ra.height;
    a.pixels = std::move(ra.pixels);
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
    if (a->color || !a->texture.id || a->texture.format != TEX_R8) return false;
    if (a->pixels.size() != size_t(a->width) * a->height || a->width != a->texture.width ||
        a->height != a->texture.height) {
        if (!texture_read(a->texture, &a->pixels)) return false;
        a->width = a->texture.width, a->height = a->texture.height;
    }
    if (a->pixels.size() != size_t(a->texture.width) * a->texture.height) return false;
    for (int y = 0; y < a->height; y++) embolden_row(&a->pixels[size_t(y) * a->width], a->width, shift);
    texture_update(a->texture, a->pixels.data());
    a->baked = true;
    a->bake_shift = shift;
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
    font_atlas_upload(a);
    float scale = size / float(a.size);
    float p = float(a.padding);
    GfxRect src{g.rect.x - p, g.rect.y - p, g.rect.w + 2 * p, g.rect.h + 2 * p};
    GfxRect dst{x + (float(g.off_x) - p) * scale, y + (float(g.off_y) - p) * scale, src.w * scale, src.h * scale};
    if (a.color)
        draw_texture(a.texture, src, dst, GfxColor{255, 255, 255, c.a});
    else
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

// --- Glyphs on first use -------------------------------------------------------------------------

// The open face of a growing atlas and the pages its new pictures go into. Pages are bands of
// `page_h` rows below the first set; each is filled shelf by shelf and remembers its code points,
// so that emptying it for reuse forgets exactly those.
struct FontGrowth {
    FT_Face face = nullptr;
    bool color = false;
    bool hint = true;   // light hinting, as the first set had; fallback faces go unhinted (faster, and
                        // most of them carry no hints of their own, which the autohinter would make up)
    float scale = 1;    // pictures are scaled by this after rasterising (bitmap strikes)
    int ascent_px = 0;  // the baseline's distance below a line's top, atlas pixels
    int base_h = 0;     // rows of the first set
    int page_h = 0;     // rows per page
    int max_pages = 0;  // 0 until the first page is needed
    struct Page {
        uint64_t tick = 0;  // last use
        int x = 0, y = 0, shelf = 0;
        std::vector<uint32_t> cps;
    };
    std::vector<Page> pages;
    int cur = -1;                               // the page being filled
    std::deque<GfxGlyph> extra;                 // pictures added; stable addresses
    std::vector<int32_t> unused;                // entries of `extra` whose page was reused
    std::unordered_map<uint32_t, int32_t> map;  // code point -> entry of `extra`, or -1: no glyph
    uint64_t clock = 0;
    int dirty_y0 = INT_MAX, dirty_y1 = 0;  // rows changed since the last upload
    ~FontGrowth() {
        if (face) FT_Done_Face(face);
    }
};

namespace {

// Pages per atlas at most: enough for thousands of glyphs in use at once, and a bound on the memory.
constexpr int kMaxGrowthPages = 16;
constexpr int kGrowthMinWidth = 1024;

int bytes_per_px(const GfxFontAtlas &a) { return a.color ? 4 : 1; }

// Rows per page: room for the tallest picture a sane glyph has at this size.
int page_rows(int size) {
    int h = 256;
    while (h < 2 * size + 2 * kAtlasPadding + 8 && h < 2048) h *= 2;
    return h;
}

// Area-averages an RGBA or coverage picture by `f` (< 1).
void shrink_picture(Pending *p, float f, int bpp) {
    const int w = std::max(1, int(std::ceil(float(p->w) * f))), h = std::max(1, int(std::ceil(float(p->h) * f)));
    std::vector<uint8_t> out(size_t(w) * h * bpp, 0);
    const float inv = 1.f / f;
    for (int y = 0; y < h; y++) {
        const int sy0 = int(float(y) * inv), sy1 = std::min(p->h, std::max(sy0 + 1, int(float(y + 1) * inv)));
        for (int x = 0; x < w; x++) {
            const int sx0 = int(float(x) * inv), sx1 = std::min(p->w, std::max(sx0 + 1, int(float(x + 1) * inv)));
            float acc[4] = {0, 0, 0, 0}, wsum = 0;
            for (int sy = sy0; sy < sy1; sy++) {
                for (int sx = sx0; sx < sx1; sx++) {
                    const uint8_t *s = &p->px[(size_t(sy) * p->w + sx) * bpp];
                    // Colours weighted by their alpha, so transparent pixels bring no colour in.
                    const float a = bpp == 4 ? s[3] / 255.f : 1.f;
                    for (int k = 0; k < bpp; k++) acc[k] += k < 3 && bpp == 4 ? s[k] * a : s[k];
                    wsum += a;
                }
            }
            const float n = float((sy1 - sy0) * (sx1 - sx0));
            uint8_t *d = &out[(size_t(y) * w + x) * bpp];
            for (int k = 0; k < bpp; k++) {
                const float v = bpp == 4 && k < 3 ? (wsum > 0 ? acc[k] / wsum : 0.f) : acc[k] / n;
                d[k] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    }
    p->w = w, p->h = h;
    p->px = std::move(out);
}

// Rasterises one glyph of the growth face into `p`; false when the font has none.
bool render_one(FontGrowth &gr, uint32_t cp, int max_dim, Pending *p) {
    const FT_UInt index = FT_Get_Char_Index(gr.face, cp);
    if (index == 0) return false;
    const FT_Int32 flags = gr.color  ? FT_LOAD_COLOR
                           : gr.hint ? FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT
                                     : FT_LOAD_NO_HINTING;
    if (FT_Load_Glyph(gr.face, index, flags) != 0) return false;
    FT_GlyphSlot slot = gr.face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
    p->glyph.cp = cp;
    p->glyph.index = index;
    p->glyph.advance =
        (FT_IS_SCALABLE(gr.face) ? float(slot->linearHoriAdvance) / 65536.f : float(slot->advance.x) / 64.f) * gr.scale;
    const bool ok = take_bitmap(slot->bitmap, p, gr.color);
    if (ok && gr.scale < 1.f && p->w > 0 && p->h > 0) shrink_picture(p, gr.scale, gr.color ? 4 : 1);
    p->glyph.off_x = int(std::lround(float(slot->bitmap_left) * gr.scale));
    p->glyph.off_y = gr.ascent_px - int(std::lround(float(slot->bitmap_top) * gr.scale));
    if (!ok || p->w > max_dim || p->h > max_dim) {
        p->w = p->h = 0;
        p->px.clear();
    }
    return true;
}

// Widens the pixels (rows keep their content) so that pages have room across.
void widen(GfxFontAtlas *a, int width) {
    if (a->width >= width) return;
    const int bpp = bytes_per_px(*a);
    std::vector<uint8_t> px(size_t(width) * a->height * bpp, 0);
    for (int y = 0; y < a->height; y++)
        std::memcpy(&px[size_t(y) * width * bpp], &a->pixels[size_t(y) * a->width * bpp], size_t(a->width) * bpp);
    a->pixels = std::move(px);
    a->width = width;
}

// Empties page `k` for reuse: its code points are forgotten and drawn again when next asked for.
void reuse_page(GfxFontAtlas *a, FontGrowth &gr, int k) {
    FontGrowth::Page &pg = gr.pages[size_t(k)];
    for (uint32_t cp : pg.cps) {
        auto it = gr.map.find(cp);
        if (it == gr.map.end() || it->second < 0) continue;
        gr.extra[size_t(it->second)] = GfxGlyph{};
        gr.unused.push_back(it->second);
        gr.map.erase(it);
    }
    pg = FontGrowth::Page{};
    const int bpp = bytes_per_px(*a), y0 = gr.base_h + k * gr.page_h;
    std::memset(&a->pixels[size_t(y0) * a->width * bpp], 0, size_t(gr.page_h) * a->width * bpp);
}

// Finds room for a w x h box (padding included): the page and its top-left pixel, or -1.
int place_box(GfxFontAtlas *a, FontGrowth &gr, int w, int h, int *x, int *y) {
    if (h > gr.page_h || w > a->width) return -1;
    if (gr.max_pages == 0) {
        int max_tex = texture_max_size();
        if (max_tex <= 0) max_tex = 4096;
        gr.max_pages = std::clamp((max_tex - gr.base_h) / gr.page_h, 1, kMaxGrowthPages);
    }
    for (int attempt = 0; attempt < 2; attempt++) {
        if (gr.cur >= 0) {
            FontGrowth::Page &pg = gr.pages[size_t(gr.cur)];
            if (pg.x + w > a->width) pg.y += pg.shelf, pg.x = 0, pg.shelf = 0;
            if (pg.y + h <= gr.page_h) {
                *x = pg.x, *y = gr.base_h + gr.cur * gr.page_h + pg.y;
                pg.x += w;
                pg.shelf = std::max(pg.shelf, h);
                return gr.cur;
            }
        }
        if (int(gr.pages.size()) < gr.max_pages) {
            gr.pages.emplace_back();
            gr.cur = int(gr.pages.size()) - 1;
            a->height = gr.base_h + int(gr.pages.size()) * gr.page_h;
            a->pixels.resize(size_t(a->width) * a->height * bytes_per_px(*a), 0);
        } else {
            // Under pressure: the page used least recently makes room.
            int lru = 0;
            for (int k = 1; k < int(gr.pages.size()); k++)
                if (gr.pages[size_t(k)].tick < gr.pages[size_t(lru)].tick) lru = k;
            reuse_page(a, gr, lru);
            gr.cur = lru;
        }
    }
    return -1;
}

const GfxGlyph *add_glyph(GfxFontAtlas *a, FontGrowth &gr, uint32_t cp) {
    Pending p;
    const int max_dim = std::min(a->size * 4 + 16, gr.page_h - 2 * kAtlasPadding);
    if (!render_one(gr, cp, max_dim, &p)) {
        gr.map[cp] = -1;
        return nullptr;
    }
    widen(a, kGrowthMinWidth);
    const int pad = kAtlasPadding, bpp = bytes_per_px(*a);
    int x = 0, y = 0, page = -1;
    if (p.w > 0 && p.h > 0) page = place_box(a, gr, p.w + 2 * pad, p.h + 2 * pad, &x, &y);
    if (page < 0) {
        p.w = p.h = 0;  // no room: a blank, as a broken picture would be
    } else {
        p.glyph.rect = GfxRect{float(x + pad), float(y + pad), float(p.w), float(p.h)};
        for (int row = 0; row < p.h; row++)
            std::memcpy(&a->pixels[(size_t(y + pad + row) * a->width + size_t(x + pad)) * bpp],
                        &p.px[size_t(row) * p.w * bpp], size_t(p.w) * bpp);
        if (a->baked && !a->color) {
            // The same bake as the first set's, over the picture and the padding it spreads into.
            for (int row = 0; row < p.h; row++)
                embolden_row(&a->pixels[size_t(y + pad + row) * a->width + size_t(x)], p.w + 2 * pad, a->bake_shift);
        }
        gr.pages[size_t(page)].cps.push_back(cp);
        gr.pages[size_t(page)].tick = ++gr.clock;
        gr.dirty_y0 = std::min(gr.dirty_y0, y);
        gr.dirty_y1 = std::max(gr.dirty_y1, y + p.h + 2 * pad);
    }
    p.glyph.page = page;
    int32_t at;
    if (!gr.unused.empty()) {
        at = gr.unused.back();
        gr.unused.pop_back();
        gr.extra[size_t(at)] = p.glyph;
    } else {
        at = int32_t(gr.extra.size());
        gr.extra.push_back(p.glyph);
    }
    gr.map[cp] = at;
    return &gr.extra[size_t(at)];
}

std::shared_ptr<FontGrowth> growth_for(FT_Face face, const GfxFontAtlas &a) {
    auto gr = std::make_shared<FontGrowth>();
    gr->face = face;
    gr->color = a.color;
    gr->ascent_px = int(std::lround(a.ascent));
    gr->base_h = a.height;
    gr->page_h = page_rows(a.size);
    return gr;
}

}  // namespace

bool font_atlas_enable_growth(GfxFontAtlas *a, const uint8_t *bytes, size_t len, char err[256]) {
    if (a->growth) return true;
    if (!atlas_args_ok(bytes, len, a->size, err) || !ft_ready(err)) return false;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(g_ft, bytes, FT_Long(len), 0, &face) != 0) {
        if (err) std::snprintf(err, 256, "not a font FreeType can read");
        return false;
    }
    if (!size_face(face, a->size)) {
        FT_Done_Face(face);
        if (err) std::snprintf(err, 256, "the font cannot be sized to %d pixels", a->size);
        return false;
    }
    if (a->pixels.size() != size_t(a->width) * a->height * bytes_per_px(*a)) {
        // An atlas made before pictures were kept in memory: read them back.
        if (!texture_read(a->texture, &a->pixels)) {
            FT_Done_Face(face);
            if (err) std::snprintf(err, 256, "cannot read the atlas back");
            return false;
        }
        a->width = a->texture.width, a->height = a->texture.height;
    }
    a->growth = growth_for(face, *a);
    return true;
}

namespace {

// An empty growing atlas of an open face (which it takes over), sized by em; see font_atlas_open.
bool open_face(GfxFontAtlas *out, FT_Face face, const char *what, int size, float em_px, float ascent_px, float slant,
               char err[256]) {
    float scale = 1;
    bool sized = false;
    if (FT_IS_SCALABLE(face)) {
        FT_Size_RequestRec req{};
        req.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
        req.height = FT_Long(std::lround(em_px * 64.f));
        sized = FT_Request_Size(face, &req) == 0;
    } else if (face->num_fixed_sizes > 0) {
        // Bitmap strikes (colour emoji): the smallest at least an em high, scaled down to it.
        int best = 0;
        for (int i = 1; i < face->num_fixed_sizes; i++) {
            const float hi = float(face->available_sizes[i].y_ppem) / 64.f;
            const float hb = float(face->available_sizes[best].y_ppem) / 64.f;
            if ((hb < em_px && hi > hb) || (hi >= em_px && hi < hb)) best = i;
        }
        sized = FT_Select_Size(face, best) == 0;
        const float strike = float(face->available_sizes[best].y_ppem) / 64.f;
        if (strike > em_px) scale = em_px / strike;
    }
    if (!sized) {
        FT_Done_Face(face);
        if (err) std::snprintf(err, 256, "%s: cannot be sized to %.1f pixels per em", what, double(em_px));
        return false;
    }
    if (slant != 0 && FT_IS_SCALABLE(face)) {
        FT_Matrix shear{0x10000, FT_Fixed(std::lround(double(slant) * 0x10000)), 0, 0x10000};
        FT_Set_Transform(face, &shear, nullptr);
    }
    GfxFontAtlas a;
    a.size = size;
    a.padding = kAtlasPadding;
    a.color = FT_HAS_COLOR(face);
    a.ascent = ascent_px;
    a.descent = ascent_px - float(size);
    a.em = em_px;
    a.serial = ++g_atlas_serial;
    a.width = kGrowthMinWidth;
    a.height = 0;
    a.growth = growth_for(face, a);
    a.growth->scale = scale;
    a.growth->hint = false;
    font_atlas_free(out);
    *out = std::move(a);
    return true;
}

bool open_args_ok(int size, float em_px, char err[256]) {
    if (size < 1 || size > kAtlasMaxSize || em_px <= 0) {
        if (err) std::snprintf(err, 256, "no font size");
        return false;
    }
    return ft_ready(err);
}

}  // namespace

bool font_atlas_open(GfxFontAtlas *out, const char *path, int index, int size, float em_px, float ascent_px,
                     char err[256], float slant) {
    if (!path || !*path) {
        if (err) std::snprintf(err, 256, "no font file");
        return false;
    }
    if (!open_args_ok(size, em_px, err)) return false;
    FT_Face face = nullptr;
    if (FT_New_Face(g_ft, path, index, &face) != 0) {
        if (err) std::snprintf(err, 256, "%s: not a font FreeType can read", path);
        return false;
    }
    return open_face(out, face, path, size, em_px, ascent_px, slant, err);
}

bool font_atlas_open_memory(GfxFontAtlas *out, const uint8_t *bytes, size_t len, int size, float em_px, float ascent_px,
                            float slant, char err[256]) {
    if (!bytes || !len) {
        if (err) std::snprintf(err, 256, "no font data");
        return false;
    }
    if (!open_args_ok(size, em_px, err)) return false;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(g_ft, bytes, FT_Long(len), 0, &face) != 0) {
        if (err) std::snprintf(err, 256, "not a font FreeType can read");
        return false;
    }
    return open_face(out, face, "font", size, em_px, ascent_px, slant, err);
}

const char *font_atlas_family(const GfxFontAtlas &a) {
    return a.growth && a.growth->face ? a.growth->face->family_name : nullptr;
}

const GfxGlyph *font_atlas_glyph(GfxFontAtlas *a, uint32_t cp) {
    if (const GfxGlyph *g = font_atlas_find(*a, cp)) return g;
    FontGrowth *gr = a->growth.get();
    if (!gr) return nullptr;
    auto it = gr->map.find(cp);
    if (it != gr->map.end()) {
        if (it->second < 0) return nullptr;
        GfxGlyph &g = gr->extra[size_t(it->second)];
        if (g.page >= 0) gr->pages[size_t(g.page)].tick = ++gr->clock;
        return &g;
    }
    return add_glyph(a, *gr, cp);
}

bool font_atlas_has(GfxFontAtlas *a, uint32_t cp) {
    if (font_atlas_find(*a, cp)) return true;
    if (!a->growth) return false;
    auto it = a->growth->map.find(cp);
    if (it != a->growth->map.end()) return it->second >= 0;
    return FT_Get_Char_Index(a->growth->face, cp) != 0;
}

void font_atlas_upload(const GfxFontAtlas &a) {
    FontGrowth *gr = a.growth.get();
    if (!gr || a.width <= 0 || a.height <= 0) return;
    const int format = a.color ? TEX_RGBA8 : TEX_R8;
    if (!a.texture.id || a.texture.width != a.width || a.texture.height != a.height) {
        texture_free(&a.texture);
        a.texture = texture_create(a.width, a.height, format, a.pixels.data(), true);
    } else if (gr->dirty_y0 < gr->dirty_y1) {
        const int bpp = bytes_per_px(a);
        texture_update_rect(a.texture, 0, gr->dirty_y0, a.width, gr->dirty_y1 - gr->dirty_y0,
                            &a.pixels[size_t(gr->dirty_y0) * a.width * bpp]);
    }
    gr->dirty_y0 = INT_MAX, gr->dirty_y1 = 0;
}
