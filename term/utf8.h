// UTF-8: decoding one whole sequence (the parser's fast paths). Encoding is base/text.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes the sequence that starts with the lead byte at p (0xc0-0xf7) when all of it lies
// in [p, end). Returns its length, or 0 when it is cut off by the end of the input or by a
// byte that is not a continuation byte (the parser's state machine handles those). Values
// that are overlong, surrogates or above U+10FFFF decode as U+FFFD.
inline int utf8_decode_whole(const uint8_t *p, const uint8_t *end, uint32_t *out) {
    const uint8_t c = p[0];
    const ptrdiff_t avail = end - p;
    auto cont = [](uint8_t b) { return (b & 0xc0) == 0x80; };
    if (c < 0xc0) return 0;  // ASCII or a continuation byte: not a lead byte
    if (c < 0xe0) {
        if (avail < 2 || !cont(p[1])) return 0;
        uint32_t cp = (c & 0x1fu) << 6 | (p[1] & 0x3fu);
        *out = cp < 0x80 ? 0xfffd : cp;
        return 2;
    }
    if (c < 0xf0) {
        if (avail < 3 || !cont(p[1]) || !cont(p[2])) return 0;
        uint32_t cp = (c & 0x0fu) << 12 | (p[1] & 0x3fu) << 6 | (p[2] & 0x3fu);
        *out = cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff) ? 0xfffd : cp;
        return 3;
    }
    if (c < 0xf8) {
        if (avail < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
        uint32_t cp = (c & 0x07u) << 18 | (p[1] & 0x3fu) << 12 | (p[2] & 0x3fu) << 6 | (p[3] & 0x3fu);
        *out = cp < 0x10000 || cp > 0x10ffff ? 0xfffd : cp;
        return 4;
    }
    return 0;
}
