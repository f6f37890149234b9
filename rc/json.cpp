/*
 * Parses JSON into jp_value trees by recursive descent, reads values out of those trees and writes
 * JSON text back. jp_parse runs read_value over a Reader cursor. An object keeps its keys and
 * items in two parallel vectors at matching indices; an array uses items only. rc_obj_get, rc_str,
 * rc_int and rc_bool read from a tree, with defaults for missing or mistyped values. The RcBuf
 * functions append JSON text, and rc_buf_json writes a parsed tree back out through them.
 */
#include "rc/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace {

// Longest number text handed to strtod; JSON numbers of real requests are far shorter, and
// longer digit runs only lose precision a double cannot hold anyway.
constexpr size_t kNumberMaxChars = 64;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Characters a JSON number may contain; strtod decides what they mean.
bool is_number_char(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// A cursor over [p, end). take skips blanks before it tests, so tokens may be separated by JSON
// whitespace.
struct Reader {
    const char *p, *end;
    bool at_end() const { return p >= end; }
    void skip_blanks() {
        while (p < end && is_blank(*p)) p++;
    }
    bool take(char c) {
        skip_blanks();
        if (p < end && *p == c) {
            p++;
            return true;
        }
        return false;
    }
};

// Reads the four hex digits after "\u".
bool read_hex4(Reader &r, uint32_t *out) {
    // Example: "00e9" yields 0xE9. A non-hex character or fewer than four characters fails without
    // moving p.
    if (r.end - r.p < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        int h = hex_value(r.p[i]);
        if (h < 0) return false;
        v = v << 4 | uint32_t(h);
    }
    r.p += 4;
    *out = v;
    return true;
}

bool is_high_surrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool is_low_surrogate(uint32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// A string from the opening quote (already taken) to the closing one.
bool read_string(Reader &r, std::string &out) {
    // Bytes other than escapes, raw control bytes and non-UTF-8 bytes among them, are copied as
    // they are.
    while (r.p < r.end) {
        char c = *r.p++;
        if (c == '"') return true;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (r.p >= r.end) return false;
        char e = *r.p++;
        switch (e) {
            case '"': out.push_back('"'); break;
            case '/': out.push_back('/'); break;
            case '\\': out.push_back('\\'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                uint32_t cp;
                if (!read_hex4(r, &cp)) return false;
                // A high surrogate joins a following "\u" low surrogate; anything else leaves
                // it unpaired, encoded as it is.
                if (is_high_surrogate(cp) && r.end - r.p >= 6 && r.p[0] == '\\' && r.p[1] == 'u') {
                    Reader look{r.p + 2, r.end};
                    uint32_t lo;
                    // look reads ahead so that r stays before the second escape when it is not a
                    // low surrogate; that escape is then read as its own code point on the next
                    // pass.
                    if (!read_hex4(look, &lo)) return false;
                    if (is_low_surrogate(lo)) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        r.p = look.p;
                    }
                }
                utf8_append(out, cp, kUtf8KeepSurrogates);
                break;
            }
            default: return false;
        }
    }
    return false;  // unterminated
}

bool read_number(Reader &r, double *out) {
    const char *start = r.p;
    while (r.p < r.end && is_number_char(*r.p)) r.p++;
    size_t n = size_t(r.p - start);
    // A character that starts no value, such as a stray '}', falls through to here and fails with
    // no number characters.
    if (n == 0) return false;
    char buf[kNumberMaxChars + 1];
    if (n > kNumberMaxChars) n = kNumberMaxChars;
    memcpy(buf, start, n);
    buf[n] = 0;
    char *stop = nullptr;
    *out = strtod(buf, &stop);
    return stop != buf;
}

bool read_literal(Reader &r, const char *word) {
    size_t n = strlen(word);
    if (size_t(r.end - r.p) < n || memcmp(r.p, word, n) != 0) return false;
    r.p += n;
    return true;
}

// One value. `depth` counts the arrays and objects around it; the recursion is bounded by
// kJpMaxDepth, so the stack use is too.
bool read_value(Reader &r, jp_value &v, int depth) {
    r.skip_blanks();
    if (r.at_end()) return false;
    char c = *r.p;
    if (c == '{' || c == '[') {
        // Checked before descending, so at most kJpMaxDepth containers can be nested.
        if (depth >= kJpMaxDepth) return false;
        r.p++;
        const bool obj = c == '{';
        const char close = obj ? '}' : ']';
        v.type = obj ? JP_OBJ : JP_ARR;
        // An empty container closes at once. Otherwise each member must be followed by a comma or
        // the closing bracket, so a trailing comma fails when the next key or value is read.
        if (r.take(close)) return true;
        for (;;) {
            if (obj) {
                if (!r.take('"')) return false;
                std::string key;
                if (!read_string(r, key)) return false;
                if (!r.take(':')) return false;
                v.keys.push_back(std::move(key));
            }
            // Appended before parsing so the value is filled in place; on any failure jp_parse
            // discards the whole tree.
            v.items.emplace_back();
            if (!read_value(r, v.items.back(), depth + 1)) return false;
            if (r.take(',')) continue;
            return r.take(close);
        }
    }
    if (c == '"') {
        r.p++;
        v.type = JP_STR;
        return read_string(r, v.str);
    }
    if (c == 't' || c == 'f') {
        v.type = JP_BOOL;
        v.b = c == 't';
        // v.b is set before the literal is confirmed, but a misspelling such as "tru" still fails
        // the whole parse.
        return read_literal(r, v.b ? "true" : "false");
    }
    if (c == 'n') {
        v.type = JP_NULL;
        return read_literal(r, "null");
    }
    v.type = JP_NUM;
    return read_number(r, &v.num);
}

}  // namespace

std::unique_ptr<jp_value> jp_parse(std::string_view text) {
    Reader r{text.data(), text.data() + text.size()};
    auto v = std::make_unique<jp_value>();
    // Null on any syntax error.
    if (!read_value(r, *v, 0)) return nullptr;
    return v;
}

// A linear search that returns the first match, so with a duplicated key the earlier value wins.
const jp_value *rc_obj_get(const jp_value *obj, const char *key) {
    if (!obj || obj->type != JP_OBJ || !key) return nullptr;
    for (size_t i = 0; i < obj->keys.size(); i++)
        if (obj->keys[i] == key) return &obj->items[i];
    return nullptr;
}

// Looks up key inside the request's "payload" object; null when either one is missing or "payload"
// is not an object.
const jp_value *rc_payload_get(const jp_value *request, const char *key) {
    return rc_obj_get(rc_obj_get(request, "payload"), key);
}

const char *rc_str(const jp_value *v, const char *def) { return v && v->type == JP_STR ? v->str.c_str() : def; }

long long rc_int(const jp_value *v, long long def) {
    if (!v) return def;
    switch (v->type) {
        case JP_BOOL: return v->b ? 1 : 0;
        case JP_NUM: {
            // Example: 3.9 gives 3 and -3.9 gives -3.
            double d = std::trunc(v->num);
            if (std::isnan(d)) return def;
            // 2^63 is exact as a double; anything at or beyond it is clamped.
            if (d >= 9223372036854775808.0) return INT64_MAX;
            if (d <= -9223372036854775808.0) return INT64_MIN;
            return (long long)d;
        }
        case JP_STR: {
            const char *s = v->str.c_str();
            // A string counts only when a digit follows an optional sign; strtoll then reads the
            // leading digits, so "12abc" gives 12.
            const char *digits = (*s == '-' || *s == '+') ? s + 1 : s;
            if (!is_digit(*digits)) return def;
            return strtoll(s, nullptr, 10);  // clamps on overflow
        }
        default: return def;
    }
}

// Strings and every other type give false, even the string "true".
bool rc_bool(const jp_value *v) {
    if (!v) return false;
    if (v->type == JP_BOOL) return v->b;
    if (v->type == JP_NUM) return v->num != 0.0;
    return false;
}

void rc_buf_putc(RcBuf *b, char c) { b->s.push_back(c); }
void rc_buf_raw(RcBuf *b, const char *text) { b->s.append(text); }
void rc_buf_int(RcBuf *b, long long v) { b->s.append(std::to_string(v)); }

void rc_buf_jstrn(RcBuf *b, const char *bytes, size_t n) {
    std::string &s = b->s;
    s.push_back('"');
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '"': s.append("\\\""); break;
            case '\\': s.append("\\\\"); break;
            case 0x08: s.append("\\b"); break;
            case 0x09: s.append("\\t"); break;
            case 0x0A: s.append("\\n"); break;
            case 0x0C: s.append("\\f"); break;
            case 0x0D: s.append("\\r"); break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    snprintf(esc, sizeof esc, "\\u%04x", c);
                    s.append(esc);
                } else {
                    s.push_back(char(c));
                }
        }
    }
    s.push_back('"');
}

// A null text writes the empty string "".
void rc_buf_jstr(RcBuf *b, const char *text) { rc_buf_jstrn(b, text, text ? strlen(text) : 0); }

// Swapping with an empty string releases the capacity, which clear() would keep.
void rc_buf_free(RcBuf *b) { std::string().swap(b->s); }

void rc_buf_json(RcBuf *b, const jp_value &v) {
    switch (v.type) {
        case JP_NULL: rc_buf_raw(b, "null"); break;
        case JP_BOOL: rc_buf_raw(b, v.b ? "true" : "false"); break;
        case JP_NUM: {
            // JSON has no infinities; strtod gives them for huge exponents.
            if (!std::isfinite(v.num)) {
                rc_buf_raw(b, "null");
                break;
            }
            char num[32];
            // %.17g prints enough digits for any double to read back as the same value.
            snprintf(num, sizeof num, "%.17g", v.num);
            rc_buf_raw(b, num);
            break;
        }
        case JP_STR: rc_buf_jstrn(b, v.str.data(), v.str.size()); break;
        case JP_ARR:
        case JP_OBJ: {
            const bool obj = v.type == JP_OBJ;
            rc_buf_putc(b, obj ? '{' : '[');
            for (size_t i = 0; i < v.items.size(); i++) {
                // Keys and items share an index, so keys[i] names items[i].
                if (i) rc_buf_putc(b, ',');
                if (obj) {
                    rc_buf_jstrn(b, v.keys[i].data(), v.keys[i].size());
                    rc_buf_putc(b, ':');
                }
                rc_buf_json(b, v.items[i]);
            }
            rc_buf_putc(b, obj ? '}' : ']');
            break;
        }
    }
}
