// The pane tree without a window: the terminal area, splitting rectangles and their ratio
// clamps, hit tests, divider drags, closing and its focus rules, maximise, focus in order and
// by direction, the resize pass with reflow (a real Screen) and real shells' window sizes,
// and a tree thousands of levels deep.
#include "ui/pane_tree.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pty/local.h"
#include "render/renderer.h"
#include "shell_env.h"
#include "term/parser.h"

// Beside PaneRect, where the test macros look for them.
static bool operator==(PaneRect a, PaneRect b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }
static std::ostream &operator<<(std::ostream &o, PaneRect r) {
    return o << "(" << r.x << "," << r.y << "," << r.w << "," << r.h << ")";
}

namespace {

// A tab whose tree is freed with it.
struct TestTab {
    Tab tab;
    TestTab() { tab.root = tab.active = pane_node_new_leaf(); }
    ~TestTab() { pane_node_free_recursive(tab.root); }
    // Splits the active leaf with a shell-less leaf and returns the new leaf (focus stays).
    PaneNode *split(int kind, float ratio = 0.5f) {
        PaneNode *leaf = pane_node_new_leaf();
        PaneNode *s = tab_split_active(&tab, kind, leaf);
        EXPECT_NE(s, nullptr);
        s->ratio = ratio;
        return leaf;
    }
    std::vector<PaneNode *> leaves() {
        std::vector<PaneNode *> v;
        for (PaneNode *l = pane_tree_first_leaf(tab.root); l; l = pane_tree_next_leaf(l)) v.push_back(l);
        return v;
    }
    PaneRect rect(const PaneNode *leaf, PaneRect outer) {
        PaneRect r{-1, -1, -1, -1};
        EXPECT_TRUE(leaf_rect(&tab, leaf, outer, &r));
        return r;
    }
};

// The rows of the main grid, trailing blanks trimmed, joined by newlines.
std::string grid_text(Screen *s) {
    std::string out;
    for (int row = 0; row < s->rows; row++) {
        std::string line;
        for (int col = 0; col < s->cols; col++) {
            uint32_t cp = screen_view_cell(s, col, row).cp;
            line += cp == 0 ? ' ' : char(cp);
        }
        line.erase(line.find_last_not_of(' ') + 1);
        if (row) out += '\n';
        out += line;
    }
    return out;
}

void feed(Screen *s, const std::string &bytes) { screen_feed(s, bytes.data(), bytes.size()); }

TEST(PaneTree, TerminalArea) {
    struct Case {
        int w, h, pos, sidebar;
        PaneRect want;
    } cases[] = {
        {800, 600, kTabBarTop, 0, {0, 30, 800, 570}},
        {800, 600, kTabBarBottom, 0, {0, 0, 800, 570}},
        {800, 600, kTabBarLeft, 0, {200, 0, 600, 600}},  // not positive: 200
        {800, 600, kTabBarRight, 250, {0, 0, 550, 600}},
        {2000, 600, kTabBarLeft, 900, {480, 0, 1520, 600}},  // at most 480
        {700, 600, kTabBarLeft, 900, {350, 0, 350, 600}},    // at most half the width
        {200, 600, kTabBarRight, 300, {0, 0, 60, 600}},      // at least 140, even past half
        {100, 20, kTabBarLeft, 0, {140, 0, 0, 20}},          // negative width becomes 0
        {100, 20, kTabBarTop, 0, {0, 30, 100, 0}},           // negative height becomes 0
    };
    for (const Case &c : cases)
        EXPECT_EQ(pane_tree_terminal_outer(c.w, c.h, c.pos, c.sidebar), c.want) << c.w << "x" << c.h << " " << c.pos;
}

TEST(PaneTree, SplitChildren) {
    struct Case {
        int kind;
        PaneRect r;
        float ratio;
        PaneRect first, second;
    } cases[] = {
        {PANE_SPLIT_V, {0, 30, 802, 400}, 0.5f, {0, 30, 400, 400}, {402, 30, 400, 400}},
        {PANE_SPLIT_H, {10, 0, 300, 102}, 0.5f, {10, 0, 300, 50}, {10, 52, 300, 50}},
        {PANE_SPLIT_V, {0, 0, 102, 10}, 0.3f, {0, 0, 30, 10}, {32, 0, 70, 10}},
        // Stored ratios outside the bounds are used clamped.
        {PANE_SPLIT_V, {0, 0, 102, 10}, 0.01f, {0, 0, 15, 10}, {17, 0, 85, 10}},
        {PANE_SPLIT_H, {0, 0, 10, 102}, 3.0f, {0, 0, 10, 85}, {0, 87, 10, 15}},
        {PANE_SPLIT_V, {0, 0, 102, 10}, std::nanf(""), {0, 0, 50, 10}, {52, 0, 50, 10}},  // damaged: even
        // Too small to split: sizes stop at zero.
        {PANE_SPLIT_V, {5, 5, 1, 10}, 0.5f, {5, 5, 0, 10}, {7, 5, 0, 10}},
        {PANE_SPLIT_H, {5, 5, 10, 2}, 0.5f, {5, 5, 10, 0}, {5, 7, 10, 0}},
    };
    for (const Case &c : cases) {
        PaneRect a, b;
        pane_tree_split_children(c.kind, c.r, c.ratio, &a, &b);
        EXPECT_EQ(a, c.first) << c.r << " " << c.ratio;
        EXPECT_EQ(b, c.second) << c.r << " " << c.ratio;
    }
    PaneNode n;
    n.ratio = -4.0f;
    EXPECT_FLOAT_EQ(pane_node_ratio(&n), kPaneRatioMin);
    n.ratio = 0.9f;
    EXPECT_FLOAT_EQ(pane_node_ratio(&n), kPaneRatioMax);
}

// V(A, H(B, C)) in a 802 x 402 area: A left, B top right, C bottom right.
struct ThreePanes : TestTab {
    PaneNode *a, *b, *c;
    const PaneRect outer{0, 0, 802, 402};
    ThreePanes() {
        a = tab.active;
        b = split(PANE_SPLIT_V);
        tab.active = b;
        c = split(PANE_SPLIT_H);
        tab.active = a;
    }
};

TEST(PaneTree, LeafOrderRectsAndHits) {
    ThreePanes t;
    EXPECT_EQ(t.leaves(), (std::vector<PaneNode *>{t.a, t.b, t.c}));
    EXPECT_EQ(pane_tree_count(t.tab.root), 3);
    EXPECT_EQ(pane_tree_count(nullptr), 0);
    EXPECT_EQ(pane_tree_prev_leaf(t.c), t.b);
    EXPECT_EQ(pane_tree_prev_leaf(t.a), nullptr);
    EXPECT_EQ(pane_tree_next_leaf(t.c), nullptr);
    EXPECT_EQ(pane_tree_leaf_index(t.tab.root, t.c), 2);
    EXPECT_EQ(t.rect(t.a, t.outer), (PaneRect{0, 0, 400, 402}));
    EXPECT_EQ(t.rect(t.b, t.outer), (PaneRect{402, 0, 400, 200}));
    EXPECT_EQ(t.rect(t.c, t.outer), (PaneRect{402, 202, 400, 200}));

    struct Hit {
        int x, y;
        PaneNode *want;
    } hits[] = {
        {0, 0, t.a},        {399, 401, t.a},   {400, 10, nullptr},  {401, 10, nullptr},  // the vertical divider
        {402, 0, t.b},      {801, 199, t.b},   {600, 200, nullptr}, {600, 202, t.c},     // the horizontal one
        {802, 10, nullptr}, {-1, 10, nullptr}, {10, 402, nullptr},                       // outside
    };
    for (const Hit &h : hits) EXPECT_EQ(pane_at(&t.tab, t.outer, h.x, h.y), h.want) << h.x << "," << h.y;

    // Grab bands: 6 pixels before the divider to 8 after; the outer split is found first.
    PaneNode *v = t.tab.root, *hs = t.b->parent;
    struct Grab {
        int x, y;
        PaneNode *want;
    } grabs[] = {
        {394, 100, v},
        {393, 100, nullptr},
        {407, 100, v},
        {408, 100, nullptr},
        {600, 194, hs},
        {600, 193, nullptr},
        {600, 207, hs},
        {600, 208, nullptr},
        {405, 200, v},  // in both bands: the parent
                        // split comes first
        {100, 200, nullptr},
    };
    for (const Grab &g : grabs) {
        PaneRect r;
        EXPECT_EQ(pane_tree_splitter_at(t.tab.root, t.outer, g.x, g.y, &r), g.want) << g.x << "," << g.y;
    }
    PaneRect r;
    ASSERT_EQ(pane_tree_splitter_at(t.tab.root, t.outer, 600, 201, &r), hs);
    EXPECT_EQ(r, (PaneRect{402, 0, 400, 402}));
    PaneRect walked;
    ASSERT_TRUE(pane_tree_node_rect_walk(t.tab.root, hs, t.outer, &walked));
    EXPECT_EQ(walked, r);
    PaneNode stranger;
    EXPECT_FALSE(pane_tree_node_rect_walk(t.tab.root, &stranger, t.outer, &walked));
}

TEST(PaneTree, DividerDrag) {
    PaneNode split;
    struct Case {
        int kind;
        PaneRect r;
        int px, py;
        float want;
    } cases[] = {
        {PANE_SPLIT_V, {100, 0, 402, 50}, 200, 0, 0.25f},
        {PANE_SPLIT_V, {100, 0, 402, 50}, 101, 0, 0.15f},  // stops at the bounds
        {PANE_SPLIT_V, {100, 0, 402, 50}, 900, 0, 0.85f},
        {PANE_SPLIT_H, {0, 50, 10, 202}, 0, 100, 0.25f},
        {PANE_SPLIT_H, {0, 50, 10, 202}, 0, -300, 0.15f},
        {PANE_SPLIT_V, {0, 0, 2, 50}, 1, 0, 0.5f},  // nothing to share
        {PANE_SPLIT_H, {0, 0, 10, 1}, 0, 0, 0.5f},
    };
    for (const Case &c : cases) {
        split.kind = c.kind;
        split.ratio = 0.7f;
        pane_tree_drag(&split, c.r, c.px, c.py);
        EXPECT_FLOAT_EQ(split.ratio, c.want) << c.r << " " << c.px << "," << c.py;
    }
}

TEST(PaneTree, DragSessionAndClickFocus) {
    ThreePanes t;
    PaneNode *hs = t.b->parent;
    PaneDrag drag;
    EXPECT_FALSE(pane_drag_begin(&t.tab, t.outer, 100, 100, &drag));
    ASSERT_TRUE(pane_drag_begin(&t.tab, t.outer, 600, 203, &drag));
    EXPECT_EQ(drag.split, hs);
    EXPECT_TRUE(hs->dragging);
    pane_drag_move(&t.tab, t.outer, &drag, 600, 100);
    EXPECT_FLOAT_EQ(hs->ratio, 0.25f);  // 100 of 400
    EXPECT_EQ(t.rect(t.c, t.outer), (PaneRect{402, 102, 400, 300}));
    pane_drag_move(&t.tab, t.outer, &drag, 600, 401);
    EXPECT_FLOAT_EQ(hs->ratio, kPaneRatioMax);
    pane_drag_end(&t.tab, &drag);
    EXPECT_FALSE(hs->dragging);
    EXPECT_EQ(drag.split, nullptr);

    // A drag whose split goes away with a closed pane just ends (the divider is at 340 now).
    ASSERT_TRUE(pane_drag_begin(&t.tab, t.outer, 600, 341, &drag));
    t.tab.active = t.c;
    ASSERT_EQ(pane_close_active(&t.tab), PANE_CLOSE_DONE);
    pane_drag_move(&t.tab, t.outer, &drag, 600, 100);
    EXPECT_EQ(drag.split, nullptr);

    // Clicks focus the pane under them, never through a divider, nothing while maximised.
    EXPECT_TRUE(pane_click_focus(&t.tab, t.outer, 10, 10));
    EXPECT_EQ(t.tab.active, t.a);
    EXPECT_FALSE(pane_click_focus(&t.tab, t.outer, 401, 10));
    EXPECT_FALSE(pane_click_focus(&t.tab, t.outer, 10, 10));
    tab_toggle_maximize(&t.tab);
    EXPECT_FALSE(pane_click_focus(&t.tab, t.outer, 600, 10));
    EXPECT_FALSE(pane_drag_begin(&t.tab, t.outer, 400, 10, &drag));
    tab_toggle_maximize(&t.tab);
    EXPECT_TRUE(pane_click_focus(&t.tab, t.outer, 600, 10));
    EXPECT_EQ(t.tab.active, t.b);
}

TEST(PaneTree, CloseFocusRules) {
    {
        ThreePanes t;
        t.tab.active = t.c;  // the last leaf: its predecessor takes the focus
        ASSERT_EQ(pane_close_active(&t.tab), PANE_CLOSE_DONE);
        EXPECT_EQ(t.tab.active, t.b);
        EXPECT_EQ(t.leaves(), (std::vector<PaneNode *>{t.a, t.b}));
        EXPECT_EQ(t.b->parent, t.tab.root);  // the sibling took its parent split's place
        EXPECT_EQ(t.rect(t.b, t.outer), (PaneRect{402, 0, 400, 402}));
        EXPECT_TRUE(t.b->pane->sh.title_dirty);
    }
    {
        ThreePanes t;
        t.tab.active = t.b;  // any other leaf: its successor
        ASSERT_EQ(pane_close_active(&t.tab), PANE_CLOSE_DONE);
        EXPECT_EQ(t.tab.active, t.c);
        t.tab.active = t.a;
        ASSERT_EQ(pane_close_active(&t.tab), PANE_CLOSE_DONE);
        EXPECT_EQ(t.tab.active, t.c);
        EXPECT_EQ(t.tab.root, t.c);
        EXPECT_EQ(t.c->parent, nullptr);
        EXPECT_EQ(pane_close_active(&t.tab), PANE_CLOSE_TAB);  // the only pane: the tab goes
        EXPECT_EQ(t.tab.root, t.c);
    }
    {
        ThreePanes t;
        tab_toggle_maximize(&t.tab);
        t.tab.active = t.b->parent;  // not a leaf: nothing happens
        EXPECT_EQ(pane_close_active(&t.tab), PANE_CLOSE_NOTHING);
        EXPECT_EQ(pane_tree_count(t.tab.root), 3);
        t.tab.active = t.a;
        ASSERT_EQ(pane_close_active(&t.tab), PANE_CLOSE_DONE);
        EXPECT_EQ(t.tab.maximized, nullptr);
    }
}

TEST(PaneTree, Maximise) {
    TestTab one;
    tab_toggle_maximize(&one.tab);
    EXPECT_EQ(one.tab.maximized, nullptr);  // a single pane has nothing to hide

    ThreePanes t;
    const PaneRect before_b = t.rect(t.b, t.outer);
    t.b->parent->ratio = 0.3f;
    const PaneRect before_c = t.rect(t.c, t.outer);
    t.tab.active = t.c;
    tab_toggle_maximize(&t.tab);
    EXPECT_EQ(t.tab.maximized, t.c);
    EXPECT_EQ(t.rect(t.c, t.outer), t.outer);
    PaneRect r;
    EXPECT_FALSE(leaf_rect(&t.tab, t.a, t.outer, &r));
    EXPECT_FALSE(tab_focus_direction(&t.tab, t.outer, PANE_DIR_LEFT));
    tab_toggle_maximize(&t.tab);
    EXPECT_EQ(t.tab.maximized, nullptr);
    EXPECT_FLOAT_EQ(t.b->parent->ratio, 0.3f);
    EXPECT_EQ(t.rect(t.c, t.outer), before_c);
    EXPECT_NE(t.rect(t.b, t.outer), before_b);

    // Splitting while maximised brings the whole tree back first.
    tab_toggle_maximize(&t.tab);
    PaneNode *d = t.split(PANE_SPLIT_V);
    EXPECT_EQ(t.tab.maximized, nullptr);
    EXPECT_EQ(pane_tree_next_leaf(t.c), d);
}

TEST(PaneTree, FocusInOrderWraps) {
    ThreePanes t;
    t.tab.active = t.c;
    tab_focus_next(&t.tab);
    EXPECT_EQ(t.tab.active, t.a);
    tab_focus_prev(&t.tab);
    EXPECT_EQ(t.tab.active, t.c);
    tab_focus_prev(&t.tab);
    EXPECT_EQ(t.tab.active, t.b);
    t.tab.active = t.tab.root;  // a split as active is repaired to the first leaf
    EXPECT_EQ(active_pane_of(&t.tab), t.a->pane);
    EXPECT_EQ(t.tab.active, t.a);
}

TEST(PaneTree, FocusByDirection) {
    // Two panes side by side.
    {
        TestTab t;
        PaneNode *left = t.tab.active, *right = t.split(PANE_SPLIT_V);
        const PaneRect outer{0, 30, 800, 600};
        EXPECT_TRUE(tab_focus_direction(&t.tab, outer, PANE_DIR_RIGHT));
        EXPECT_EQ(t.tab.active, right);
        EXPECT_FALSE(tab_focus_direction(&t.tab, outer, PANE_DIR_UP));
        EXPECT_FALSE(tab_focus_direction(&t.tab, outer, PANE_DIR_DOWN));
        EXPECT_FALSE(tab_focus_direction(&t.tab, outer, PANE_DIR_RIGHT));
        EXPECT_EQ(t.tab.active, right);
        EXPECT_TRUE(tab_focus_direction(&t.tab, outer, PANE_DIR_LEFT));
        EXPECT_EQ(t.tab.active, left);
    }
    // V0.15(H0.15(A, C), V0.15(H0.2(D, E), F)) in 1000 x 1000:
    //   A (0,0,149,149)  C (0,151,149,849)  D (151,0,127,199)  E (151,201,127,799)  F (280,0,720,1000)
    TestTab t;
    PaneNode *a = t.tab.active;
    PaneNode *d = t.split(PANE_SPLIT_V, 0.15f);
    PaneNode *c = t.split(PANE_SPLIT_H, 0.15f);
    t.tab.active = d;
    PaneNode *f = t.split(PANE_SPLIT_V, 0.15f);
    PaneNode *e = t.split(PANE_SPLIT_H, 0.2f);
    const PaneRect outer{0, 0, 1000, 1000};
    ASSERT_EQ(t.leaves(), (std::vector<PaneNode *>{a, c, d, e, f}));
    ASSERT_EQ(t.rect(d, outer), (PaneRect{151, 0, 127, 199}));
    struct Move {
        PaneNode *from;
        int dir;
        PaneNode *want;  // null: the focus stays
    } moves[] = {
        // D is nearer by p + 2s (25 + 2*140) than C (501), but C overlaps A across the move.
        {a, PANE_DIR_DOWN, c},
        // D and E overlap C and are equally far: the earlier in leaf order wins.
        {c, PANE_DIR_RIGHT, d},
        {c, PANE_DIR_UP, a},
        {a, PANE_DIR_LEFT, nullptr},
        {a, PANE_DIR_UP, nullptr},
        // Every pane overlaps F across the move: the nearest, D before E on the tie.
        {f, PANE_DIR_LEFT, d},
        {e, PANE_DIR_UP, d},
    };
    for (const Move &m : moves) {
        t.tab.active = m.from;
        bool moved = tab_focus_direction(&t.tab, outer, m.dir);
        EXPECT_EQ(moved, m.want != nullptr) << t.leaves().size() << " dir " << m.dir;
        EXPECT_EQ(t.tab.active, m.want ? m.want : m.from) << "dir " << m.dir;
    }
}

// A renderer with only the metrics the layout reads.
Renderer metrics(int cell_w, int cell_h, int pad, int spacing) {
    Renderer r;
    r.base_cell_w = cell_w;
    r.cell_spacing = spacing;
    r.cell_w = cell_w + spacing;
    r.cell_h = cell_h;
    r.pad_x = r.pad_y = pad;
    return r;
}

TEST(PaneTree, GridSize) {
    struct Case {
        int cell_w, cell_h, pad, spacing, tab_cell_w, tab_cell_h;
        PaneRect r;
        int cols, rows;
    } cases[] = {
        {10, 20, 0, 0, 0, 0, {0, 0, 805, 410}, 80, 20},
        {10, 20, 4, 0, 0, 0, {0, 0, 805, 410}, 79, 20},
        {10, 20, 0, 2, 0, 0, {0, 0, 805, 410}, 67, 20},
        {10, 20, 0, 2, 6, 10, {0, 0, 805, 410}, 100, 41},  // the tab's own font, still spaced
        {10, 20, 8, 0, 0, 0, {0, 0, 15, 15}, 1, 1},        // narrower than a cell: 1 x 1
        {0, 0, 0, 0, 0, 0, {0, 0, 5, 7}, 5, 7},            // no metrics yet: 1-pixel cells
    };
    for (const Case &c : cases) {
        Renderer r = metrics(c.cell_w, c.cell_h, c.pad, c.spacing);
        Tab tab;
        tab.cell_w = c.tab_cell_w;
        tab.cell_h = c.tab_cell_h;
        int cols = 0, rows = 0;
        pane_grid_size(&r, &tab, c.r, &cols, &rows);
        EXPECT_EQ(cols, c.cols) << c.r;
        EXPECT_EQ(rows, c.rows) << c.r;
    }
}

TEST(PaneTree, ResizeReflowsScreens) {
    TestTab t;
    Pane *p = t.tab.active->pane;
    p->sh.screen = screen_new(20, 4, 1000, ScreenHost{});
    Screen *s = p->sh.screen;
    feed(s, "$ echo abcdefghijklmnopqrstuvwxyz");  // wraps after 20 columns
    ASSERT_EQ(grid_text(s), "$ echo abcdefghijklm\nnopqrstuvwxyz\n\n");
    ASSERT_EQ(s->cur_y, 1);
    ASSERT_EQ(s->cur_x, 13);

    const Renderer r = metrics(10, 20, 0, 0);
    // Ten columns: the command re-wraps with the cursor after the same character.
    EXPECT_TRUE(resize_tab_panes(&r, &t.tab, PaneRect{0, 0, 100, 80}));
    EXPECT_EQ(s->cols, 10);
    EXPECT_EQ(s->rows, 4);
    EXPECT_EQ(grid_text(s), "$ echo abc\ndefghijklm\nnopqrstuvw\nxyz");
    EXPECT_EQ(s->cur_y, 3);
    EXPECT_EQ(s->cur_x, 3);
    EXPECT_FALSE(resize_tab_panes(&r, &t.tab, PaneRect{0, 0, 109, 99}));  // same grid: nothing to do

    // Fewer rows than the content: the top rows go to scrollback.
    int sb_before = s->sb_count;
    EXPECT_TRUE(resize_tab_panes(&r, &t.tab, PaneRect{0, 0, 100, 40}));
    EXPECT_EQ(grid_text(s), "nopqrstuvw\nxyz");
    EXPECT_EQ(s->sb_count, sb_before + 2);
    EXPECT_EQ(s->cur_y, 1);

    // Wider again: what stayed on the grid joins up; the scrollback keeps its rows.
    EXPECT_TRUE(resize_tab_panes(&r, &t.tab, PaneRect{0, 0, 400, 80}));
    EXPECT_EQ(s->cols, 40);
    EXPECT_EQ(grid_text(s), "nopqrstuvwxyz\n\n\n");
    EXPECT_EQ(s->cur_y, 0);
    EXPECT_EQ(s->cur_x, 13);

    // A second pane: both follow their own rectangles; a pane without a screen is skipped.
    PaneNode *other = t.split(PANE_SPLIT_V);
    other->pane->sh.screen = screen_new(5, 5, 0, ScreenHost{});
    PaneNode *bare = t.split(PANE_SPLIT_H);
    EXPECT_TRUE(resize_tab_panes(&r, &t.tab, PaneRect{0, 0, 402, 80}));
    EXPECT_EQ(s->cols, 20);
    EXPECT_EQ(s->rows, 1);  // the first pane was split again, top over bottom: 39 pixels
    EXPECT_EQ(other->pane->sh.screen->cols, 20);
    EXPECT_EQ(other->pane->sh.screen->rows, 4);
    EXPECT_EQ(bare->pane->sh.screen, nullptr);

    // Maximised: only that pane follows, over the whole area; the others keep their grid.
    t.tab.active = other;
    tab_toggle_maximize(&t.tab);
    EXPECT_TRUE(resize_tab_panes(&r, &t.tab, PaneRect{0, 0, 402, 80}));
    EXPECT_EQ(other->pane->sh.screen->cols, 40);
    EXPECT_EQ(s->cols, 20);
    EXPECT_EQ(s->rows, 1);
}

winsize child_winsize(Pane *p) {
    winsize ws{};
    auto *lp = static_cast<LocalPty *>(p->sh.pty->impl);
    ioctl(lp->fd, TIOCGWINSZ, &ws);
    return ws;
}

TEST(PaneTreeShells, SplitResizeAndClose) {
    ShellEnv env;
    char err[256] = "";
    Tab tab;
    tab.cursor_style = 3;
    std::strcpy(tab.cursor_color, "#12ab34");
    tab.root = tab.active = pane_node_new_leaf();
    Pane *first = pane_create(80, 24, env.home, ++g_rc_pane_seq, &env.window.hooks, err);
    ASSERT_NE(first, nullptr) << err;
    first->sh.rc_id = tab.root->pane->sh.rc_id;
    pane_destroy(tab.root->pane);
    tab.root->pane = first;
    PaneNode *old = tab.root;

    // Wrong kinds and missing active leaves fail without a message.
    std::strcpy(err, "stale");
    EXPECT_FALSE(tab_split(&tab, 3, 80, 24, err, sizeof err));
    EXPECT_STREQ(err, "");
    EXPECT_EQ(tab.root, old);

    int32_t seq = g_rc_pane_seq;
    ASSERT_TRUE(tab_split(&tab, PANE_SPLIT_V, 80, 24, err, sizeof err)) << err;
    PaneNode *added = tab.active;
    ASSERT_NE(added, old);
    EXPECT_EQ(added->parent, tab.root);
    EXPECT_EQ(tab.root->first, old);
    EXPECT_EQ(added->pane->sh.rc_id, seq + 1);
    EXPECT_EQ(added->pane->sh.cwd, env.home);  // the old pane's directory
    EXPECT_EQ(added->pane->sh.screen->cursor_style, 3u);
    EXPECT_EQ(added->pane->sh.screen->cursor_color, 0x12ab34u);

    // Each child's terminal follows its pane's rectangle, with the pixel size.
    Renderer r = metrics(100, 50, 0, 0);
    const PaneRect outer{0, 0, 2102, 500};
    EXPECT_TRUE(resize_tab_panes(&r, &tab, outer));
    winsize ws = child_winsize(added->pane);
    EXPECT_EQ(ws.ws_col, 10);
    EXPECT_EQ(ws.ws_row, 10);
    EXPECT_EQ(ws.ws_xpixel, 1000);
    EXPECT_EQ(child_winsize(first).ws_col, 10);
    // A wider cell that leaves the grid as it was still reaches the child.
    r = metrics(101, 50, 0, 0);
    EXPECT_FALSE(resize_tab_panes(&r, &tab, outer));
    ws = child_winsize(added->pane);
    EXPECT_EQ(ws.ws_col, 10);
    EXPECT_EQ(ws.ws_xpixel, 1010);

    // When the shell cannot start the tree is exactly as it was, with the reason.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    int lowest = dup(0);
    close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowest);  // no new descriptor can be opened
    PaneNode *root_before = tab.root;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    bool ok = tab_split(&tab, PANE_SPLIT_H, 80, 24, err, sizeof err);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(ok);
    EXPECT_STRNE(err, "");
    EXPECT_EQ(tab.root, root_before);
    EXPECT_EQ(tab.active, added);
    EXPECT_EQ(added->parent, tab.root);
    EXPECT_EQ(tab.root->second, added);
    EXPECT_EQ(tab.root->first, old);
    EXPECT_EQ(pane_tree_count(tab.root), 2);

    EXPECT_EQ(pane_close_active(&tab), PANE_CLOSE_DONE);
    EXPECT_EQ(tab.root, old);
    EXPECT_EQ(tab.active, old);
    EXPECT_EQ(pane_close_active(&tab), PANE_CLOSE_TAB);
    pane_node_free_recursive(tab.root);
}

// Thousands of nested splits: every walk climbs by parent pointers, so none has a depth limit.
TEST(PaneTree, DeepTree) {
    constexpr int kDepth = 5000;
    TestTab t;
    PaneNode *top = t.tab.active;
    for (int i = 0; i < kDepth; i++) {
        PaneNode *leaf = t.split(i % 2 ? PANE_SPLIT_H : PANE_SPLIT_V, 0.15f);
        t.tab.active = leaf;  // split the newest pane again: each split inside the last
    }
    PaneNode *deepest = t.tab.active;
    EXPECT_EQ(pane_tree_count(t.tab.root), kDepth + 1);
    EXPECT_EQ(pane_tree_first_leaf(t.tab.root), top);
    EXPECT_EQ(pane_tree_last_leaf(t.tab.root), deepest);
    EXPECT_EQ(pane_tree_leaf_index(t.tab.root, deepest), kDepth);
    int back = 0;
    for (PaneNode *l = deepest; l; l = pane_tree_prev_leaf(l)) back++;
    EXPECT_EQ(back, kDepth + 1);

    // A huge area keeps the first levels visible; deeper ones shrink to nothing, never below.
    const PaneRect outer{0, 0, 1 << 30, 1 << 30};
    PaneRect r;
    ASSERT_TRUE(leaf_rect(&t.tab, deepest, outer, &r));
    EXPECT_GE(r.w, 0);
    EXPECT_GE(r.h, 0);
    int leaves = 0, splits = 0;
    pane_tree_walk(t.tab.root, outer, [&](PaneNode *n, PaneRect nr) {
        (n->kind == PANE_LEAF ? leaves : splits)++;
        EXPECT_TRUE(nr.w >= 0 && nr.h >= 0);
        return true;
    });
    EXPECT_EQ(leaves, kDepth + 1);
    EXPECT_EQ(splits, kDepth);
    EXPECT_EQ(pane_at(&t.tab, outer, 10, 10), top);
    EXPECT_EQ(pane_tree_splitter_at(t.tab.root, outer, 5, 5, &r), nullptr);

    // The deepest split can be found and dragged, and focus moves through the chain.
    PaneNode *last_split = deepest->parent;
    ASSERT_TRUE(pane_tree_node_rect_walk(t.tab.root, last_split, outer, &r));
    pane_tree_drag(last_split, r, r.x, r.y);
    int span = (last_split->kind == PANE_SPLIT_V ? r.w : r.h) - 2;
    EXPECT_FLOAT_EQ(last_split->ratio, span > 0 ? kPaneRatioMin : 0.5f);
    t.tab.active = t.leaves()[1];
    EXPECT_TRUE(tab_focus_direction(&t.tab, outer, PANE_DIR_LEFT));
    EXPECT_EQ(t.tab.active, top);
    t.tab.active = deepest;
    tab_focus_next(&t.tab);
    EXPECT_EQ(t.tab.active, top);

    // A screen in the deepest pane still gets its 1 x 1 grid.
    deepest->pane->sh.screen = screen_new(4, 4, 0, ScreenHost{});
    Renderer rm = metrics(10, 20, 0, 0);
    resize_tab_panes(&rm, &t.tab, outer);
    EXPECT_EQ(deepest->pane->sh.screen->cols, 1);
    EXPECT_EQ(deepest->pane->sh.screen->rows, 1);

    // Closing from the bottom unwinds the chain one level at a time.
    t.tab.active = deepest;
    for (int i = 0; i < kDepth / 2; i++) ASSERT_EQ(pane_close_active(&t.tab), PANE_CLOSE_DONE);
    EXPECT_EQ(pane_tree_count(t.tab.root), kDepth / 2 + 1);
    // The rest, thousands of levels, is freed by the fixture.
}

}  // namespace
