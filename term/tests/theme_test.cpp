// Theme text format, the built-in table and applying a theme to a Screen.
#include "term/theme.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "term/tests/harness.h"

namespace {

// A complete theme text with all nineteen keys: background, foreground, cursor and color00 to
// color15. The parse tests and the first built-in entry are checked against it.
const char *const k3024Text =
    "background=090300\nforeground=a5a2a2\ncursor=db2d20\n"
    "color00=090300\ncolor01=db2d20\ncolor02=01a252\ncolor03=fded02\n"
    "color04=01a0e4\ncolor05=a16a94\ncolor06=b5e4f4\ncolor07=a5a2a2\n"
    "color08=5c5855\ncolor09=db2d20\ncolor10=01a252\ncolor11=fded02\n"
    "color12=01a0e4\ncolor13=a16a94\ncolor14=b5e4f4\ncolor15=f7f7f7\n";

// When ok is false only the result is checked. Otherwise every colour not in colors must come back
// 0, which shows that theme_parse clears unlisted entries.
struct ParseCase {
    const char *name;
    std::string text;
    bool ok;
    uint32_t bg = 0, fg = 0, cursor = 0;
    std::vector<std::pair<int, uint32_t>> colors = {};  // entries not listed must be 0
};

// The smallest text theme_parse accepts: background and foreground are both required, and cursor
// is optional.
const std::string kBgFg = "background=101010\nforeground=e0e0e0\n";

// Lines are read at most 255 characters at a time. With 255 x's, "  background=abcdef" becomes a
// line of its own with its blanks skipped. With 250 spaces the cut gives "backg" and
// "round=abcdef", neither of them a key. With 238 spaces the line is exactly 255 and stays whole.
// After "foreground=" and 300 'a', the first piece gives aaaaaa and the rest has no '=', so it is
// ignored.
std::vector<ParseCase> parse_cases() {
    std::string filler(255, 'x');
    return {
        {"minimal theme; cursor falls back to the foreground", kBgFg, true, 0x101010, 0xe0e0e0, 0xe0e0e0},
        {"cursor 000000 counts as unset", kBgFg + "cursor=000000\n", true, 0x101010, 0xe0e0e0, 0xe0e0e0},
        {"explicit cursor", kBgFg + "cursor=ff0000\n", true, 0x101010, 0xe0e0e0, 0xff0000},
        {"leading blanks, blanks after '=', one '#', upper case, no final newline",
         " \tbackground=\t #A0b1C2\n\tforeground=  D3E4F5", true, 0xa0b1c2, 0xd3e4f5, 0xd3e4f5},
        {"key keeps its trailing blank, so 'color7 = #ffffff' is ignored", kBgFg + "color7 = #ffffff\n", true, 0x101010,
         0xe0e0e0, 0xe0e0e0},
        {"blank before '=' in background leaves the theme without one", "background =101010\nforeground=e0e0e0\n",
         false},
        {"color7 and color07 name the same entry; the later line wins",
         kBgFg + "color07=111111\ncolor7=222222\ncolor0=333333\ncolor15=444444\n",
         true,
         0x101010,
         0xe0e0e0,
         0xe0e0e0,
         {{0, 0x333333}, {7, 0x222222}, {15, 0x444444}}},
        {"colour keys out of range or not decimal are ignored; leading zeros are not",
         kBgFg + "color16=111111\ncolor=222222\ncolorx=333333\ncolor-1=444444\ncolor1x=555555\n"
                 "color99999999999999999999=777777\ncolor000000000000000000001=666666\n",
         true,
         0x101010,
         0xe0e0e0,
         0xe0e0e0,
         {{1, 0x666666}}},
        {"rgb: form",
         "background=rgb:1a/2B/3c\nforeground=#rgb:ff/80/00\ncolor3=rgb:01/02/03\n",
         true,
         0x1a2b3c,
         0xff8000,
         0xff8000,
         {{3, 0x010203}}},
        {"rgb: needs exactly two digits per channel",
         kBgFg + "color1=rgb:f/ff/ff\ncolor2=rgb:ff/ff/fff\ncolor3=rgb:ff/ff\ncolor4=rgb:ff-ff-ff\n", true, 0x101010,
         0xe0e0e0, 0xe0e0e0},
        {"six hex digits then anything",
         kBgFg + "color5=abcdef99 trailing\r\ncolor6=123456\r\n",
         true,
         0x101010,
         0xe0e0e0,
         0xe0e0e0,
         {{5, 0xabcdef}, {6, 0x123456}}},
        {"short or non-hex values are ignored",
         kBgFg + "color1=abcde\ncolor2=abcdeg\ncolor3=##112233\ncolor4=\ncolor5=white\n", true, 0x101010, 0xe0e0e0,
         0xe0e0e0},
        {"comments and lines without '='",
         "# background=111111\n! foreground=222222\n  # color1=333333\n\t!cursor=444444\nbackground\n" + kBgFg, true,
         0x101010, 0xe0e0e0, 0xe0e0e0},
        {"unknown keys are ignored", kBgFg + "selection_background=ffffff\nselection_foreground=000000\n", true,
         0x101010, 0xe0e0e0, 0xe0e0e0},
        {"a line over 255 characters: the rest is read as a line of its own",
         filler + "  background=abcdef\nforeground=123456\n", true, 0xabcdef, 0x123456, 0x123456},
        {"the cut falls inside the key, so neither piece names it",
         std::string(250, ' ') + "background=abcdef\nforeground=123456\n", false},
        {"the cut keeps the first six hex digits of a long value",
         "foreground=" + std::string(300, 'a') + "\nbackground=000001\n", true, 0x000001, 0xaaaaaa, 0xaaaaaa},
        {"a line of exactly 255 characters is whole", std::string(238, ' ') + "background=abcdef\nforeground=123456\n",
         true, 0xabcdef, 0x123456, 0x123456},
        {"no foreground", "background=101010\n", false},
        {"no background", "foreground=101010\ncursor=ffffff\n", false},
        {"empty text", "", false},
    };
}

// Every byte of t is set to 0x5a first, so any field the parse leaves untouched shows up as a
// mismatch instead of passing by chance.
TEST(ThemeParse, TextFormatRules) {
    for (const ParseCase &c : parse_cases()) {
        SCOPED_TRACE(c.name);
        Theme t;
        std::memset(&t, 0x5a, sizeof t);
        ASSERT_EQ(theme_parse("case", c.text.c_str(), &t), c.ok);
        if (!c.ok) continue;
        EXPECT_STREQ(t.name, "case");
        EXPECT_EQ(t.background, c.bg);
        EXPECT_EQ(t.foreground, c.fg);
        EXPECT_EQ(t.cursor, c.cursor);
        uint32_t want[16] = {};
        for (auto [i, v] : c.colors) want[i] = v;
        for (int i = 0; i < 16; i++) EXPECT_EQ(t.colors[i], want[i]) << "color" << i;
    }
}

// A 100-character name keeps its first 63 characters, and a null name gives an empty one. A null
// text or a null output makes the parse fail.
TEST(ThemeParse, NamesAndBadArguments) {
    Theme t;
    std::string long_name(100, 'n');
    ASSERT_TRUE(theme_parse(long_name.c_str(), kBgFg.c_str(), &t));
    EXPECT_EQ(std::string(t.name), std::string(63, 'n'));
    ASSERT_TRUE(theme_parse(nullptr, kBgFg.c_str(), &t));
    EXPECT_STREQ(t.name, "");
    EXPECT_FALSE(theme_parse("x", nullptr, &t));
    EXPECT_FALSE(theme_parse("x", kBgFg.c_str(), nullptr));
}

TEST(ThemeParse, TheExampleTheme) {
    Theme t;
    ASSERT_TRUE(theme_parse("3024", k3024Text, &t));
    EXPECT_EQ(t.background, 0x090300u);
    EXPECT_EQ(t.foreground, 0xa5a2a2u);
    EXPECT_EQ(t.cursor, 0xdb2d20u);
    const uint32_t want[16] = {0x090300, 0xdb2d20, 0x01a252, 0xfded02, 0x01a0e4, 0xa16a94, 0xb5e4f4, 0xa5a2a2,
                               0x5c5855, 0xdb2d20, 0x01a252, 0xfded02, 0x01a0e4, 0xa16a94, 0xb5e4f4, 0xf7f7f7};
    for (int i = 0; i < 16; i++) EXPECT_EQ(t.colors[i], want[i]) << "color" << i;
}

// Two themes are the same only if the name and all nineteen colours match. The name is compared as
// a string, the 16-entry colour array byte for byte.
bool same_theme(const Theme &a, const Theme &b) {
    return std::strcmp(a.name, b.name) == 0 && a.background == b.background && a.foreground == b.foreground &&
           a.cursor == b.cursor && std::memcmp(a.colors, b.colors, sizeof a.colors) == 0;
}

// A subset of the table: 12 plain names, 12 with the tempus_ prefix and 108 with base16-, 132
// names in all out of the 252 themes. The count of 108 guards against a typo in the
// space-separated list.
std::vector<std::string> listed_names() {
    std::vector<std::string> names = {"3024",    "ashes", "base16tooth", "darktooth", "gruvbox",     "hybrid-material",
                                      "monokai", "smyck", "solarized",   "vscode",    "wild-cherry", "zenburn"};
    for (const char *t : {"autumn", "classic", "day", "dusk", "future", "night", "rift", "spring", "summer", "tempest",
                          "warp", "winter"})
        names.push_back(std::string("tempus_") + t);
    std::istringstream b16(
        "3024 apathy ashes atelier-cave atelier-dune atelier-estuary atelier-forest atelier-heath "
        "atelier-lakeside atelier-plateau atelier-savanna atelier-seaside atelier-sulphurpool bespin black-metal "
        "black-metal-bathory black-metal-burzum black-metal-funeral black-metal-gorgoroth black-metal-immortal "
        "black-metal-khold black-metal-marduk black-metal-mayhem black-metal-nile black-metal-venom brewer bright "
        "brogrammer brushtrees chalk circus classic codeschool colors darkmoss darkviolet decaf default dracula "
        "edge eighties embers equilibrium equilibrium-gray espresso flat framer gigavolt google grayscale "
        "greenscreen gruvbox-hard gruvbox-medium gruvbox-pale gruvbox-soft hardcore harmonic heetch helios "
        "hopscotch horizon humanoid ia icy irblack isotope londontube macintosh marrakesh materia material "
        "material-palenight materialer mellow-purple mocha monokai nord ocean oceanicnext onedark outrun "
        "papercolor paraiso phd pico pop porple railscasts rebecca sandcastle seti shapeshifter snazzy solarflare "
        "solarized spacemacs summercamp summerfruit synth-midnight tomorrow-night tomorrow-night-eighties tube "
        "twilight unikitty vulcan woodland xcode-dusk zenburn");
    int base16 = 0;
    for (std::string n; b16 >> n; base16++) names.push_back("base16-" + n);
    EXPECT_EQ(base16, 108);
    return names;
}

// The span is taken before themes_load_builtins runs, and the data pointer stays the same
// afterwards, so the table is parsed only once. Each name must sort strictly after the one before
// it, which also rules out duplicates. theme_find needs an exact match, so a trailing space fails,
// and null gives null. "3024" sorts first because digits come before letters in strcmp.
TEST(BuiltinThemes, LoadOnceSortedAndComplete) {
    const std::span<const Theme> themes = themes_builtin();
    themes_load_builtins();
    EXPECT_EQ(themes_builtin().data(), themes.data()) << "parsed once";
    ASSERT_EQ(themes.size(), 252u);
    for (size_t i = 1; i < themes.size(); i++)
        EXPECT_LT(std::strcmp(themes[i - 1].name, themes[i].name), 0) << themes[i].name;
    for (const std::string &n : listed_names()) EXPECT_NE(theme_find(n.c_str()), nullptr) << n;
    EXPECT_EQ(theme_find("no-such-theme"), nullptr);
    EXPECT_EQ(theme_find("3024 "), nullptr);
    EXPECT_EQ(theme_find(nullptr), nullptr);

    const Theme *first = theme_find("3024");
    ASSERT_EQ(first, &themes[0]);
    Theme example;
    ASSERT_TRUE(theme_parse("3024", k3024Text, &example));
    EXPECT_TRUE(same_theme(*first, example));
}

// The compiled-in table is generated from term/themes/*.theme; both must say the same, and
// every file must give all nineteen colours itself rather than lean on the parser's defaults.
TEST(BuiltinThemes, MatchTheCommittedThemeFiles) {
    namespace fs = std::filesystem;
    // The directory comes from a compile-time source path, so the test reads the theme files from
    // the source tree, not from the build directory.
    fs::path dir = fs::path(QUILLO_SOURCE_DIR) / "term" / "themes";
    std::set<std::string> seen;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".theme") continue;
        std::string name = e.path().stem().string();
        SCOPED_TRACE(name);
        std::ifstream in(e.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::set<std::string> keys;
        std::istringstream lines(text);
        // The key is the text before the first '='. A line without one becomes a key by itself and
        // is counted, as is a duplicate key only once, since keys is a set. Exactly nineteen keys,
        // including the two-digit color00 to color15, must be present.
        for (std::string l; std::getline(lines, l);) keys.insert(l.substr(0, l.find('=')));
        EXPECT_EQ(keys.size(), 19u);
        for (const char *k : {"background", "foreground", "cursor"}) EXPECT_TRUE(keys.count(k)) << k;
        for (int i = 0; i < 16; i++) {
            char k[8];
            std::snprintf(k, sizeof k, "color%02d", i);
            EXPECT_TRUE(keys.count(k)) << k;
        }
        Theme from_file;
        ASSERT_TRUE(theme_parse(name.c_str(), text.c_str(), &from_file));
        const Theme *builtin = theme_find(name.c_str());
        ASSERT_NE(builtin, nullptr);
        EXPECT_TRUE(same_theme(*builtin, from_file));
        seen.insert(name);
    }
    // 252 theme files must have been seen, the same count as the table.
    EXPECT_EQ(seen.size(), 252u);
}

// Keeps the low 24 bits, so a colour compares as plain RGB whatever the top byte holds.
uint32_t rgb(uint32_t c) { return c & 0xffffff; }

// Builds SGR 38 (foreground) or 48 (background) with the ";2;r;g;b" direct-colour form. For
// 0x123456 with 38 this gives "\033[38;2;18;52;86m".
std::string sgr_direct(int which, uint32_t c) {
    return "\033[" + std::to_string(which) + ";2;" + std::to_string(c >> 16) + ";" + std::to_string((c >> 8) & 0xff) +
           ";" + std::to_string(c & 0xff) + "m";
}

// Cells whose direct colour equals the old default fg or bg become default-colour cells again, so
// they follow the new theme. Indexed cells keep their indices, other direct colours keep their
// values, and plain cells stay default. Palette entries 0..15 take the theme's colours, while
// entry 200 is untouched. The scrollback cell is recoloured too.
TEST(ApplyTheme, RecoloursCellsThatShowedTheOldDefaults) {
    TestScreen t(8, 2, 100);
    const uint32_t old_fg = t->default_fg, old_bg = t->default_bg;
    const Theme *th = theme_find("base16-nord");
    ASSERT_NE(th, nullptr);
    ASSERT_NE(th->foreground, old_fg);
    ASSERT_NE(th->background, old_bg);
    uint32_t p200 = t->palette[200];

    // Row 0 scrolls into the scrollback: a direct-colour copy of both defaults there.
    t.feed(sgr_direct(38, old_fg) + sgr_direct(48, old_bg) + "s\033[m\r\n\r\n");
    // On screen: direct copies of the defaults, an indexed cell, another direct colour, a plain cell.
    t.feed(sgr_direct(38, old_fg) + sgr_direct(48, old_bg) + "a\033[m\033[31;42mb\033[m" + sgr_direct(38, 0x123456) +
           "c\033[mp");
    ASSERT_EQ(t->sb_count, 1);
    // cur_y is the row with 'a', 'b', 'c' and 'p' in cells 0 to 3, since the cursor stays on that
    // row after "p".
    const int row = t->cur_y;

    screen_apply_theme(t.s, th);

    EXPECT_EQ(t->default_fg, th->foreground);
    EXPECT_EQ(t->default_bg, th->background);
    EXPECT_EQ(t->cursor_color, th->cursor);
    for (int i = 0; i < 16; i++) EXPECT_EQ(t->palette[i], th->colors[i]) << i;
    EXPECT_EQ(t->palette[200], p200);

    const Cell *cells = screen_row(t.s, row);
    EXPECT_EQ(cells[0].attrs & kAttrColourKinds, kAttrDefaultColours);  // 'a' follows the theme now
    EXPECT_EQ(cells[1].attrs & kAttrColourKinds, ATTR_FG_INDEXED | ATTR_BG_INDEXED);
    EXPECT_EQ(cells[1].fg, 1u);
    EXPECT_EQ(cells[1].bg, 2u);
    EXPECT_EQ(cells[2].attrs & (ATTR_FG_DEFAULT | ATTR_FG_INDEXED), 0);
    EXPECT_EQ(rgb(cells[2].fg), 0x123456u);
    EXPECT_EQ(cells[3].attrs & kAttrColourKinds, kAttrDefaultColours);

    Cell sb = screen_cell_abs(t.s, 0, 0);
    EXPECT_EQ(sb.cp, uint32_t('s'));
    EXPECT_EQ(sb.attrs & kAttrColourKinds, kAttrDefaultColours);
}

// Here only the background changes. A direct cell equal to an unchanged default stays direct,
// keeping the value that the new foreground shares.
TEST(ApplyTheme, UnchangedDefaultLeavesDirectCellsAlone) {
    TestScreen t(8, 2);
    Theme th = *theme_find("3024");
    th.foreground = t->default_fg;  // only the background changes
    t.feed(sgr_direct(38, t->default_fg) + "a");
    screen_apply_theme(t.s, &th);
    const Cell &a = screen_row(t.s, 0)[0];
    EXPECT_EQ(a.attrs & (ATTR_FG_DEFAULT | ATTR_FG_INDEXED), 0);
    EXPECT_EQ(rgb(a.fg), th.foreground);
    EXPECT_EQ(t->default_bg, th.background);
}

// A null screen or a null theme leaves the defaults and the palette as they were.
TEST(ApplyTheme, NullArgumentsAreIgnored) {
    TestScreen t(4, 2);
    uint32_t fg = t->default_fg, bg = t->default_bg, p1 = t->palette[1];
    screen_apply_theme(t.s, nullptr);
    screen_apply_theme(nullptr, theme_find("3024"));
    EXPECT_EQ(t->default_fg, fg);
    EXPECT_EQ(t->default_bg, bg);
    EXPECT_EQ(t->palette[1], p1);
}

}  // namespace
