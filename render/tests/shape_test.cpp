// Arrow ligatures through HarfBuzz with the built-in Fira Code.
#include <cstring>
#include <memory>
#include <string>

#include "render/shape.h"
#include "render/tests/render_env.h"

namespace {

// Which columns a drawn arrow covers ('#') after the ligature pass over `text` (one cell per character).
std::string heads(ShapeFont *f, LigRow *row, const char *text) {
    // Two columns more than the text, so the trailing cells show as '.': "a -> b" has 6 characters
    // and gives 8 columns.
    Screen *s = screen_with(int(std::strlen(text)) + 2, 1, text);
    bool any = lig_shape_cells(f, row, screen_row(s, 0), s->cols);
    std::string out;
    // A negative head means no arrow covers the column.
    for (int c = 0; c < s->cols; c++) out += row->head[c] < 0 ? '.' : '#';
    screen_free(s);
    // The returned flag must agree with whether any column was marked.
    EXPECT_EQ(any, out.find_first_not_of('.') != std::string::npos);
    return out;
}

// Each test opens Fira Code at 16 in SetUp and frees it in TearDown; the LigRow is kept on the
// heap and reused for every row shaped in a test.
class Shaping : public ::testing::Test {
   protected:
    void SetUp() override {
        const EmbeddedFont *fc = embedded_font_lookup("FiraCode");
        ASSERT_NE(fc, nullptr);
        font_ = shape_font_open(fc->data, fc->size, 16);
        ASSERT_NE(font_, nullptr);
    }
    void TearDown() override { shape_font_free(font_); }
    ShapeFont *font_ = nullptr;
    std::unique_ptr<LigRow> row_ = std::make_unique<LigRow>();
};

}  // namespace

// Only arrows become single glyphs; !=, ==, >=, <= and <== leave every column unmarked, and two
// arrows side by side mark four columns.
TEST_F(Shaping, ArrowsBecomeOneGlyphOtherLigaturesDoNot) {
    struct {
        const char *text, *want;
    } rows[] = {
        {"a -> b", "..##...."},   {"a => b", "..##...."},           {"a <- b", "..##...."},
        {"a != b", "........"},   {"x --> y", "..###...."},         {"x <-- y", "..###...."},
        {"x <== y", "........."}, {"a == b >= c", "............."}, {"->->", "####.."},
    };
    for (auto &r : rows) EXPECT_EQ(heads(font_, row_.get(), r.text), r.want) << r.text;
}

TEST_F(Shaping, ArrowPicturesAreRasterisedAndCached) {
    heads(font_, row_.get(), "a -> b");
    int last = -1;
    // Picks the highest column whose head is itself, then shapes the glyph stored there.
    for (int c = 0; c < 8; c++)
        if (row_->head[c] == c) last = c;
    ASSERT_GE(last, 0);
    const ShapeGlyph *g = shape_render_glyph(font_, row_->glyph[last]);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->has_picture);
    EXPECT_GT(g->w, 5);
    // A second request for the same glyph index returns the same pointer.
    EXPECT_EQ(shape_render_glyph(font_, row_->glyph[last]), g) << "cached per glyph index";
    // An index no glyph has yields null.
    EXPECT_EQ(shape_render_glyph(font_, 0xFFFFFF), nullptr);
}

TEST_F(Shaping, LongRowsShapeOnlyTheirFirstColumns) {
    std::string text(5000, 'x');
    text.replace(4990, 2, "->");
    Screen *s = screen_with(5000, 1, text);
    // The arrow at columns 4990 and 4991 lies past the shaped part of the row, so no ligature is
    // found.
    EXPECT_FALSE(lig_shape_cells(font_, row_.get(), screen_row(s, 0), s->cols)) << "the arrow lies past column 4096";
    for (int i = 0; i < kLigMaxCols; i++) row_->cps[i] = 'a';
    // A count above kLigMaxCols is clamped; a null font or zero columns yield 0.
    EXPECT_LE(shape_row(font_, row_.get(), 5000), kLigMaxCols);
    EXPECT_EQ(shape_row(nullptr, row_.get(), 10), 0);
    EXPECT_EQ(shape_row(font_, row_.get(), 0), 0);
    screen_free(s);
}

// Null data, zero length, zero size and bytes that are no font each give null.
TEST(ShapeFontOpen, RefusesWhatItCannotShape) {
    const EmbeddedFont *fc = embedded_font_lookup("FiraCode");
    EXPECT_EQ(shape_font_open(nullptr, 100, 16), nullptr);
    EXPECT_EQ(shape_font_open(fc->data, 0, 16), nullptr);
    EXPECT_EQ(shape_font_open(fc->data, fc->size, 0), nullptr);
    std::string junk(4096, 'q');
    EXPECT_EQ(shape_font_open(reinterpret_cast<const uint8_t *>(junk.data()), junk.size(), 16), nullptr);
    // A CFF-flavoured font opens too.
    const EmbeddedFont *otf = embedded_font_lookup("Inconsolata");
    ShapeFont *f = shape_font_open(otf->data, otf->size, 16);
    EXPECT_NE(f, nullptr);
    shape_font_free(f);
}

TEST(Ligatures, TogglingReopensShapingWithoutReloadingTheAtlas) {
    Renderer r;
    ASSERT_TRUE(use_builtin(&r, "FiraCode", 16));
    // A freshly loaded font starts with ligatures off.
    EXPECT_EQ(r.shape, nullptr);
    uint32_t tex = r.font->texture.id;
    renderer_set_ligatures(&r, true);
    ASSERT_NE(r.shape, nullptr);
    renderer_set_ligatures(&r, false);
    EXPECT_EQ(r.shape, nullptr);
    EXPECT_EQ(r.caches->fonts.active->shape, nullptr);
    renderer_set_ligatures(&r, true);
    EXPECT_NE(r.shape, nullptr);
    // Toggling ligatures keeps the atlas texture; only the shaping font is opened and closed.
    EXPECT_EQ(r.font->texture.id, tex);
    // A size change while on opens a shaping font for the new entry.
    ASSERT_TRUE(renderer_set_font_size(&r, 20));
    EXPECT_NE(r.shape, nullptr);
    renderer_shutdown(&r);
}
