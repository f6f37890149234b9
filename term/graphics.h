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

void dispatch_apc(Screen *s, const uint8_t *payload, size_t len);
void dispatch_sixel(Screen *s, const uint8_t *payload, size_t len);
void dispatch_file(Screen *s);

// Base64, both alphabets; other characters are skipped. Caller frees (free()).
uint8_t *b64_decode(const char *text, size_t len, size_t *out_len);

// Decoders that live outside this folder (PNG through the image library, sixel) are
// reached through these hooks; while a hook is null the image is dropped.
extern uint8_t *(*g_png_decode)(const uint8_t *data, size_t len, int *w, int *h);
extern uint8_t *(*g_sixel_decode)(const uint8_t *payload, size_t len, int *w, int *h);
