// The remote-control JSON: a small reader that builds a value tree from a request, the
// accessors the commands use, and a writer that appends replies to a growable buffer.
//
// The reader is bounded: nesting deeper than kJpMaxDepth fails the parse, so a request of
// nothing but brackets can never exhaust the stack. The writer escapes every string it is
// given, so no argument can close a string early and add members of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Arrays and objects may nest this deep (the top-level value counts as one level).
constexpr int kJpMaxDepth = 64;

enum JpType : uint8_t { JP_NULL, JP_BOOL, JP_NUM, JP_STR, JP_ARR, JP_OBJ };

// One JSON value. Arrays keep their elements in `items`; objects keep their keys in `keys`
// and the values in `items`, in the order written, duplicates included.
struct jp_value {
    JpType type = JP_NULL;
    bool b = false;
    double num = 0.0;
    std::string str;  // decoded to UTF-8
    std::vector<std::string> keys;
    std::vector<jp_value> items;
};

// Parses one value from `text`; blanks around it and anything after it are ignored. Null
// when the text is not JSON or nests too deep.
std::unique_ptr<jp_value> jp_parse(std::string_view text);

// The first member named `key` of an object; null for other values or a missing key.
const jp_value *rc_obj_get(const jp_value *obj, const char *key);
// The member `key` of the request's "payload" object.
const jp_value *rc_payload_get(const jp_value *request, const char *key);
// The string, or `def` when the value is missing or not a string.
const char *rc_str(const jp_value *v, const char *def);
// A number truncated toward zero (clamped to the range of long long), a boolean as 0 or 1, a
// string that starts with digits (after an optional sign) as a decimal integer; else `def`.
long long rc_int(const jp_value *v, long long def);
// True for true and for a non-zero number; strings and everything else are false.
bool rc_bool(const jp_value *v);

// The reply buffer: always zero-terminated (std::string keeps the terminator).
struct RcBuf {
    std::string s;
};
void rc_buf_putc(RcBuf *b, char c);
void rc_buf_raw(RcBuf *b, const char *text);
void rc_buf_int(RcBuf *b, long long v);
// A JSON string: between quotes, with \" \\ \b \t \n \f \r and \u00XX for the other bytes
// below 0x20; every other byte, UTF-8 included, is copied.
void rc_buf_jstrn(RcBuf *b, const char *bytes, size_t n);
void rc_buf_jstr(RcBuf *b, const char *text);
void rc_buf_free(RcBuf *b);
// Writes a value back as compact JSON (numbers with up to 17 significant digits).
void rc_buf_json(RcBuf *b, const jp_value &v);
