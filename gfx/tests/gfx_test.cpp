// The gfx layer against a real window: Xvfb with Mesa's software OpenGL (CTest starts the X
// server). Pictures are drawn into render targets and read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gfx/cell_grid.h"
#include "gfx/draw.h"
#include "gfx/font_atlas.h"
#include "gfx/image.h"
#include "gfx/shader.h"
#include "gfx/texture.h"
#include "gfx/window.h"

namespace {

// One hidden 320x200 window, created once per suite and shared by every Gfx test. Its context is
// the one the tests draw with unless they switch.
GfxWindow *g_win = nullptr;

class Gfx : public ::testing::Test {
   protected:
    // An ASSERT inside a static suite setup only leaves this function. SetUp below checks g_win
    // again so each test stops when the window could not open.
    static void SetUpTestSuite() {
        char err[256] = {};
        g_win = window_create(320, 200, "gfx test", WINDOW_HIDDEN, nullptr, err);
        ASSERT_NE(g_win, nullptr) << err;
    }
    static void TearDownTestSuite() {
        window_destroy(g_win);
        gfx_terminate();
    }
    void SetUp() override { ASSERT_NE(g_win, nullptr); }
};

struct Px {
    uint8_t r, g, b, a;
};
// Indexes a tightly packed RGBA buffer of width w, row by row. For example, pixel (3,1) of a
// 64-wide picture starts at byte (64+3)*4 = 268.
Px at(const std::vector<uint8_t> &px, int w, int x, int y) {
    const uint8_t *p = &px[(size_t(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Reads a whole file. A missing file gives an empty vector, which the font tests assert against
// before using it.
std::vector<uint8_t> slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The font path is rooted at QUILLO_SOURCE_DIR, a macro the build must define for this file to
// compile.
const std::string kFont = std::string(QUILLO_SOURCE_DIR) + "/render/fonts/DejaVuSansMono.ttf";

}  // namespace

TEST_F(Gfx, RectsTrianglesAndLinesLandOnTheirPixels) {
    GfxRenderTarget rt = target_create(64, 32);
    ASSERT_NE(rt.fbo, 0u);
    target_begin(rt);
    draw_clear({0, 0, 0, 255});
    draw_rect(2, 3, 10, 5, {255, 0, 0, 255});
    draw_rect_lines(20, 2, 10, 10, 1, {0, 255, 0, 255});
    // The hypotenuse runs from (60,2) to (40,22), along x + y = 62. (42,4) sums to 46 and is
    // inside; (58,20) sums to 78 and is outside.
    draw_triangle(40, 2, 60, 2, 40, 22, {0, 0, 255, 255});
    draw_line(0, 30.5f, 64, 30.5f, 1, {255, 255, 255, 255});
    draw_rect(2, 20, 10, 5, {255, 255, 255, 128});  // half-transparent over black
    target_end();
    std::vector<uint8_t> px;
    ASSERT_TRUE(target_read(rt, &px));
    Px red = at(px, 64, 2, 3), outside = at(px, 64, 12, 3), below = at(px, 64, 2, 8);
    EXPECT_EQ(red.r, 255);
    EXPECT_EQ(red.g, 0);
    EXPECT_EQ(outside.r, 0) << "a 10-pixel rect covers x 2..11 only";
    EXPECT_EQ(below.r, 0);
    // The 1-pixel outline at (20,2), 10x10, has its left edge on column 20. (25,6) lies in the
    // untouched interior.
    EXPECT_EQ(at(px, 64, 20, 5).g, 255);  // left edge of the outline
    EXPECT_EQ(at(px, 64, 25, 6).g, 0);    // inside it
    EXPECT_EQ(at(px, 64, 42, 4).b, 255);
    EXPECT_EQ(at(px, 64, 58, 20).b, 0);  // the other half of the triangle's box stays empty
    EXPECT_EQ(at(px, 64, 10, 30).r, 255);
    EXPECT_NEAR(at(px, 64, 5, 22).r, 128, 2);
    target_free(&rt);
}

// Two hundred quads, alternating solid rects and coverage from texture t, must flush as one call.
// Solid shapes therefore cannot split a batch that uses one texture. The switch to t2 and back is
// drawn, but its calls are not counted, because target_end resets the stats first.
TEST_F(Gfx, SolidShapesAndOneTextureShareOneDrawCall) {
    GfxRenderTarget rt = target_create(32, 32);
    // A 2x2 R8 texture at full coverage, one byte per texel.
    uint8_t cov[4] = {255, 255, 255, 255};
    GfxTexture t = texture_create(2, 2, TEX_R8, cov, false);
    GfxTexture t2 = texture_create(2, 2, TEX_R8, cov, false);
    ASSERT_NE(t.id, 0u);
    target_begin(rt);
    for (int i = 0; i < 100; i++) {
        draw_rect(float(i % 30), 0, 1, 1, {1, 2, 3, 255});
        draw_coverage(t, {0, 0, 2, 2}, {float(i % 30), 4, 2, 2}, {255, 255, 255, 255});
    }
    draw_flush();
    // 100 rects plus 100 coverage quads make the 200 quads of that single call.
    EXPECT_EQ(draw_stats().draw_calls, 1);
    EXPECT_EQ(draw_stats().quads, 200);
    draw_coverage(t2, {0, 0, 2, 2}, {0, 10, 2, 2}, {255, 255, 255, 255});
    draw_coverage(t, {0, 0, 2, 2}, {0, 12, 2, 2}, {255, 255, 255, 255});
    target_end();
    EXPECT_EQ(draw_stats().draw_calls, 0) << "target_end starts a new count for the window";
    texture_free(&t);
    texture_free(&t2);
    target_free(&rt);
}

TEST_F(Gfx, TexturesRoundTripAndTargetsDrawUpright) {
    // Pixel (x,y) gets red x*60 and green y*60, so any mirroring or transposition changes the
    // bytes. For example, (3,1) is 180, 60, 7, 255.
    std::vector<uint8_t> rgba(4 * 4 * 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            uint8_t *p = &rgba[(y * 4 + x) * 4];
            p[0] = uint8_t(x * 60), p[1] = uint8_t(y * 60), p[2] = 7, p[3] = 255;
        }
    GfxTexture t = texture_create(4, 4, TEX_RGBA8, rgba.data(), false);
    std::vector<uint8_t> back;
    ASSERT_TRUE(texture_read(t, &back));
    EXPECT_EQ(back, rgba);

    // Draw the texture into a target, then the target into another: top stays top.
    GfxRenderTarget a = target_create(4, 4), b = target_create(4, 4);
    // Render-target colour textures hold rows bottom-up, so passing through two targets would
    // expose any flip the draw or read paths failed to undo.
    target_begin(a);
    draw_clear({0, 0, 0, 0});
    draw_texture(t, {0, 0, 4, 4}, {0, 0, 4, 4}, {255, 255, 255, 255});
    target_end();
    target_begin(b);
    draw_clear({0, 0, 0, 0});
    draw_target(a, {0, 0, 4, 4}, {255, 255, 255, 255});
    target_end();
    std::vector<uint8_t> out;
    ASSERT_TRUE(target_read(b, &out));
    EXPECT_EQ(out, rgba);

    // A zero width and a width of 1,048,576 must both be refused with id 0.
    EXPECT_EQ(texture_create(0, 4, TEX_RGBA8, nullptr, false).id, 0u);
    EXPECT_EQ(texture_create(1 << 20, 4, TEX_RGBA8, nullptr, false).id, 0u);
    texture_free(&t);
    target_free(&a);
    target_free(&b);
}

TEST_F(Gfx, CustomShaderDrawsAndBadSourceIsReported) {
    char err[256] = {};
    const char *fs = "#version 330 core\nout vec4 o; uniform vec4 u_col; void main(){ o = u_col; }\n";
    GfxShader s = shader_create(shader_default_vertex(), fs, err);
    ASSERT_NE(s.program, 0u) << err;
    // The uniform is set before any target is bound; shader_set_vec4 makes the program current to
    // do so, and the value stays in the program.
    shader_set_vec4(s, shader_uniform(s, "u_col"), 0, 1, 0, 1);
    GfxRenderTarget rt = target_create(8, 8);
    target_begin(rt);
    draw_clear({0, 0, 0, 255});
    // With the custom program in place, the red rect comes out in u_col's green, which shows the
    // batch used the program rather than the vertex colour.
    draw_shader(&s);
    draw_rect(0, 0, 8, 8, {255, 0, 0, 255});
    draw_shader_reset();
    target_end();
    std::vector<uint8_t> px;
    ASSERT_TRUE(target_read(rt, &px));
    EXPECT_EQ(at(px, 8, 4, 4).g, 255);
    EXPECT_EQ(at(px, 8, 4, 4).r, 0);
    target_free(&rt);
    shader_free(&s);

    // A bad fragment source fails during compile, before linking. err must name the stage, which
    // is checked by the word "fragment".
    GfxShader bad = shader_create(shader_default_vertex(), "#version 330 core\nvoid main(){ nonsense; }", err);
    EXPECT_EQ(bad.program, 0u);
    EXPECT_NE(std::strstr(err, "fragment"), nullptr) << err;
}

// fresh is the reference atlas, rasterised on this thread. Each load after a matching prefetch
// must agree with it on glyph count, texture size, ascent, one glyph rect and the texture bytes.
TEST_F(Gfx, APrefetchedAtlasIsTheAtlasALoadMakes) {
    std::vector<uint8_t> font = slurp(kFont);
    ASSERT_FALSE(font.empty());
    std::vector<uint32_t> cps;
    // 0x20 up to 0x24F is 560 code points.
    for (uint32_t c = 0x20; c < 0x250; c++) cps.push_back(c);
    char err[256] = {};
    GfxFontAtlas fresh, fetched, other, from_file;
    ASSERT_TRUE(font_atlas_load(&fresh, font.data(), font.size(), 40, cps.data(), int(cps.size()), true, err)) << err;
    std::vector<uint8_t> want;
    ASSERT_TRUE(texture_read(fresh.texture, &want));
    // Same bytes, size and code points: the thread's result is taken, and it is the same atlas.
    font_atlas_prefetch(font.data(), font.size(), 40, cps.data(), int(cps.size()));
    ASSERT_TRUE(font_atlas_load(&fetched, font.data(), font.size(), 40, cps.data(), int(cps.size()), true, err));
    // From a file, read by the thread.
    font_atlas_prefetch_file(kFont.c_str(), 40, cps.data(), int(cps.size()));
    ASSERT_TRUE(font_atlas_load(&from_file, font.data(), font.size(), 40, cps.data(), int(cps.size()), true, err));
    for (const GfxFontAtlas *a : {&fetched, &from_file}) {
        ASSERT_EQ(a->glyphs.size(), fresh.glyphs.size());
        EXPECT_EQ(a->texture.width, fresh.texture.width);
        EXPECT_EQ(a->texture.height, fresh.texture.height);
        EXPECT_FLOAT_EQ(a->ascent, fresh.ascent);
        EXPECT_EQ(font_atlas_find(*a, 'g')->rect.x, font_atlas_find(fresh, 'g')->rect.x);
        std::vector<uint8_t> got;
        ASSERT_TRUE(texture_read(a->texture, &got));
        EXPECT_TRUE(got == want);
    }
    // A prefetch of another size is not taken for this load, which rasterises as usual.
    font_atlas_prefetch(font.data(), font.size(), 30, cps.data(), int(cps.size()));
    // The size-30 prefetch does not match this size-40 load, so the load rasterises itself and
    // still yields fresh's glyph count.
    ASSERT_TRUE(font_atlas_load(&other, font.data(), font.size(), 40, cps.data(), int(cps.size()), true, err));
    EXPECT_EQ(other.glyphs.size(), fresh.glyphs.size());
    // Discards whatever prefetch is still pending, so none carries into the next step.
    font_atlas_prefetch_drop();
    // A file that is not there: nothing to take, and nothing breaks.
    font_atlas_prefetch_file("/nonexistent/font.ttf", 40, cps.data(), int(cps.size()));
    // The prefetch of a missing file produced nothing to take, and this load still succeeds from
    // the given bytes.
    GfxFontAtlas again;
    ASSERT_TRUE(font_atlas_load(&again, font.data(), font.size(), 40, cps.data(), int(cps.size()), true, err));
    font_atlas_prefetch_drop();
    for (GfxFontAtlas *a : {&fresh, &fetched, &other, &from_file, &again}) font_atlas_free(a);
}

TEST_F(Gfx, FontAtlasRasterisesMeasuresAndDraws) {
    std::vector<uint8_t> font = slurp(kFont);
    ASSERT_FALSE(font.empty());
    std::vector<uint32_t> cps;
    for (uint32_t c = 0x20; c < 0x7f; c++) cps.push_back(c);
    // The existing note is borne out below: the atlas ends with the 95 printable ASCII glyphs
    // (0x20 up to 0x7E) and no entry for this code point.
    cps.push_back(0x1F600);  // DejaVu Sans Mono has no emoji: left out of the atlas
    GfxFontAtlas a;
    char err[256] = {};
    ASSERT_TRUE(font_atlas_load(&a, font.data(), font.size(), 48, cps.data(), int(cps.size()), true, err)) << err;
    EXPECT_EQ(a.size, 48);
    EXPECT_EQ(a.glyphs.size(), 95u);
    EXPECT_EQ(font_atlas_find(a, 0x1F600), nullptr);
    const GfxGlyph *m = font_atlas_find(a, 'M');
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(a.ascent - a.descent, 48, 1);
    // DejaVu Sans Mono's advance is 1233 units of 2048 per em, its ascender-descender 2384 units.
    EXPECT_NEAR(m->advance, 48.0 * 1233 / 2384, 0.5);
    // Measuring at size 24 halves the size-48 advances, and spacing 2 goes between characters
    // only: 4 advances / 2 plus 3 gaps of 2.
    EXPECT_FLOAT_EQ(font_atlas_measure(a, "MMMM", 24, 2), 4 * m->advance / 2 + 3 * 2);
    // The emoji is not in the atlas, so it measures as '?'.
    EXPECT_FLOAT_EQ(font_atlas_measure(a, "\xF0\x9F\x98\x80", 48, 0), font_atlas_find(a, '?')->advance);

    GfxRenderTarget rt = target_create(200, 60);
    target_begin(rt);
    draw_clear({0, 0, 0, 255});
    // The H sits at x 10 with an advance near 48*1233/2384 = 24.8 px. Finding no lit pixel at x 40
    // or beyond shows the glyph stays inside its cell.
    font_atlas_draw_text(a, "H", 10, 5, 48, 0, {255, 255, 255, 255});
    target_end();
    std::vector<uint8_t> px;
    ASSERT_TRUE(target_read(rt, &px));
    int lit = 0, lit_right = 0;
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 200; x++)
            if (at(px, 200, x, y).r > 128) (x < 10 + 30 ? lit : lit_right)++;
    EXPECT_GT(lit, 100) << "the H is drawn";
    EXPECT_EQ(lit_right, 0) << "and nothing beyond its cell";
    target_free(&rt);
    font_atlas_free(&a);
}

TEST_F(Gfx, BrokenFontBytesGiveAClearError) {
    uint32_t cps[] = {'a'};
    GfxFontAtlas a;
    char err[256] = {};
    // 4096 identical bytes, so no font header can be present.
    std::vector<uint8_t> junk(4096, 0x5a);
    EXPECT_FALSE(font_atlas_load(&a, junk.data(), junk.size(), 20, cps, 1, true, err));
    EXPECT_NE(std::string(err).find("not a font"), std::string::npos) << err;
    // A real font cut in half: FreeType refuses it or it yields nothing; never a crash.
    std::vector<uint8_t> font = slurp(kFont);
    font.resize(font.size() / 2);
    // The result is ignored: refusing or yielding an empty atlas are both accepted, as long as
    // nothing crashes.
    font_atlas_load(&a, font.data(), font.size(), 20, cps, 1, true, err);
    font_atlas_free(&a);
    // Null bytes with length 0 must be refused.
    EXPECT_FALSE(font_atlas_load(&a, nullptr, 0, 20, cps, 1, true, err));
    std::vector<uint8_t> ok = slurp(kFont);
    // A pixel size of 5000 must be refused.
    EXPECT_FALSE(font_atlas_load(&a, ok.data(), ok.size(), 5000, cps, 1, true, err));
    uint32_t none[] = {0x10FFFD};
    // No requested code point exists in the font, so nothing is rasterised and the load fails with
    // that reason.
    EXPECT_FALSE(font_atlas_load(&a, ok.data(), ok.size(), 20, none, 1, true, err));
    EXPECT_NE(std::string(err).find("none of the requested"), std::string::npos) << err;
}

TEST(GfxCpu, EmboldenRowFollowsTheUnionFormula) {
    // shift 1.5: k = 1, f = 0.5; s = a[x-1]/2 + a[x-2]/2.
    uint8_t row[6] = {0, 255, 0, 0, 0, 100};
    // row[5] keeps 100, since its s = 0/2 + 0/2 and the union never lowers a value.
    embolden_row(row, 6, 1.5f);
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[1], 255);
    EXPECT_EQ(row[2], 128);  // s = 127.5 over 0
    EXPECT_EQ(row[3], 128);  // s = 0/2 + 255/2
    EXPECT_EQ(row[4], 0);
    EXPECT_EQ(row[5], 100);
    uint8_t whole[3] = {200, 0, 0};
    // Shift 1.0 gives k = 1 and f = 0, so s = a[x-1]. whole[2] stays 0, which shows s reads the
    // input values and not the 200 just written to whole[1].
    embolden_row(whole, 3, 1.0f);
    EXPECT_EQ(whole[1], 200);
    EXPECT_EQ(whole[2], 0);
}

TEST(GfxCpu, Utf8DecodingCutsMalformedBytes) {
    // After the valid two-, three- and four-byte sequences, a lead byte C3 is followed by '('
    // instead of a continuation byte, then a lone FF. The broken C3 gives one U+FFFD and leaves
    // '(' to be read on its own.
    const char *s = "a\xC3\xA9\xE2\x94\x80\xF0\x9F\x98\x80\xC3(\xFF";
    const char *p = s;
    std::vector<uint32_t> out;
    while (*p) out.push_back(utf8_next(&p));
    EXPECT_EQ(out, (std::vector<uint32_t>{'a', 0xE9, 0x2500, 0x1F600, 0xFFFD, '(', 0xFFFD}));
}

TEST(GfxCpu, PngRoundTripAndBadPictures) {
    // Alpha values of 255, 128, 0 and 9 check that encoding and decoding keep alpha untouched.
    std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 9};
    std::vector<uint8_t> png;
    ASSERT_TRUE(image_encode_png(rgba.data(), 2, 2, &png));
    GfxImage img;
    char err[256] = {};
    ASSERT_TRUE(image_decode(png.data(), png.size(), &img, err)) << err;
    EXPECT_EQ(img.width, 2);
    EXPECT_EQ(img.pixels, rgba);

    std::string path = testing::TempDir() + "/gfx_roundtrip.png";
    ASSERT_TRUE(image_write_png(path.c_str(), rgba.data(), 2, 2, err)) << err;
    GfxImage back;
    ASSERT_TRUE(image_load(path.c_str(), &back, err)) << err;
    EXPECT_EQ(back.pixels, rgba);
    std::remove(path.c_str());

    EXPECT_FALSE(image_load("/nonexistent/x.png", &back, err));
    std::vector<uint8_t> junk(100, 0x42);
    EXPECT_FALSE(image_decode(junk.data(), junk.size(), &back, err));
    // A PNG header that claims 10000 x 10000 pixels is refused before decoding.
    std::vector<uint8_t> huge(png);
    // 10000 x 10000 = 100,000,000 pixels is over kImageMaxPixels (67,108,864), so size_ok refuses
    // the picture from its header alone.
    uint8_t dim[8] = {0, 0, 0x27, 0x10, 0, 0, 0x27, 0x10};
    std::memcpy(&huge[16], dim, 8);
    EXPECT_FALSE(image_decode(huge.data(), huge.size(), &back, err));
    EXPECT_NE(std::string(err).find("too large"), std::string::npos) << err;
    // Half a PNG still passes the header check but fails the full decode.
    png.resize(png.size() / 2);
    EXPECT_FALSE(image_decode(png.data(), png.size(), &back, err));
}

TEST_F(Gfx, InputFramesClipboardAndWindowState) {
    // Injected events act as real ones do: pressed holds only until the next gfx_poll_events,
    // while down holds until the release.
    input_inject_key(g_win, KEY_A, ACTION_PRESS, MOD_SHIFT);
    input_inject_char(g_win, 'A');
    input_inject_char(g_win, 0x20AC);
    EXPECT_TRUE(key_pressed(KEY_A));
    EXPECT_TRUE(key_down(KEY_A));
    EXPECT_EQ(key_mods(), MOD_SHIFT);
    EXPECT_EQ(char_next(), uint32_t('A'));
    EXPECT_EQ(char_next(), 0x20ACu);
    EXPECT_EQ(char_next(), 0u);
    gfx_poll_events();  // a new input frame
    EXPECT_FALSE(key_pressed(KEY_A));
    EXPECT_TRUE(key_down(KEY_A));
    input_inject_key(g_win, KEY_A, ACTION_REPEAT, 0);
    EXPECT_TRUE(key_repeated(KEY_A));
    input_inject_key(g_win, KEY_A, ACTION_RELEASE, 0);
    EXPECT_TRUE(key_released(KEY_A));
    EXPECT_FALSE(key_down(KEY_A));
    // Key codes out of range, negative or huge, read as false.
    EXPECT_FALSE(key_pressed(-5));
    EXPECT_FALSE(key_down(100000));

    struct Seen {
        int keys = 0;
        GfxWindow *from = nullptr;
    } seen;
    // The hook gets each event of the window along with the user pointer. The injected key reaches
    // it with e.window set to the sending window.
    window_set_event_hook(
        g_win,
        [](void *u, const GfxEvent &e) {
            auto *s = static_cast<Seen *>(u);
            if (e.type == EVENT_KEY) s->keys++, s->from = e.window;
        },
        &seen);
    input_inject_key(g_win, KEY_ENTER, ACTION_PRESS, 0);
    EXPECT_EQ(seen.keys, 1);
    EXPECT_EQ(seen.from, g_win);
    // Cleared because seen goes out of scope, and later injections in other tests would otherwise
    // write through a dead pointer.
    window_set_event_hook(g_win, nullptr, nullptr);

    clipboard_set("h\xC3\xA9llo");
    EXPECT_EQ(clipboard_get(), "h\xC3\xA9llo");

    int mw = 0, mh = 0;
    ASSERT_TRUE(monitor_size(g_win, &mw, &mh));
    // 1280x800 is the monitor size this test expects of the X server that CTest starts.
    EXPECT_EQ(mw, 1280);
    EXPECT_EQ(mh, 800);
    EXPECT_TRUE(window_is_hidden(g_win));
    int fw = 0, fh = 0;
    window_framebuffer_size(g_win, &fw, &fh);
    EXPECT_EQ(fw, 320);
    EXPECT_EQ(fh, 200);
    double t0 = gfx_time();
    // Waits at most 0.05 s and may return sooner, so only that time does not go backwards is
    // checked.
    gfx_wait_events(0.05);
    EXPECT_GE(gfx_time(), t0);
}

TEST_F(Gfx, EachWindowHasItsOwnInputAndPacing) {
    char err[256] = {};
    // Created with g_win as the window to share with, and then current; the poll below starts a
    // fresh input frame before injecting.
    GfxWindow *other = window_create(160, 100, "other", WINDOW_HIDDEN, g_win, err);
    ASSERT_NE(other, nullptr) << err;
    gfx_poll_events();
    input_inject_key(other, KEY_B, ACTION_PRESS, 0);
    input_inject_char(other, 'b');
    input_inject_key(g_win, KEY_C, ACTION_PRESS, MOD_CONTROL);
    // The accessors read the current window's input.
    window_make_current(other);
    EXPECT_TRUE(key_pressed(KEY_B));
    EXPECT_FALSE(key_pressed(KEY_C));
    EXPECT_EQ(char_next(), uint32_t('b'));
    window_make_current(g_win);
    EXPECT_TRUE(key_pressed(KEY_C));
    // B went to other, so g_win never saw it, not even as held.
    EXPECT_FALSE(key_down(KEY_B));
    EXPECT_EQ(key_mods(), MOD_CONTROL);
    EXPECT_EQ(char_next(), 0u);
    // One poll starts a new input frame for every window; what is held stays held.
    gfx_poll_events();
    EXPECT_FALSE(key_pressed(KEY_C));
    EXPECT_TRUE(key_down(KEY_C));
    window_make_current(other);
    EXPECT_FALSE(key_pressed(KEY_B));
    EXPECT_TRUE(key_down(KEY_B));
    // A refresh rate must be reported even for a hidden window on the test server.
    EXPECT_GT(window_refresh_rate(g_win), 0);
    window_destroy(other);
    window_make_current(g_win);
    // Releases C and polls, so the held key does not carry into later tests through g_win's input.
    input_inject_key(g_win, KEY_C, ACTION_RELEASE, 0);
    gfx_poll_events();
}

TEST_F(Gfx, FramesPaceToTheTargetRateAndPaintTheWindow) {
    // At 50 fps each frame gets 0.02 s, so three paced frames take at least 0.06 s. The 0.9 factor
    // allows 0.054 s for timer granularity.
    window_set_target_fps(g_win, 50);
    window_begin_frame(g_win);
    window_end_frame(g_win);  // the first frame sets the clock
    double t0 = gfx_time();
    for (int i = 0; i < 3; i++) {
        window_begin_frame(g_win);
        draw_clear({10, 20, 30, 255});
        draw_rect(0, 0, 5, 5, {200, 100, 50, 255});
        window_end_frame(g_win);
    }
    EXPECT_GE(gfx_time() - t0, 3 * 0.02 * 0.9);
    // The rate is cleared again before the unpaced frame below and the tests that follow.
    window_set_target_fps(g_win, 0);
    // The last frame can be read back before it is replaced.
    window_begin_frame(g_win);
    draw_clear({10, 20, 30, 255});
    draw_rect(0, 0, 5, 5, {200, 100, 50, 255});
    std::vector<uint8_t> px;
    // Read between drawing and window_end_frame, because after the swap the back buffer's contents
    // are no longer defined.
    ASSERT_TRUE(framebuffer_read(320, 200, &px));
    window_end_frame(g_win);
    EXPECT_EQ(at(px, 320, 2, 2).r, 200);
    EXPECT_EQ(at(px, 320, 100, 100).b, 30);
}

TEST_F(Gfx, ClearRectStaysInsideItsRectangleAndTheScissor) {
    // The red clear at (2,3), 4x5, covers x 2..5 and y 3..7, so (5,7) is red while (6,7) and (5,8)
    // are not.
    GfxRenderTarget rt = target_create(20, 20);
    target_begin(rt);
    draw_clear({0, 0, 0, 255});
    draw_clear_rect(2, 3, 4, 5, {255, 0, 0, 255});
    // The scissor is x 10..14. The green clear asked for x 8..17 is cut to that range, and its
    // alpha 128 is written as is.
    draw_scissor(10, 0, 5, 20);
    draw_clear_rect(8, 10, 10, 2, {0, 255, 0, 128});
    draw_rect(0, 15, 20, 1, {0, 0, 255, 255});  // the scissor still holds afterwards
    draw_scissor_off();
    target_end();
    std::vector<uint8_t> px;
    ASSERT_TRUE(target_read(rt, &px));
    EXPECT_EQ(at(px, 20, 2, 3).r, 255);
    EXPECT_EQ(at(px, 20, 5, 7).r, 255);
    EXPECT_EQ(at(px, 20, 6, 7).r, 0);
    EXPECT_EQ(at(px, 20, 5, 8).r, 0);
    EXPECT_EQ(at(px, 20, 9, 10).g, 0) << "cut by the scissor";
    EXPECT_EQ(at(px, 20, 10, 10).g, 255);
    EXPECT_EQ(at(px, 20, 10, 10).a, 128) << "a clear replaces, alpha included";
    EXPECT_EQ(at(px, 20, 15, 10).g, 0);
    // The blue row at y 15 spans the whole target, but only x 10..14 survive the scissor.
    EXPECT_EQ(at(px, 20, 5, 15).b, 0);
    EXPECT_EQ(at(px, 20, 12, 15).b, 255);
    target_free(&rt);
}

TEST_F(Gfx, AClippedFrameTouchesOnlyItsRectangle) {
    GfxRenderTarget rt = target_create(20, 20);
    target_begin(rt);
    draw_clear({0, 0, 0, 255});
    // The red clear is expected to fill only the clip. The blue rect from y 7 is cut back to row
    // 7, x 4..9, once the scissor is off.
    draw_clip(4, 5, 6, 3);  // x 4..9, y 5..7
    draw_clear({255, 0, 0, 255});
    // 8..19 intersected with the clip's 4..9 leaves only columns 8 and 9 green, and only in rows 5
    // and 6 before the blue row covers 7.
    draw_scissor(8, 0, 12, 20);  // cut to x 8..9 by the clip
    draw_rect(0, 0, 20, 20, {0, 255, 0, 255});
    draw_scissor_off();  // back to the clip, not to the whole target
    draw_rect(0, 7, 20, 13, {0, 0, 255, 255});
    target_end();
    std::vector<uint8_t> px;
    ASSERT_TRUE(target_read(rt, &px));
    struct Case {
        int x, y;
        uint8_t r, g, b;
    } cases[] = {
        {4, 5, 255, 0, 0}, {7, 6, 255, 0, 0}, {8, 5, 0, 255, 0}, {9, 6, 0, 255, 0}, {5, 7, 0, 0, 255}, {3, 5, 0, 0, 0},
        {10, 6, 0, 0, 0},  {5, 4, 0, 0, 0},   {5, 8, 0, 0, 0},   {12, 2, 0, 0, 0},  {12, 10, 0, 0, 0},
    };
    // Each case names the colour expected at that pixel, including the black ones just outside
    // each edge of the clip.
    for (const Case &c : cases) {
        const auto p = at(px, 20, c.x, c.y);
        EXPECT_EQ(p.r, c.r) << c.x << "," << c.y;
        EXPECT_EQ(p.g, c.g) << c.x << "," << c.y;
        EXPECT_EQ(p.b, c.b) << c.x << "," << c.y;
    }
    target_free(&rt);
    // A window frame presents the rectangle alone where the GL offers that; either way the
    // calls make a complete frame.
    window_begin_frame_region(g_win, 10, 10, 30, 20);
    // Drawn between the region calls, this must make a complete frame whether or not a partial
    // present is available.
    draw_clear({10, 20, 30, 255});
    window_end_frame_region(g_win, 10, 10, 30, 20);
    // Mesa, software GL included, offers it: the blink's small frames rely on it here.
    EXPECT_TRUE(window_can_present_region(g_win));
}

// Both ways of drawing a grid, the shader and composing on the CPU then copying, give the
// same pixels; each test runs once per way.
constexpr GfxGridWay kGridWays[] = {GRID_SHADER, GRID_COMPOSED};
// Gives the SCOPED_TRACE label, so a failure shows which way of drawing broke.
const char *way_name(GfxGridWay way) { return way == GRID_SHADER ? "shader" : "composed"; }

// A slot atlas of 8 x 4: slot (0,0) empty, slot (4,0) full coverage in its left column only; as
// a texture for the shader way and as pixels for the composed way.
struct TestSlots {
    // 8x4 R8 coverage in row order. Byte y*8+4 sets column 4 of every row: the left column of the
    // slot at (4,0).
    std::vector<uint8_t> cov = std::vector<uint8_t>(8 * 4, 0);
    GfxTexture tex;
    GfxSlotPixels px;
    TestSlots() {
        for (int y = 0; y < 4; y++) cov[size_t(y) * 8 + 4] = 255;
        tex = texture_create(8, 4, TEX_R8, cov.data(), false);
        // px points into cov, so it is valid only while this TestSlots lives with cov unchanged.
        px = GfxSlotPixels{cov.data(), 8, 4, 1};
    }
    ~TestSlots() { texture_free(&tex); }
};

TEST_F(Gfx, CellGridMixesEachCellsColoursByItsSlotsCoverage) {
    for (GfxGridWay way : kGridWays) {
        SCOPED_TRACE(way_name(way));
        TestSlots atlas;
        const GfxTexture &slots = atlas.tex;
        const GfxSlotPixels &slot_px = atlas.px;
        // The grid is drawn at (2,3) with 4x4 cells, so three cells in one row cover x 2..13 and y
        // 3..6.
        GfxCell cells[3] = {
            {gfx_pack_rgba(255, 0, 0, 255), gfx_pack_rgba(0, 0, 255, 255), 0, 0},    // red, no glyph
            {gfx_pack_rgba(0, 255, 0, 255), gfx_pack_rgba(0, 0, 255, 255), 4, 0},    // green, blue ink
            {gfx_pack_rgba(0, 0, 0, 255), gfx_pack_rgba(255, 255, 255, 128), 4, 0},  // half-opaque ink
        };
        GfxCellGrid grid;
        grid.way = way;
        ASSERT_TRUE(cell_grid_upload(&grid, cells, 3, 1));
        GfxRenderTarget rt = target_create(20, 8);
        target_begin(rt);
        draw_clear({9, 9, 9, 255});
        draw_cell_grid(grid, slots, 2, 3, 4, 4, nullptr, 0, &slot_px);
        target_end();
        std::vector<uint8_t> px;
        ASSERT_TRUE(target_read(rt, &px));
        EXPECT_EQ(at(px, 20, 1, 3).r, 9) << "outside the grid";
        EXPECT_EQ(at(px, 20, 2, 3).r, 255);
        EXPECT_EQ(at(px, 20, 5, 6).r, 255);
        EXPECT_EQ(at(px, 20, 6, 4).b, 255) << "the ink column of cell 1";
        EXPECT_EQ(at(px, 20, 7, 4).g, 255) << "the rest of cell 1 is its background";
        // Cell 2 begins at x 10. Its column of white ink at alpha 128 over a black background
        // gives about 128 in red, while the pixel's own alpha stays 255.
        EXPECT_NEAR(at(px, 20, 10, 4).r, 128, 1);
        EXPECT_NEAR(at(px, 20, 10, 4).a, 255, 1);
        EXPECT_EQ(at(px, 20, 11, 4).r, 0);
        EXPECT_EQ(at(px, 20, 2, 7).r, 9) << "below the grid";
        EXPECT_EQ(at(px, 20, 14, 4).r, 9) << "right of the grid";

        // Only a span: the other cells keep what was there (or get the same pixels again).
        target_begin(rt);
        draw_clear({9, 9, 9, 255});
        // With one span passed, the check below reads cell 1's background at (7,4).
        GfxCellSpan span{0, 1, 1};
        draw_cell_grid(grid, slots, 2, 3, 4, 4, &span, 1, &slot_px);
        target_end();
        ASSERT_TRUE(target_read(rt, &px));
        EXPECT_EQ(at(px, 20, 7, 4).g, 255);

        // A changed cell shows at the next draw; a translucent background keeps its alpha.
        cells[0].bg = gfx_pack_rgba(0, 0, 200, 100);
        cells[2].slot = 0;
        ASSERT_TRUE(cell_grid_upload(&grid, cells, 3, 1));
        target_begin(rt);
        draw_clear({9, 9, 9, 255});
        draw_cell_grid(grid, slots, 2, 3, 4, 4, nullptr, 0, &slot_px);
        target_end();
        ASSERT_TRUE(target_read(rt, &px));
        EXPECT_EQ(at(px, 20, 3, 4).b, 200);
        EXPECT_EQ(at(px, 20, 3, 4).a, 100) << "drawn pixels replace the target's, alpha included";
        EXPECT_EQ(at(px, 20, 6, 4).b, 255) << "the unchanged cell";
        // With no ink, column 10 shows cell 2's black background.
        EXPECT_EQ(at(px, 20, 10, 4).r, 0) << "the cell that lost its glyph";
        cell_grid_free(&grid);
        target_free(&rt);
    }
}

TEST_F(Gfx, TheSoftwareRendererIsRecognised) {
    // The tests run on Mesa's software OpenGL, where the grid is composed unless told otherwise.
    EXPECT_TRUE(gfx_software_renderer());
}

TEST_F(Gfx, CellGridDrawsStraightIntoTheWindow) {
    for (GfxGridWay way : kGridWays) {
        SCOPED_TRACE(way_name(way));
        TestSlots atlas;
        const GfxTexture &slots = atlas.tex;
        GfxCell cells[2] = {
            {gfx_pack_rgba(255, 0, 0, 255), gfx_pack_rgba(0, 0, 255, 255), 0, 0},
            {gfx_pack_rgba(0, 255, 0, 255), gfx_pack_rgba(0, 0, 255, 255), 4, 0},
        };
        const GfxSlotPixels &slot_px = atlas.px;
        GfxCellGrid grid;
        grid.way = way;
        ASSERT_TRUE(cell_grid_upload(&grid, cells, 2, 1));
        std::vector<uint8_t> px;
        // Two successive frames straight into the window, each read back before its swap, must
        // give the same pixels.
        for (int frame = 0; frame < 2; frame++) {
            window_begin_frame(g_win);
            draw_clear({9, 9, 9, 255});
            draw_cell_grid(grid, slots, 2, 3, 4, 4, nullptr, 0, &slot_px);
            ASSERT_TRUE(framebuffer_read(320, 200, &px));
            window_end_frame(g_win);
            EXPECT_EQ(at(px, 320, 1, 3).r, 9) << "frame " << frame;
            EXPECT_EQ(at(px, 320, 2, 3).r, 255) << "frame " << frame;
            EXPECT_EQ(at(px, 320, 6, 4).b, 255) << "frame " << frame;
            EXPECT_EQ(at(px, 320, 7, 6).g, 255) << "frame " << frame;
        }
        cell_grid_free(&grid);
    }
}

TEST_F(Gfx, EveryWindowFlagCombinationOpensAndSharesTextures) {
    char err[256] = {};
    uint8_t px[4] = {1, 2, 3, 255};
    GfxTexture shared = texture_create(1, 1, TEX_RGBA8, px, false);
    // All five flags at once, with g_win as the window to share with.
    const unsigned flags = WINDOW_HIGH_DPI | WINDOW_RESIZABLE | WINDOW_TRANSPARENT | WINDOW_UNDECORATED | WINDOW_HIDDEN;
    GfxWindow *w = window_create(200, 100, "second", flags, g_win, err);
    ASSERT_NE(w, nullptr) << err;
    // window_create leaves the new window current.
    EXPECT_EQ(window_current(), w);
    window_set_min_size(w, 100, 50);
    window_set_title(w, "renamed");
    window_set_position(w, 10, 20);
    // The second context sees the first one's texture, and draws with its own vertex arrays.
    std::vector<uint8_t> back;
    // The texture was made in g_win's context and is read here from w's context.
    ASSERT_TRUE(texture_read(shared, &back));
    EXPECT_EQ(back[0], 1);
    GfxRenderTarget rt = target_create(4, 4);
    target_begin(rt);
    draw_clear({0, 0, 0, 255});
    // The 1x1 source is stretched over 4x4, so byte 0 holds its red value of 1.
    draw_texture(shared, {0, 0, 1, 1}, {0, 0, 4, 4}, {255, 255, 255, 255});
    target_end();
    std::vector<uint8_t> out;
    ASSERT_TRUE(target_read(rt, &out));
    EXPECT_EQ(out[0], 1);
    target_free(&rt);
    window_destroy(w);
    // g_win is made current again before freeing the shared texture and before the tests that
    // follow.
    window_make_current(g_win);
    texture_free(&shared);
    // A zero width must be refused, and err must mention the size.
    EXPECT_EQ(window_create(0, 10, "bad", WINDOW_HIDDEN, nullptr, err), nullptr);
    EXPECT_NE(std::string(err).find("size"), std::string::npos);
}

// Glyphs on first use: an atlas given its bytes again rasterises code points beyond its first
// set into pages; once the pages reach the texture limit, the least recently used one is
// emptied for new pictures, and a code point whose picture went is drawn again, the same.
TEST_F(Gfx, FontAtlasGrowsInPagesAndReusesTheLeastRecentlyUsed) {
    std::vector<uint8_t> font = slurp(kFont);
    ASSERT_FALSE(font.empty());
    const uint32_t first[] = {'A'};
    GfxFontAtlas a;
    char err[256] = {};
    // At this size a page holds a few glyphs, so that pressure comes after a few dozen.
    ASSERT_TRUE(font_atlas_load(&a, font.data(), font.size(), 600, first, 1, true, err)) << err;
    EXPECT_EQ(font_atlas_glyph(&a, 0x0416), nullptr) << "cannot grow before it has its bytes";
    ASSERT_TRUE(font_atlas_enable_growth(&a, font.data(), font.size(), err)) << err;
    EXPECT_EQ(font_atlas_glyph(&a, 0x1F600), nullptr) << "a code point the font lacks";
    EXPECT_FALSE(font_atlas_has(&a, 0x1F600));
    EXPECT_TRUE(font_atlas_has(&a, 0x0416));

    const GfxGlyph *zhe = font_atlas_glyph(&a, 0x0416);  // Ж
    ASSERT_NE(zhe, nullptr);
    ASSERT_GT(zhe->rect.w, 0);
    // Kept by value, so the later comparison does not depend on zhe staying valid while dozens of
    // glyphs are added.
    const GfxGlyph before = *zhe;
    // Cuts the glyph's rectangle out of a.pixels, the atlas's one-byte-per-texel copy in memory,
    // a.width bytes per row.
    auto picture = [&](const GfxGlyph &g) {
        std::vector<uint8_t> px;
        for (int y = 0; y < int(g.rect.h); y++)
            for (int x = 0; x < int(g.rect.w); x++)
                px.push_back(a.pixels[size_t(g.rect.y + y) * a.width + size_t(g.rect.x + x)]);
        return px;
    };
    const std::vector<uint8_t> zhe_px = picture(before);
    // The atlas's height may grow only up to this limit, checked against every height seen below.
    const int limit = texture_max_size();
    int max_height = 0;
    // 0x0410 up to 0x044F is 64 code points, 63 besides Ж. At size 600 they are expected to need
    // more room than the limit allows, so pages are reused.
    for (uint32_t cp = 0x0410; cp < 0x0450; cp++) {  // the Cyrillic capitals and small letters
        if (cp == 0x0416) continue;
        const GfxGlyph *g = font_atlas_glyph(&a, cp);
        ASSERT_NE(g, nullptr) << cp;
        EXPECT_GT(g->rect.w, 0) << cp;
        max_height = std::max(max_height, a.height);
    }
    EXPECT_LE(max_height, limit);
    EXPECT_GE(a.height, a.size) << "it grew";
    const GfxGlyph *again = font_atlas_glyph(&a, 0x0416);
    ASSERT_NE(again, nullptr);
    // Fetching Ж again after the pressure rasterises it anew where its page was emptied, and the
    // bytes must match the first rendering.
    EXPECT_EQ(picture(*again), zhe_px) << "drawn again the same after its page was reused";
    // Drawn from the texture, the new pictures are there.
    GfxRenderTarget rt = target_create(700, 700);
    target_begin(rt);
    draw_clear({0, 0, 0, 255});
    // Drawn at size 600 into 700x700. Over 1000 lit pixels means the texture holds the rasterised
    // Ж, not an emptied page.
    font_atlas_draw_glyph(a, *font_atlas_glyph(&a, 0x0416), 10, 10, 600, {255, 255, 255, 255});
    target_end();
    std::vector<uint8_t> px;
    ASSERT_TRUE(target_read(rt, &px));
    int lit = 0;
    for (size_t i = 0; i < px.size(); i += 4) lit += px[i] > 128;
    EXPECT_GT(lit, 1000);
    target_free(&rt);
    font_atlas_free(&a);
}
