/*
 * Implements the text helpers: hex digits, "#rrggbb" colours, Base64 encoding with a lenient and a
 * strict decoder, and UTF-8 encoding. The functions keep no state between calls. The alphabet
 * table serves only the encoder, and the decoders use their own value look-ups. The lenient
 * decoder accepts both alphabets and skips every other byte. The strict one stops at the first
 * byte outside the standard alphabet and then checks the padding. utf8_append runs utf8_encode
 * into a four-byte local buffer and appends what it wrote.
 */
#include "base/text.h"

#include <cstdio>

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_hex_colour(std::string_view text, uint32_t *out) {
    // Only one '#' is taken, so "##123456" leaves seven characters and fails the size check.
    if (!text.empty() && text[0] == '#') text.remove_prefix(1);
    if (text.size() != 6) return false;
    uint32_t v = 0;
    for (char c : text) {
        int d = hex_value(c);
        if (d < 0) return false;
        // Each digit shifts in four bits, so "a0b1c2" builds 0xa, 0xa0, and so on up to 0xa0b1c2.
        // *out is written only after all six digits pass.
        v = v << 4 | uint32_t(d);
    }
    *out = v;
    return true;
}

void format_hex_colour(uint32_t rgb, char out[kHexColourBytes]) {
    // %06x pads with zeros, so 0x0000ff gives "#0000ff": seven characters plus the terminator that
    // kHexColourBytes leaves room for.
    snprintf(out, kHexColourBytes, "#%06x", unsigned(rgb & 0xffffff));
}

// --- Base64 ------------------------------------------------------------------------------------

namespace {

constexpr char kBase64Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of a letter of the standard alphabet (RFC 4648 section 4), else -1.
int base64_standard_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// 6-bit value of a letter in either alphabet (sections 4 and 5), else -1.
int base64_any_value(char c) {
    if (c == '-') return 62;
    if (c == '_') return 63;
    return base64_standard_value(c);
}

}  // namespace

size_t base64_decode(const char *text, size_t len, uint8_t *out) {
    size_t n = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < len; i++) {
        int v = base64_any_value(text[i]);
        if (v < 0) continue;
        // acc is unsigned, so its high bits simply shift out; only its low bits + 8 are read, and
        // those stay whole. For "YQ", acc goes 24, then 24 << 6 | 16 = 1552 with 12 bits, which
        // gives one byte 1552 >> 4 = 97 ('a') and leaves 4 bits over.
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = uint8_t(acc >> bits);
        }
    }
    return n;
}

bool base64_decode_strict(std::string_view text, uint8_t *out, size_t cap, size_t *len) {
    size_t n = 0, i = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (; i < text.size(); i++) {
        int v = base64_standard_value(text[i]);
        // The letters end at the first byte outside the standard alphabet; whatever follows them
        // is judged by the padding checks below.
        if (v < 0) break;
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The room is checked before the write, so exactly cap bytes succeed and the next one
            // is refused.
            if (n == cap) return false;
            out[n++] = uint8_t(acc >> bits);
        }
    }
    // After the letters 0, 2 or 4 bits are left over (6 means a lone letter, which is no
    // byte); they must be zero, and each pair of them stands for one '='.
    if (bits > 4 || (acc & ((1u << bits) - 1)) != 0) return false;
    // Four leftover bits need "==", two need "=", none need nothing; after the padding the text
    // must end.
    for (int pad = bits / 2; pad > 0; pad--, i++)
        if (i == text.size() || text[i] != '=') return false;
    if (i != text.size()) return false;
    *len = n;
    return true;
}

std::string base64_encode(const uint8_t *bytes, size_t len) {
    std::string out;
    // Every started group of three bytes becomes four letters, so 5 bytes reserve 8.
    out.reserve((len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kBase64Letters[v >> 18];
        out += kBase64Letters[v >> 12 & 63];
        out += kBase64Letters[v >> 6 & 63];
        out += kBase64Letters[v & 63];
    }
    // A single trailing byte 0xfb is placed as 0xfb0000, which gives 62 ('+') and 48 ('w'), so the
    // text is "+w==".
    if (len - i == 1) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        out += kBase64Letters[v >> 18];
        out += kBase64Letters[v >> 12 & 63];
        out += "==";
    } else if (len - i == 2) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
        out += kBase64Letters[v >> 18];
        out += kBase64Letters[v >> 12 & 63];
        out += kBase64Letters[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// --- UTF-8 -------------------------------------------------------------------------------------

int utf8_encode(uint32_t cp, char out[4], Utf8Surrogates surrogates) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xc0 | cp >> 6);
        out[1] = char(0x80 | (cp & 0x3f));
        return 2;
    }
    // Surrogates are checked only here because all of them are at least 0x800 and never reach the
    // shorter forms.
    if (cp >= 0xd800 && cp <= 0xdfff && surrogates == kUtf8DropSurrogates) return 0;
    if (cp < 0x10000) {
        out[0] = char(0xe0 | cp >> 12);
        out[1] = char(0x80 | (cp >> 6 & 0x3f));
        out[2] = char(0x80 | (cp & 0x3f));
        return 3;
    }
    // Everything below 0x10000 has already returned, so this refuses only values past 0x10ffff. As
    // an example, 0x1f600 gives 0xf0, 0x9f, 0x98, 0x80.
    if (cp > 0x10ffff) return 0;
    out[0] = char(0xf0 | cp >> 18);
    out[1] = char(0x80 | (cp >> 12 & 0x3f));
    out[2] = char(0x80 | (cp >> 6 & 0x3f));
    out[3] = char(0x80 | (cp & 0x3f));
    return 4;
}

void utf8_append(std::string &out, uint32_t cp, Utf8Surrogates surrogates) {
    char u[4];
    // A value with no form encodes to length 0, so nothing is appended and the string stays as it
    // was.
    out.append(u, size_t(utf8_encode(cp, u, surrogates)));
}
