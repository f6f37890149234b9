/*
 * Arranges a tab's panes as a binary tree: each leaf holds one Pane, each split holds two
 * children, a direction and a ratio, and every node links to its parent. Rectangles are never
 * stored; each is recomputed from the tab's outer rectangle by splitting it down the tree with
 * pane_tree_split_children, so hit tests, divider dragging, directional focus and resizing all
 * derive the same geometry. Leaf order is in-order, with the first subtree before the second, and
 * next/prev focus and leaf indices follow it. A maximised leaf takes the whole outer rectangle,
 * and clicks, drags and directional moves are refused while it is set.
 */
#include "ui/pane_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/text.h"
#include "render/renderer.h"
#include "term/theme.h"

// Last pane id handed out; pane_node_new_leaf pre-increments it, so ids start at 1 and 0 stays
// free to mean none.
int32_t g_rc_pane_seq = 0;

namespace {

// A stored ratio as it is used: within the bounds, and a ratio that is no number at all (a
// damaged layout) as an even split.
float usable_ratio(float ratio) { return std::isnan(ratio) ? 0.5f : std::clamp(ratio, kPaneRatioMin, kPaneRatioMax); }

// Half-open on both axes: a rectangle at x=10 with w=5 holds px 10 to 14 but not 15, so two
// touching rectangles never both claim a pixel.
bool contains(PaneRect r, int px, int py) { return px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h; }

// The leaf after `leaf` in in-order, without leaving the subtree `top` (null = the whole tree).
PaneNode *next_leaf_within(PaneNode *leaf, const PaneNode *top) {
    // Climbs while the node is a second child, because that node's parent subtree is then
    // finished; the first ancestor reached as a first child has a second subtree whose first leaf
    // comes next. Reaching `top` or the root means `leaf` was the last.
    PaneNode *n = leaf;
    while (n != top && n->parent && n == n->parent->second) n = n->parent;
    if (n == top || !n->parent) return nullptr;
    return pane_tree_first_leaf(n->parent->second);
}

// Puts `with` where `old` hangs: under old's parent, or as the tab's root.
void replace_node(Tab *tab, PaneNode *old, PaneNode *with) {
    // Only `with`'s parent pointer and the link to it change; old->parent is left as it was, so
    // callers reset or discard `old` themselves.
    PaneNode *parent = old->parent;
    with->parent = parent;
    if (!parent)
        tab->root = with;
    else if (parent->first == old)
        parent->first = with;
    else
        parent->second = with;
}

// A null leaf just clears the focus; a real one gets its title flagged as changed.
void focus_leaf(Tab *tab, PaneNode *leaf) {
    tab->active = leaf;
    if (leaf && leaf->pane) leaf->pane->sh.title_dirty = 1;
}

// The tab's cell in pixels: its font's cell (the renderer's when the tab has none of its own)
// widened by the cell spacing; at least 1 x 1.
void cell_size(const Renderer *r, const Tab *tab, int *cw, int *ch) {
    *cw = std::max(1, tab->cell_w > 0 ? tab->cell_w + r->cell_spacing : r->cell_w);
    *ch = std::max(1, tab->cell_h > 0 ? tab->cell_h : r->cell_h);
}

// Brings one pane's screen and child to the grid of its rectangle; true when the grid changed.
bool resize_pane(const Renderer *r, const Tab *tab, Pane *pane, PaneRect rect) {
    int cw, ch, cols, rows;
    cell_size(r, tab, &cw, &ch);
    Pty *pty = pane->sh.pty;
    // The child hears of a new cell size before the grid check, so a font change that keeps cols x
    // rows still reaches it.
    if (pty && (pty->cell_w != cw || pty->cell_h != ch)) {
        // The child's pixel-size report changes even when its grid does not.
        pty->cell_w = cw;
        pty->cell_h = ch;
        // A child whose grid is still 0 columns or rows is not told yet; the new cell size goes
        // out with its first grid below.
        if (pty->cols > 0 && pty->rows > 0) pty_apply_winsize(pty);
    }
    pane_grid_size(r, tab, rect, &cols, &rows);
    Screen *s = pane->sh.screen;
    // Same grid means false, even when the cell size changed above, because the caller only cares
    // about grid changes.
    if (cols == s->cols && rows == s->rows) return false;
    // The screen is resized first, then the child gets the same cols and rows, so both agree on
    // the grid.
    screen_resize(s, cols, rows);
    if (pty) {
        pty->cols = cols;
        pty->rows = rows;
        pty_apply_winsize(pty);
    }
    return true;
}

}  // namespace

// Geometry code reads ratios through this rather than node->ratio, so NaN and out-of-range values
// never reach a split.
float pane_node_ratio(const PaneNode *node) { return usable_ratio(node->ratio); }

// A placeholder leaf: a Pane with no shell or screen, holding only a fresh rc_id and creation
// time, which tab_split later hands to the started pane. Null, with nothing leaked, when either
// allocation fails.
PaneNode *pane_node_new_leaf() {
    auto *pane = new (std::nothrow) Pane();
    if (!pane) return nullptr;
    auto *node = new (std::nothrow) PaneNode();
    if (!node) {
        delete pane;
        return nullptr;
    }
    // The id is consumed only once both allocations have succeeded.
    pane->sh.rc_id = ++g_rc_pane_seq;
    pane->created_at = pane_clock();
    node->pane = pane;
    return node;
}

void pane_node_free_recursive(PaneNode *node) {
    // Post-order by parent pointers: a node goes once both its children are gone, so any depth
    // is freed without a stack.
    PaneNode *n = node;
    while (n) {
        if (n->first) {
            n = n->first;
            continue;
        }
        if (n->second) {
            n = n->second;
            continue;
        }
        // `node` itself is the stopping point: its parent link is neither followed nor cleared, so
        // freeing a subtree never touches the nodes above it.
        PaneNode *up = n == node ? nullptr : n->parent;
        // Clearing the parent's link makes the parent look childless when it is visited again, so
        // it is freed in turn.
        if (up) (up->first == n ? up->first : up->second) = nullptr;
        pane_destroy(n->pane);
        delete n;
        n = up;
    }
}

// Counts leaves only, walking in order without leaving `node`'s subtree: a lone leaf counts 1 and
// null counts 0. Nothing is written through the const_cast.
int pane_tree_count(const PaneNode *node) {
    if (!node) return 0;
    auto *top = const_cast<PaneNode *>(node);
    int count = 0;
    for (PaneNode *l = pane_tree_first_leaf(top); l; l = next_leaf_within(l, top)) count++;
    return count;
}

// Always takes first children, so this is the first leaf in leaf order; pane_tree_last_leaf
// mirrors it with second children.
PaneNode *pane_tree_first_leaf(PaneNode *node) {
    while (node && node->kind != PANE_LEAF) node = node->first;
    return node;
}

PaneNode *pane_tree_last_leaf(PaneNode *node) {
    while (node && node->kind != PANE_LEAF) node = node->second;
    return node;
}

PaneNode *pane_tree_next_leaf(PaneNode *leaf) { return leaf ? next_leaf_within(leaf, nullptr) : nullptr; }

// Mirror of next_leaf_within over the whole tree: climb while a first child, then take the last
// leaf of the sibling first subtree; null for the first leaf.
PaneNode *pane_tree_prev_leaf(PaneNode *leaf) {
    PaneNode *n = leaf;
    if (!n) return nullptr;
    while (n->parent && n == n->parent->first) n = n->parent;
    if (!n->parent) return nullptr;
    return pane_tree_last_leaf(n->parent->first);
}

// Zero-based position in leaf order, found by walking from the first leaf; -1 when `leaf` is not
// under `root`.
int pane_tree_leaf_index(PaneNode *root, const PaneNode *leaf) {
    int i = 0;
    for (PaneNode *l = pane_tree_first_leaf(root); l; l = pane_tree_next_leaf(l), i++)
        if (l == leaf) return i;
    return -1;
}

// The requested width, or the default when it is 0 or less, is capped at half the window and at
// kSidebarMaxPx, then raised to kSidebarMinPx; the minimum is applied last, so it wins even in a
// narrow window. Example: width 300 and sidebar_w 400 cap to 150 unless kSidebarMaxPx is smaller.
int tb_reserve_w(int width, int sidebar_w) {
    int s = sidebar_w > 0 ? sidebar_w : kSidebarDefaultPx;
    s = std::min(s, std::min(width / 2, kSidebarMaxPx));
    return std::max(s, kSidebarMinPx);
}

// A side bar takes tb_reserve_w pixels from the left or right, a bottom bar takes kTabBarPx from
// the bottom, and any other bar_pos takes it from the top.
PaneRect pane_tree_terminal_outer(int width, int height, int bar_pos, int sidebar_w) {
    PaneRect r;
    if (bar_pos == kTabBarLeft || bar_pos == kTabBarRight) {
        int s = tb_reserve_w(width, sidebar_w);
        r = bar_pos == kTabBarLeft ? PaneRect{s, 0, width - s, height} : PaneRect{0, 0, width - s, height};
    } else if (bar_pos == kTabBarBottom) {
        r = PaneRect{0, 0, width, height - kTabBarPx};
    } else {
        r = PaneRect{0, kTabBarPx, width, height - kTabBarPx};
    }
    // Very small windows would otherwise give negative sizes.
    r.w = std::max(r.w, 0);
    r.h = std::max(r.h, 0);
    return r;
}

// The divider is taken out before the ratio applies: the first child gets the truncated share and
// the second gets what is left after the divider. Example, if kDividerPx were 1, a vertical split
// of w=101 at ratio 0.5: a = int(100 * 0.5) = 50, so the first child is 50 wide, and the second
// starts 51 pixels in and is 50 wide.
void pane_tree_split_children(int kind, PaneRect r, float ratio, PaneRect *first, PaneRect *second) {
    float share = usable_ratio(ratio);
    if (kind == PANE_SPLIT_V) {
        int a = std::max(0, int(float(r.w - kDividerPx) * share));
        *first = PaneRect{r.x, r.y, a, r.h};
        *second = PaneRect{r.x + a + kDividerPx, r.y, std::max(0, r.w - a - kDividerPx), r.h};
    } else {
        int a = std::max(0, int(float(r.h - kDividerPx) * share));
        *first = PaneRect{r.x, r.y, r.w, a};
        *second = PaneRect{r.x, r.y + a + kDividerPx, r.w, std::max(0, r.h - a - kDividerPx)};
    }
}

// Matching is by address only, which lets drag code check whether a held split is still in the
// tree without touching it; false when `want` is not under `sub`.
bool pane_tree_node_rect_walk(PaneNode *sub, const PaneNode *want, PaneRect r, PaneRect *out) {
    bool found = false;
    pane_tree_walk(sub, r, [&](PaneNode *n, PaneRect nr) {
        if (n != want) return true;
        *out = nr;
        found = true;
        return false;
    });
    return found;
}

// While a leaf is maximised, only that leaf has a rectangle, the whole outer one; every other leaf
// gets false.
bool leaf_rect(Tab *tab, const PaneNode *leaf, PaneRect outer, PaneRect *out) {
    if (!tab || !leaf) return false;
    if (tab->maximized) {
        if (leaf != tab->maximized) return false;
        *out = outer;
        return true;
    }
    return pane_tree_node_rect_walk(tab->root, leaf, outer, out);
}

// Descends one level at a time, recomputing both child rectangles from the node's ratio, so the
// hit matches the layout exactly; a pixel outside `r` hits nothing.
PaneNode *pane_tree_at(PaneNode *sub, PaneRect r, int px, int py) {
    if (!sub || !contains(r, px, py)) return nullptr;
    PaneNode *n = sub;
    while (n->kind != PANE_LEAF) {
        PaneRect a, b;
        pane_tree_split_children(n->kind, r, pane_node_ratio(n), &a, &b);
        if (contains(a, px, py)) {
            n = n->first;
            r = a;
        } else if (contains(b, px, py)) {
            n = n->second;
            r = b;
        } else {
            return nullptr;  // on the divider
        }
    }
    return n;
}

// Maximisation is not considered here; pane_click_focus returns before calling this while a leaf
// is maximised.
PaneNode *pane_at(Tab *tab, PaneRect outer, int px, int py) {
    return tab ? pane_tree_at(tab->root, outer, px, py) : nullptr;
}

// The grab zone is kDividerHitPx pixels wide, starting kDividerHitBeforePx before the divider, so
// it can reach into the first child; on the other axis only the split's own span counts. The first
// split the walk meets wins, and split_rect gets that split's whole rectangle, which
// pane_tree_drag measures against.
PaneNode *pane_tree_splitter_at(PaneNode *sub, PaneRect r, int px, int py, PaneRect *split_rect) {
    PaneNode *hit = nullptr;
    pane_tree_walk(sub, r, [&](PaneNode *n, PaneRect nr) {
        if (n->kind == PANE_LEAF) return true;
        PaneRect a, b;
        pane_tree_split_children(n->kind, nr, pane_node_ratio(n), &a, &b);
        bool on;
        if (n->kind == PANE_SPLIT_V) {
            // The first pixel after the first child, which is where the divider starts.
            int div = a.x + a.w;
            on = px >= div - kDividerHitBeforePx && px < div - kDividerHitBeforePx + kDividerHitPx && py >= nr.y &&
                 py < nr.y + nr.h;
        } else {
            int div = a.y + a.h;
            on = py >= div - kDividerHitBeforePx && py < div - kDividerHitBeforePx + kDividerHitPx && px >= nr.x &&
                 px < nr.x + nr.w;
        }
        if (!on) return true;
        hit = n;
        if (split_rect) *split_rect = nr;
        return false;
    });
    return hit;
}

// The pointer's offset from the split's start, over the span less the divider, becomes the ratio,
// clamped to bounds. Example, if kDividerPx were 1: r.x=0, w=201 and px=50 give 50/200 = 0.25. A
// span of 0 or less resets to 0.5 instead of dividing by it.
void pane_tree_drag(PaneNode *split, PaneRect r, int px, int py) {
    if (!split || split->kind == PANE_LEAF) return;
    int span = (split->kind == PANE_SPLIT_V ? r.w : r.h) - kDividerPx;
    int along = split->kind == PANE_SPLIT_V ? px - r.x : py - r.y;
    split->ratio = span > 0 ? std::clamp(float(along) / float(span), kPaneRatioMin, kPaneRatioMax) : 0.5f;
}

// Fails when no split's grab zone is under the pointer.
bool pane_drag_begin(Tab *tab, PaneRect outer, int px, int py, PaneDrag *drag) {
    if (!tab || tab->maximized) return false;
    PaneRect r;
    PaneNode *split = pane_tree_splitter_at(tab->root, outer, px, py, &r);
    if (!split) return false;
    split->dragging = 1;
    drag->split = split;
    drag->rect = r;
    return true;
}

void pane_drag_move(Tab *tab, PaneRect outer, PaneDrag *drag, int px, int py) {
    if (!drag->split) return;
    // The held split is compared by address only: after a close it may be gone.
    PaneRect r;
    // A split that has gone, or that a maximise now hides, ends the drag for good; the rectangle
    // is refreshed on every move because the outer area may have changed.
    if (!tab || tab->maximized || !pane_tree_node_rect_walk(tab->root, drag->split, outer, &r)) {
        drag->split = nullptr;
        return;
    }
    drag->rect = r;
    pane_tree_drag(drag->split, r, px, py);
}

// The flag is cleared only after the split is found still linked into the tree; an empty rectangle
// is enough, since only membership is tested.
void pane_drag_end(Tab *tab, PaneDrag *drag) {
    PaneRect unused;
    if (drag->split && tab && pane_tree_node_rect_walk(tab->root, drag->split, PaneRect{}, &unused))
        drag->split->dragging = 0;
    drag->split = nullptr;
}

// True only when focus actually moved; a click on the active pane or on a divider changes nothing.
bool pane_click_focus(Tab *tab, PaneRect outer, int px, int py) {
    if (!tab || tab->maximized) return false;
    PaneNode *leaf = pane_at(tab, outer, px, py);
    if (!leaf || leaf == tab->active) return false;
    focus_leaf(tab, leaf);
    return true;
}

// Repairs a missing or non-leaf active pointer by falling back to the first leaf, so callers can
// rely on tab->active afterwards.
Pane *active_pane_of(Tab *tab) {
    if (!tab) return nullptr;
    if (!tab->active || tab->active->kind != PANE_LEAF) tab->active = pane_tree_first_leaf(tab->root);
    return tab->active ? tab->active->pane : nullptr;
}

// The active leaf becomes the first child of a new evenly divided split and new_leaf the second.
// tab->active still names the old leaf; moving focus is left to the caller. On a bad kind or a
// failed allocation, null is returned and new_leaf stays unlinked.
PaneNode *tab_split_active(Tab *tab, int kind, PaneNode *new_leaf) {
    if (!tab || !new_leaf || !tab->active || tab->active->kind != PANE_LEAF) return nullptr;
    if (kind != PANE_SPLIT_V && kind != PANE_SPLIT_H) return nullptr;
    tab->maximized = nullptr;
    auto *split = new (std::nothrow) PaneNode();
    if (!split) return nullptr;
    PaneNode *old = tab->active;
    replace_node(tab, old, split);
    split->kind = kind;
    split->ratio = 0.5f;
    split->first = old;
    split->second = new_leaf;
    old->parent = split;
    new_leaf->parent = split;
    new_leaf->ratio = 0.5f;
    return split;
}

// Undoes tab_split_active: the first child goes back in the split's place, and the second, with
// its pane, is freed. Focus left on the removed leaf or the split moves to the kept leaf.
void tab_unsplit(Tab *tab, PaneNode *split) {
    PaneNode *old = split->first;
    PaneNode *leaf = split->second;
    replace_node(tab, split, old);
    if (tab->active == leaf || tab->active == split) tab->active = old;
    leaf->parent = nullptr;
    pane_node_free_recursive(leaf);
    delete split;
}

// The leaf is linked into the tree before the shell starts; a failed start unsplits, leaving the
// tree as it was and copying the reason into err. On success the placeholder Pane gives way to the
// started one, the tab's look is applied, and focus moves to the new leaf.
bool tab_split(Tab *tab, int kind, int cols, int rows, char *err, size_t err_len) {
    if (err && err_len) err[0] = '\0';
    if (!tab || !tab->active || tab->active->kind != PANE_LEAF) return false;
    if (kind != PANE_SPLIT_V && kind != PANE_SPLIT_H) return false;
    PaneNode *leaf = pane_node_new_leaf();
    if (!leaf) return false;
    PaneNode *old = tab->active;
    PaneNode *split = tab_split_active(tab, kind, leaf);
    if (!split) {
        pane_node_free_recursive(leaf);
        return false;
    }
    // An empty cwd means the home directory to pane_create.
    std::string cwd = old->pane ? old->pane->sh.cwd : std::string();
    char why[256] = "";
    // The new pane belongs to the same window as the one split.
    Pane *started = pane_create(cols, rows, cwd, leaf->pane->sh.rc_id, old->pane ? old->pane->hooks : nullptr, why);
    if (!started) {
        tab_unsplit(tab, split);
        if (err && err_len) std::snprintf(err, err_len, "%s", why);
        return false;
    }
    // The started pane takes over the identity the new leaf was given.
    started->created_at = leaf->pane->created_at;
    pane_destroy(leaf->pane);
    leaf->pane = started;
    pane_apply_tab_appearance(tab, started);
    focus_leaf(tab, leaf);
    return true;
}

// The theme is applied first, so the tab's own cursor colour overrides the theme's cursor. An
// unknown theme name, a cursor style of 0 and a colour parse_hex_colour rejects each leave that
// setting as it is.
void pane_apply_tab_appearance(const Tab *tab, Pane *pane) {
    if (!tab || !pane || !pane->sh.screen) return;
    Screen *s = pane->sh.screen;
    if (tab->theme[0])
        if (const Theme *t = theme_find(tab->theme)) screen_apply_theme(s, t);
    if (tab->cursor_style != 0) s->cursor_style = uint32_t(tab->cursor_style);
    uint32_t colour;
    if (parse_hex_colour(tab->cursor_color, &colour)) s->cursor_color = colour;
}

// A lone leaf is the whole tab, so the caller is told to close the tab instead.
PaneCloseResult pane_close_active(Tab *tab) {
    if (!tab || !tab->root) return PANE_CLOSE_NOTHING;
    if (tab->root->kind == PANE_LEAF) return PANE_CLOSE_TAB;
    PaneNode *closing = tab->active;
    if (!closing || closing->kind != PANE_LEAF || !closing->parent) return PANE_CLOSE_NOTHING;
    tab->maximized = nullptr;
    // The neighbour is chosen while the closing leaf is still linked, since the walk needs its
    // parent chain.
    PaneNode *next = pane_tree_next_leaf(closing);
    if (!next) next = pane_tree_prev_leaf(closing);
    PaneNode *split = closing->parent;
    PaneNode *sibling = split->first == closing ? split->second : split->first;
    // The sibling subtree takes the split's place, so the space goes to it whole.
    replace_node(tab, split, sibling);
    split->first = split->second = nullptr;
    delete split;
    closing->parent = nullptr;
    pane_node_free_recursive(closing);
    focus_leaf(tab, next ? next : pane_tree_first_leaf(tab->root));
    return PANE_CLOSE_DONE;
}

void tab_toggle_maximize(Tab *tab) {
    // A single leaf has nothing to hide. Otherwise this toggles: clears the maximise, or maximises
    // the active leaf after active_pane_of has repaired the active pointer.
    if (!tab || pane_tree_count(tab->root) < 2) return;
    if (tab->maximized) {
        tab->maximized = nullptr;
        return;
    }
    active_pane_of(tab);
    tab->maximized = tab->active;
}

// Wraps around: after the last leaf, focus returns to the first; tab_focus_prev wraps the other
// way.
void tab_focus_next(Tab *tab) {
    if (!active_pane_of(tab)) return;
    PaneNode *n = pane_tree_next_leaf(tab->active);
    focus_leaf(tab, n ? n : pane_tree_first_leaf(tab->root));
}

void tab_focus_prev(Tab *tab) {
    if (!active_pane_of(tab)) return;
    PaneNode *n = pane_tree_prev_leaf(tab->active);
    focus_leaf(tab, n ? n : pane_tree_last_leaf(tab->root));
}

// A candidate must lie strictly on the chosen side by its centre (p > 0). Among candidates whose
// span overlaps the active leaf's on the other axis, the smallest p wins; when none overlaps, the
// lowest p + 2*s wins, where s is the centre offset on the other axis, so sideways distance costs
// double. Example, moving right from a centre at (100,100): a centre at (300,100) scores 200, and
// one at (150,200) scores 50 + 200 = 250.
bool tab_focus_direction(Tab *tab, PaneRect outer, int dir) {
    if (!active_pane_of(tab)) return false;
    PaneNode *act = tab->active;
    PaneRect ar;
    if (!leaf_rect(tab, act, outer, &ar)) return false;
    // While a leaf is maximised no other leaf has a rectangle, so there is nowhere to go.
    if (tab->maximized) return false;
    const long long acx = ar.x + ar.w / 2, acy = ar.y + ar.h / 2;
    const bool across_x = dir == PANE_DIR_LEFT || dir == PANE_DIR_RIGHT;
    // A starting best that real candidates beat.
    long long best_overlap = 1LL << 30, best_any = 1LL << 30;
    PaneNode *overlap_pick = nullptr, *any_pick = nullptr;
    // Pre-order meets the leaves in leaf order, so strict comparisons keep the earlier leaf.
    pane_tree_walk(tab->root, outer, [&](PaneNode *n, PaneRect r) {
        if (n->kind != PANE_LEAF || n == act) return true;
        const long long cx = r.x + r.w / 2, cy = r.y + r.h / 2;
        long long p;
        switch (dir) {
            case PANE_DIR_LEFT: p = acx - cx; break;
            case PANE_DIR_RIGHT: p = cx - acx; break;
            case PANE_DIR_UP: p = acy - cy; break;
            default: p = cy - acy; break;
        }
        if (p <= 0) return true;
        long long s = across_x ? std::llabs(acy - cy) : std::llabs(acx - cx);
        bool overlaps = across_x ? r.y < ar.y + ar.h && ar.y < r.y + r.h : r.x < ar.x + ar.w && ar.x < r.x + r.w;
        if (overlaps && p < best_overlap) {
            best_overlap = p;
            overlap_pick = n;
        }
        if (p + 2 * s < best_any) {
            best_any = p + 2 * s;
            any_pick = n;
        }
        return true;
    });
    PaneNode *pick = overlap_pick ? overlap_pick : any_pick;
    if (!pick) return false;
    focus_leaf(tab, pick);
    return true;
}

// Padding on both sides comes off before dividing by the cell size, and the result is truncated,
// with 1 x 1 at least. Example: w=810, pad_x=5 and a 10-pixel cell give (810 - 10) / 10 = 80
// columns.
void pane_grid_size(const Renderer *r, const Tab *tab, PaneRect rect, int *cols, int *rows) {
    int cw, ch;
    cell_size(r, tab, &cw, &ch);
    *cols = std::max(1, (rect.w - 2 * r->pad_x) / cw);
    *rows = std::max(1, (rect.h - 2 * r->pad_y) / ch);
}

// While a leaf is maximised only its pane is resized, to the whole outer rectangle; the hidden
// panes keep their grids. True when any grid changed.
bool resize_tab_panes(const Renderer *r, Tab *tab, PaneRect outer) {
    if (!r || !tab || !tab->root) return false;
    if (tab->maximized) {
        Pane *p = tab->maximized->pane;
        return p && p->sh.screen && resize_pane(r, tab, p, outer);
    }
    bool changed = false;
    pane_tree_walk(tab->root, outer, [&](PaneNode *n, PaneRect rect) {
        // Leaves with no pane or screen are skipped; |= rather than || makes sure every pane is
        // resized, not only those up to the first change.
        if (n->kind == PANE_LEAF && n->pane && n->pane->sh.screen) changed |= resize_pane(r, tab, n->pane, rect);
        return true;
    });
    return changed;
}
