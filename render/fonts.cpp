// Built-in fonts, loading, the font cache and the backup font.
#include "render/fonts.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/caches.h"
#include "render/draw_pane.h"
#include "render/fonts_data.h"
#include "render/shape.h"

namespace {

// Slot order and the file that fills each slot; render/fonts/SOURCES.md gives each file's
// package and licence and says why a slot holds a substitute.
struct Slot {
    const char *name;
    const char *file;
};
// Index i of this table is the slot that embedded_fonts() fills. Several names share one file.
// Giving more entries than kEmbeddedFontCount fails to compile.
constexpr Slot kSlots[kEmbeddedFontCount] = {
    {"0xProto", "mononoki.ttf"},
    {"CaskaydiaCoveNerdFont", "CascadiaCode.ttf"},
    {"DejaVuSansMono", "DejaVuSansMono.ttf"},
    {"FantasqueSansMono", "FantasqueSansMono.ttf"},
    {"FiraCode-Kawkab", "FiraCode.ttf"},
    {"FiraCode", "FiraCode.ttf"},
    {"FiraCode-Vazir", "FiraCode.ttf"},
    {"Hack", "Hack.ttf"},
    {"Hasklig", "SourceCodePro.ttf"},
    {"IBMPlexMono", "IBMPlexMono.ttf"},
    {"Inconsolata", "Inconsolata.otf"},
    {"IntelOneMono", "NotoSansMono.ttf"},
    {"Iosevka-Nerd-Font", "Monoid.ttf"},
    {"JetBrains-Mono-Kawkab", "JetBrainsMono.ttf"},
    {"JetBrains-Mono-Vazir", "JetBrainsMono.ttf"},
    {"JetBrainsMono", "JetBrainsMono.ttf"},
    {"MapleMono", "MapleMono.ttf"},
    {"MonaspaceArgon", "MonaspaceNeon.otf"},
    {"MonaspaceArgonNF", "MonaspaceNeon.otf"},
    {"MonaspaceKrypton", "MonaspaceKrypton.otf"},
    {"MonaspaceKryptonNF", "MonaspaceKrypton.otf"},
    {"MonaspaceNeon", "MonaspaceNeon.otf"},
    {"MonaspaceNeonNF", "MonaspaceNeon.otf"},
    {"MonaspaceRadon", "MonaspaceNeon.otf"},
    {"MonaspaceRadonNF", "MonaspaceNeon.otf"},
    {"MonaspaceXenon", "MonaspaceKrypton.otf"},
    {"MonaspaceXenonNF", "MonaspaceKrypton.otf"},
    {"NotoMono", "NotoMono.ttf"},
    {"ProFontWindows", "AnonymousPro.ttf"},
    {"RecursiveMono", "VictorMono.ttf"},
    {"RobotoMono", "RobotoMono.ttf"},
    {"SFMono", "LiberationMono.ttf"},
    {"SourceCodePro", "SourceCodePro.ttf"},
    {"SpaceMono", "SpaceMono.ttf"},
    {"TerminusTTF-4.40.1", "TerminusTTF.ttf"},
    {"UbuntuMono-R", "UbuntuMono.ttf"},
    {"VictorMono", "VictorMono.ttf"},
};

constexpr const char *kEmbeddedPrefix = "embedded:";
// The length of "embedded:" and must stay in step with the prefix above.
constexpr size_t kEmbeddedPrefixLen = 9;

// default_font_path tries these in order, and the first regular file that exists wins. Paths for
// other platforms simply fail the check here.
const char *kDefaultFonts[] = {
    "/Library/Fonts/Consolas.ttf",
    "/Library/Fonts/Microsoft/Consolas.ttf",
    "C:/Windows/Fonts/consola.ttf",
    "/usr/share/fonts/truetype/msttcorefonts/Consolas.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/TTF/DejaVuSansMono.ttf",
    "/usr/share/fonts/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/liberation/LiberationMono-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
    "/usr/share/fonts/google-noto/NotoSansMono-Regular.ttf",
};

// False for a null path, a missing path and anything that is not a regular file, such as a
// directory. stat follows symbolic links.
bool file_exists(const char *path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Cuts the text to cap-1 characters and always ends it with a zero. A null source gives "".
void copy_str(char *dst, size_t cap, const char *src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

// The file format: the text after the last '.', "ttf" when there is none.
void format_of(const char *path, char out[8]) {
    const char *dot = path ? std::strrchr(path, '.') : nullptr;
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    // A dot counts only after the last '/'. "/a.b/font" gives "ttf" and "/x/Font.OTF" gives "OTF".
    // At most seven characters are kept.
    copy_str(out, 8, dot && (!slash || dot > slash) ? dot + 1 : "ttf");
}

// Frees the shaping font, the atlas and, only if the entry owns them, the font bytes. The entry is
// then reset to its defaults, which marks it not in use.
void free_entry(FontCacheEntry *e) {
    shape_font_free(e->shape);
    font_atlas_free(&e->atlas);
    if (e->owned) std::free(const_cast<uint8_t *>(e->data));
    *e = FontCacheEntry{};
}

// Reads into a buffer that starts at 64 KiB and doubles whenever it fills. A 100 KiB file reads 64
// KiB, grows to 128 KiB, reads 36 KiB, then reads 0 and stops. On success the caller owns the
// buffer and frees it with free(). An empty file, a read error or a failed allocation returns
// false with no buffer.
bool read_whole_file(const char *path, uint8_t **out, size_t *len) {
    *out = nullptr;
    *len = 0;
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    size_t cap = 0, n = 0;
    uint8_t *buf = nullptr;
    for (;;) {
        if (n == cap) {
            size_t ncap = cap ? cap * 2 : 1 << 16;
            auto *nb = static_cast<uint8_t *>(std::realloc(buf, ncap));
            if (!nb) {
                std::free(buf);
                std::fclose(f);
                return false;
            }
            buf = nb;
            cap = ncap;
        }
        size_t got = std::fread(buf + n, 1, cap - n, f);
        n += got;
        // A read of zero means end of file or an error; ferror below tells the two apart.
        if (got == 0) break;
    }
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad || n == 0) {
        std::free(buf);
        return false;
    }
    *out = buf;
    *len = n;
    return true;
}

// Makes the backup font's copy match the active display size. A copy already loaded at that
// size is taken at once; otherwise the load waits for backup_font(), that is for the first code
// point the active font lacks: most screens never need one, and a load rasterises the whole set.
void backup_match(Renderer *r, int display_size) {
    BackupFont &b = r->caches->backup;
    // Held in atlas pixels, the unit the slots record.
    b.wanted_size = atlas_size_for(display_size);
    // Cleared first: when no slot is already at the wanted size, backup_font() sees a null font
    // and loads one.
    b.font = nullptr;
    for (auto &s : b.slots) {
        // A slot whose atlas size is above zero holds a loaded atlas.
        if (s.atlas_size == b.wanted_size && s.atlas.size > 0) {
            s.tick = ++r->caches->fonts.tick;
            b.font = &s.atlas;
            b.loaded_size = b.wanted_size;
            return;
        }
    }
}

// The font and its metrics start over (opacity 1); what the renderer owns stays: its caches,
// its icon font and the switches set on it from outside.
void clear_renderer(Renderer *r) {
    // The caches, the icon font and the two switches are moved aside, the renderer is reset to its
    // defaults, and they are then put back.
    std::unique_ptr<RendererCaches> caches = std::move(r->caches);
    GfxFontAtlas icon = std::move(r->icon_font);
    const bool debug = r->debug;
    const GfxGridWay way = r->grid_way;
    *r = Renderer{};
    r->caches = std::move(caches);
    r->icon_font = std::move(icon);
    r->debug = debug;
    r->grid_way = way;
    r->opacity = 1.0f;
}

// Looks among entries in use for an exact match of name and display size.
FontCacheEntry *find_entry(Renderer *r, const char *name, int size) {
    for (auto &e : r->caches->fonts.entries)
        if (e.in_use && e.size == size && std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

// The first free entry, else the least recently used one that is not active, emptied.
FontCacheEntry *take_entry(FontCache *cache) {
    for (auto &c : cache->entries)
        if (!c.in_use) return &c;
    FontCacheEntry *e = nullptr;
    for (auto &c : cache->entries)
        if (&c != cache->active && (!e || c.tick < e->tick)) e = &c;
    free_entry(e);
    return e;
}

void debug_print_atlas(const GfxFontAtlas &atlas, const char *format, int size, size_t len, int as, const char *name) {
    std::fprintf(stderr,
                 "load_font_data_into: ext=%s size=%d data_size=%d atlas=%d texture_id=%u glyphs=%d display=%s\n",
                 format && *format ? format : "ttf", size, int(len), as, atlas.texture.id, int(atlas.glyphs.size()),
                 name ? name : "");
    std::fprintf(stderr, "atlas_bake: tex=%dx%d fmt=%d readback data=%p w=%d h=%d fmt=%d\n", atlas.texture.width,
                 atlas.texture.height, atlas.texture.format, static_cast<const void *>(&atlas), atlas.texture.width,
                 atlas.texture.height, atlas.texture.format);
}

// The built-in fonts and the files that fill them, on standard error.
void debug_list_embedded(const Renderer *r) {
    if (!r->debug) return;
    const EmbeddedFont *t = embedded_fonts();
    std::fprintf(stderr, "embedded fonts \xE2\x80\x94 slots:\n");
    for (int i = 0; i < kEmbeddedFontCount; i++)
        std::fprintf(stderr, "  [%d] %s: data=%p size=%u\n", i, t[i].name, static_cast<const void *>(t[i].data),
                     t[i].size);
}

// The name gets the "embedded:" prefix so that find_entry can find it again later under that name.
// The bytes are compiled in, so the cache entry does not own them.
bool load_embedded(Renderer *r, const EmbeddedFont *ef, int size) {
    char name[1024];
    std::snprintf(name, sizeof name, "%s%s", kEmbeddedPrefix, ef->name);
    return load_font_data_into(r, ef->data, ef->size, ef->format, size, name, false);
}

}  // namespace

// A constant of the program, built on first use from the files compiled in (once, and
// thread-safe, as a function-local static) and never changed after.
const EmbeddedFont *embedded_fonts() {
    // Each slot is filled with the compiled-in file whose name equals the slot's file. The format
    // is that file's extension, for example "otf". A slot whose file is not compiled in gets null
    // data and size 0, which embedded_font_lookup treats as absent.
    static const std::array<EmbeddedFont, kEmbeddedFontCount> table = [] {
        std::array<EmbeddedFont, kEmbeddedFontCount> t{};
        for (int i = 0; i < kEmbeddedFontCount; i++) {
            const EmbeddedFile *file = nullptr;
            for (int k = 0; k < g_embedded_file_count; k++)
                if (std::strcmp(g_embedded_files[k].name, kSlots[i].file) == 0) file = &g_embedded_files[k];
            const char *dot = std::strrchr(kSlots[i].file, '.');
            t[size_t(i)] = EmbeddedFont{kSlots[i].name, dot ? dot + 1 : "ttf", file ? file->begin : nullptr,
                                        file ? unsigned(file->end - file->begin) : 0u};
        }
        return t;
    }();
    return table.data();
}

// Accepts a name with or without the "embedded:" prefix, so "embedded:Hack" and "Hack" find the
// same slot. It returns null for an unknown name and for a slot that has no data.
const EmbeddedFont *embedded_font_lookup(const char *name) {
    if (!name) return nullptr;
    if (std::strncmp(name, kEmbeddedPrefix, kEmbeddedPrefixLen) == 0) name += kEmbeddedPrefixLen;
    const EmbeddedFont *t = embedded_fonts();
    for (int i = 0; i < kEmbeddedFontCount; i++)
        if (std::strcmp(t[i].name, name) == 0) return t[i].data ? &t[i] : nullptr;
    return nullptr;
}

const char *default_font_path() {
    for (const char *p : kDefaultFonts)
        if (file_exists(p)) return p;
    return nullptr;
}

// The renderer is cleared first, so a failure leaves it with no font. A size below kFontSizeMin is
// replaced with kFontSizeFallback, not clamped to the minimum.
bool renderer_init(Renderer *r, const char *path, int size) {
    clear_renderer(r);
    if (!path || !*path) {
        path = default_font_path();
        if (!path) {
            std::fprintf(stderr, "quillo: no system monospace font found; pass --font PATH\n");
            return false;
        }
    }
    if (size < kFontSizeMin) size = kFontSizeFallback;
    debug_list_embedded(r);
    std::fprintf(stderr, "quillo: using font %s @ %dpt\n", path, size);
    return load_font_into(r, path, size);
}

// Warms the atlas cache for the same atlas size and code points that a later load would ask for.
// An unknown "embedded:" name prefetches nothing. A file that does not exist falls back to the
// default font path.
void renderer_prefetch_font(const char *font, int size) {
    if (size < kFontSizeMin) size = kFontSizeFallback;
    const int as = atlas_size_for(size);
    const std::vector<uint32_t> cps = build_codepoints();
    if (font && std::strncmp(font, "embedded:", 9) == 0) {
        if (const EmbeddedFont *f = embedded_font_lookup(font))
            font_atlas_prefetch(f->data, f->size, as, cps.data(), int(cps.size()));
        return;
    }
    const char *path = font && *font && file_exists(font) ? font : default_font_path();
    if (path) font_atlas_prefetch_file(path, as, cps.data(), int(cps.size()));
}

// The bytes are not owned by the cache entry, so the caller keeps them alive for as long as the
// font may be used.
bool renderer_init_with_data(Renderer *r, const uint8_t *bytes, size_t len, const char *format, const char *name,
                             int size) {
    clear_renderer(r);
    if (!bytes || len == 0) return false;
    if (!name || !*name) name = "embedded:font";
    if (size < kFontSizeMin) size = kFontSizeFallback;
    debug_list_embedded(r);
    std::fprintf(stderr, "quillo: using embedded font %s @ %dpt\n", name, size);
    return load_font_data_into(r, bytes, len, format, size, name, false);
}

// On success the cache entry owns the bytes read and frees them when it is evicted. If the atlas
// fails, they are freed here.
bool load_font_into(Renderer *r, const char *path, int size) {
    uint8_t *bytes = nullptr;
    size_t len = 0;
    bool ok = read_whole_file(path, &bytes, &len);
    if (r->debug)
        std::fprintf(stderr, "load_font_into: path=%s slurped=%zu bytes\n", path ? path : "(null)", ok ? len : 0);
    if (!ok) return false;
    char ext[8];
    format_of(path, ext);
    if (!load_font_data_into(r, bytes, len, ext, size, path, true)) {
        std::free(bytes);
        return false;
    }
    return true;
}

bool load_font_data_into(Renderer *r, const uint8_t *bytes, size_t len, const char *format, int size, const char *name,
                         bool owned) {
    // When this returns false, the bytes still belong to the caller.
    if (!bytes || len == 0 || size <= 0) return false;
    const int as = atlas_size_for(size);
    std::vector<uint32_t> cps = build_codepoints();
    GfxFontAtlas atlas;
    char err[256] = {};
    if (!font_atlas_load(&atlas, bytes, len, as, cps.data(), int(cps.size()), true, err)) {
        std::fprintf(stderr, "quillo: font %s: %s\n", name ? name : "(unnamed)", err);
        return false;
    }
    // Emboldening bake: half a display pixel, in atlas pixels.
    bool baked = font_atlas_embolden(&atlas, 0.5f * float(as) / float(size));
    // Code points beyond the first set are rasterised from the same bytes when first drawn.
    if (!font_atlas_enable_growth(&atlas, bytes, len, err))
        std::fprintf(stderr, "quillo: font %s: %s\n", name ? name : "(unnamed)", err);
    if (r->debug) debug_print_atlas(atlas, format, size, len, as, name);

    // The atlas is already built before any entry is evicted, and the active entry is never taken,
    // so r->font stays valid until the activation below.
    FontCacheEntry *e = take_entry(&r->caches->fonts);
    e->in_use = true;
    copy_str(e->name, sizeof e->name, name && *name ? name : "embedded:font");
    e->size = size;
    e->atlas = std::move(atlas);
    e->atlas_baked = baked;
    e->data = bytes;
    e->len = len;
    e->owned = owned;
    copy_str(e->ext, sizeof e->ext, format && *format ? format : "ttf");
    e->table = build_glyph_table(e->atlas);

    const GfxGlyph *m = font_atlas_find(e->atlas, 'M');
    // The advance of 'M' is scaled back to display pixels. An advance of 19.2 in a 32-pixel atlas
    // at size 16 gives 9.6, which rounds to a cell width of 10.
    font_cell_metrics(m ? m->advance * float(size) / float(as) : 0.f, size, &e->base_cell_w, &e->cell_h);
    return font_cache_activate(r, e);
}

// The advance is rounded to the nearest pixel; a missing or non-positive advance gives half the
// size. The height is 1.2 × size rounded, and never less than the width: at size 16 it is
// lround(19.2) = 19.
void font_cell_metrics(float m_advance, int size, int *base_w, int *cell_h) {
    int base = int(m_advance + 0.5f);
    if (base <= 0) base = size / 2;
    *base_w = base;
    *cell_h = std::max(int(std::lround(size * 1.2)), base);
}

// Copies the entry's font, metrics and bytes into the renderer and marks the entry most recently
// used. The shaping font is opened the first time ligatures are on and then kept on the entry for
// reuse.
bool font_cache_activate(Renderer *r, FontCacheEntry *e) {
    if (!e || !e->in_use) return false;
    e->tick = ++r->caches->fonts.tick;
    r->caches->fonts.active = e;
    r->font = &e->atlas;
    r->font_size = e->size;
    copy_str(r->font_path, sizeof r->font_path, e->name);
    r->base_cell_w = e->base_cell_w;
    r->cell_w = e->base_cell_w + r->cell_spacing;
    r->cell_h = e->cell_h;
    r->font_data = e->data;
    r->font_data_len = e->len;
    copy_str(r->font_ext, sizeof r->font_ext, e->ext);
    r->atlas_baked = e->atlas_baked;
    r->glyph_table = &e->table;
    if (r->ligatures && !e->shape) e->shape = shape_font_open(e->data, e->len, e->size);
    r->shape = r->ligatures ? e->shape : nullptr;
    // The backup font follows the new display size.
    backup_match(r, e->size);
    fallback_prepare(&r->caches->fallback);  // the font search runs while the first frame is made
    return true;
}

// The size is clamped to the allowed range. A cached entry at that size is reused; otherwise the
// font is reloaded from the active bytes or, when there are none, from the file path.
bool renderer_set_font_size(Renderer *r, int size) {
    size = std::clamp(size, kFontSizeMin, kFontSizeMax);
    if (FontCacheEntry *e = find_entry(r, r->font_path, size)) return font_cache_activate(r, e);
    // A copy, because activation rewrites r->font_path from the name given here, and the two must
    // not be the same buffer.
    char name[1024];
    copy_str(name, sizeof name, r->font_path);
    if (r->font_data && r->font_data_len) {
        const FontCacheEntry *active = r->caches->fonts.active;
        if (active && active->owned && active->data == r->font_data) {
            // A private copy, so that evicting one entry never frees the other's bytes.
            auto *copy = static_cast<uint8_t *>(std::malloc(r->font_data_len));
            if (!copy) return false;
            std::memcpy(copy, r->font_data, r->font_data_len);
            if (!load_font_data_into(r, copy, r->font_data_len, r->font_ext, size, name, true)) {
                std::free(copy);
                return false;
            }
            return true;
        }
        // Bytes the cache does not own, whether compiled in or held by the caller, can be shared
        // by both entries.
        return load_font_data_into(r, r->font_data, r->font_data_len, r->font_ext, size, name, false);
    }
    return load_font_into(r, name, size);
}

// Keeps the current size. A cached entry is tried first, then a built-in font. An unknown
// "embedded:" name then goes through the file check, which it will normally fail.
bool renderer_set_font_path(Renderer *r, const char *path) {
    if (r->debug)
        std::fprintf(stderr, "renderer_set_font_path: path=%s exists=%d\n", path ? path : "(null)",
                     int(file_exists(path)));
    if (!path || !*path) return false;
    int size = r->font_size > 0 ? r->font_size : kFontSizeFallback;
    if (FontCacheEntry *e = find_entry(r, path, size)) return font_cache_activate(r, e);
    if (std::strncmp(path, kEmbeddedPrefix, kEmbeddedPrefixLen) == 0) {
        if (const EmbeddedFont *ef = embedded_font_lookup(path)) return load_embedded(r, ef, size);
    }
    if (!file_exists(path)) return false;
    return load_font_into(r, path, size);
}

// Switches to a tab's font and size and reports the resulting metrics. A cache hit at the wanted
// size is used directly. A different font is loaded at the current size and resized afterwards.
// The same font at another size is only resized. A load that fails leaves the current font active.
void renderer_use_tab(Renderer *r, const char *font, int size, int *out_size, int *out_cell_w, int *out_cell_h) {
    if (font && *font) {
        int want = size > 0 ? size : r->font_size;
        if (FontCacheEntry *e = find_entry(r, font, want)) {
            font_cache_activate(r, e);
        } else if (std::strcmp(font, r->font_path) != 0) {
            const EmbeddedFont *ef =
                std::strncmp(font, kEmbeddedPrefix, kEmbeddedPrefixLen) == 0 ? embedded_font_lookup(font) : nullptr;
            if (ef) {
                if (FontCacheEntry *c = find_entry(r, font, r->font_size))
                    font_cache_activate(r, c);
                else
                    load_embedded(r, ef, r->font_size);
            } else {
                // Any other name, an unknown "embedded:" one included, is a file path.
                load_font_into(r, font, r->font_size);
            }
        }
    }
    if (size > 0 && size != r->font_size) renderer_set_font_size(r, size);
    if (out_size) *out_size = r->font_size;
    if (out_cell_w) *out_cell_w = r->base_cell_w;
    if (out_cell_h) *out_cell_h = r->cell_h;
}

// Here `size` is the atlas size itself and does not go through atlas_size_for. The old icon font
// is freed first, so after a failure there is none.
bool renderer_load_icon_font(Renderer *r, int size) {
    font_atlas_free(&r->icon_font);
    const EmbeddedFont *ef = embedded_font_lookup(kIconFontName);
    if (!ef) return false;
    std::vector<uint32_t> cps = build_codepoints();
    char err[256] = {};
    if (!font_atlas_load(&r->icon_font, ef->data, ef->size, size, cps.data(), int(cps.size()), true, err)) {
        std::fprintf(stderr, "quillo: icon font: %s\n", err);
        return false;
    }
    return true;
}

// Returns the backup atlas already matched to the size, or null, without loading anything.
const GfxFontAtlas *backup_font_loaded(const Renderer *r) { return r->caches->backup.font; }

// Loads the backup font lazily at b.wanted_size. It is a no-op when an atlas is already matched,
// or when wanted_size is 0 (nothing wanted, or an earlier load failed). When no data was set, the
// built-in backup font is used. The load goes into the first empty slot, or else into the slot
// with the lowest tick.
GfxFontAtlas *backup_font(Renderer *r) {
    BackupFont &b = r->caches->backup;
    if (b.font || b.wanted_size <= 0) return b.font;
    if (!b.data) {
        const EmbeddedFont *e = embedded_font_lookup(kBackupFontName);
        if (e) backup_font_set(r, e->data, e->size, e->format);
    }
    if (!b.data) return nullptr;
    const int as = b.wanted_size;
    BackupSlot *slot = &b.slots[0];
    for (auto &s : b.slots) {
        if (s.atlas.size == 0) {
            slot = &s;
            break;
        }
        if (s.tick < slot->tick) slot = &s;
    }
    font_atlas_free(&slot->atlas);
    slot->atlas_size = 0;
    std::vector<uint32_t> cps = build_codepoints();
    char err[256] = {};
    if (!font_atlas_load(&slot->atlas, b.data, b.data_size, as, cps.data(), int(cps.size()), true, err)) {
        std::fprintf(stderr, "quillo: backup font: %s\n", err);
        // Later calls return null without trying again, until backup_match sets a new size.
        b.wanted_size = 0;  // not again for this size
        return nullptr;
    }
    if (!font_atlas_enable_growth(&slot->atlas, b.data, b.data_size, err))
        std::fprintf(stderr, "quillo: backup font: %s\n", err);
    slot->atlas_size = as;
    slot->tick = ++r->caches->fonts.tick;
    b.font = &slot->atlas;
    b.loaded_size = as;
    return b.font;
}

// Only the pointer is stored, so the bytes must outlive the backup font. Atlases built from
// earlier data are dropped first.
void backup_font_set(Renderer *r, const uint8_t *data, size_t len, const char *ext) {
    backup_font_unload(r);
    BackupFont &b = r->caches->backup;
    b.data = data;
    b.data_size = len;
    b.ext = ext ? ext : "ttf";
}

// The data and wanted_size are kept, so the next backup_font() call loads again from the same
// bytes.
void backup_font_unload(Renderer *r) {
    BackupFont &b = r->caches->backup;
    for (auto &s : b.slots) {
        font_atlas_free(&s.atlas);
        s = BackupSlot{};
    }
    b.font = nullptr;
    b.loaded_size = 0;
}

// Drawing resources are released before the font atlases that feed them. Unlike clear_renderer,
// the reset at the end also drops the caches, keeping only the debug switch and grid way.
void renderer_shutdown(Renderer *r) {
    font_atlas_prefetch_drop();
    renderer_draw_release(r);
    for (auto &e : r->caches->fonts.entries) free_entry(&e);
    r->caches->fonts.active = nullptr;
    backup_font_unload(r);
    fallback_release(&r->caches->fallback);
    font_list_release(&r->caches->font_list);
    font_atlas_free(&r->icon_font);
    const bool debug = r->debug;
    const GfxGridWay way = r->grid_way;
    *r = Renderer{};
    r->debug = debug;
    r->grid_way = way;
}
