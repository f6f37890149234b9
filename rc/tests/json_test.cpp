// The JSON reader, the accessors and the writer.
#include "rc/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Parses and writes back compactly: one string per case shows the whole tree.
std::string roundtrip(const std::string &text) {
    auto v = jp_parse(text);
    if (!v) return "<fail>";
    RcBuf b;
    rc_buf_json(&b, *v);
    return b.s;
}

TEST(Json, ReadsValues) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"null", "null"},
        {" \t\r\ntrue ", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-12.5e1", "-125"},
        {"\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\""},
        {"\"\\u00e9\\u20AC\"", "\"\xc3\xa9\xe2\x82\xac\""},
        {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},  // a surrogate pair joins
        {"\"\\ud83dx\"", "\"\xed\xa0\xbdx\""},           // an unpaired one stays as it is
        {"\"\\ud83d\\u0041\"",
         "\"\xed\xa0\xbd"
         "A\""},                              // a high one before a non-low one
        {"\"\\ude00\"", "\"\xed\xb8\x80\""},  // a lone low one
        {"\"\\u0001\"", "\"\\u0001\""},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[1, [2, {\"a\" : [ ]}], \"x\"]", "[1,[2,{\"a\":[]}],\"x\"]"},
        {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},              // duplicates kept in order
        {"{\"cmd\":\"ls\"} trailing junk", "{\"cmd\":\"ls\"}"},  // text after the value is ignored
        {"\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},                  // raw UTF-8 passes through
    };
    for (const Case &c : cases) EXPECT_EQ(roundtrip(c.in), c.out) << c.in;
}

TEST(Json, RefusesMalformedText) {
    const char *cases[] = {
        "",
        "   ",
        "{",
        "[1,",
        "[1 2]",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{a:1}",
        "\"abc",
        "\"\\x\"",
        "\"\\u12G4\"",
        "\"\\u12\"",
        "tru",
        "nul",
        "[1,]",
        "{\"a\":}",
        "-",
        "]",
        "\"\\ud83d\\uZZZZ\"",
        "\"\\",
        "{\"a\":1",
    };
    for (const char *c : cases) EXPECT_EQ(jp_parse(c), nullptr) << c;
}

// Nesting is bounded: at the limit it parses, one more level fails, and a request of a
// million brackets fails without touching more stack than the limit allows.
TEST(Json, LimitsNestingDepth) {
    auto nested = [](int depth, char open, char close) {
        return std::string(size_t(depth), open) + std::string(size_t(depth), close);
    };
    EXPECT_NE(jp_parse(nested(kJpMaxDepth, '[', ']')), nullptr);
    EXPECT_EQ(jp_parse(nested(kJpMaxDepth + 1, '[', ']')), nullptr);
    EXPECT_EQ(jp_parse(std::string(1000000, '[')), nullptr);
    std::string objects;
    for (int i = 0; i < 200000; i++) objects += "{\"a\":";
    EXPECT_EQ(jp_parse(objects), nullptr);
}

TEST(Json, Accessors) {
    auto req = jp_parse(
        "{\"cmd\":\"send-text\",\"payload\":{\"match\":\"id:3\",\"n\":-7.9,\"big\":1e300,\"s\":\"42x\","
        "\"neg\":\"-5\",\"word\":\"x1\",\"t\":true,\"f\":false,\"z\":0,\"nz\":0.5,\"match\":\"second\"}}");
    ASSERT_NE(req, nullptr);
    EXPECT_STREQ(rc_str(rc_obj_get(req.get(), "cmd"), ""), "send-text");
    EXPECT_STREQ(rc_str(rc_payload_get(req.get(), "match"), ""), "id:3");  // the first of two
    EXPECT_EQ(rc_obj_get(req.get(), "match"), nullptr);                    // only inside payload
    EXPECT_STREQ(rc_str(rc_payload_get(req.get(), "n"), "def"), "def");
    EXPECT_STREQ(rc_str(nullptr, "def"), "def");

    struct IntCase {
        const char *key;
        long long want;
    } ints[] = {{"n", -7}, {"big", INT64_MAX}, {"s", 42}, {"neg", -5}, {"word", 99},
                {"t", 1},  {"f", 0},           {"z", 0},  {"nz", 0},   {"missing", 99}};
    for (const IntCase &c : ints) EXPECT_EQ(rc_int(rc_payload_get(req.get(), c.key), 99), c.want) << c.key;

    struct BoolCase {
        const char *key;
        bool want;
    } bools[] = {{"t", true}, {"f", false}, {"z", false}, {"nz", true}, {"s", false}, {"missing", false}};
    for (const BoolCase &c : bools) EXPECT_EQ(rc_bool(rc_payload_get(req.get(), c.key)), c.want) << c.key;
}

TEST(Json, WriterEscapesEveryString) {
    RcBuf b;
    rc_buf_jstrn(&b, "q\"b\\\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 14);
    EXPECT_EQ(b.s, "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\"");
    rc_buf_free(&b);
    EXPECT_TRUE(b.s.empty());

    // An argument built to close the string and add a member stays one string.
    const char *hostile = "x\",\"cmd\":\"run\",\"y\":\"";
    rc_buf_raw(&b, "{\"cmd\":\"send-text\",\"payload\":{\"text\":");
    rc_buf_jstr(&b, hostile);
    rc_buf_raw(&b, "}}");
    auto v = jp_parse(b.s);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->keys.size(), 2u);
    EXPECT_STREQ(rc_str(rc_obj_get(v.get(), "cmd"), ""), "send-text");
    EXPECT_STREQ(rc_str(rc_payload_get(v.get(), "text"), ""), hostile);

    // Every byte value survives writing and reading back.
    std::string all;
    for (int c = 1; c < 256; c++) all.push_back(char(c));
    RcBuf w;
    rc_buf_jstrn(&w, all.data(), all.size());
    auto back = jp_parse(w.s);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->str, all);

    RcBuf n;
    rc_buf_int(&n, -9007199254740993LL);
    rc_buf_putc(&n, ' ');
    rc_buf_jstr(&n, nullptr);
    EXPECT_EQ(n.s, "-9007199254740993 \"\"");
}

}  // namespace
