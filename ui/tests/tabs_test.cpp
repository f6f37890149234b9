// Tabs without a window: opening (with real shells), the 16-tab limit, closing and which tab
// becomes active, rename, reorder, labels, status classes, and the tab bar's layout and hit
// test in its four positions.
#include "ui/tabs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "render/renderer.h"
#include "shell_env.h"
#include "ui/tab_bar.h"

namespace {

Renderer test_renderer() {
    Renderer r;
    r.font_size = 20;
    r.base_cell_w = 10;
    r.cell_w = 10;
    r.cell_h = 20;
    r.pad_x = r.pad_y = 5;
    return r;
}

// A strip of shell-less tabs, for everything that needs no child.
struct Strip {
    TabStrip ts;
    explicit Strip(int n) {
        for (int i = 0; i < n; i++) {
            Tab *t = new Tab();
            t->root = t->active = pane_node_new_leaf();
            std::snprintf(t->name, sizeof t->name, "t%d", i);
            ts.tabs[ts.count++] = t;
        }
    }
    ~Strip() {
        while (ts.count) tab_close(&ts, ts.count - 1);
    }
    std::string names() {
        std::string s;
        for (int i = 0; i < ts.count; i++) s += std::string(i ? "," : "") + ts.tabs[i]->name;
        return s;
    }
    const char *active_name() { return tabs_active(&ts)->name; }
};

}  // namespace

TEST(Tabs, OpenSizesTheGridAndStopsAtSixteen) {
    ShellEnv env;
    Renderer r = test_renderer();
    TabStrip ts;
    ts.pane_hooks = &env.window.hooks;
    char err[256];
    // A top bar takes 30 pixels of height: (800 - 10) / 10 x (530 - 30 - 10) / 20.
    Tab *first = tab_open(&ts, &r, 800, 530, 80, 24, err, sizeof err);
    ASSERT_NE(first, nullptr) << err;
    Screen *s = active_pane_of(first)->sh.screen;
    EXPECT_EQ(s->cols, 79);
    EXPECT_EQ(s->rows, 24);
    EXPECT_EQ(first->font_size, 20);
    EXPECT_EQ(first->cell_w, 10);
    {
        // A side bar takes its width instead: (800 - 200 - 10) / 10 columns, the full height.
        ts.defaults.bar_pos = kTabBarLeft;
        Tab *t = tab_open(&ts, &r, 800, 530, 80, 24, err, sizeof err);
        ASSERT_NE(t, nullptr) << err;
        EXPECT_EQ(active_pane_of(t)->sh.screen->cols, 59);
        EXPECT_EQ(active_pane_of(t)->sh.screen->rows, 26);
        ts.defaults.bar_pos = kTabBarTop;
    }
    // A window too small for a cell falls back to the caller's grid.
    Tab *tiny = tab_open(&ts, &r, 5, 5, 33, 11, err, sizeof err);
    ASSERT_NE(tiny, nullptr) << err;
    EXPECT_EQ(active_pane_of(tiny)->sh.screen->cols, 33);
    EXPECT_EQ(active_pane_of(tiny)->sh.screen->rows, 11);
    EXPECT_EQ(tabs_active(&ts), tiny);

    while (ts.count < kMaxTabs) ASSERT_NE(tab_open(&ts, &r, 800, 530, 80, 24, err, sizeof err), nullptr) << err;
    EXPECT_EQ(tab_open(&ts, &r, 800, 530, 80, 24, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "");
    EXPECT_EQ(ts.count, kMaxTabs);
    // Ids are fresh for every pane.
    EXPECT_NE(active_pane_of(ts.tabs[0])->sh.rc_id, active_pane_of(ts.tabs[1])->sh.rc_id);
    while (ts.count) tab_close(&ts, 0);
    EXPECT_EQ(tabs_active(&ts), nullptr);
}

TEST(Tabs, CloseChoosesTheNextActiveTab) {
    {  // Closing the active tab returns to the one active before it.
        Strip s(4);
        tab_select(&s.ts, 1);
        tab_select(&s.ts, 3);
        tab_close(&s.ts, 3);
        EXPECT_STREQ(s.active_name(), "t1");
        EXPECT_EQ(s.names(), "t0,t1,t2");
    }
    {  // Closing a tab left of the active one keeps the same tab active.
        Strip s(4);
        tab_select(&s.ts, 2);
        tab_close(&s.ts, 0);
        EXPECT_STREQ(s.active_name(), "t2");
    }
    {  // The last tab, active, with no previous tab: the new last one.
        Strip s(3);
        s.ts.active = 2;
        tab_close(&s.ts, 2);
        EXPECT_STREQ(s.active_name(), "t1");
    }
    {  // The previous tab itself closed: it is forgotten.
        Strip s(3);
        tab_select(&s.ts, 1);
        tab_select(&s.ts, 2);
        tab_close(&s.ts, 1);
        EXPECT_EQ(s.ts.prev, nullptr);
        tab_close(&s.ts, 1);
        EXPECT_STREQ(s.active_name(), "t0");
    }
    {  // Out of range: nothing.
        Strip s(2);
        tab_close(&s.ts, -1);
        tab_close(&s.ts, 2);
        EXPECT_EQ(s.ts.count, 2);
    }
}

TEST(Tabs, RenameAndReorder) {
    Strip s(4);
    tab_rename_begin(&s.ts, 2);
    EXPECT_STREQ(s.ts.rename_buf, "t2");
    EXPECT_EQ(s.ts.caret, 2);
    // Closing a tab before the one under rename moves the rename with it.
    tab_close(&s.ts, 0);
    EXPECT_EQ(s.ts.rename_index, 1);
    std::strcpy(s.ts.rename_buf, "build");
    tab_rename_commit(&s.ts);
    EXPECT_FALSE(s.ts.renaming);
    EXPECT_EQ(s.names(), "t1,build,t3");
    // An empty buffer clears the name.
    tab_rename_begin(&s.ts, 1);
    s.ts.rename_buf[0] = '\0';
    tab_rename_commit(&s.ts);
    EXPECT_STREQ(s.ts.tabs[1]->name, "");
    // Closing the tab under rename ends it.
    tab_rename_begin(&s.ts, 2);
    tab_close(&s.ts, 2);
    EXPECT_FALSE(s.ts.renaming);
    EXPECT_EQ(s.ts.rename_index, -1);

    Strip m(5);
    tab_select(&m.ts, 1);
    tab_reorder_move(&m.ts, 1, 3);
    EXPECT_EQ(m.names(), "t0,t2,t3,t1,t4");
    EXPECT_STREQ(m.active_name(), "t1");
    tab_reorder_move(&m.ts, 4, 0);
    EXPECT_EQ(m.names(), "t4,t0,t2,t3,t1");
    for (auto [from, to] : {std::pair{-1, 2}, {2, 2}, {0, 5}, {5, 0}}) tab_reorder_move(&m.ts, from, to);
    EXPECT_EQ(m.names(), "t4,t0,t2,t3,t1");
    // A pending rename is committed first.
    tab_rename_begin(&m.ts, 0);
    std::strcpy(m.ts.rename_buf, "x");
    tab_reorder_move(&m.ts, 0, 1);
    EXPECT_EQ(m.names(), "t0,x,t2,t3,t1");
}

TEST(Tabs, Labels) {
    setenv("HOME", "/home/u", 1);
    struct Case {
        const char *name, *title, *cwd, *label, *suffix;
    };
    const Case cases[] = {
        {"", "", "", "quillo", ""},
        {"", "", "/home/u/src", "src", "/src"},
        {"", "", "/home/u", "~", "~"},
        {"", "", "/", "/", "/"},
        {"", "", "/srv/data/", "/srv/data/", "/srv/data/"},
        {"", "vim notes", "/home/u/src", "vim notes", "vim notes"},
        {"build", "", "/home/u/src", "build \xc2\xb7 /src", "/src"},
        {"build", "", "", "build", ""},
        {"build", "make", "/tmp", "build \xc2\xb7 make", "make"},
        {"", "", "/home/user2/x", "x", "x"},  // a longer name that starts like HOME is not HOME
    };
    for (const Case &c : cases) {
        Strip s(1);
        Tab *t = s.ts.tabs[0];
        std::snprintf(t->name, sizeof t->name, "%s", c.name);
        Pane *p = active_pane_of(t);
        std::snprintf(p->sh.title, sizeof p->sh.title, "%s", c.title);
        p->sh.cwd = c.cwd;
        EXPECT_STREQ(tab_label(&s.ts, 0), c.label) << c.name << "|" << c.title << "|" << c.cwd;
        EXPECT_STREQ(tab_label_suffix(t), c.suffix) << c.name << "|" << c.title << "|" << c.cwd;
    }
    Strip empty(0);
    EXPECT_STREQ(tab_label(&empty.ts, 0), "quillo");
}

TEST(Tabs, StatusClasses) {
    struct Word {
        const char *word;
        int cls;
    };
    for (Word w : {Word{"waiting", 5},
                   {"blocked", 5},
                   {"attention", 5},
                   {"attn", 5},
                   {"working", 3},
                   {"running", 3},
                   {"busy", 3},
                   {"done", 2},
                   {"ok", 2},
                   {"success", 2},
                   {"failed", 4},
                   {"error", 4},
                   {"fail", 4},
                   {"Failed", 0},
                   {"", 0},
                   {"whatever", 0}})
        EXPECT_EQ(status_word_class(w.word), w.cls) << w.word;

    Strip s(1);
    Pane *p = active_pane_of(s.ts.tabs[0]);
    EXPECT_EQ(pane_status(p), PANE_STATUS_NONE);
    p->finished = 1;
    p->finished_status = 0;
    EXPECT_EQ(pane_status(p), PANE_STATUS_DONE);
    p->finished_status = -1;
    EXPECT_EQ(pane_status(p), PANE_STATUS_FAILED);
    p->title_kind = 1;  // a spinner title
    EXPECT_EQ(pane_status(p), PANE_STATUS_WORKING);
    p->attention = 1;
    EXPECT_EQ(pane_status(p), PANE_STATUS_ATTENTION);
    // A status variable wins over everything else, a red dot even under a spinner.
    p->uvars = {"status=failed"};
    EXPECT_EQ(pane_status(p), PANE_STATUS_FAILED);
    p->uvars = {"status=nonsense"};
    EXPECT_EQ(pane_status(p), PANE_STATUS_ATTENTION);
    p->uvars.clear();
    EXPECT_EQ(pane_uvar_get(p, "status"), nullptr);
    EXPECT_EQ(tab_status(s.ts.tabs[0]), PANE_STATUS_ATTENTION);
}

// The lookup the tab bar's status uses: a key is the whole text before the first "=". The rules
// that fill the list are remote control's (rc_uvar_set, tested with it).
TEST(Tabs, UserVariableLookup) {
    Strip s(1);
    Pane *p = active_pane_of(s.ts.tabs[0]);
    EXPECT_EQ(pane_uvar_get(p, "a"), nullptr);
    p->uvars = {"ab=2", "a=3", "b=", "c=x=y"};
    EXPECT_STREQ(pane_uvar_get(p, "a"), "3");
    EXPECT_STREQ(pane_uvar_get(p, "ab"), "2");
    EXPECT_STREQ(pane_uvar_get(p, "b"), "");
    EXPECT_STREQ(pane_uvar_get(p, "c"), "x=y");
    EXPECT_EQ(pane_uvar_get(p, "x"), nullptr);
    EXPECT_EQ(pane_uvar_get(p, ""), nullptr);
}

TEST(TabBar, TopAndBottomLayout) {
    for (int pos : {kTabBarTop, kTabBarBottom}) {
        Strip s(2);
        s.ts.defaults.bar_pos = pos;
        TabBarLayout L = tb_layout(&s.ts, nullptr, 1000, 600);
        int y = pos == kTabBarTop ? 0 : 570;
        EXPECT_EQ(L.bar.y, y);
        EXPECT_FALSE(L.vertical);
        struct Btn {
            int b, x, w;
        };
        // One pane: R = W - 84 = 916, no broadcast button, gear at R - 80 - 30.
        for (Btn b : {Btn{TB_SSH, 0, 48},
                      {TB_PLUS, 48, 30},
                      {TB_HELP, 972, 28},
                      {TB_SPLIT_H, 944, 28},
                      {TB_SPLIT_V, 916, 28},
                      {TB_BCAST, 0, 0},
                      {TB_SNAP, 888, 28},
                      {TB_REC_STOP, 862, 26},
                      {TB_REC_START, 836, 26},
                      {TB_GEAR, 806, 30},
                      {TB_UPLOAD, 0, 0}}) {
            EXPECT_EQ(L.buttons[b.b].w, b.w) << b.b;
            if (b.w) {
                EXPECT_EQ(L.buttons[b.b].x, b.x) << b.b;
            }
        }
        EXPECT_EQ(L.tabs.x, 78);
        EXPECT_EQ(L.tabs.w, 806 - 78);
        EXPECT_EQ(L.tab_size, 240);  // (1000 - 272) / 2 clamped
        // A second pane in the active tab brings the broadcast button and moves the rest left.
        Tab *t = tabs_active(&s.ts);
        PaneNode *leaf = pane_node_new_leaf();
        ASSERT_NE(tab_split_active(t, PANE_SPLIT_V, leaf), nullptr);
        L = tb_layout(&s.ts, nullptr, 1000, 600);
        EXPECT_EQ(L.buttons[TB_BCAST].x, 886);
        EXPECT_EQ(L.buttons[TB_GEAR].x, 886 - 80 - 30);
    }
}

TEST(TabBar, TenTabsScrollOnAnEightHundredPixelBar) {
    Strip s(10);
    TabBarLayout L = tb_layout(&s.ts, nullptr, 800, 500);
    EXPECT_EQ(L.tab_size, 100);
    int max = tab_scroll_max(&s.ts, nullptr, 800, 500);
    EXPECT_EQ(max, 1000 - L.tabs.w);
    // No back arrow before scrolling: the list's first pixels are the first tab.
    TabBarHit h = tab_bar_hit_test(&s.ts, nullptr, 800, 500, 80, 15);
    EXPECT_EQ(h.tab, 0);
    EXPECT_FALSE(h.scroll_back);
    // The forward arrow sits at the end of the list.
    h = tab_bar_hit_test(&s.ts, nullptr, 800, 500, L.tabs.x + L.tabs.w - 5, 15);
    EXPECT_TRUE(h.scroll_fwd);
    EXPECT_STREQ(tab_bar_hit_name(h), "scroll_fwd");
    s.ts.scroll = 150;
    h = tab_bar_hit_test(&s.ts, nullptr, 800, 500, 80, 15);
    EXPECT_TRUE(h.scroll_back);
    // Past the arrow the scroll counts: offset 50 + 150 is the third tab; its close band.
    h = tab_bar_hit_test(&s.ts, nullptr, 800, 500, 78 + 50, 15);
    EXPECT_EQ(h.tab, 2);
    EXPECT_FALSE(h.close);
    h = tab_bar_hit_test(&s.ts, nullptr, 800, 500, 78 + 140, 15);
    EXPECT_EQ(h.tab, 2);
    EXPECT_TRUE(h.close);
    EXPECT_STREQ(tab_bar_hit_name(h), "tab_close");
    s.ts.scroll = 5000;
    tab_scroll_clamp(&s.ts, nullptr, 800, 500);
    EXPECT_EQ(int(s.ts.scroll), max);
    // Below the bar: nothing.
    EXPECT_STREQ(tab_bar_hit_name(tab_bar_hit_test(&s.ts, nullptr, 800, 500, 100, 40)), "none");
}

TEST(TabBar, SideBars) {
    struct Case {
        int width, setting, expect;
    };
    for (Case c : {Case{300, 200, 150}, {1200, 50, 140}, {1200, 0, 200}, {2000, 900, 480}, {800, 300, 300}})
        EXPECT_EQ(tb_reserve_w(c.width, c.setting), c.expect) << c.width << " " << c.setting;

    for (int pos : {kTabBarLeft, kTabBarRight}) {
        Strip s(3);
        s.ts.defaults.bar_pos = pos;
        TabBarLayout L = tb_layout(&s.ts, nullptr, 1000, 600);
        EXPECT_TRUE(L.vertical);
        int x0 = pos == kTabBarLeft ? 0 : 800;
        EXPECT_EQ(L.bar.x, x0);
        EXPECT_EQ(L.bar.w, 200);
        EXPECT_EQ(L.edge, pos == kTabBarLeft ? 200 : 800);
        // The first row: ssh, plus, gear, help; split_v wraps (it would end past the limit).
        EXPECT_EQ(L.buttons[TB_SSH].x, x0 + 4);
        EXPECT_EQ(L.buttons[TB_SSH].y, 4);
        EXPECT_EQ(L.buttons[TB_PLUS].x, x0 + 54);
        EXPECT_EQ(L.buttons[TB_GEAR].x, x0 + 86);
        EXPECT_EQ(L.buttons[TB_HELP].x, x0 + 118);
        EXPECT_EQ(L.buttons[TB_SPLIT_V].x, x0 + 148);
        EXPECT_EQ(L.buttons[TB_SPLIT_H].y, 36);
        EXPECT_EQ(L.buttons[TB_SPLIT_H].x, x0 + 4);
        EXPECT_EQ(L.tab_size, kTabRowPx);
        // Rows of tabs below the buttons; the close band is at the list's right edge.
        int row_y = L.tabs.y + kTabRowPx + 5;
        TabBarHit h = tab_bar_hit_test(&s.ts, nullptr, 1000, 600, x0 + 40, row_y);
        EXPECT_EQ(h.tab, 1);
        EXPECT_FALSE(h.close);
        h = tab_bar_hit_test(&s.ts, nullptr, 1000, 600, x0 + 190, row_y);
        EXPECT_TRUE(h.close);
        h = tab_bar_hit_test(&s.ts, nullptr, 1000, 600, L.buttons[TB_GEAR].x + 3, L.buttons[TB_GEAR].y + 3);
        EXPECT_STREQ(tab_bar_hit_name(h), "gear");
        // The terminal side of the bar hits nothing.
        h = tab_bar_hit_test(&s.ts, nullptr, 1000, 600, pos == kTabBarLeft ? 500 : 100, row_y);
        EXPECT_STREQ(tab_bar_hit_name(h), "none");
        int mx, my;
        plus_menu_origin(&s.ts, nullptr, 1000, 600, &mx, &my);
        EXPECT_EQ(mx, pos == kTabBarLeft ? 202 : 800 - kPlusMenuW);
        EXPECT_EQ(my, L.buttons[TB_PLUS].y);
    }
}

TEST(TabBar, PillsAndTooltips) {
    Strip s(1);
    EXPECT_EQ(tab_bar_pills_w(&s.ts, nullptr), 0);
    s.ts.broadcast = true;
    EXPECT_EQ(tab_bar_pills_w(&s.ts, nullptr), 94 + 22);
    s.ts.status.rc_live = true;
    EXPECT_EQ(tab_bar_pills_w(&s.ts, nullptr), 94 + 22 + 62 + 22);
    TabBarLayout L = tb_layout(&s.ts, nullptr, 1000, 600);
    EXPECT_EQ(L.pills.x + L.pills.w, L.buttons[TB_GEAR].x);
    EXPECT_EQ(L.pills.w, 200);
    s.ts.status.rc_live = false;

    TabBarHit h;
    h.button[TB_BCAST] = true;
    EXPECT_STREQ(tab_bar_tooltip_text(h, false, false), "Broadcast input to all panes  (Ctrl+Shift+I)");
    EXPECT_STREQ(tab_bar_tooltip_text(h, true, false),
                 "Broadcast input: ON \xe2\x80\x94 click to stop  (Ctrl+Shift+I)");
    h = TabBarHit{};
    h.button[TB_PLUS] = true;  // the chord named is the default binding's
    EXPECT_STREQ(tab_bar_tooltip_text(h, false, false), "New tab  (Ctrl+Shift+T)");
    h = TabBarHit{};
    h.button[TB_REC_STOP] = true;
    EXPECT_STREQ(tab_bar_tooltip_text(h, false, false), "(Stop) \xe2\x80\x94 start a recording first");
    h = TabBarHit{};
    EXPECT_STREQ(tab_bar_tooltip_text(h, false, false), "");
}
