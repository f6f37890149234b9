// The GL context every render test draws in: a hidden window under the Xvfb that CTest starts.
#include "render/tests/render_env.h"

namespace {

class GlEnvironment : public ::testing::Environment {
   public:
    void SetUp() override {
        char err[256] = {};
        win_ = window_create(64, 64, "render tests", WINDOW_HIDDEN, nullptr, err);
        ASSERT_NE(win_, nullptr) << err;
    }
    void TearDown() override {
        window_destroy(win_);
        gfx_terminate();
    }

   private:
    GfxWindow *win_ = nullptr;
};

[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new GlEnvironment);

}  // namespace
