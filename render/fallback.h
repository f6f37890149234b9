// Fonts for the code points the pane's font lacks, and its italic faces: a chain of installed fonts found with
// fontconfig (monospace fonts first, then CJK, symbols, colour emoji, then every other family),
// asked in order for each code point; the first that covers it draws it. Each answer is kept
// per code point (a code point no font has too), and each font is opened once per size into a
// growing atlas (gfx/font_atlas.h) scaled to the pane font's em and baseline.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gfx/font_atlas.h"

struct Renderer;

struct FallbackFace {
    std::string path;
    int index = 0;                // face in a collection
    bool color = false;           // colour bitmaps (emoji)
    std::vector<uint32_t> cover;  // the code points it has, as sorted [first, last] pairs
};

// One chain font opened for one pane font and size.
struct FallbackAtlas {
    int face = 0;  // index in the chain
    int size = 0;  // display size
    float em = 0, ascent = 0;
    uint64_t tick = 0;
    uint64_t frame = 0;  // the last frame that drew from it: never closed during that frame
    GfxFontAtlas atlas;
};

// The pane font's italic or bold italic, opened for one pane font and size.
struct StyledAtlas {
    uint64_t font_serial = 0;  // the pane font's atlas it goes with
    bool bold = false;
    bool synthetic = false;  // the pane font slanted: the family has no such face installed
    uint64_t tick = 0;
    GfxFontAtlas atlas;
};

constexpr int kStyledAtlasMax = 8;
constexpr float kSyntheticSlant = 0.2f;  // horizontal shift per pixel of height of a made-up italic
constexpr int kFallbackAtlasMax = 128;   // opened atlases kept; the least recently used gives way

// A renderer's fallback fonts (RendererCaches::fallback).
struct FallbackFonts {
    std::thread search;     // the fontconfig search, started early so that it overlaps other work
    bool searched = false;  // `chain` is complete
    std::vector<FallbackFace> chain;
    std::unordered_map<uint32_t, int16_t> face_of;  // code point -> chain index, or -1: no font has it
    std::vector<std::unique_ptr<FallbackAtlas>> atlases;
    std::vector<std::unique_ptr<StyledAtlas>> styled;
    uint64_t clock = 0;
    uint64_t frame = 0;  // counts the renderer's pane draws
    ~FallbackFonts();
};

bool fallback_face_covers(const FallbackFace &f, uint32_t cp);

// Starts the fontconfig search in a thread, unless it has started already.
void fallback_prepare(FallbackFonts *f);
// Waits for the search and returns the chain.
const std::vector<FallbackFace> &fallback_chain(FallbackFonts *f);

struct FallbackGlyph {
    GfxFontAtlas *atlas = nullptr;  // null: no installed font has the code point
    const GfxGlyph *glyph = nullptr;
};
// The glyph of `cp` from the first chain font that has it, sized for the renderer's font.
FallbackGlyph fallback_glyph(Renderer *r, uint32_t cp);
// The pane font's italic (or, with `bold`, bold italic) at its size: the family's own face,
// found with fontconfig, else the pane font slanted (StyledAtlas::synthetic). Null when neither
// can be opened.
const StyledAtlas *fallback_italic(Renderer *r, bool bold);
// Closes every opened atlas (their textures too: needs the GL context they were drawn in).
void fallback_release(FallbackFonts *f);
// Whether a code point is shown as an emoji picture by default: two cells wide and in a symbol
// or emoji block. Such code points ask the colour fonts first.
bool cp_prefers_emoji(uint32_t cp);
