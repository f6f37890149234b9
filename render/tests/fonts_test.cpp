// Built-in fonts, loading, cell metrics, the six-entry cache, the backup font and the font list.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "render/shape.h"
#include "render/tests/render_env.h"

namespace {

// Owns a Renderer for one test and shuts it down in its destructor, so the renderer is released
// even when an ASSERT returns from the test early.
struct RendererGuard {
    Renderer r;
    ~RendererGuard() { renderer_shutdown(&r); }
};

// Builds a directory under gtest's temp dir, named by tag and process id so that concurrent runs
// of the binary do not share it; the mkdir result is ignored, so a directory left from before is
// reused.
std::string temp_dir(const char *tag) {
    std::string d = testing::TempDir() + "/render_" + tag + "_" + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
}

// Opens in binary mode so the bytes land unchanged; a zero length gives an empty file, which is
// how empty.ttf is made below.
void write_file(const std::string &path, const void *data, size_t len) {
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char *>(data), std::streamsize(len));
}

}  // namespace

// Loads every embedded font at 20 pixels; the cell height of 24 is 1.2 x 20, and the atlas size of
// 60 is three times the requested size.
TEST(Fonts, AllBuiltinFontsLoadAndGiveSaneCellMetrics) {
    const EmbeddedFont *t = embedded_fonts();
    for (int i = 0; i < kEmbeddedFontCount; i++) {
        SCOPED_TRACE(t[i].name);
        ASSERT_NE(t[i].data, nullptr);
        // Each table entry must carry real font bytes, over 10000 of them, and a "ttf" or "otf"
        // format tag.
        EXPECT_GT(t[i].size, 10000u);
        EXPECT_TRUE(!std::strcmp(t[i].format, "ttf") || !std::strcmp(t[i].format, "otf")) << t[i].format;
        RendererGuard g;
        ASSERT_TRUE(use_builtin(&g.r, t[i].name, 20));
        // A monospace face at 20 pixels: "M" between 0.4 and 0.75 of the size, the cell 24 high.
        EXPECT_GE(g.r.base_cell_w, 8);
        EXPECT_LE(g.r.base_cell_w, 15);
        EXPECT_EQ(g.r.cell_h, 24);
        EXPECT_EQ(g.r.cell_w, g.r.base_cell_w);
        EXPECT_EQ(g.r.font->size, 60);
        // Every slot has at least printable ASCII, and every glyph of ASCII has the same advance.
        float adv = font_atlas_find(*g.r.font, 'M')->advance;
        for (uint32_t c = 0x21; c < 0x7f; c++) {
            const GfxGlyph *gl = font_atlas_find(*g.r.font, c);
            ASSERT_NE(gl, nullptr) << "U+" << std::hex << c;
            EXPECT_NEAR(gl->advance, adv, 0.01f);
        }
        // A built-in font records its path as the "embedded:" prefix followed by the table name.
        EXPECT_EQ(std::string(g.r.font_path), std::string("embedded:") + t[i].name);
    }
}

TEST(Fonts, TableOrderRolesAndLookup) {
    const EmbeddedFont *t = embedded_fonts();
    EXPECT_STREQ(t[0].name, "0xProto");
    EXPECT_STREQ(t[2].name, "DejaVuSansMono");
    EXPECT_STREQ(t[34].name, "TerminusTTF-4.40.1");
    EXPECT_STREQ(t[36].name, "VictorMono");
    // Each named role must resolve to a table entry. Lookup takes a bare name or the "embedded:"
    // prefix, matches exactly and case-sensitively, and gives null for a wrong case, a trailing
    // space, an empty name after the prefix and a null pointer.
    for (const char *role : {kBackupFontName, kIconFontName, kLastResortFontName})
        EXPECT_NE(embedded_font_lookup(role), nullptr) << role;
    const EmbeddedFont *fc = embedded_font_lookup("FiraCode");
    ASSERT_NE(fc, nullptr);
    EXPECT_STREQ(fc->name, "FiraCode");
    EXPECT_EQ(embedded_font_lookup("embedded:FiraCode"), fc);
    EXPECT_EQ(embedded_font_lookup("firacode"), nullptr);
    EXPECT_EQ(embedded_font_lookup("embedded:"), nullptr);
    EXPECT_EQ(embedded_font_lookup("FiraCode "), nullptr);
    EXPECT_EQ(embedded_font_lookup(nullptr), nullptr);
}

TEST(Fonts, AtlasSizeAndCellMetricRules) {
    // The atlas is three times the font size (14 -> 42, 40 -> 120) up to a cap: 60 gives 144, not
    // 180.
    EXPECT_EQ(atlas_size_for(14), 42);
    EXPECT_EQ(atlas_size_for(40), 120);
    EXPECT_EQ(atlas_size_for(60), 144);
    int w = 0, h = 0;
    // With a zero "M" width the cell falls back to half the size (20 -> 10) and 1.2 times the size
    // in height (24); 12.49 rounds down to 12.
    font_cell_metrics(0.f, 20, &w, &h);  // a font whose "M" measures 0
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 24);
    font_cell_metrics(12.49f, 20, &w, &h);
    EXPECT_EQ(w, 12);
    font_cell_metrics(30.5f, 20, &w, &h);  // wider than 1.2 x size: the cell grows to it
    EXPECT_EQ(w, 31);
    EXPECT_EQ(h, 31);

    RendererGuard g;
    ASSERT_TRUE(use_builtin(&g.r, "Hack", 40));
    EXPECT_EQ(g.r.font->size, 120);
    // Changing the size rebakes the atlas at the capped size, 144 for 60.
    ASSERT_TRUE(renderer_set_font_size(&g.r, 60));
    EXPECT_EQ(g.r.font->size, 144);
    EXPECT_TRUE(g.r.atlas_baked);
}

TEST(Fonts, InitSizesDefaultFontAndBadFiles) {
    RendererGuard g;
    // No path: the first system monospace font of the list (DejaVu from fonts-dejavu-core).
    ASSERT_TRUE(renderer_init(&g.r, nullptr, 3));
    EXPECT_EQ(g.r.font_size, kFontSizeFallback);
    EXPECT_STREQ(g.r.font_path, default_font_path());
    EXPECT_FLOAT_EQ(g.r.opacity, 1.0f);

    std::string dir = temp_dir("bad");
    std::string junk = dir + "/junk.ttf", empty = dir + "/empty.ttf";
    std::string bytes(5000, 'x');
    write_file(junk, bytes.data(), bytes.size());
    write_file(empty, "", 0);
    // The atlas pointer is kept so the failed loads of junk bytes, an empty file and a missing
    // file can be shown to leave the current font in place.
    const GfxFontAtlas *before = g.r.font;
    EXPECT_FALSE(load_font_into(&g.r, junk.c_str(), 20));
    EXPECT_FALSE(load_font_into(&g.r, empty.c_str(), 20));
    EXPECT_FALSE(load_font_into(&g.r, (dir + "/missing.ttf").c_str(), 20));
    EXPECT_EQ(g.r.font, before) << "a failed load keeps the previous font";
    EXPECT_FALSE(renderer_set_font_path(&g.r, ""));
    EXPECT_FALSE(renderer_set_font_path(&g.r, (dir + "/missing.ttf").c_str()));
    EXPECT_EQ(g.r.font, before);
    // Null data with zero length must be refused rather than loaded.
    EXPECT_FALSE(renderer_init_with_data(&g.r, nullptr, 0, "ttf", "x", 20));
}

TEST(Fonts, SizeChangesClampAndReuseTheCache) {
    RendererGuard g;
    ASSERT_TRUE(use_builtin(&g.r, "JetBrainsMono", 20));
    const GfxFontAtlas *at20 = g.r.font;
    // Sizes outside the range are clamped to kFontSizeMax and kFontSizeMin rather than refused.
    ASSERT_TRUE(renderer_set_font_size(&g.r, 200));
    EXPECT_EQ(g.r.font_size, kFontSizeMax);
    ASSERT_TRUE(renderer_set_font_size(&g.r, 1));
    EXPECT_EQ(g.r.font_size, kFontSizeMin);
    // The texture id is saved so that going back to 20 can be shown to reuse the same GL texture,
    // not just an equal atlas.
    uint32_t tex20 = at20->texture.id;
    ASSERT_TRUE(renderer_set_font_size(&g.r, 20));
    EXPECT_EQ(g.r.font, at20) << "the (font, size) entry is reused, not reloaded";
    EXPECT_EQ(g.r.font->texture.id, tex20);
}

TEST(Fonts, SevenFontsEvictTheLeastRecentlyUsedNeverTheActive) {
    RendererGuard g;
    // Seven distinct fonts are loaded, one more than the cache can hold once every slot is in use,
    // so exactly one eviction happens and it must hit Hack, the first and least recently used.
    const char *names[] = {"Hack",       "FiraCode",   "NotoMono", "SourceCodePro", "TerminusTTF-4.40.1",
                           "VictorMono", "IBMPlexMono"};
    for (const char *n : names) ASSERT_TRUE(renderer_set_font_path(&g.r, (std::string("embedded:") + n).c_str())) << n;
    EXPECT_STREQ(g.r.caches->fonts.active->name, "embedded:IBMPlexMono");
    int in_use = 0;
    bool hack_cached = false;
    for (auto &e : g.r.caches->fonts.entries) {
        in_use += e.in_use;
        hack_cached |= e.in_use && !std::strcmp(e.name, "embedded:Hack");
    }
    EXPECT_EQ(in_use, kFontCacheSize);
    EXPECT_FALSE(hack_cached) << "the first font was the least recently used";
    // FiraCode comes back from the cache without a load; Hack is loaded again.
    const GfxFontAtlas *fira = nullptr;
    for (auto &e : g.r.caches->fonts.entries)
        if (!std::strcmp(e.name, "embedded:FiraCode")) fira = &e.atlas;
    ASSERT_TRUE(renderer_set_font_path(&g.r, "embedded:FiraCode"));
    EXPECT_EQ(g.r.font, fira);
    ASSERT_TRUE(renderer_set_font_path(&g.r, "embedded:Hack"));
    EXPECT_STREQ(g.r.caches->fonts.active->name, "embedded:Hack");
    // Hack's load evicted NotoMono (the oldest now), not FiraCode or the active entry.
    bool noto = false;
    for (auto &e : g.r.caches->fonts.entries) noto |= e.in_use && !std::strcmp(e.name, "embedded:NotoMono");
    EXPECT_FALSE(noto);
}

TEST(Fonts, FileFontsOwnTheirBytesAndSizeCopiesSurviveEviction) {
    RendererGuard g;
    const char *path = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    ASSERT_TRUE(renderer_init(&g.r, path, 20));
    // A font read from a file owns its bytes, and its extension is taken from the file name.
    EXPECT_TRUE(g.r.caches->fonts.active->owned);
    EXPECT_STREQ(g.r.caches->fonts.active->ext, "ttf");
    const uint8_t *file_bytes = g.r.caches->fonts.active->data;
    ASSERT_TRUE(renderer_set_font_size(&g.r, 22));
    EXPECT_TRUE(g.r.caches->fonts.active->owned);
    // Each size entry keeps its own copy of the file bytes, so evicting one entry cannot free
    // bytes another still draws from.
    EXPECT_NE(g.r.caches->fonts.active->data, file_bytes) << "a private copy per size";
    // Push the 20-pixel entry out of the cache; the 22-pixel one still draws.
    for (const char *n : {"Hack", "FiraCode", "NotoMono", "SourceCodePro", "VictorMono"})
        ASSERT_TRUE(renderer_set_font_path(&g.r, (std::string("embedded:") + n).c_str()));
    ASSERT_TRUE(renderer_set_font_path(&g.r, path));  // current size is 22: the cached copy
    EXPECT_EQ(g.r.font_size, 22);
    Screen *s = screen_with(4, 1, "MMMM");
    Pixels px = draw_screen(&g.r, s);
    int lit = 0;
    for (int x = 0; x < px.w; x++)
        for (int y = 0; y < px.h; y++) lit += px.at(x, y).r > 128;
    EXPECT_GT(lit, 50);
    screen_free(s);
}

TEST(Fonts, TabFontsSwitchAndReportMetrics) {
    RendererGuard g;
    ASSERT_TRUE(use_builtin(&g.r, "DejaVuSansMono", 16));
    int size = 0, cw = 0, chh = 0;
    // The tab's font and size are applied and reported through the out pointers; a height of 22 is
    // 1.2 x 18 = 21.6 rounded.
    renderer_use_tab(&g.r, "embedded:Hack", 18, &size, &cw, &chh);
    EXPECT_STREQ(g.r.font_path, "embedded:Hack");
    EXPECT_EQ(size, 18);
    EXPECT_EQ(chh, 22);
    renderer_use_tab(&g.r, nullptr, 0, &size, &cw, &chh);  // no override: nothing changes
    EXPECT_STREQ(g.r.font_path, "embedded:Hack");
    // An unknown embedded name keeps the current font, and null pointers for the width and height
    // outputs are accepted.
    renderer_use_tab(&g.r, "embedded:NoSuchFont", 0, &size, nullptr, nullptr);  // a missing file: kept
    EXPECT_STREQ(g.r.font_path, "embedded:Hack");
    renderer_use_tab(&g.r, "embedded:DejaVuSansMono", 16, &size, &cw, &chh);
    EXPECT_STREQ(g.r.font_path, "embedded:DejaVuSansMono");
    EXPECT_EQ(size, 16);
}

TEST(Fonts, BackupFontFollowsTheAtlasSize) {
    RendererGuard g;
    // RobotoMono lacks U+2192, so the arrow has to come from the backup font, which is loaded only
    // when first asked for.
    ASSERT_TRUE(use_builtin(&g.r, "RobotoMono", 20));  // a Latin subset: no box drawing or arrows
    int loaded = 0;
    for (auto &s : g.r.caches->backup.slots) loaded += s.atlas.size > 0;
    EXPECT_EQ(loaded, 0) << "loaded when first needed, not with the font";
    ASSERT_NE(backup_font(&g.r), nullptr);
    EXPECT_EQ(g.r.caches->backup.font->size, 60);
    EXPECT_EQ(glyph_table_find(*g.r.glyph_table, 0x2192), -1);
    EXPECT_NE(font_atlas_find(*g.r.caches->backup.font, 0x2192), nullptr);
    // The backup font follows the atlas size: 20 -> 60, 30 -> 90; returning to 20 finds the
    // 60-pixel slot still loaded, leaving two slots filled, not one reloaded.
    ASSERT_TRUE(renderer_set_font_size(&g.r, 30));
    ASSERT_NE(backup_font(&g.r), nullptr);
    EXPECT_EQ(g.r.caches->backup.font->size, 90);
    ASSERT_TRUE(renderer_set_font_size(&g.r, 20));
    EXPECT_NE(g.r.caches->backup.font, nullptr) << "the 60-pixel copy is still loaded";
    EXPECT_EQ(backup_font(&g.r)->size, 60);
    loaded = 0;
    for (auto &s : g.r.caches->backup.slots) loaded += s.atlas.size > 0;
    EXPECT_EQ(loaded, 2) << "the 60-pixel copy was kept, not loaded again";
}

TEST(Fonts, IconFontLoads) {
    RendererGuard g;
    ASSERT_TRUE(renderer_load_icon_font(&g.r, 32));
    EXPECT_EQ(g.r.icon_font.size, 32);
    // A measured width above 10 for "Help" shows the icon font has real glyphs.
    EXPECT_GT(font_atlas_measure(g.r.icon_font, "Help", 13, 0), 10.f);
}

TEST(FontList, BuiltinsFirstGroupsHintsAndDuplicates) {
    std::string home = temp_dir("home");
    std::string fonts = home + "/.fonts";
    mkdir(fonts.c_str(), 0700);
    // Files in a scratch HOME's .fonts test name handling: two spellings of Foo Mono that must
    // merge, Arial without a monospace hint, and an upper-case .TTF extension.
    for (const char *f : {"Foo Mono-Regular.ttf", "Foo Mono.otf", "Arial.ttf", "Iosevka Term.TTF", "abc", "Mono.txt"})
        write_file(fonts + "/" + f, "x", 1);
    const char *old = std::getenv("HOME");
    std::string saved = old ? old : "";
    setenv("HOME", home.c_str(), 1);
    RendererGuard g;
    FontList &list = g.r.caches->font_list;
    fonts_load(&list, "embedded:Hack");
    // HOME is restored right after the scan so later tests see the real value.
    if (old) setenv("HOME", saved.c_str(), 1);

    int foo = 0, lig = 0, builtins = 0;
    bool arial = false, iosevka_lig = false, sorted = true;
    const int count = int(list.entries.size());
    for (int i = 0; i < count; i++) {
        const FontListEntry &e = list.entries[size_t(i)];
        foo += !std::strcmp(e.name, "Foo Mono");
        arial |= !std::strcmp(e.name, "Arial");
        iosevka_lig |= !std::strcmp(e.name, "Iosevka Term") && e.ligatures;
        builtins += !std::strncmp(e.path, "embedded:", 9);
        lig += e.ligatures;
        // Each adjacent pair must compare non-increasing under cmp_font_grouped, so the whole list
        // is in grouped order.
        if (i > 0 && cmp_font_grouped(&list.entries[size_t(i - 1)], &e) > 0) sorted = false;
    }
    EXPECT_EQ(foo, 1) << "Foo Mono-Regular.ttf and Foo Mono.otf are one entry";
    EXPECT_FALSE(arial) << "no monospace hint in the name";
    EXPECT_TRUE(iosevka_lig);
    EXPECT_EQ(builtins, kEmbeddedFontCount);
    EXPECT_TRUE(sorted);
    ASSERT_GE(list.selected, 0);
    EXPECT_STREQ(list.entries[size_t(list.selected)].path, "embedded:Hack");
    EXPECT_FALSE(list.entries[size_t(list.selected)].ligatures);

    // Rows: header, the ligature group, header, the rest; past the end nothing.
    EXPECT_EQ(font_display_to_idx(list, 0), -1);
    // Display rows put a header at row 0, entries 0..lig-1 at rows 1..lig, a second header at
    // lig+1, then entry k at row k+2; with lig = 5, row 7 is entry 5, and count + 2 is past the
    // end.
    EXPECT_EQ(font_display_to_idx(list, 1), 0);
    EXPECT_EQ(font_display_to_idx(list, lig), lig - 1);
    EXPECT_EQ(font_display_to_idx(list, lig + 1), -1);
    EXPECT_EQ(font_display_to_idx(list, lig + 2), lig);
    EXPECT_EQ(font_display_to_idx(list, count + 1), count - 1);
    EXPECT_EQ(font_display_to_idx(list, count + 2), -1);
}
