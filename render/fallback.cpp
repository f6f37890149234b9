#include "render/fallback.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "render/caches.h"
#include "render/renderer.h"
#include "term/screen.h"

namespace {

// A charset as sorted [first, last] ranges: fontconfig's pages of 256 code points read once, so
// that a question costs a binary search and nothing of fontconfig's after the search.
std::vector<uint32_t> cover_of(const FcCharSet *cs) {
    std::vector<uint32_t> out;
    FcChar32 map[FC_CHARSET_MAP_SIZE];
    FcChar32 next = 0;
    for (FcChar32 base = FcCharSetFirstPage(cs, map, &next); base != FC_CHARSET_DONE;
         base = FcCharSetNextPage(cs, map, &next)) {
        for (int w = 0; w < FC_CHARSET_MAP_SIZE; w++) {
            for (int b = 0; b < 32; b++) {
                if (!(map[w] >> b & 1)) continue;
                const uint32_t cp = base + uint32_t(w) * 32 + uint32_t(b);
                if (!out.empty() && out.back() + 1 == cp)
                    out.back() = cp;
                else
                    out.push_back(cp), out.push_back(cp);
            }
        }
    }
    return out;
}

}  // namespace

bool fallback_face_covers(const FallbackFace &f, uint32_t cp) {
    // The ranges' ends in order: the first at or above cp is a range's last code point (cp is
    // inside) or its first (inside only when equal).
    auto it = std::lower_bound(f.cover.begin(), f.cover.end(), cp);
    if (it == f.cover.end()) return false;
    return (it - f.cover.begin()) % 2 == 1 || *it == cp;
}

namespace {

FcPattern *pattern_for(const char *query) {
    FcPattern *p = FcNameParse(reinterpret_cast<const FcChar8 *>(query));
    if (!p) return nullptr;
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    return p;
}

struct ChainBuilder {
    std::vector<FallbackFace> chain;
    std::set<std::pair<std::string, int>> seen;
    std::set<std::string> families;

    // Adds a font of a match or sort result: scalable outline fonts and colour bitmap fonts only,
    // one face per family (the first, which the query ranks best).
    void add(FcPattern *font, bool mono_only) {
        FcChar8 *file = nullptr, *family = nullptr;
        int index = 0, spacing = 0;
        FcBool scalable = FcFalse, color = FcFalse;
        FcCharSet *cs = nullptr;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        FcPatternGetBool(font, FC_SCALABLE, 0, &scalable);
        FcPatternGetBool(font, FC_COLOR, 0, &color);
        if (!scalable && !color) return;
        if (mono_only && (FcPatternGetInteger(font, FC_SPACING, 0, &spacing) != FcResultMatch || spacing != FC_MONO))
            return;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &cs) != FcResultMatch || !cs) return;
        const std::string fam =
            FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch && family ? (const char *)family : "";
        if (!seen.insert({(const char *)file, index}).second) return;
        if (!fam.empty() && !families.insert(fam).second) return;
        chain.push_back({(const char *)file, index, color == FcTrue, cover_of(cs)});
    }
    void sort(const char *query, bool mono_only) {
        FcPattern *p = pattern_for(query);
        if (!p) return;
        FcResult res;
        FcFontSet *fs = FcFontSort(nullptr, p, FcTrue, nullptr, &res);
        for (int i = 0; fs && i < fs->nfont; i++) add(fs->fonts[i], mono_only);
        if (fs) FcFontSetDestroy(fs);
        FcPatternDestroy(p);
    }
    void match(const char *query) {
        FcPattern *p = pattern_for(query);
        if (!p) return;
        FcResult res;
        FcPattern *font = FcFontMatch(nullptr, p, &res);
        if (font) add(font, false), FcPatternDestroy(font);
        FcPatternDestroy(p);
    }
};

// The chain, in the order fonts are asked: monospace families, CJK, symbols, emoji, then every
// other family fontconfig ranks for sans-serif text (the script fonts).
std::vector<FallbackFace> search_chain() {
    if (!FcInit()) return {};
    ChainBuilder b;
    b.sort("monospace", true);
    b.match("monospace:lang=ja");
    b.match("monospace:lang=zh-cn");
    b.match("monospace:lang=ko");
    b.match("Symbola");
    b.match("emoji");
    b.sort("sans-serif", false);
    return std::move(b.chain);
}

// The opened atlas of chain font `face` for the renderer's current font and size.
FallbackAtlas *atlas_for(Renderer *r, FallbackFonts &f, int face) {
    const float k = float(r->font_size) / float(r->font->size);
    const float em = r->font->em * k, ascent = r->font->ascent * k;
    for (auto &a : f.atlases) {
        if (a->face == face && a->size == r->font_size && a->em == em && a->ascent == ascent) {
            a->tick = ++f.clock;
            a->frame = f.frame;
            return a.get();
        }
    }
    auto a = std::make_unique<FallbackAtlas>();
    a->face = face, a->size = r->font_size, a->em = em, a->ascent = ascent, a->tick = ++f.clock, a->frame = f.frame;
    const FallbackFace &ff = f.chain[size_t(face)];
    char err[256] = {};
    if (!font_atlas_open(&a->atlas, ff.path.c_str(), ff.index, r->font_size, em, ascent, err)) {
        std::fprintf(stderr, "quillo: fallback font: %s\n", err);
        return nullptr;
    }
    if (int(f.atlases.size()) >= kFallbackAtlasMax) {
        // The least recently used atlas that this frame has not drawn from (its pictures may be
        // queued still) is closed.
        auto lru = f.atlases.end();
        for (auto it = f.atlases.begin(); it != f.atlases.end(); ++it)
            if ((*it)->frame != f.frame && (lru == f.atlases.end() || (*it)->tick < (*lru)->tick)) lru = it;
        if (lru != f.atlases.end()) {
            font_atlas_free(&(*lru)->atlas);
            f.atlases.erase(lru);
        }
    }
    f.atlases.push_back(std::move(a));
    return f.atlases.back().get();
}

}  // namespace

FallbackFonts::~FallbackFonts() {
    if (search.joinable()) search.join();
}

bool cp_prefers_emoji(uint32_t cp) {
    return cp_width(cp) == 2 && ((cp >= 0x2300 && cp < 0x2C00) || (cp >= 0x1F000 && cp < 0x1FB00));
}

void fallback_prepare(FallbackFonts *f) {
    if (f->searched || f->search.joinable()) return;
    try {
        f->search = std::thread([f] { f->chain = search_chain(); });
    } catch (...) {
        f->chain = search_chain();
        f->searched = true;
    }
}

const std::vector<FallbackFace> &fallback_chain(FallbackFonts *f) {
    if (!f->searched) {
        fallback_prepare(f);
        if (f->search.joinable()) f->search.join();
        f->searched = true;
    }
    return f->chain;
}

FallbackGlyph fallback_glyph(Renderer *r, uint32_t cp) {
    if (!r->font || r->font->size <= 0 || r->font->em <= 0) return {};
    FallbackFonts &f = r->caches->fallback;
    auto known = f.face_of.find(cp);
    if (known != f.face_of.end()) {
        if (known->second < 0) return {};
        FallbackAtlas *a = atlas_for(r, f, known->second);
        const GfxGlyph *g = a ? font_atlas_glyph(&a->atlas, cp) : nullptr;
        if (g) return {&a->atlas, g};
    }
    const std::vector<FallbackFace> &chain = fallback_chain(&f);
    // Emoji-style code points ask the colour fonts first, then (like every other) the chain in order.
    const bool emoji = cp_prefers_emoji(cp);
    for (int pass = emoji ? 0 : 1; pass < 2; pass++) {
        for (size_t i = 0; i < chain.size(); i++) {
            if ((pass == 0 && !chain[i].color) || !fallback_face_covers(chain[i], cp)) continue;
            FallbackAtlas *a = atlas_for(r, f, int(i));
            const GfxGlyph *g = a ? font_atlas_glyph(&a->atlas, cp) : nullptr;
            if (!g) continue;
            f.face_of[cp] = int16_t(i);
            return {&a->atlas, g};
        }
    }
    f.face_of[cp] = -1;
    return {};
}

void fallback_release(FallbackFonts *f) {
    for (auto &a : f->atlases) font_atlas_free(&a->atlas);
    f->atlases.clear();
    for (auto &a : f->styled) font_atlas_free(&a->atlas);
    f->styled.clear();
}

namespace {

// The installed face of `family` in italic or oblique, bold or not, or "" when there is none:
// only the family's own faces count (fontconfig would otherwise offer any font's).
std::pair<std::string, int> find_italic(const char *family, bool bold) {
    if (!family || !*family || !FcInit()) return {"", 0};
    FcPattern *p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    FcObjectSet *os = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_SLANT, FC_WEIGHT, FC_FAMILY, nullptr);
    FcFontSet *fs = FcFontList(nullptr, p, os);
    std::pair<std::string, int> best{"", 0};
    int best_distance = 1 << 30;
    const int want = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
    for (int i = 0; fs && i < fs->nfont; i++) {
        FcChar8 *file = nullptr;
        int index = 0, slant = FC_SLANT_ROMAN, weight = FC_WEIGHT_REGULAR;
        if (FcPatternGetString(fs->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        FcPatternGetInteger(fs->fonts[i], FC_INDEX, 0, &index);
        FcPatternGetInteger(fs->fonts[i], FC_SLANT, 0, &slant);
        FcPatternGetInteger(fs->fonts[i], FC_WEIGHT, 0, &weight);
        if (slant == FC_SLANT_ROMAN) continue;
        // Bold wanted: a face at least semibold; regular wanted: one lighter than that.
        if (bold != (weight >= FC_WEIGHT_DEMIBOLD)) continue;
        const int distance = std::abs(weight - want) * 2 + (slant == FC_SLANT_ITALIC ? 0 : 1);
        if (distance < best_distance) best_distance = distance, best = {(const char *)file, index};
    }
    if (fs) FcFontSetDestroy(fs);
    FcObjectSetDestroy(os);
    FcPatternDestroy(p);
    return best;
}

}  // namespace

const StyledAtlas *fallback_italic(Renderer *r, bool bold) {
    if (!r->font || r->font->size <= 0 || r->font->em <= 0) return nullptr;
    FallbackFonts &f = r->caches->fallback;
    for (auto &a : f.styled) {
        if (a->font_serial == r->font->serial && a->bold == bold && a->atlas.size == r->font_size) {
            a->tick = ++f.clock;
            return a->atlas.growth ? a.get() : nullptr;
        }
    }
    const float k = float(r->font_size) / float(r->font->size);
    const float em = r->font->em * k, ascent = r->font->ascent * k;
    auto a = std::make_unique<StyledAtlas>();
    a->font_serial = r->font->serial, a->bold = bold, a->tick = ++f.clock;
    char err[256] = {};
    fallback_chain(&f);  // fontconfig is set up by the search: wait for it rather than race it
    const auto [path, index] = find_italic(font_atlas_family(*r->font), bold);
    bool ok = !path.empty() && font_atlas_open(&a->atlas, path.c_str(), index, r->font_size, em, ascent, err);
    if (!ok) {
        // No face of the family's own: the pane font slanted, made bold (if asked) when drawn.
        a->synthetic = true;
        ok = font_atlas_open_memory(&a->atlas, r->font_data, r->font_data_len, r->font_size, em, ascent,
                                    kSyntheticSlant, err);
    }
    if (!ok) a->atlas.size = r->font_size;  // remembered as failed: not tried every frame
    if (int(f.styled.size()) >= kStyledAtlasMax) {
        // The one used least recently gives way (a pane's glyphs are drawn before the next pane's
        // font is asked for, so nothing queued refers to it).
        auto lru = std::min_element(f.styled.begin(), f.styled.end(),
                                    [](const auto &x, const auto &y) { return x->tick < y->tick; });
        font_atlas_free(&(*lru)->atlas);
        f.styled.erase(lru);
    }
    f.styled.push_back(std::move(a));
    return ok ? f.styled.back().get() : nullptr;
}
