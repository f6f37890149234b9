// The remote-control commands in process: the window record over a hidden window (CTest starts
// an X server; the fonts need its GL context), real tabs with real shells (/bin/sh on this
// process's ptys, no daemon) in a temporary HOME, and requests handed to rc_dispatch_request as
// the socket hands them over. Skipped without a display.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/actions.h"
#include "app/app_window.h"
#include "app/rc_dispatch.h"
#include "gfx/window.h"
#include "rc/json.h"
#include "rc/pane_ops.h"
#include "render/fonts.h"
#include "render/renderer.h"
#include "suite_window.h"
#include "temp_home.h"
#include "ui/pane.h"
#include "ui/pane_tree.h"
#include "ui/tabs.h"

namespace {

// A bound for a broken build, not a speed check: a shell answers in far less.
constexpr int kWaitTurns = 1000;
constexpr auto kTurn = std::chrono::milliseconds(10);

class Commands : public TempHome {
   protected:
    static GfxWindow *window;
    static App *app;
    Renderer renderer;

    static void SetUpTestSuite() { window = suite_window_open("quillo commands test", WINDOW_HIDDEN); }
    static void TearDownTestSuite() { suite_window_close(window); }

    void SetUp() override {
        if (!window) GTEST_SKIP() << "needs an X display";
        TempHome::SetUp();
        setenv("QUILLO_NO_DAEMON", "1", 1);
        setenv("SHELL", "/bin/sh", 1);
        setenv("PS1", "$ ", 1);
        // The default font, rasterised in memory: nothing here draws.
        ASSERT_TRUE(renderer_init(&renderer, nullptr, 20));
        renderer.pad_x = renderer.pad_y = 5;
        app = new App();
        app->win0.renderer = &renderer;
        app->win0.win = window;
        app->win0.width = 810;
        app->win0.height = 510;
        g_rc_pane_seq = 0;
        char err[256] = {};
        ASSERT_NE(tab_open(&app->win0.tabs, &renderer, app->win0.width, app->win0.height, 80, 24, err, sizeof err),
                  nullptr)
            << err;
        ASSERT_TRUE(prompted(1));
    }

    void TearDown() override {
        if (!window) return;
        while (app->win0.tabs.count > 0) tab_close(&app->win0.tabs, app->win0.tabs.count - 1);
        delete app;
        app = nullptr;
        renderer_shutdown(&renderer);
        TempHome::TearDown();
    }

    // One request as the client sends it: the command and its payload.
    static std::string rc(const std::string &cmd, const std::string &payload = "{}") {
        return request("{\"cmd\":\"" + cmd + "\",\"payload\":" + payload + "}");
    }
    static std::string request(const std::string &text) {
        RcBuf reply;
        rc_dispatch_request(app, text.c_str(), &reply);
        return reply.s;
    }

    static Pane *pane_by_id(int id) {
        for (int i = 0; i < app->win0.tabs.count; i++)
            for (PaneNode *n = pane_tree_first_leaf(app->win0.tabs.tabs[i]->root); n; n = pane_tree_next_leaf(n))
                if (n->pane && n->pane->sh.rc_id == id) return n->pane;
        return nullptr;
    }

    // Drains every pane, as the frame loop does, until `ready` holds or the bound is reached.
    template <class Fn>
    static bool wait_for(Fn &&ready) {
        for (int turn = 0; turn < kWaitTurns; turn++) {
            for (int i = 0; i < app->win0.tabs.count; i++)
                for (PaneNode *n = pane_tree_first_leaf(app->win0.tabs.tabs[i]->root); n; n = pane_tree_next_leaf(n))
                    if (n->pane) pane_drain(&n->pane->sh);
            if (ready()) return true;
            std::this_thread::sleep_for(kTurn);
        }
        return false;
    }
    // Whether the pane's shell has written its prompt: what is typed from then on is echoed after it.
    static bool prompted(int id) {
        return wait_for([&] {
            return rc_screen_text(pane_by_id(id)->sh.screen, false, false).find_first_not_of("\n") != std::string::npos;
        });
    }
    // Whether get-text of the matched pane has a line that is exactly `line`.
    static bool shows_line(const std::string &match, const std::string &line) {
        return wait_for([&] {
            std::string text = rc_screen_text(pane_by_id(std::stoi(match.substr(3)))->sh.screen, true, false);
            return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
        });
    }
};

GfxWindow *Commands::window = nullptr;
App *Commands::app = nullptr;

TEST_F(Commands, Errors) {
    struct Case {
        const char *request;
        const char *reply;
    };
    const Case cases[] = {
        {"{\"cmd\":", "{\"ok\":false,\"error\":\"bad json\"}"},
        {"[1,2]", "{\"ok\":false,\"error\":\"unknown command\"}"},
        {"{}", "{\"ok\":false,\"error\":\"unknown command\"}"},
        {"{\"cmd\":\"no-such-command\"}", "{\"ok\":false,\"error\":\"unknown command\"}"},
        {"{\"cmd\":\"kitten\"}", "{\"ok\":false,\"error\":\"unsupported: quillo has no kitten subsystem\"}"},
        {"{\"cmd\":\"send-text\",\"payload\":{\"match\":\"id:99\",\"args\":[\"x\"]}}",
         "{\"ok\":false,\"error\":\"no matching pane\"}"},
        {"{\"cmd\":\"get-text\",\"payload\":{\"match\":\"title:nothing-has-this\"}}",
         "{\"ok\":false,\"error\":\"no matching pane\"}"},
        {"{\"cmd\":\"set-user-vars\",\"payload\":{\"match\":\"id:99\",\"args\":[\"a=1\"]}}",
         "{\"ok\":false,\"error\":\"no matching pane\"}"},
        {"{\"cmd\":\"signal-child\",\"payload\":{\"match\":\"id:99\"}}",
         "{\"ok\":false,\"error\":\"no matching pane\"}"},
        {"{\"cmd\":\"focus-tab\",\"payload\":{\"args\":[\"7\"]}}",
         "{\"ok\":false,\"error\":\"tab index out of range\"}"},
        {"{\"cmd\":\"close-tab\",\"payload\":{\"args\":[\"-1\"]}}",
         "{\"ok\":false,\"error\":\"tab index out of range\"}"},
        {"{\"cmd\":\"set-font-size\"}", "{\"ok\":false,\"error\":\"usage: set-font-size <n|+n|-n>\"}"},
        {"{\"cmd\":\"set-font-size\",\"payload\":{\"args\":[\"big\"]}}",
         "{\"ok\":false,\"error\":\"usage: set-font-size <n|+n|-n>\"}"},
        {"{\"cmd\":\"set-font-size\",\"payload\":{\"args\":[\"+-3\"]}}",
         "{\"ok\":false,\"error\":\"usage: set-font-size <n|+n|-n>\"}"},
    };
    for (const Case &c : cases) EXPECT_EQ(request(c.request), c.reply) << c.request;
    EXPECT_EQ(rc("version"), "{\"ok\":true,\"data\":{\"version\":\"0.3.100\",\"pty\":\"forkpty\"}}");
}

TEST_F(Commands, LsDescribesWindowsTabsAndPanes) {
    std::string ls = rc("ls");
    EXPECT_EQ(
        ls.rfind(
            "{\"ok\":true,\"data\":{\"windows\":[{\"id\":0,\"focused\":true,\"tabs\":[{\"index\":0,\"active\":true", 0),
        0u)
        << ls;
    EXPECT_NE(ls.find("\"panes\":[{\"id\":1,\"active\":true"), std::string::npos) << ls;
    const Screen *s = pane_by_id(1)->sh.screen;
    EXPECT_NE(ls.find("\"cols\":" + std::to_string(s->cols) + ",\"rows\":" + std::to_string(s->rows)),
              std::string::npos)
        << ls;
    EXPECT_NE(ls.find("\"pid\":"), std::string::npos) << ls;  // a local shell
    EXPECT_EQ(ls.find("user_vars"), std::string::npos) << ls;
}

TEST_F(Commands, SendTextAndGetText) {
    EXPECT_EQ(rc("send-text", R"({"match":"id:1","args":["echo \"rc-\"said\\r"]})"),
              "{\"ok\":true,\"data\":{\"panes\":1}}");
    EXPECT_TRUE(shows_line("id:1", "rc-said"));
    std::string text = rc("get-text", R"({"match":"id:1","extent":"all"})");
    EXPECT_NE(text.find("\\nrc-said\\n"), std::string::npos) << text;
    // The text member wins over the words.
    rc("send-text", R"({"text":"echo from-text\r","args":["ignored"]})");
    EXPECT_TRUE(shows_line("id:1", "from-text"));
}

TEST_F(Commands, LaunchFocusAndCloseTab) {
    // Typed as shell syntax, the name would make a file in the home directory.
    std::string odd = home + "/odd dir's; touch typed";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    RcBuf payload;
    rc_buf_raw(&payload, "{\"cwd\":");
    rc_buf_jstr(&payload, odd.c_str());
    rc_buf_raw(&payload, ",\"args\":[\"pwd\"]}");
    EXPECT_EQ(rc("launch", payload.s), "{\"ok\":true,\"data\":{\"tab\":1,\"pane\":2}}");
    ASSERT_EQ(app->win0.tabs.count, 2);
    ASSERT_TRUE(prompted(2));
    EXPECT_EQ(tabs_active_index(&app->win0.tabs), 1);
    // The directory was one quoted word: the shell went there and ran nothing of it.
    EXPECT_TRUE(wait_for([&] {
        return rc_screen_text(pane_by_id(2)->sh.screen, false, false).find(odd + "\n") != std::string::npos;
    })) << rc_screen_text(pane_by_id(2)->sh.screen, false, false);
    EXPECT_NE(access((home + "/typed").c_str(), F_OK), 0);

    EXPECT_EQ(rc("focus-tab", R"({"args":["0"]})"), "{\"ok\":true,\"data\":null}");
    EXPECT_EQ(tabs_active_index(&app->win0.tabs), 0);
    EXPECT_EQ(rc("focus-tab", R"({"match":"id:2"})"), "{\"ok\":true,\"data\":null}");
    EXPECT_EQ(tabs_active_index(&app->win0.tabs), 1);

    // A split tab: focus-pane moves the focus to the matched pane.
    EXPECT_EQ(rc("split", R"({"axis":"horizontal"})"), "{\"ok\":true,\"data\":{\"pane\":3}}");
    EXPECT_EQ(active_pane_of(tabs_active(&app->win0.tabs))->sh.rc_id, 3);
    EXPECT_EQ(rc("focus-pane", R"({"match":"id:2"})"), "{\"ok\":true,\"data\":null}");
    EXPECT_EQ(active_pane_of(tabs_active(&app->win0.tabs))->sh.rc_id, 2);
    EXPECT_EQ(rc("match-count", R"({"match":"active"})"), "{\"ok\":true,\"data\":{\"count\":1}}");

    EXPECT_EQ(rc("close-tab", R"({"args":["1"]})"), "{\"ok\":true,\"data\":null}");
    EXPECT_EQ(app->win0.tabs.count, 1);
    EXPECT_EQ(rc("match-count", R"({"match":"all"})"), "{\"ok\":true,\"data\":{\"count\":1}}");
    // Without an index the active tab goes: the window is left with none.
    EXPECT_EQ(rc("close-tab"), "{\"ok\":true,\"data\":null}");
    EXPECT_EQ(app->win0.tabs.count, 0);
}

// Variables set by remote control live on the pane: matching, the listing and the tab's
// status all see them.
TEST_F(Commands, UserVariablesReachTheTabStatus) {
    Tab *tab = app->win0.tabs.tabs[0];
    EXPECT_EQ(tab_status(tab), PANE_STATUS_NONE);
    EXPECT_EQ(rc("set-user-vars", R"({"match":"id:1","args":["status=failed","role=build","ignored"]})"),
              "{\"ok\":true,\"data\":{\"applied\":2}}");
    EXPECT_STREQ(pane_uvar_get(pane_by_id(1), "role"), "build");
    EXPECT_EQ(tab_status(tab), PANE_STATUS_FAILED);
    EXPECT_EQ(rc("match-count", R"({"match":"var:role=build"})"), "{\"ok\":true,\"data\":{\"count\":1}}");
    EXPECT_EQ(rc("match-count", R"({"match":"var:role=test"})"), "{\"ok\":true,\"data\":{\"count\":0}}");
    EXPECT_NE(rc("ls").find("\"user_vars\":{\"status\":\"failed\",\"role\":\"build\"}"), std::string::npos);

    EXPECT_EQ(rc("set-user-vars", R"({"args":["status=working"]})"), "{\"ok\":true,\"data\":{\"applied\":1}}");
    EXPECT_EQ(tab_status(tab), PANE_STATUS_WORKING);
    rc("set-user-vars", R"({"args":["status="]})");
    EXPECT_EQ(pane_uvar_get(pane_by_id(1), "status"), nullptr);
    EXPECT_EQ(tab_status(tab), PANE_STATUS_NONE);
}

TEST_F(Commands, SetColors) {
    EXPECT_EQ(rc("set-colors", R"({"match":"id:1","args":["background=#102030","color1=#ff0000","fg=12345z"]})"),
              "{\"ok\":true,\"data\":{\"applied\":2}}");
    std::string colors = rc("get-colors", R"({"match":"id:1"})");
    EXPECT_NE(colors.find("\"background\":\"#102030\""), std::string::npos) << colors;
    EXPECT_NE(colors.find("\"color1\":\"#ff0000\""), std::string::npos) << colors;
    EXPECT_EQ(rc("set-colors", R"({"args":["fg=12345z"]})"), "{\"ok\":true,\"data\":{\"applied\":0}}");
}

TEST_F(Commands, SetFontSize) {
    struct Case {
        const char *arg;
        int size;
    };
    // Relative sizes count from the renderer's; the result is clamped to the font size range.
    const Case cases[] = {
        {"+200", kFontSizeMax}, {"20", 20}, {"-2", 18}, {"0", kFontSizeMin}, {"+4", kFontSizeMin + 4}};
    for (const Case &c : cases) {
        EXPECT_EQ(rc("set-font-size", std::string("{\"args\":[\"") + c.arg + "\"]}"),
                  "{\"ok\":true,\"data\":{\"font_size\":" + std::to_string(c.size) + "}}")
            << c.arg;
        EXPECT_EQ(app->win0.tabs.tabs[0]->font_size, c.size) << c.arg;
    }
    // The key actions change the size through the same helper, from the tab's size.
    struct Step {
        int action;
        int size;
    };
    for (Step step :
         {Step{KA_FONT_INCREASE, kFontSizeMin + 5}, {KA_FONT_DECREASE, kFontSizeMin + 4}, {KA_FONT_RESET, 20}}) {
        kb_exec(&app->win0, step.action, "");
        EXPECT_EQ(app->win0.tabs.tabs[0]->font_size, step.size) << step.action;
        EXPECT_EQ(renderer.font_size, step.size) << step.action;
    }
}

// Each tab keeps its own layout and the one before it.
TEST_F(Commands, LayoutsArePerTab) {
    rc("split");
    EXPECT_EQ(rc("goto-layout", R"({"args":["stack"]})"), "{\"ok\":true,\"data\":\"stack\"}");
    Tab *first = app->win0.tabs.tabs[0];
    EXPECT_EQ(first->maximized, first->active);
    rc("launch");
    Tab *second = app->win0.tabs.tabs[1];
    EXPECT_EQ(second->layout, "splits");
    EXPECT_EQ(rc("last-used-layout"), "{\"ok\":true,\"data\":null}");
    EXPECT_EQ(second->layout, "splits");
    EXPECT_EQ(first->layout, "stack");
    rc("focus-tab", R"({"args":["0"]})");
    rc("last-used-layout");
    EXPECT_EQ(first->layout, "splits");
    EXPECT_EQ(first->layout_prev, "stack");
    EXPECT_EQ(first->maximized, nullptr);
}

TEST_F(Commands, SignalChild) {
    EXPECT_EQ(rc("signal-child", R"({"match":"id:1","args":["SIGCONT"]})"),
              "{\"ok\":true,\"data\":{\"signalled\":1,\"skipped\":0}}");
    EXPECT_FALSE(pane_is_dead(&pane_by_id(1)->sh));
    EXPECT_EQ(rc("signal-child", R"({"match":"id:1","args":["kill"]})"),
              "{\"ok\":true,\"data\":{\"signalled\":1,\"skipped\":0}}");
    EXPECT_TRUE(wait_for([] { return pane_is_dead(&pane_by_id(1)->sh); }));
}

}  // namespace
