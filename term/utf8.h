// UTF-8: decoding one whole sequence (the parser's fast paths) and encoding.
#pragma once

#include <cstdint>
#include <string>

// Decodes the sequence that starts with the lead byte at p (0xc0-0xf7) when all of it lies
// in [p, end). Returns its length, or 0 when it is cut off by the end of the input or by a
// byte that is not a continuation byte (the parser's state machine handles those). Values
// that are overlong, surrogates or above U+10FFFF decode as U+FFFD.
inline int utf8_decode_whole(const uint8_t *p, const uint8_t *end, uint32_t *out) {
    uint8_t c = p[0];
    int need;
    uint32_t cp, min;
    if (c >= 0xc0 && c <= 0xdf) {
        need = 1, cp = c & 0x1fu, min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        need = 2, cp = c & 0x0fu, min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf7) {
        need = 3, cp = c & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (end - p <= need) return 0;
    for (int i = 1; i <= need; i++) {
        if ((p[i] & 0xc0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3fu);
    }
    bool bad = cp < min || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff;
    *out = bad ? 0xfffd : cp;
    return need + 1;
}

// Appends the UTF-8 form of a code point (the caller passes valid scalar values).
inline void utf8_append(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | cp >> 6);
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3f));
        out += char(0x80 | (cp >> 6 & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}
