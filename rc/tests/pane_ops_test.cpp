// What commands do to one pane: text escapes, key names, colours, screen text, user variables,
// against a real Screen fed through the parser.
#include "rc/pane_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/tests/harness.h"

namespace {

// rc_unescape rewrites the string in place and returns its new length.
TEST(RcPaneOps, Unescape) {
    struct Case {
        std::string in, out;
    };
    // An unknown escape such as \q keeps only its letter, and a trailing lone backslash is kept as
    // is.
    const Case cases[] = {
        {"ls\\r", "ls\r"},
        {"a\\nb\\tc", "a\nb\tc"},
        {"\\e[A", "\033[A"},
        {"nul\\0end", std::string("nul\0end", 7)},
        {"\\x41\\x7e\\x4", "A~\x04"},
        {"\\xzz", "xzz"},  // no hex digit: the x itself
        {"\\x414", "A4"},  // at most two digits
        {"\\q\\\\", "q\\"},
        {"tail\\", "tail\\"},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string t = c.in;
        // Comparing against c.out.size() counts the NUL that \0 produces.
        EXPECT_EQ(rc_unescape(&t), c.out.size()) << c.in;
        EXPECT_EQ(t, c.out) << c.in;
    }
}

// Modifier names ignore case; alt, meta and opt each prefix ESC, ctrl maps to the control code,
// and an unknown name passes through as its own text.
TEST(RcPaneOps, KeyNames) {
    struct Case {
        const char *name;
        std::string bytes;
    };
    const Case cases[] = {
        {"ctrl+c", "\x03"},
        {"CTRL+C", "\x03"},
        {"control+[", "\033"},
        {"alt+x", "\033x"},
        {"meta+ctrl+a", "\033\x01"},
        {"ctrl+space", std::string(1, '\0')},
        {"ctrl+ ", std::string(1, '\0')},
        {"enter", "\r"},
        {"Return", "\r"},
        {"backspace", "\x7f"},
        {"up", "\033[A"},
        {"pagedown", "\033[6~"},
        {"f1", "\033OP"},
        {"f12", "\033[24~"},
        {"ctrl+1", "1"},  // no control code for it
        {"hello", "hello"},
        {"opt+tab", "\033\t"},
    };
    for (const Case &c : cases) {
        std::string out;
        rc_key_bytes(c.name, &out);
        EXPECT_EQ(out, c.bytes) << c.name;
    }
    std::string out;
    // A 200-character name yields 63 bytes, so over-long input is cut.
    rc_key_bytes(std::string(200, 'k').c_str(), &out);
    EXPECT_EQ(out.size(), 63u);
}

TEST(RcPaneOps, Colours) {
    // A 10-column, 2-row screen with some coloured text already drawn.
    TestScreen t(10, 2);
    t.feed("\033[31mred\033[0m plain");
    // Kept to show the background really changed.
    uint32_t old_bg = t->default_bg;
    EXPECT_TRUE(rc_apply_color(t.s, "fg", "#102030"));
    // The leading '#' is optional.
    EXPECT_TRUE(rc_apply_color(t.s, "background", "405060"));
    EXPECT_TRUE(rc_apply_color(t.s, "cursor", "#abcdef"));
    EXPECT_TRUE(rc_apply_color(t.s, "color1", "#ff0000"));
    EXPECT_TRUE(rc_apply_color(t.s, "color255", "#000001"));
    EXPECT_NE(old_bg, t->default_bg);
    EXPECT_EQ(t->default_fg, 0x102030u);
    EXPECT_EQ(t->default_bg, 0x405060u);
    EXPECT_EQ(t->cursor_color, 0xabcdefu);
    EXPECT_EQ(t->palette[1], 0xff0000u);
    EXPECT_EQ(t->palette[255], 0x000001u);
    // Refused: non-hex digits, index 256 past the 0..255 palette, a missing or non-numeric index,
    // an unknown key, and a five-digit value.
    for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{{"fg", "zzzzzz"},
                                                                          {"color256", "#000000"},
                                                                          {"color", "#000000"},
                                                                          {"colorx", "#000000"},
                                                                          {"selection", "#000000"},
                                                                          {"fg", "#12345"}})
        EXPECT_FALSE(rc_apply_color(t.s, k, v)) << k << "=" << v;
    // The refused calls left the foreground as it was.
    EXPECT_EQ(t->default_fg, 0x102030u);

    std::string j = rc_colors_json(t.s);
    // The JSON starts with foreground, background and cursor, then the palette from color0 to
    // color255.
    EXPECT_EQ(j.rfind("{\"foreground\":\"#102030\",\"background\":\"#405060\",\"cursor\":\"#abcdef\","
                      "\"color0\":",
                      0),
              0u);
    EXPECT_NE(j.find("\"color1\":\"#ff0000\""), std::string::npos);
    EXPECT_NE(j.find("\"color255\":\"#000001\"}"), std::string::npos);
}

TEST(RcPaneOps, ScreenText) {
    // 12 columns and 3 rows with 100 lines of scrollback.
    TestScreen t(12, 3, 100);
    // Five lines on three rows push "one" and "two" into scrollback; trailing blanks of "end   "
    // are trimmed from the text.
    t.feed("one\r\ntwo\r\nthree\r\n\033[1;31mred\033[0m \xe4\xb8\xad|\r\nend   ");
    // The live rows; "one" and "two" went to the scrollback.
    EXPECT_EQ(rc_screen_text(t.s, false, false), "three\nred \xe4\xb8\xad|\nend\n");
    EXPECT_EQ(rc_screen_text(t.s, true, false), "one\ntwo\nthree\nred \xe4\xb8\xad|\nend\n");
    // Each line opens with a reset plus its attributes (bold and palette red as 0;1;38;5;1) and
    // closes with a reset.
    std::string ansi = rc_screen_text(t.s, false, true);
    EXPECT_EQ(ansi,
              "\033[0mthree\033[0m\n"
              "\033[0;1;38;5;1mred\033[0m \xe4\xb8\xad|\033[0m\n"
              "\033[0mend\033[0m\n");
    t.feed("\033[38;2;1;2;3;48;5;200mX");
    // Truecolour foreground and 256-colour background come out as 38;2 and 48;5.
    EXPECT_NE(rc_screen_text(t.s, false, true).find("\033[0;38;2;1;2;3;48;5;200mX"), std::string::npos);
}

TEST(RcPaneOps, UserVars) {
    std::vector<std::string> v;
    EXPECT_TRUE(rc_uvar_set(&v, "a=1"));
    EXPECT_TRUE(rc_uvar_set(&v, "b=2"));
    // Setting a known key replaces its entry in place.
    EXPECT_TRUE(rc_uvar_set(&v, "a=3"));
    EXPECT_EQ(v, (std::vector<std::string>{"a=3", "b=2"}));
    // An empty value removes the key.
    EXPECT_TRUE(rc_uvar_set(&v, "a="));
    EXPECT_EQ(v, std::vector<std::string>{"b=2"});
    EXPECT_FALSE(rc_uvar_set(&v, "noequals"));
    EXPECT_FALSE(rc_uvar_set(&v, "=x"));
    // Twenty new keys stop at kRcUserVarsMax entries.
    for (int i = 0; i < 20; i++) rc_uvar_set(&v, ("k" + std::to_string(i) + "=v").c_str());
    EXPECT_EQ(v.size(), kRcUserVarsMax);
    EXPECT_TRUE(rc_uvar_set(&v, "b=changed"));  // a known key still changes when full
    // "b" is at index 0 because "a" was removed earlier.
    EXPECT_EQ(v[0], "b=changed");
    std::string long_entry = "big=" + std::string(300, 'v');
    std::vector<std::string> w;
    EXPECT_TRUE(rc_uvar_set(&w, long_entry.c_str()));
    // A 304-byte entry is stored cut to kRcUserVarMax bytes.
    EXPECT_EQ(w[0].size(), kRcUserVarMax);
}

}  // namespace
