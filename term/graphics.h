// Inline graphics hand-off: kitty graphics (APC), sixel (DCS) and inline files (OSC 1337).
#pragma once

#include <cstddef>
#include <cstdint>

struct Screen;

// What the `file` host callback receives; the callee owns `data` (free()).
struct InlineFile {
    char name[256];
    uint8_t *data;
    uint64_t length;
    uint64_t size;
    uint8_t is_inline;
    uint8_t too_large;
};

// Limits on what a child may make us hold.
constexpr uint64_t kKittyChunkMaxBytes = 64u << 20;  // buffered APC text of one transmission
constexpr int kKittyMaxSidePx = 16384;               // s= and v= of raw pixel data
constexpr int kKittyMaxDisplayCells = 4096;          // c= and r= are clamped to this
constexpr int kSixelMaxSidePx = 4096;                // larger sixel images are cut
// Sixel painting is bounded by the input that asks for it, so that "!4096~$" repeated
// cannot paint the same rows for ever: each byte pays for kSixelPaintPerByte pixels, but a
// picture is paid for no more than kSixelPaintOverdraw coats of its area; pictures that paint
// more (large flat areas from few bytes) draw on a credit of at most kSixelPaintCreditMax
// pixels (one picture of the largest size) that fills up again at kSixelCreditPerMs pixels a
// millisecond. What is not paid for is cut.
constexpr uint64_t kSixelPaintPerByte = 16;
constexpr uint64_t kSixelPaintOverdraw = 4;
constexpr uint64_t kSixelPaintCreditMax = uint64_t(kSixelMaxSidePx) * kSixelMaxSidePx;
constexpr uint64_t kSixelCreditPerMs = kSixelPaintCreditMax / 1000;

void dispatch_apc(Screen *s, const uint8_t *payload, size_t len);
void dispatch_sixel(Screen *s, const uint8_t *payload, size_t len);
void dispatch_file(Screen *s);

// Empties the inline-file collection (length, overflow flag); a buffer that grew past
// kFileBufKeepCap for one large transfer is freed rather than kept for the life of the pane.
constexpr uint64_t kFileBufKeepCap = 1u << 20;
void inline_file_reset(Screen *s);

// Decodes a sixel DCS payload ("P1;P2;P3 q data") into RGBA pixels (malloc, caller frees);
// null when it holds no image.
uint8_t *sixel_decode(const uint8_t *payload, size_t len, int *w, int *h);

// Base64, both alphabets; other characters are skipped. The buffer has room for at least
// four bytes past *out_len. Caller frees (free()); null when out of memory.
uint8_t *b64_decode(const char *text, size_t len, size_t *out_len);
