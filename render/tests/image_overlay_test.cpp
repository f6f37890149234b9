// The image overlay: its layout rules and what it leaves on the pixels.
#include <cstdlib>

#include "render/image_overlay.h"
#include "render/tests/render_env.h"

TEST(ImageOverlay, LayoutFitsEnlargesSmallPicturesAndDropsTinyOnes) {
    struct {
        int iw, ih;
        float pw, ph;
        bool drawn;
        float w, h;
    } rows[] = {
        {20, 20, 600, 400, true, 60, 60},            // whole factor 3 (64 / 20), fits
        {4000, 3000, 600, 400, true, 490.67f, 368},  // fits 92 % of the height
        {100, 50, 600, 400, true, 100, 50},          // larger side over 63: never enlarged
        {63, 10, 600, 400, true, 63, 10},            // 64 / 63 = 1
        {4, 4, 50, 50, true, 44, 44},                // 16 would not fit 46: 11 does
        {2, 1, 10, 10, false, 8, 4},                 // enlarged to 8 x 4: under 8 pixels high
        {0, 5, 600, 400, false, 0, 0},
    };
    for (auto &r : rows) {
        float w = 0, h = 0;
        // w and h are compared only for rows expected to be drawn.
        bool drawn = overlay_layout(r.iw, r.ih, r.pw, r.ph, &w, &h);
        EXPECT_EQ(drawn, r.drawn) << r.iw << "x" << r.ih;
        if (r.drawn) {
            EXPECT_NEAR(w, r.w, 0.01f) << r.iw << "x" << r.ih;
            EXPECT_NEAR(h, r.h, 0.01f) << r.iw << "x" << r.ih;
        }
    }
}

// A 20 x 20 picture grows by 3 to 60 x 60 and is centred: (600 - 60) / 2 = 270 and (400 - 60) / 2
// = 170. The pane around it is dimmed to about 200 * 145 / 255, and the column just left of the
// picture shows a bluish frame.
TEST(ImageOverlay, DrawsDimmedFramedAndRemembersItsRectangle) {
    Renderer r;
    ASSERT_TRUE(use_builtin(&r, "DejaVuSansMono", 14));
    PaneImageOverlay o;
    o.width = o.height = 20;
    o.pixels = static_cast<uint8_t *>(std::malloc(20 * 20 * 4));
    for (int i = 0; i < 400; i++)
        o.pixels[i * 4] = 250, o.pixels[i * 4 + 1] = 10, o.pixels[i * 4 + 2] = 10, o.pixels[i * 4 + 3] = 255;
    // A version is set on every pixel change, here 1 for the first upload.
    o.version = 1;
    GfxRenderTarget rt = target_create(600, 400);
    auto draw = [&] {
        target_begin(rt);
        draw_clear({200, 200, 200, 255});
        draw_pane_image_overlay(&r, &o, 0, 0, 600, 400, true);
        target_end();
        Pixels px;
        px.w = 600, px.h = 400;
        target_read(rt, &px.rgba);
        return px;
    };
    Pixels px = draw();
    EXPECT_FLOAT_EQ(o.last_rect.w, 60);
    EXPECT_FLOAT_EQ(o.last_rect.x, 270);
    EXPECT_FLOAT_EQ(o.last_rect.y, 170);
    EXPECT_EQ(px.at(300, 200).r, 250);
    GfxColor dim = px.at(10, 10);
    EXPECT_NEAR(dim.r, 200 * (255 - 110) / 255, 2);
    GfxColor frame = px.at(269, 200);
    EXPECT_GT(frame.b, frame.r);
    // New pixels of the same size replace the texture's contents in place.
    uint32_t tex = o.tex.id;
    for (int i = 0; i < 400; i++) o.pixels[i * 4] = 10, o.pixels[i * 4 + 1] = 250;
    // Bumping the version makes the next draw take the new pixels; the same texture id then shows
    // the texture was updated, not replaced.
    o.version = 2;
    px = draw();
    EXPECT_EQ(o.tex.id, tex);
    EXPECT_EQ(px.at(300, 200).g, 250);
    // Released before the test frees the pixels it allocated itself.
    pane_image_overlay_release(&o);
    std::free(o.pixels);
    target_free(&rt);
    renderer_shutdown(&r);
}
