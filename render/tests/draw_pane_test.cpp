// renderer_draw, checked on the pixels it leaves in a render target.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text.h"
#include "render/shape.h"
#include "render/tests/render_env.h"

namespace {

constexpr uint32_t kFg = 0xffffff, kBg = 0x111111;

class DrawPane : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_TRUE(use_builtin(&r_, "DejaVuSansMono", 16)); }
    void TearDown() override {
        for (Screen *s : screens_) screen_free(s);
        renderer_shutdown(&r_);
    }
    Screen *screen(int cols, int rows, const std::string &bytes) {
        Screen *s = screen_with(cols, rows, bytes);
        screens_.push_back(s);
        return s;
    }
    // Centre pixel of a cell.
    GfxColor cell_px(const Pixels &px, int col, int row, int dx = -1, int dy = -1) {
        int x = col * r_.cell_w + (dx < 0 ? r_.cell_w / 2 : dx) + r_.pad_x;
        int y = row * r_.cell_h + (dy < 0 ? r_.cell_h / 2 : dy) + r_.pad_y;
        return px.at(x, y);
    }
    // Brightest red channel inside a cell.
    int cell_max(const Pixels &px, int col, int row) {
        int m = 0;
        for (int y = 0; y < r_.cell_h; y++)
            for (int x = 0; x < r_.cell_w; x++) m = std::max(m, int(cell_px(px, col, row, x, y).r));
        return m;
    }
    Renderer r_;
    std::vector<Screen *> screens_;
};

}  // namespace

TEST_F(DrawPane, InverseAndReverseVideoSwapDefaultColours) {
    Screen *s = screen(4, 1, "\033[7m \033[0m ");
    s->cursor_visible = 0;
    Pixels px = draw_screen(&r_, s);
    EXPECT_TRUE(same_rgb(cell_px(px, 0, 0), kFg)) << "inverse: the default foreground is the background";
    EXPECT_TRUE(same_rgb(cell_px(px, 1, 0), kBg));
    s->reverse_video = 1;
    px = draw_screen(&r_, s);
    EXPECT_TRUE(same_rgb(cell_px(px, 0, 0), kBg)) << "reverse video swaps them back";
    EXPECT_TRUE(same_rgb(cell_px(px, 1, 0), kFg));
}

TEST_F(DrawPane, CellColoursFromPaletteAndDirectValues) {
    Screen *s = screen(4, 1, "\033[41m \033[48;5;21m \033[48;2;1;2;3m \033[0m");
    s->cursor_visible = 0;
    Pixels px = draw_screen(&r_, s);
    EXPECT_TRUE(same_rgb(cell_px(px, 0, 0), 0xcc0000));
    EXPECT_TRUE(same_rgb(cell_px(px, 1, 0), 0x0000ff));
    EXPECT_TRUE(same_rgb(cell_px(px, 2, 0), 0x010203));
    s->palette[1] = 0x00ff00;  // palette changes recolour cells already on screen
    px = draw_screen(&r_, s);
    EXPECT_TRUE(same_rgb(cell_px(px, 0, 0), 0x00ff00));
}

TEST_F(DrawPane, CursorShapesBlinkAndFocus) {
    Screen *s = screen(3, 1, "");
    s->cursor_color = 0xff0000;
    struct {
        uint32_t style;
        bool focused;
        double time;
        bool centre_lit, bottom_lit, left_edge_lit;
    } rows[] = {
        {1, true, 0.75, true, true, true},     // steady block ignores the blink
        {4, true, 0.25, true, true, true},     // blinking block, first half second: on
        {4, true, 0.75, false, false, false},  // second half: off
        {0, true, 1.25, true, true, true},     // style 0 blinks like 4
        {2, true, 0.25, false, true, false},   // underline: a bar at the bottom
        {3, true, 0.25, false, false, true},   // bar: at the left
        {4, false, 0.75, false, true, true},   // unfocused: a one-pixel outline, no blink
    };
    for (auto &row : rows) {
        s->cursor_style = row.style;
        Pixels px = draw_screen(&r_, s, row.focused, nullptr, row.time);
        SCOPED_TRACE(testing::Message() << "style " << row.style << " focused " << row.focused << " t " << row.time);
        auto red = [](GfxColor c) { return c.r == 255 && c.g == 0; };
        EXPECT_EQ(red(cell_px(px, 0, 0)), row.centre_lit);
        EXPECT_EQ(red(cell_px(px, 0, 0, r_.cell_w / 2, r_.cell_h - 1)), row.bottom_lit);
        EXPECT_EQ(red(cell_px(px, 0, 0, 0, r_.cell_h / 2)), row.left_edge_lit);
        EXPECT_FALSE(red(cell_px(px, 1, 0)));
    }
}

TEST_F(DrawPane, ScrolledBackViewHidesTheCursorAndShowsTheScrollbar) {
    std::string t;
    for (int i = 0; i < 40; i++) t += "line " + std::to_string(i) + "\r\n";
    Screen *s = screen(20, 10, t);
    s->cursor_style = 1;
    s->cursor_color = 0xff0000;
    Pixels live = draw_screen(&r_, s);
    screen_scroll_view(s, 5);
    Pixels back = draw_screen(&r_, s);
    const int gx = r_.pad_x + 20 * r_.cell_w;  // right edge of the grid
    auto track = [&](const Pixels &px, int y) { return px.at(gx - 2, r_.pad_y + y); };
    EXPECT_TRUE(same_rgb(track(live, 3), kBg)) << "no scrollbar at the bottom of history";
    EXPECT_FALSE(same_rgb(track(back, 3), kBg));
    // The thumb (brighter than the track) sits at (stored - offset) / stored of the way down.
    const int gh = 10 * r_.cell_h, th = 20;
    const int thumb_y = int(float(s->sb_count - 5) / float(s->sb_count) * float(gh - th));
    EXPECT_GT(track(back, thumb_y + th / 2).r, track(back, thumb_y > 30 ? 5 : gh - 5).r);
    for (int row = 0; row < 10; row++)
        for (int col = 0; col < 20; col++) {
            GfxColor c = cell_px(back, col, row);
            EXPECT_FALSE(c.r == 255 && c.g == 0) << "cursor drawn at " << col << "," << row;
        }
}

TEST_F(DrawPane, SelectionCoversFromStartToEndAcrossRows) {
    Screen *s = screen(6, 3, "");
    s->cursor_visible = 0;
    PaneSelection sel;
    sel.active = true;
    sel.start_row = 2, sel.start_col = 1;  // given end first: drawing orders them
    sel.end_row = 0, sel.end_col = 4;
    Pixels px = draw_screen(&r_, s, true, &sel);
    auto selected = [&](int c, int r) { return !same_rgb(cell_px(px, c, r), kBg); };
    std::string got;
    for (int row = 0; row < 3; row++) {
        for (int col = 0; col < 6; col++) got += selected(col, row) ? '#' : '.';
        got += '/';
    }
    EXPECT_EQ(got, "....##/######/##..../");
}

TEST_F(DrawPane, MissingGlyphsShowABox) {
    // U+0378 is unassigned (no font has it), U+E000 private: both an outline box in the text
    // colour; a '?' beside them is drawn as itself.
    Screen *s = screen(6, 1, "\xCD\xB8?\xEE\x80\x80");
    s->cursor_visible = 0;
    Pixels px = draw_screen(&r_, s, true, nullptr, 0.25, -1, -1, {0, 0, 0, 255});
    const int ix = std::max(1, r_.cell_w / 8), iy = std::max(1, r_.cell_h / 8);
    for (int col : {0, 2}) {
        SCOPED_TRACE(col);
        EXPECT_TRUE(same_rgb(cell_px(px, col, 0, ix, r_.cell_h / 2), kFg)) << "left edge";
        EXPECT_TRUE(same_rgb(cell_px(px, col, 0, r_.cell_w - ix - 1, r_.cell_h / 2), kFg)) << "right edge";
        EXPECT_TRUE(same_rgb(cell_px(px, col, 0, r_.cell_w / 2, iy), kFg)) << "top edge";
        EXPECT_TRUE(same_rgb(cell_px(px, col, 0, r_.cell_w / 2, r_.cell_h / 2), kBg)) << "hollow";
    }
    EXPECT_GT(cell_max(px, 1, 0), 200);
}

TEST_F(DrawPane, FaintTextAndBoldShift) {
    Screen *s = screen(6, 1, "l\033[2ml\033[0;1ml");
    s->cursor_visible = 0;
    Pixels px = draw_screen(&r_, s);
    int plain = cell_max(px, 0, 0), faint = cell_max(px, 1, 0);
    EXPECT_NEAR(faint - 0x11, (plain - 0x11) * 0.6, 12);
    // Bold draws the glyph twice, half a pixel apart: more lit pixels than the plain 'l'.
    auto ink = [&](int col) {
        int n = 0;
        for (int y = 0; y < r_.cell_h; y++)
            for (int x = 0; x < r_.cell_w; x++) n += cell_px(px, col, 0, x, y).r - 0x11;
        return n;
    };
    EXPECT_GT(ink(2), ink(0) * 11 / 10);
}

TEST_F(DrawPane, UnderlineStylesStrikeAndLinks) {
    // Cells 0-1 curly, 3 double, 5 dotted, 7 dashed, 9 strike, 11 linked; a red underline at 13.
    Screen *s = screen(16, 1,
                       "\033[4:3m  \033[0m \033[4:2m \033[0m \033[4:4m \033[0m \033[4:5m \033[0m \033[9m \033[0m "
                       "\033]8;;x\033\\ \033]8;;\033\\ \033[4;58;2;255;0;0m \033[0m");
    s->cursor_visible = 0;
    Pixels px = draw_screen(&r_, s);
    const int base = r_.cell_h - 2;  // the underline row, two pixels above the bottom
    auto lit = [&](int col, int x, int y) { return cell_px(px, col, 0, x, y).r > 128; };
    for (int x = 0; x < 2 * r_.cell_w; x++) {
        bool up = (x / 2) % 2;  // pairs of columns alternate: a wave of period 4
        EXPECT_EQ(lit(0, x, base), !up) << x;
        EXPECT_EQ(lit(0, x, base - 1), up) << x;
    }
    EXPECT_TRUE(lit(3, 0, base));
    EXPECT_TRUE(lit(3, 0, base - 2));
    EXPECT_FALSE(lit(3, 0, base - 1));
    EXPECT_TRUE(lit(5, 0, base));
    EXPECT_FALSE(lit(5, 1, base));
    EXPECT_TRUE(lit(7, 1, base));
    EXPECT_FALSE(lit(7, 2, base));
    EXPECT_TRUE(lit(9, 0, r_.cell_h / 2));
    EXPECT_TRUE(lit(11, 0, r_.cell_h - 1));
    EXPECT_FALSE(lit(11, 0, r_.cell_h - 2));
    GfxColor red = cell_px(px, 13, 0, 0, base);
    EXPECT_EQ(red.r, 255);
    EXPECT_EQ(red.g, 0);
}

TEST_F(DrawPane, HoveringALinkThickensEveryCellOfThatLink) {
    Screen *s =
        screen(10, 1, "\033]8;;a\033\\aa\033]8;;\033\\ \033]8;;b\033\\bb\033]8;;\033\\ \033]8;;a\033\\a\033]8;;\033\\");
    s->cursor_visible = 0;
    Pixels px = draw_screen(&r_, s, true, nullptr, 0.25, 0, 0);  // hovering cell 0 (link a)
    auto hover = [&](int col) {
        GfxColor c = cell_px(px, col, 0, 1, r_.cell_h - 2);
        return c.r == 120 && c.g == 200 && c.b == 255;
    };
    EXPECT_TRUE(hover(0));
    EXPECT_TRUE(hover(1));
    EXPECT_TRUE(hover(6)) << "the same link elsewhere in the pane";
    EXPECT_FALSE(hover(3));
    EXPECT_EQ(cell_px(px, 3, 0, 1, r_.cell_h - 1).r, 255) << "another link keeps its thin line";
}

TEST_F(DrawPane, StatusMarksPaddingAndOpacity) {
    r_.pad_x = r_.pad_y = 6;
    r_.opacity = 0.5f;
    Screen *s = screen(
        10, 3,
        "\033]133;A\033\\$ true\r\n\033]133;D;0\033\\\033]133;A\033\\$ false\r\n\033]133;D;1\033\\\033]133;A\033\\");
    s->cursor_visible = 0;
    Pixels px = draw_screen(&r_, s, true, nullptr, 0.25, -1, -1, {0, 0, 0, 0});
    GfxColor pad = px.at(1, 1);
    EXPECT_NEAR(pad.a, 128, 1) << "the pane background carries the opacity";
    // Marks: 3 pixels wide at x = -4 inside the padding, green for status 0, red otherwise.
    int mark_x = r_.pad_x - 3, mid = r_.cell_h / 2;
    GfxColor first = px.at(mark_x, r_.pad_y + r_.cell_h + mid), second = px.at(mark_x, r_.pad_y + 2 * r_.cell_h + mid);
    EXPECT_GT(first.g, first.r);
    EXPECT_GT(second.r, second.g);
    EXPECT_EQ(px.at(mark_x, r_.pad_y + mid).a, 128) << "no mark on a row without a status";
}

TEST_F(DrawPane, InlineImagesDrawAtTheirCell) {
    Screen *s = screen(10, 4, "");
    s->cursor_visible = 0;
    auto *pix = static_cast<uint8_t *>(std::malloc(4 * 4 * 4));
    for (int i = 0; i < 16; i++) pix[i * 4] = 0, pix[i * 4 + 1] = 200, pix[i * 4 + 2] = 0, pix[i * 4 + 3] = 255;
    InlineImage *img = image_append(s, pix, 4, 4, 1, 2);
    ASSERT_NE(img, nullptr);
    img->display_cols = 2, img->display_rows = 1;
    Pixels px = draw_screen(&r_, s);
    EXPECT_EQ(cell_px(px, 2, 1).g, 200);
    EXPECT_EQ(cell_px(px, 3, 1).g, 200);
    EXPECT_TRUE(same_rgb(cell_px(px, 4, 1), kBg));
    EXPECT_TRUE(same_rgb(cell_px(px, 2, 2), kBg));
    const ImgCacheEntry *e = img_cache_get_or_upload(&r_.caches->images, s, img);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(img_cache_get_or_upload(&r_.caches->images, s, img), e) << "uploaded once per version";
    InlineImage empty;
    EXPECT_EQ(img_cache_get_or_upload(&r_.caches->images, s, &empty), nullptr);
}

TEST_F(DrawPane, ADensePaneIsAFewDrawCallsNotAQuadPerCell) {
    std::string t;
    for (int row = 0; row < 24; row++) {
        for (int col = 0; col < 80; col++) {
            t += "\033[" + std::to_string(30 + (row + col) % 8) + ";" + std::to_string(40 + col % 8) + "m";
            t += char('!' + (row * 80 + col) % 90);
        }
    }
    Screen *s = screen(80, 24, t + "\033[0m\033[4;9mdecorated\033[0m \xE2\x94\x8C\xE2\x94\x80");
    r_.pad_x = r_.pad_y = 5;
    GfxDrawStats st;
    Pixels px = draw_screen(&r_, s, true, nullptr, 0.25, -1, -1, {0, 0, 0, 255}, &st);
    // Every cell has something: only the padding is cleared, and it still shows the pane colour.
    EXPECT_TRUE(same_rgb(px.at(2, 2), kBg));
    EXPECT_TRUE(same_rgb(px.at(px.w - 2, px.h - 2), kBg));
    EXPECT_TRUE(same_rgb(px.at(r_.pad_x, r_.pad_y), s->palette[0])) << "cell (0,0) has background 40";
    // The cells in one grid pass; then lines and patterned lines, and the box geometry.
    EXPECT_LE(st.draw_calls, 4);
    EXPECT_LT(st.quads, 24 + 30) << "a quad per row of cells, not per cell";
}

TEST_F(DrawPane, SwitchingFontsRedrawsWithTheNewGlyphs) {
    Screen *s = screen(6, 1, "Mg&@\xE2\x86\x92");
    s->cursor_visible = 0;
    Pixels dejavu = draw_screen(&r_, s);
    ASSERT_TRUE(renderer_set_font_path(&r_, "embedded:Hack"));
    ASSERT_TRUE(renderer_set_font_size(&r_, 16));
    Pixels hack = draw_screen(&r_, s);
    EXPECT_NE(hack.rgba, dejavu.rgba);
    // Evict and reload fonts so that texture names are reused; the pictures must follow the font.
    for (const char *n : {"FiraCode", "NotoMono", "SourceCodePro", "VictorMono", "IBMPlexMono", "JetBrainsMono"})
        ASSERT_TRUE(renderer_set_font_path(&r_, (std::string("embedded:") + n).c_str()));
    ASSERT_TRUE(renderer_set_font_path(&r_, "embedded:DejaVuSansMono"));
    Pixels again = draw_screen(&r_, s);
    EXPECT_EQ(again.rgba, dejavu.rgba);
}

TEST_F(DrawPane, PanesDrawnInTurnKeepTheirOwnPictures) {
    // Two panes of different sizes drawn one after the other, as split panes are every frame,
    // and more screens than the drawing keeps state for: each picture must be what the screen
    // alone gives, however the others were drawn in between.
    Screen *a = screen(12, 3, "\033[31mleft pane\r\n\033[44mblue\033[0m row");
    Screen *b = screen(8, 2, "right\r\n\033[1mbold");
    a->cursor_visible = b->cursor_visible = 0;
    Pixels a_alone = draw_screen(&r_, a);
    Pixels b_alone = draw_screen(&r_, b);
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(draw_screen(&r_, a).rgba, a_alone.rgba) << round;
        EXPECT_EQ(draw_screen(&r_, b).rgba, b_alone.rgba) << round;
    }
    // A change to one pane shows; the other is untouched.
    screen_feed(a, "\r\nmore", 6);
    Pixels a_more = draw_screen(&r_, a);
    EXPECT_NE(a_more.rgba, a_alone.rgba);
    EXPECT_EQ(draw_screen(&r_, b).rgba, b_alone.rgba);
    for (int i = 0; i < 40; i++) draw_screen(&r_, screen(5, 1, std::to_string(i)));
    EXPECT_EQ(draw_screen(&r_, a).rgba, a_more.rgba);
    EXPECT_EQ(draw_screen(&r_, b).rgba, b_alone.rgba);
}

TEST_F(DrawPane, DrawingLeavesTheScreenAsItWas) {
    // Scrolled back over a picture, with the cursor on a wide character: everything the drawing
    // reads. The image row height belongs to whoever paints the pane, not to the renderer.
    std::string text;
    for (int i = 0; i < 12; i++) text += "line " + std::to_string(i) + " \033[1;4;31mred\033[0m\r\n";
    Screen *s = screen(10, 4, text + "\xe4\xb8\xad\033[D");
    auto *pix = static_cast<uint8_t *>(std::calloc(4 * 4 * 4, 1));
    ASSERT_NE(image_append(s, pix, 4, 4, 1, 2), nullptr);
    screen_scroll_view(s, 3);
    s->cell_px_h = 7;
    ASSERT_NE(r_.cell_h, 7);
    auto grid_cells = [&] {
        std::vector<Cell> cells;
        for (int r = 0; r < s->rows; r++) {
            const Cell *row = screen_row(s, r);
            cells.insert(cells.end(), row, row + s->cols);
        }
        return cells;
    };
    const std::vector<Cell> before = grid_cells();
    const int view = s->view_offset, sb = s->sb_count, x = s->cur_x, y = s->cur_y;
    draw_screen(&r_, s);
    EXPECT_EQ(s->cell_px_h, 7);
    EXPECT_EQ(s->view_offset, view);
    EXPECT_EQ(s->sb_count, sb);
    EXPECT_EQ(s->cur_x, x);
    EXPECT_EQ(s->cur_y, y);
    const std::vector<Cell> after = grid_cells();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(std::memcmp(after.data(), before.data(), sizeof(Cell) * after.size()), 0);
}

TEST_F(DrawPane, RenderersKeepCachesOfTheirOwn) {
    // A second renderer with another font and grid way, drawing the same screen in between and
    // then shut down, changes nothing of what the first one draws.
    Screen *s = screen(12, 3, "\033[32mgreen -> \xe2\x94\x80\xe2\x94\x80\r\n\033[4mline\033[0m \xe2\x86\x92");
    s->cursor_visible = 0;
    Pixels alone = draw_screen(&r_, s);
    {
        Renderer other;
        ASSERT_TRUE(use_builtin(&other, "Hack", 22));
        other.grid_way = GRID_SHADER;
        renderer_set_ligatures(&other, true);
        Pixels theirs = draw_screen(&other, s);
        EXPECT_NE(theirs.w, alone.w);
        EXPECT_EQ(draw_screen(&r_, s).rgba, alone.rgba);
        EXPECT_EQ(draw_screen(&other, s).rgba, theirs.rgba);
        EXPECT_NE(other.font, r_.font);
        renderer_shutdown(&other);
    }
    EXPECT_EQ(draw_screen(&r_, s).rgba, alone.rgba) << "the other renderer's shutdown freed only its own";
    EXPECT_NE(r_.font->texture.id, 0u);
}

// More glyphs on screen than the slot atlas first holds (at 96 pixels, a few hundred cells): its
// rows grow, every glyph keeps its picture, and the next frame draws the same.
TEST(SlotAtlas, GrowsWhenAScreenNeedsMoreSlotsThanItHolds) {
    Renderer r;
    ASSERT_TRUE(use_builtin(&r, "DejaVuSansMono", 96));
    const int cols = 30, rows = 24;
    std::string t;
    int n = 0;
    for (uint32_t cp = 0x0100; n < cols * rows && cp < 0x0500; cp++) {
        if (cp_width(cp) != 1 || !font_atlas_has(r.font, cp) || font_atlas_glyph(r.font, cp)->rect.w <= 0) continue;
        utf8_append(t, cp);
        n++;
    }
    ASSERT_EQ(n, cols * rows);
    Screen *s = screen_with(cols, rows, t);
    s->cursor_visible = 0;
    const int first_rows = kSlotAtlasMaxSide / r.cell_h;
    ASSERT_LT(first_rows * (kSlotAtlasMaxSide / r.cell_w), n) << "the screen needs more slots than the first rows";
    Pixels px = draw_screen(&r, s, true, nullptr, 0.25, -1, -1, {0x11, 0x11, 0x11, 255});
    EXPECT_GT(r.caches->slots.height, kSlotAtlasMaxSide);
    int blank = 0;
    for (int row = 0; row < rows; row++) {
        for (int col = 0; col < cols; col++) {
            bool ink = false;
            for (int y = 0; y < r.cell_h && !ink; y++)
                for (int x = 0; x < r.cell_w && !ink; x++)
                    ink = !same_rgb(px.at(col * r.cell_w + x, row * r.cell_h + y), kBg);
            blank += !ink;
        }
    }
    EXPECT_EQ(blank, 0);
    Pixels again = draw_screen(&r, s, true, nullptr, 0.25, -1, -1, {0x11, 0x11, 0x11, 255});
    EXPECT_EQ(again.rgba, px.rgba);
    screen_free(s);
    renderer_shutdown(&r);
}
