// Draws the demo screens off-screen in a hidden window and saves them as PNG files:
//   quillo_render_demo DIR            every scene as DIR/NAME.png
//   quillo_render_demo DIR NAME...    the named scenes
// Needs an X display (run it under xvfb-run for a headless machine).
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "gfx/window.h"
#include "render/tools/demo_screens.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quillo_render_demo DIR [SCENE...]\nscenes:");
        for (const char *n : kDemoScenes) std::fprintf(stderr, " %s", n);
        std::fprintf(stderr, "\n");
        return 2;
    }
    char err[256] = {};
    GfxWindow *w = window_create(64, 64, "quillo render demo", WINDOW_HIDDEN, nullptr, err);
    if (!w) {
        std::fprintf(stderr, "quillo_render_demo: %s\n", err);
        return 1;
    }
    std::vector<std::string> names;
    for (int i = 2; i < argc; i++) names.push_back(argv[i]);
    if (names.empty())
        for (const char *n : kDemoScenes) names.push_back(n);
    int status = 0;
    for (const std::string &n : names) {
        std::vector<uint8_t> px;
        int width = 0, height = 0;
        std::string path = std::string(argv[1]) + "/" + n + ".png";
        if (!demo_render(n.c_str(), &px, &width, &height)) {
            std::fprintf(stderr, "quillo_render_demo: cannot draw scene %s\n", n.c_str());
            status = 1;
        } else if (!image_write_png(path.c_str(), px.data(), width, height, err)) {
            std::fprintf(stderr, "quillo_render_demo: %s\n", err);
            status = 1;
        } else {
            std::printf("%s %dx%d\n", path.c_str(), width, height);
        }
    }
    window_destroy(w);
    gfx_terminate();
    return status;
}
