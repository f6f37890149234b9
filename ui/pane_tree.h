// The pane tree of a tab: a binary tree of splits whose leaves hold the panes, the geometry
// that turns the window size into one rectangle and one grid per pane, and the operations that
// change the tree (split, close, maximise, focus in order and by direction, divider drags).
//
// No walk here has a depth limit: the tree is as deep as the user splits it. Leaf order and
// the in-order neighbours come from parent pointers; walks that need every node's rectangle
// go down and back up by parent pointers too, keeping the rectangles in the nodes.
// Everything runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/pane.h"

struct Renderer;

enum PaneNodeKind : int32_t {
    PANE_LEAF = 0,
    PANE_SPLIT_V = 1,  // children side by side, vertical divider
    PANE_SPLIT_H = 2,  // children one above the other, horizontal divider
};

// A split's share for its first child is held within these bounds whenever it is read, so a
// ratio from a saved layout never hides a pane.
constexpr float kPaneRatioMin = 0.15f;
constexpr float kPaneRatioMax = 0.85f;
// The gap between a split's two children, in pixels.
constexpr int kDividerPx = 2;
// A divider is grabbed anywhere in a band this many pixels across, starting this far before it.
constexpr int kDividerHitPx = 14;
constexpr int kDividerHitBeforePx = 6;
// The tab bar's height at the top or bottom, and the side bar's width rules, in pixels.
constexpr int kTabBarPx = 30;
constexpr int kSidebarDefaultPx = 200;
constexpr int kSidebarMaxPx = 480;
constexpr int kSidebarMinPx = 140;
// Tab-bar positions, as the tab_bar_pos setting stores them.
constexpr int kTabBarTop = 0, kTabBarBottom = 1, kTabBarLeft = 2, kTabBarRight = 3;

// A rectangle in window pixels.
struct PaneRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

struct PaneNode {
    PaneNode *parent = nullptr;  // null for the root
    int32_t kind = PANE_LEAF;
    float ratio = 0.5f;          // read it through pane_node_ratio
    PaneNode *first = nullptr;   // left or top child
    PaneNode *second = nullptr;  // right or bottom child
    uint8_t dragging = 0;        // the user is dragging this split's divider
    Pane *pane = nullptr;        // a leaf's terminal
    PaneRect walk_rect;          // the rectangle the last pane_tree_walk gave this node
};

// What an SSH tab remembers of where it is connected (empty host: a local tab).
struct TabSsh {
    std::string host;  // the host name connected to, else the alias
    std::string user;  // as given; "" when the ssh configuration chose
    int port = 22;
    std::string display;  // "user@host", "user@host:port", "host:port" or the host
};

struct Tab {
    PaneNode *root = nullptr;
    PaneNode *active = nullptr;     // the focused leaf
    PaneNode *maximized = nullptr;  // the leaf shown alone, or null
    char name[128] = {};            // the user's name for the tab ("" = none)
    char theme[64] = {};            // theme for every pane of the tab ("" = none)
    int32_t cursor_style = 0;       // 0 none, 1 block, 2 underline, 3 bar, 4 blinking block
    char tab_color[16] = {};        // "#rrggbb" or "rrggbb" ("" = none)
    char cursor_color[16] = {};     // "#rrggbb" or "rrggbb" ("" = none)
    uint8_t activity = 0;           // output arrived while another tab was shown
    char font_path[1024] = {};      // the tab's own font ("" = the window's)
    uint8_t font_custom = 0;        // font_path and font_size were chosen for this tab
    int32_t font_size = 20;
    int32_t cell_w = 0, cell_h = 0;  // base cell size of the tab's font (0 = the renderer's)
    // The layout shown (remote control's goto-layout) and the one before it.
    std::string layout = "splits", layout_prev = "splits";
    TabSsh ssh;
};

// The process-wide pane id counter: pre-incremented, so the first pane is 1; never reused.
// It is a global on purpose: remote control names panes by these ids across every window,
// so they must be unique in the process, not merely within one window or tab.
extern int32_t g_rc_pane_seq;

// The ratio of a split as every reader must use it: clamped to [0.15, 0.85].
float pane_node_ratio(const PaneNode *node);

// A leaf with a fresh Pane that has no shell yet (a new rc_id, created_at now). Null when out
// of memory.
PaneNode *pane_node_new_leaf();
// Frees a subtree with every pane in it (their shells are closed). The caller unlinks it from
// its parent first.
void pane_node_free_recursive(PaneNode *node);

// Number of leaves (0 for null).
int pane_tree_count(const PaneNode *node);
PaneNode *pane_tree_first_leaf(PaneNode *node);
PaneNode *pane_tree_last_leaf(PaneNode *node);
// The in-order successor and predecessor leaves of a leaf; null past either end.
PaneNode *pane_tree_next_leaf(PaneNode *leaf);
PaneNode *pane_tree_prev_leaf(PaneNode *leaf);
// The position of a leaf in leaf order (0-based), or -1 when it is not in the tree.
int pane_tree_leaf_index(PaneNode *root, const PaneNode *leaf);

// The width of a side bar in a window `width` pixels wide: the setting (200 when not positive),
// at most min(width / 2, 480), at least 140.
int tb_reserve_w(int width, int sidebar_w);
// The terminal area of a window width x height with the tab bar at bar_pos (kTabBarTop...)
// and a side bar of sidebar_w pixels (used on the left or right; not positive = 200).
PaneRect pane_tree_terminal_outer(int width, int height, int bar_pos, int sidebar_w);
// The rectangles of a split's two children, the divider being the 2-pixel gap between them.
void pane_tree_split_children(int kind, PaneRect r, float ratio, PaneRect *first, PaneRect *second);

// Visits every node of the subtree in pre-order (a split before its children, the first child
// before the second) with its rectangle, the subtree getting r. fn(node, rect) returns false
// to stop; the walk returns false when it was stopped. fn must not change the tree.
template <class Fn>
bool pane_tree_walk(PaneNode *sub, PaneRect r, Fn &&fn) {
    if (!sub) return true;
    sub->walk_rect = r;
    PaneNode *n = sub;
    for (;;) {
        if (!fn(n, n->walk_rect)) return false;
        if (n->kind != PANE_LEAF) {
            // Both children get their rectangles now, so climbing back never needs the parent's.
            pane_tree_split_children(n->kind, n->walk_rect, pane_node_ratio(n), &n->first->walk_rect,
                                     &n->second->walk_rect);
            n = n->first;
            continue;
        }
        while (n != sub && n == n->parent->second) n = n->parent;
        if (n == sub) return true;
        n = n->parent->second;
    }
}

// The rectangle of `want` inside the subtree laid out in r; false when it is not in it.
bool pane_tree_node_rect_walk(PaneNode *sub, const PaneNode *want, PaneRect r, PaneRect *out);
// The rectangle of a leaf of the tab in the terminal area `outer`. While a leaf is maximised
// it alone has one (the whole area) and every other leaf reports false.
bool leaf_rect(Tab *tab, const PaneNode *leaf, PaneRect outer, PaneRect *out);
// The leaf under a point of the subtree laid out in r; null outside it or on a divider.
PaneNode *pane_tree_at(PaneNode *sub, PaneRect r, int px, int py);
// The leaf of the tab under a point of the terminal area `outer` (the normal layout).
PaneNode *pane_at(Tab *tab, PaneRect outer, int px, int py);
// The first split, depth first, whose divider's grab band holds the point, with the split's
// rectangle in split_rect; null when none.
PaneNode *pane_tree_splitter_at(PaneNode *sub, PaneRect r, int px, int py, PaneRect *split_rect);
// Moves a split's divider to follow the pointer; r is the split's rectangle.
void pane_tree_drag(PaneNode *split, PaneRect r, int px, int py);

// A divider drag in progress: the split whose divider is held and its rectangle.
struct PaneDrag {
    PaneNode *split = nullptr;  // null when no drag is in progress
    PaneRect rect;
};
// A left press in the terminal area `outer`: grabs the divider under the point. False (and
// nothing grabbed) when there is none or a pane is maximised, since no divider shows then.
bool pane_drag_begin(Tab *tab, PaneRect outer, int px, int py, PaneDrag *drag);
// The button is still down: the split is found again in the current tree, by its address,
// and its ratio follows the pointer. A split that has left the tree ends the drag.
void pane_drag_move(Tab *tab, PaneRect outer, PaneDrag *drag, int px, int py);
// The button is up.
void pane_drag_end(Tab *tab, PaneDrag *drag);
// A left click that is not on a divider focuses the pane under it; true when the focus moved.
// While a pane is maximised the others are hidden, so a click moves nothing.
bool pane_click_focus(Tab *tab, PaneRect outer, int px, int py);

// The focused pane; an `active` that is not a leaf is repaired to the first leaf first.
Pane *active_pane_of(Tab *tab);

// The tree half of a split: the tab's active leaf gives its place to a new split of `kind`
// (PANE_SPLIT_V or PANE_SPLIT_H) whose children are the old leaf and new_leaf; maximise is
// ended. Focus does not move. Returns the split, or null when the active node is not a leaf,
// the kind is wrong or memory ran out (nothing changed then).
PaneNode *tab_split_active(Tab *tab, int kind, PaneNode *new_leaf);
// Undoes tab_split_active: the old leaf takes the split's place again; the split and its new
// leaf are freed.
void tab_unsplit(Tab *tab, PaneNode *split);
// Splits the active pane and starts a shell of cols x rows in the new pane, in the old pane's
// working directory; the new pane gets the tab's appearance and the focus. False when the
// tab has no active leaf or the kind is wrong (err empty), or when the shell could not start:
// then the tree is exactly as before and err says why.
bool tab_split(Tab *tab, int kind, int cols, int rows, char *err, size_t err_len);

// Gives a pane's screen the tab's theme, cursor style and cursor colour.
void pane_apply_tab_appearance(const Tab *tab, Pane *pane);

enum PaneCloseResult {
    PANE_CLOSE_NOTHING = 0,  // the active node is not a leaf
    PANE_CLOSE_DONE = 1,     // the pane was closed and another has the focus
    PANE_CLOSE_TAB = 2,      // it is the tab's only pane: the caller closes the tab
};
// Closes the active pane. The focus goes to its successor in leaf order, or to its
// predecessor when it was the last leaf.
PaneCloseResult pane_close_active(Tab *tab);

// With two or more leaves: shows the active leaf alone, or the whole tree again.
void tab_toggle_maximize(Tab *tab);
// Focus in leaf order, wrapping at either end.
void tab_focus_next(Tab *tab);
void tab_focus_prev(Tab *tab);

enum PaneDir { PANE_DIR_LEFT = 0, PANE_DIR_RIGHT = 1, PANE_DIR_UP = 2, PANE_DIR_DOWN = 3 };
// Moves the focus to the nearest pane in a direction, preferring panes that overlap the active
// one across the movement. False when no pane lies that way.
bool tab_focus_direction(Tab *tab, PaneRect outer, int dir);

// The grid that fits a pane rectangle with the tab's cell size, the renderer's spacing and
// padding: at least 1 x 1.
void pane_grid_size(const Renderer *r, const Tab *tab, PaneRect rect, int *cols, int *rows);
// The per-frame resize pass: every shown pane's screen and child follow its rectangle in the
// terminal area. Allocates nothing while no grid changes. True when a screen was resized.
bool resize_tab_panes(const Renderer *r, Tab *tab, PaneRect outer);
