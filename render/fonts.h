// Fonts: the 37 built-in fonts, loading a font into an atlas with its cell metrics, the
// six-entry cache keyed by (font, size), the backup font for missing code points, and the
// font list of the settings screen (render/font_list.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gfx/font_atlas.h"
#include "render/glyphs.h"
#include "render/renderer.h"

// --- Built-in fonts ---------------------------------------------------------------------------

struct EmbeddedFont {
    const char *name;    // as in "embedded:NAME"
    const char *format;  // "ttf" or "otf": the format of the file that fills the slot
    const uint8_t *data;
    unsigned size;
};
constexpr int kEmbeddedFontCount = 37;
constexpr const char *kBackupFontName = "DejaVuSansMono";
constexpr const char *kIconFontName = "CaskaydiaCoveNerdFont";
constexpr const char *kLastResortFontName = "0xProto";

// The table in its fixed order (render/fonts/SOURCES.md says which file fills each slot).
const EmbeddedFont *embedded_fonts();
// Exact, case-sensitive match, with or without the "embedded:" prefix; null when unknown.
const EmbeddedFont *embedded_font_lookup(const char *name);

// --- Font cache -------------------------------------------------------------------------------

constexpr int kFontCacheSize = 6;
constexpr int kFontSizeMin = 6, kFontSizeMax = 96;
constexpr int kFontSizeFallback = 14;  // replaces sizes below kFontSizeMin at initialisation
constexpr int kAtlasSizeCap = 144;     // atlases are rasterised at min(3 x size, this)

inline int atlas_size_for(int display_size) {
    return 3 * display_size < kAtlasSizeCap ? 3 * display_size : kAtlasSizeCap;
}

struct FontCacheEntry {
    bool in_use = false;
    uint64_t tick = 0;     // last use
    char name[1024] = {};  // path or "embedded:" name
    int size = 0;          // display size
    GfxFontAtlas atlas;
    bool atlas_baked = false;
    int base_cell_w = 0, cell_h = 0;
    const uint8_t *data = nullptr;
    size_t len = 0;
    bool owned = false;  // data was read from a file and is freed with the entry
    char ext[8] = {};
    std::vector<GlyphRef> table;
    ShapeFont *shape = nullptr;  // opened on demand while ligatures are on
};

// A renderer's loaded fonts (RendererCaches::fonts). Entries are used from the first free one;
// when none is free, the least recently used one that is not active gives way.
struct FontCache {
    FontCacheEntry entries[kFontCacheSize];
    FontCacheEntry *active = nullptr;
    uint64_t tick = 0;  // the clock of `tick` here and in the backup font's slots
};

bool renderer_init(Renderer *r, const char *path, int size);
// Starts rasterising, in a thread and before there is a window, the font that renderer_init or
// renderer_init_with_data will load for `font` ("embedded:" name, file path, or empty for the
// default font) at `size`, so that start-up does it while the window opens.
void renderer_prefetch_font(const char *font, int size);
bool renderer_init_with_data(Renderer *r, const uint8_t *bytes, size_t len, const char *format, const char *name,
                             int size);
bool load_font_into(Renderer *r, const char *path, int size);
// The loading pipeline. On success an owned `bytes` (malloc) belongs to the cache; on failure
// it stays the caller's.
bool load_font_data_into(Renderer *r, const uint8_t *bytes, size_t len, const char *format, int size, const char *name,
                         bool owned);
bool font_cache_activate(Renderer *r, FontCacheEntry *e);
// Cell metrics from the advance of "M" at the display size: the base width is that advance
// rounded (size / 2 when it is not positive); the height max(round(1.2 x size), base width).
void font_cell_metrics(float m_advance, int size, int *base_w, int *cell_h);
bool renderer_set_font_size(Renderer *r, int size);
bool renderer_set_font_path(Renderer *r, const char *path);
// Applies a tab's font override before the tab is drawn or measured: `font` (path, "embedded:"
// name, or null/empty for none) and `size` (0 for none). The resulting size and cell metrics
// are written to the out parameters (any may be null).
void renderer_use_tab(Renderer *r, const char *font, int size, int *out_size, int *out_cell_w, int *out_cell_h);
// Releases every font: cache entries, shaping fonts, backup copies and the icon font.
void renderer_shutdown(Renderer *r);

// The font found when none is named: the first existing file of a fixed list of system
// monospace fonts, or null.
const char *default_font_path();

// Loads the icon font (the built-in CaskaydiaCoveNerdFont) at `size` pixels.
bool renderer_load_icon_font(Renderer *r, int size);

// --- Backup font ------------------------------------------------------------------------------

constexpr int kBackupSlots = 4;
struct BackupSlot {
    int atlas_size = 0;
    uint64_t tick = 0;
    GfxFontAtlas atlas;
};
// A renderer's backup font (RendererCaches::backup): one font file, copies of it at up to
// kBackupSlots atlas sizes.
struct BackupFont {
    const uint8_t *data = nullptr;
    size_t data_size = 0;
    const char *ext = "ttf";
    BackupSlot slots[kBackupSlots];
    GfxFontAtlas *font = nullptr;  // the copy matching the active font, or null until loaded
    int wanted_size = 0;           // atlas size of that copy
    int loaded_size = 0;
};

// The backup copy matching the renderer's active font, loaded on first use (and growing as code
// points are first drawn from it); null when it cannot be.
GfxFontAtlas *backup_font(Renderer *r);
// The copy matching the active font if it is loaded already, without loading it.
const GfxFontAtlas *backup_font_loaded(const Renderer *r);

// Uses the built-in DejaVuSansMono (done on first use when nobody set another).
void backup_font_set(Renderer *r, const uint8_t *data, size_t len, const char *ext);
void backup_font_unload(Renderer *r);

// --- Font list (settings screen) --------------------------------------------------------------

constexpr int kFontListMax = 256;
struct FontListEntry {
    char name[128] = {};
    char path[512] = {};
    const uint8_t *data = nullptr;  // built-ins only
    size_t len = 0;
    char ext[8] = {};
    bool ligatures = false;
    GfxFontAtlas *preview = nullptr;  // loaded by the settings screen, released by fonts_load
};
// A renderer's font list (RendererCaches::font_list), filled by fonts_load.
struct FontList {
    std::vector<FontListEntry> entries;  // at most kFontListMax
    int selected = -1;                   // index of the selected path after fonts_load, or -1
};

void fonts_load(FontList *list, const char *selected_path);
// Frees the previews and empties the list.
void font_list_release(FontList *list);
int scan_font_dir(FontList *list, const char *dir);  // entries added
int cmp_font_grouped(const void *a, const void *b);
int font_display_to_idx(const FontList &list, int row);
bool font_name_has_ligatures(const char *name_or_path);
