// Hex digits, colour text, Base64 and UTF-8 encoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace {

// Every value passes through char(c), so where char is signed, bytes 128 and up arrive negative
// and must still give -1.
TEST(HexValue, EveryByte) {
    for (int c = 0; c < 256; c++) {
        int want = c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        EXPECT_EQ(hex_value(char(c)), want) << c;
    }
}

TEST(HexColour, ParsesExactlySixDigitsWithOrWithoutTheHash) {
    struct Case {
        std::string text;
        bool ok;
        uint32_t want;
    };
    const Case cases[] = {
        {"#a0b1c2", true, 0xa0b1c2},
        {"A0B1C2", true, 0xa0b1c2},
        {"#000000", true, 0},
        {"ffffff", true, 0xffffff},
        {"#fff", false, 0},      // three-digit forms are not taken
        {"12345g", false, 0},    // a letter that is not hex
        {"#1234567", false, 0},  // seven digits
        {"#123456 ", false, 0},  // anything after the digits
        {"##123456", false, 0},  // one hash only
        {" #123456", false, 0},  // nothing before
        {"#", false, 0},
        {"", false, 0},
        {std::string("#12\0"
                     "456",
                     7),
         false, 0},
    };
    // out starts at a sentinel, so each refused case also proves that nothing was written. The NUL
    // case has six characters after '#' and fails only because '\0' is no hex digit.
    for (const Case &c : cases) {
        uint32_t out = 0xdeadbeef;
        EXPECT_EQ(parse_hex_colour(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.want : 0xdeadbeef) << c.text << ": untouched when refused";
    }
}

TEST(HexColour, FormatsAndReadsBack) {
    struct Case {
        uint32_t rgb;
        const char *want;
    };
    // 0xff123456 checks that the bits above the low 24 are dropped, both in the text and in the
    // masked value read back.
    const Case cases[] = {{0, "#000000"}, {0xabcdef, "#abcdef"}, {0x0000ff, "#0000ff"}, {0xff123456, "#123456"}};
    for (const Case &c : cases) {
        char text[kHexColourBytes];
        format_hex_colour(c.rgb, text);
        EXPECT_STREQ(text, c.want);
        uint32_t back = 0;
        ASSERT_TRUE(parse_hex_colour(text, &back));
        EXPECT_EQ(back, c.rgb & 0xffffff);
    }
}

// The output is sized with base64_decoded_max, as a caller's must be, and the count returned must
// never pass that size.
std::string decode(const std::string &in) {
    std::vector<uint8_t> out(base64_decoded_max(in.size()));
    size_t n = base64_decode(in.data(), in.size(), out.data());
    EXPECT_LE(n, out.size());
    return std::string(reinterpret_cast<const char *>(out.data()), n);
}

TEST(Base64, DecodesBothAlphabetsAndSkipsTheRest) {
    struct Case {
        const char *name;
        std::string in, out;
    };
    // Padding is skipped, so "YQ==YQ==" decodes as "YQYQ": 24 bits giving 0x61, 0x06, 0x10. "+/+/"
    // is 62, 63, 62, 63, which gives 0xfb 0xff 0xbf.
    const Case cases[] = {
        {"padded", "aGVsbG8=", "hello"},
        {"unpadded", "aGVsbG8", "hello"},
        {"line breaks and blanks", "aGVs\r\nbG8 =", "hello"},
        {"one byte", "YQ==", "a"},
        {"two bytes", "YWI", "ab"},
        {"standard 62 and 63", "+/+/", "\xfb\xff\xbf"},
        {"URL-safe 62 and 63", "-_-_", "\xfb\xff\xbf"},
        {"alphabets mixed", "+_-/", "\xfb\xff\xbf"},
        {"empty", "", ""},
        {"nothing decodable", "!!!*", ""},
        {"a lone letter makes no byte", "Y", ""},
        {"a lone letter after whole groups", "YWJjY", "abc"},
        {"padding in the middle is skipped", "YQ==YQ==", "a\x06\x10"},
        {"stray bytes inside", "a\x01G\xffV\x80sbG8", "hello"},
        {"a NUL is a stray byte", std::string("aGVs\0bG8", 8), "hello"},
    };
    for (const Case &c : cases) EXPECT_EQ(decode(c.in), c.out) << c.name;
}

TEST(Base64, DecodedMaxHoldsEveryLength) {
    // Every length, all of it letters: the most a text of that length can decode to.
    for (size_t len = 0; len < 64; len++) {
        // Each 'A' adds six zero bits, so len letters give len * 6 / 8 bytes. Seven letters make
        // 5, which is exactly base64_decoded_max(7) = 1 * 3 + 2.
        std::string in(len, 'A');
        // One spare byte set to 0xee past the maximum must survive, which proves the decoder
        // writes no further.
        std::vector<uint8_t> out(base64_decoded_max(len) + 1, 0xee);
        size_t n = base64_decode(in.data(), len, out.data());
        EXPECT_EQ(n, len * 6 / 8) << len;
        EXPECT_LE(n, base64_decoded_max(len)) << len;
        EXPECT_EQ(out[base64_decoded_max(len)], 0xee) << len;
    }
}

TEST(Base64, EncodesAndStrictlyDecodesStandardPadded) {
    const uint8_t bytes[] = {0xfb, 0xff, 0x00, 'a', 'b'};
    struct Case {
        size_t n;
        const char *b64;
    } cases[] = {{0, ""}, {1, "+w=="}, {2, "+/8="}, {3, "+/8A"}, {4, "+/8AYQ=="}, {5, "+/8AYWI="}};
    for (const Case &c : cases) {
        EXPECT_EQ(base64_encode(bytes, c.n), c.b64);
        uint8_t out[8];
        // len starts at 99, so a decoder that never set it would fail the length check, even for
        // the empty case.
        size_t len = 99;
        EXPECT_TRUE(base64_decode_strict(c.b64, out, sizeof out, &len)) << c.b64;
        EXPECT_EQ(len, c.n);
        EXPECT_EQ(memcmp(out, bytes, c.n), 0);
        EXPECT_EQ(decode(c.b64), std::string(reinterpret_cast<const char *>(bytes), c.n))
            << "the lenient decoder agrees";
    }
}

TEST(Base64, StrictDecodeRefusesEverythingElse) {
    struct Case {
        const char *text;
        size_t cap;
    } cases[] = {
        {"+w", 8},                                                // padding missing
        {"+w=", 8},                                               // one '=' short
        {"+w===", 8},                                             // one '=' too many
        {"+/8", 8},      {"====", 8},     {"=", 8}, {"-_8=", 8},  // URL-safe letters
        {"+w==x", 8},                                             // something after the padding
        {"+w==+w==", 8},                                          // padding in the middle
        {"+ w==", 8},                                             // a blank
        {"+w==\n", 8},                                            // a line break
        {"A", 8},                                                 // a lone letter is no byte
        {"+x==", 8},                                              // bits set past the last byte
        {"+/9=", 8},     {"+/8AYWI=", 4},                         // more than the room given
        {"+/8A", 2},
    };
    // Every case must be refused whatever its reason. "+x==" leaves the bits 0001 after its byte
    // and "+/9=" leaves 01, and neither is zero. "====" and "-_8=" stop at their first character
    // without reaching the end.
    for (const Case &c : cases) {
        uint8_t out[8];
        size_t len = 99;
        EXPECT_FALSE(base64_decode_strict(c.text, out, c.cap, &len)) << c.text << " cap " << c.cap;
    }
    // Exactly the room needed is enough.
    uint8_t out[3];
    size_t len = 0;
    // The room is checked only before each byte is written, so three bytes fit a cap of exactly
    // three.
    EXPECT_TRUE(base64_decode_strict("+/8A", out, 3, &len));
    EXPECT_EQ(len, 3u);
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
    std::vector<uint8_t> bytes(256);
    // Descending values put every byte from 0 to 255 into the input, so n = 256 covers each one.
    for (int i = 0; i < 256; i++) bytes[size_t(i)] = uint8_t(255 - i);
    // Lengths 250 to 256 leave remainders 1, 2, 0, 1, 2, 0, 1 mod 3, so every tail form is decoded
    // with a cap of exactly n.
    for (size_t n = 250; n <= 256; n++) {
        std::string text = base64_encode(bytes.data(), n);
        EXPECT_EQ(text.size() % 4, 0u);
        std::vector<uint8_t> out(n + 4);
        size_t len = 0;
        ASSERT_TRUE(base64_decode_strict(text, out.data(), n, &len)) << n;
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(len)),
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
    }
}

// The cases sit on each boundary of the 1-, 2-, 3- and 4-byte forms. They include the surrogates
// 0xd800 to 0xdfff, which have a form only when kept, and values past 0x10ffff, which never have
// one.
TEST(Utf8, EncodesEveryLengthAndItsEdges) {
    struct Case {
        uint32_t cp;
        std::string want;  // empty: no form
        std::string kept;  // with surrogates kept
    };
    const Case cases[] = {
        {0x00, std::string(1, '\0'), std::string(1, '\0')},
        {0x41, "A", "A"},
        {0x7f, "\x7f", "\x7f"},
        {0x80, "\xc2\x80", "\xc2\x80"},
        {0x7ff, "\xdf\xbf", "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80", "\xe0\xa0\x80"},
        {0xd7ff, "\xed\x9f\xbf", "\xed\x9f\xbf"},
        {0xd800, "", "\xed\xa0\x80"},  // the first surrogate
        {0xd83d, "", "\xed\xa0\xbd"},
        {0xdfff, "", "\xed\xbf\xbf"},  // the last
        {0xe000, "\xee\x80\x80", "\xee\x80\x80"},
        {0xfffd, "\xef\xbf\xbd", "\xef\xbf\xbd"},
        {0xffff, "\xef\xbf\xbf", "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
        {0x1f600, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {0x10ffff, "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {0x110000, "", ""},  // past the last code point: no form either way
        {0x7fffffff, "", ""},
        {0xffffffff, "", ""},
    };
    // Each code point is checked four ways: dropping and keeping surrogates, both through
    // utf8_encode and through utf8_append. utf8_append's output must follow the "x" already in the
    // string.
    for (const Case &c : cases) {
        char u[4];
        int n = utf8_encode(c.cp, u);
        EXPECT_EQ(std::string(u, size_t(n)), c.want) << std::hex << c.cp;
        n = utf8_encode(c.cp, u, kUtf8KeepSurrogates);
        EXPECT_EQ(std::string(u, size_t(n)), c.kept) << std::hex << c.cp;
        std::string s = "x";
        utf8_append(s, c.cp);
        EXPECT_EQ(s, "x" + c.want) << std::hex << c.cp;
        s = "x";
        utf8_append(s, c.cp, kUtf8KeepSurrogates);
        EXPECT_EQ(s, "x" + c.kept) << std::hex << c.cp;
    }
}

}  // namespace
