// The demo screens against reviewed reference pictures in render/tests/ref/, with a small
// tolerance for rasteriser differences. QUILLO_UPDATE_REFS=1 rewrites the references (look at
// them before committing); a mismatch leaves the picture drawn in the test's temporary folder.
#include <cstdlib>
#include <string>

#include "gfx/cell_grid.h"
#include "gfx/image.h"
#include "render/tests/render_env.h"
#include "render/tools/demo_screens.h"

namespace {

constexpr int kChannelTolerance = 48;         // a pixel differs when a channel is off by more
constexpr double kMaxDifferingShare = 0.005;  // share of pixels allowed to differ

const std::string kRefDir = std::string(QUILLO_SOURCE_DIR) + "/render/tests/ref/";

class Screenshot : public ::testing::TestWithParam<const char *> {};

// Draws a scene the given way and compares it with its reference; `way_name` names the picture
// left on a mismatch.
void check_scene(const std::string &name, GfxGridWay way, const std::string &way_name) {
    std::vector<uint8_t> got;
    int w = 0, h = 0;
    ASSERT_TRUE(demo_render(name.c_str(), &got, &w, &h, way));
    char err[256] = {};
    const std::string ref_path = kRefDir + name + ".png";
    const char *update = std::getenv("QUILLO_UPDATE_REFS");
    if (update && *update == '1') {
        ASSERT_TRUE(image_write_png(ref_path.c_str(), got.data(), w, h, err)) << err;
        GTEST_SKIP() << "reference written: " << ref_path;
    }
    GfxImage ref;
    ASSERT_TRUE(image_load(ref_path.c_str(), &ref, err)) << err;
    const std::string actual = testing::TempDir() + "/" + name + way_name + ".actual.png";
    if (ref.width != w || ref.height != h) {
        image_write_png(actual.c_str(), got.data(), w, h, err);
        FAIL() << name << ": " << w << "x" << h << " drawn, reference " << ref.width << "x" << ref.height
               << "; picture in " << actual;
    }
    long differing = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
        for (int c = 0; c < 4; c++) {
            if (std::abs(int(got[i + c]) - int(ref.pixels[i + c])) > kChannelTolerance) {
                differing++;
                break;
            }
        }
    }
    double share = double(differing) / double(size_t(w) * h);
    if (share > kMaxDifferingShare) image_write_png(actual.c_str(), got.data(), w, h, err);
    EXPECT_LE(share, kMaxDifferingShare) << differing << " pixels differ; picture in " << actual;
}

}  // namespace

// Each scene is drawn both ways the cell grid can go (gfx/cell_grid.h): composed on the CPU, as
// under this software GL, and by the shader, as on a GPU. Both must match the reference.
TEST_P(Screenshot, MatchesTheReviewedReference) {
    for (GfxGridWay way : {GRID_COMPOSED, GRID_SHADER}) {
        SCOPED_TRACE(way == GRID_SHADER ? "shader" : "composed");
        check_scene(GetParam(), way, way == GRID_SHADER ? ".shader" : ".composed");
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, Screenshot, ::testing::ValuesIn(kDemoScenes),
                         [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param); });
