// Small rules about text shared by every folder: hex digits, "#rrggbb" colours, Base64 and
// UTF-8 encoding. The C++ standard library only, so that term/ may use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// --- Hex digits -------------------------------------------------------------------------------

// The value of one hex digit ('0'-'9', 'a'-'f', 'A'-'F'), else -1.
int hex_value(char c);

// --- Colours as text --------------------------------------------------------------------------

// "#rrggbb" or "rrggbb" (hex digits of either case, nothing before or after) as 0xRRGGBB.
// False, with `out` untouched, for anything else.
bool parse_hex_colour(std::string_view text, uint32_t *out);

// Room for "#rrggbb" and its terminating zero.
constexpr size_t kHexColourBytes = 8;

// Writes 0xRRGGBB as "#rrggbb" (lower case); bits above the low 24 are ignored.
void format_hex_colour(uint32_t rgb, char out[kHexColourBytes]);

// --- Base64 (RFC 4648) --------------------------------------------------------------------------

// The most bytes base64_decode writes for `len` characters of text: three for every four, and
// at most two for a tail of two or three.
constexpr size_t base64_decoded_max(size_t len) { return len / 4 * 3 + 2; }

// Decodes Base64 in either alphabet (standard "+/" and URL-safe "-_", mixed freely), skipping
// every other byte: padding, line breaks, blanks and stray bytes. Text from a child is decoded
// as far as it goes rather than refused. Writes at most base64_decoded_max(len) bytes and
// returns how many; bits left over at the end (a lone final letter) make no byte.
size_t base64_decode(const char *text, size_t len, uint8_t *out);

// Decodes standard Base64 with its padding and nothing else: no URL-safe letters, no blanks,
// no missing or extra '=', no set bits past the last byte. False when the text is anything
// else or decodes to more than `cap` bytes.
bool base64_decode_strict(std::string_view text, uint8_t *out, size_t cap, size_t *len);

// Standard Base64 with padding.
std::string base64_encode(const uint8_t *bytes, size_t len);

// --- UTF-8 ------------------------------------------------------------------------------------

// What the encoder makes of U+D800..U+DFFF, which are not characters and have no UTF-8 form.
// Dropping them is the rule; a JSON string may still name one alone ("\ud83d"), and its reader
// keeps it as the three bytes the arithmetic gives, as other JSON readers do.
enum Utf8Surrogates { kUtf8DropSurrogates, kUtf8KeepSurrogates };

// Writes the UTF-8 form of a code point and returns its length (1 to 4); 0 for a value above
// U+10FFFF and, unless kept, for a surrogate.
int utf8_encode(uint32_t cp, char out[4], Utf8Surrogates surrogates = kUtf8DropSurrogates);

// utf8_encode appended to a string; nothing is appended for a value that has no form.
void utf8_append(std::string &out, uint32_t cp, Utf8Surrogates surrogates = kUtf8DropSurrogates);
