/*
 * Keeps a window's tabs in the strip's fixed array in display order, tracking the active index and
 * the previously active tab. Opening builds a Tab with default appearance, sizes a grid from the
 * window's pixels, starts a pane and swaps it into a fresh leaf before appending the tab. Closing
 * frees the tab's pane tree, shifts the later tabs down one slot, then repairs every index that
 * pointed past the gap: rename, press, active and prev. Labels are formatted into the strip's
 * per-position buffers, and a tab's status is the highest class among its panes.
 */
#include "ui/tabs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/paths.h"
#include "render/renderer.h"

namespace {

// Used when there is no renderer or it reports a font size of 0.
constexpr int kDefaultFontSize = 20;

bool bar_is_side(int pos) { return pos == kTabBarLeft || pos == kTabBarRight; }

// Null unless the active node is a leaf, since a split node has no pane to read a title or cwd
// from.
const Pane *tab_active_pane(const Tab *tab) {
    if (!tab || !tab->active || tab->active->kind != PANE_LEAF) return nullptr;
    return tab->active->pane;
}

// The text after the last slash or backslash; the whole path when it has neither or ends in
// one.
const char *last_component(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *back = std::strrchr(path, '\\');
    // Takes whichever separator comes later, so "a/b\\c" yields "c", and "dir/" returns "dir/"
    // whole.
    const char *sep = std::max(slash, back);
    if (!sep || sep[1] == '\0') return path;
    return sep + 1;
}

void tab_free(Tab *tab) {
    if (!tab) return;
    if (tab->root) pane_node_free_recursive(tab->root);
    delete tab;
}

}  // namespace

int tabs_active_index(TabStrip *ts) {
    // Writes the clamped value back, so an index left stale by a removal is repaired in place;
    // with no tabs it is reset to 0, and callers must still check count before indexing.
    if (ts->count <= 0) return ts->active = 0;
    ts->active = std::clamp(ts->active, 0, ts->count - 1);
    return ts->active;
}

Tab *tabs_active(TabStrip *ts) { return ts->count > 0 ? ts->tabs[tabs_active_index(ts)] : nullptr; }

int tabs_index_of(const TabStrip *ts, const Tab *tab) {
    for (int i = 0; i < ts->count; i++)
        if (ts->tabs[i] == tab) return i;
    return -1;
}

void tab_select(TabStrip *ts, int index) {
    if (index < 0 || index >= ts->count) return;
    Tab *was = tabs_active(ts);
    // prev changes only on a switch to a different tab, so reselecting the current tab keeps the
    // earlier history.
    if (ts->tabs[index] != was) ts->prev = was;
    ts->active = index;
    // The newly shown pane's title is flagged so it is refreshed for this tab.
    if (const Pane *p = tab_active_pane(ts->tabs[index])) const_cast<Pane *>(p)->sh.title_dirty = 1;
}

void tab_set_default_appearance(Tab *tab, const Renderer *r, const char *theme) {
    std::snprintf(tab->font_path, sizeof tab->font_path, "%s", r ? r->font_path : "");
    tab->font_custom = 0;
    // With no renderer, or one whose size is 0, the size becomes kDefaultFontSize; cell sizes fall
    // back to 0.
    tab->font_size = r && r->font_size > 0 ? r->font_size : kDefaultFontSize;
    tab->cell_w = r ? r->base_cell_w : 0;
    tab->cell_h = r ? r->cell_h : 0;
    std::snprintf(tab->theme, sizeof tab->theme, "%s", theme);
}

// The grid a new tab's pane gets in a window of win_w x win_h pixels, with `tab`'s cell size.
static void new_tab_grid(const TabStrip *ts, const Renderer *r, const Tab *tab, int win_w, int win_h, int *cols,
                         int *rows, int *cw, int *ch) {
    // Example for a top or bottom bar: an 800-pixel width, a pad of 4 and a 10-pixel cell give
    // (800 - 8) / 10 = 79 columns; a side bar takes its reserved width from the columns instead of
    // kTabBarPx from the rows.
    int pad = r ? r->pad_x : 0;
    *cw = std::max(1, tab->cell_w + (r ? r->cell_spacing : 0));
    *ch = std::max(1, tab->cell_h);
    int h = win_h;
    if (bar_is_side(ts->defaults.bar_pos)) {
        *cols = (win_w - tb_reserve_w(win_w, ts->defaults.sidebar_w) - 2 * pad) / *cw;
    } else {
        *cols = (win_w - 2 * pad) / *cw;
        h -= kTabBarPx;
    }
    *rows = (h - 2 * pad) / *ch;
}

// Puts a tab whose only leaf holds `started` into the strip.
static Tab *tab_add(TabStrip *ts, Tab *tab, PaneNode *leaf, Pane *started, int cw, int ch, bool activate) {
    // The leaf arrives holding a placeholder pane; its creation time moves to the started pane
    // before it is destroyed. Callers have already checked count < kMaxTabs.
    started->created_at = leaf->pane->created_at;
    pane_destroy(leaf->pane);
    leaf->pane = started;
    if (started->sh.pty) {
        started->sh.pty->cell_w = cw;
        started->sh.pty->cell_h = ch;
    }
    tab->root = tab->active = leaf;
    pane_apply_tab_appearance(tab, started);
    ts->tabs[ts->count++] = tab;
    if (activate) tab_select(ts, ts->count - 1);
    return tab;
}

Tab *tab_open(TabStrip *ts, const Renderer *r, int win_w, int win_h, int fallback_cols, int fallback_rows, char *err,
              size_t err_len) {
    if (err && err_len) err[0] = '\0';
    // The cwd is copied from the current active pane before anything changes, so the new shell
    // starts where the user was.
    if (ts->count >= kMaxTabs) return nullptr;
    std::string cwd;
    if (const Pane *p = tab_active_pane(tabs_active(ts))) cwd = p->sh.cwd;

    auto *tab = new (std::nothrow) Tab();
    if (!tab) return nullptr;
    tab_set_default_appearance(tab, r, ts->defaults.theme);
    int cols, rows, cw, ch;
    new_tab_grid(ts, r, tab, win_w, win_h, &cols, &rows, &cw, &ch);
    // A window too small for one whole cell falls back to the caller's grid.
    if (cols <= 0) cols = fallback_cols;
    if (rows <= 0) rows = fallback_rows;

    PaneNode *leaf = pane_node_new_leaf();
    if (!leaf) {
        delete tab;
        return nullptr;
    }
    char why[256] = "";
    // The placeholder's rc_id is handed on, so the started pane keeps the id its leaf was given.
    Pane *started = pane_create(std::max(cols, 1), std::max(rows, 1), cwd, leaf->pane->sh.rc_id, ts->pane_hooks, why);
    if (!started) {
        if (err && err_len) std::snprintf(err, err_len, "%s", why);
        pane_node_free_recursive(leaf);
        delete tab;
        return nullptr;
    }
    // Cell sizes go to the pty only when a renderer measured them; otherwise 0.
    return tab_add(ts, tab, leaf, started, r ? cw : 0, r ? ch : 0, true);
}

Tab *tab_open_attached(TabStrip *ts, const Renderer *r, int win_w, int win_h, Pty *child, bool activate, char *err,
                       size_t err_len) {
    if (err && err_len) err[0] = '\0';
    // Past the limit, or when allocation fails, the tab or leaf is not made and `child` is closed
    // below, since the caller has handed it over.
    auto *tab = ts->count < kMaxTabs ? new (std::nothrow) Tab() : nullptr;
    PaneNode *leaf = tab ? pane_node_new_leaf() : nullptr;
    if (!leaf) {
        delete tab;
        pty_close(child);
        return nullptr;
    }
    tab_set_default_appearance(tab, r, ts->defaults.theme);
    int cols, rows, cw, ch;
    new_tab_grid(ts, r, tab, win_w, win_h, &cols, &rows, &cw, &ch);
    char why[256] = "";
    Pane *started =
        pane_create_attached(std::max(cols, 1), std::max(rows, 1), child, leaf->pane->sh.rc_id, ts->pane_hooks, why);
    if (!started) {
        if (err && err_len) std::snprintf(err, err_len, "%s", why);
        pane_node_free_recursive(leaf);
        delete tab;
        return nullptr;
    }
    return tab_add(ts, tab, leaf, started, r ? cw : 0, r ? ch : 0, activate);
}

void tab_close(TabStrip *ts, int index) {
    if (index < 0 || index >= ts->count) return;
    Tab *closing = ts->tabs[index];
    int active = tabs_active_index(ts);
    bool was_active = index == active;
    // Captured before the free; a prev that is the closing tab cannot be returned to.
    Tab *prev = ts->prev != closing ? ts->prev : nullptr;
    // Held as a pointer so its new index can be found after the shift.
    Tab *active_tab = ts->tabs[active];

    tab_free(closing);
    // Example: with 4 tabs, closing index 1 moves tabs 2 and 3 to 1 and 2, nulls slot 3 and leaves
    // count 3.
    for (int i = index; i + 1 < ts->count; i++) ts->tabs[i] = ts->tabs[i + 1];
    ts->tabs[--ts->count] = nullptr;

    // The rename target follows the shift; renaming the closed tab is abandoned.
    if (ts->renaming) {
        if (ts->rename_index == index)
            tab_rename_cancel(ts);
        else if (index < ts->rename_index)
            ts->rename_index--;
    }
    // A press on the closed tab ends any drag; a press on a later tab moves down with it.
    if (ts->pressed == index)
        ts->pressed = -1, ts->dragging = false;
    else if (index < ts->pressed)
        ts->pressed--;

    // Example: tab 2 active with prev at index 0; closing 2 makes 0 active. If prev is gone, the
    // index is only clamped.
    if (was_active && prev) {
        int at = tabs_index_of(ts, prev);
        if (at >= 0)
            ts->active = at;
        else if (ts->active >= ts->count)
            ts->active = ts->count - 1;
    } else if (!was_active) {
        ts->active = tabs_index_of(ts, active_tab);
    } else if (ts->active >= ts->count) {
        ts->active = ts->count - 1;
    }
    // With the last tab closed, count - 1 is -1, so this restores 0.
    if (ts->active < 0) ts->active = 0;
    if (ts->prev == closing) ts->prev = nullptr;
    // prev must never equal the tab now active.
    if (was_active && ts->prev == tabs_active(ts)) ts->prev = nullptr;
    if (const Pane *p = tab_active_pane(tabs_active(ts))) const_cast<Pane *>(p)->sh.title_dirty = 1;
}

void tab_close_active_pane(TabStrip *ts, int index) {
    if (index < 0 || index >= ts->count) return;
    if (pane_close_active(ts->tabs[index]) == PANE_CLOSE_TAB) tab_close(ts, index);
}

void tab_rename_begin(TabStrip *ts, int index) {
    if (index < 0 || index >= ts->count) return;
    ts->renaming = true;
    ts->rename_index = index;
    // The name is copied into the 128-byte buffer and cut if longer; the caret starts at its end.
    std::snprintf(ts->rename_buf, sizeof ts->rename_buf, "%s", ts->tabs[index]->name);
    ts->caret = int(std::strlen(ts->rename_buf));
}

void tab_rename_cancel(TabStrip *ts) {
    ts->renaming = false;
    ts->rename_index = -1;
    ts->rename_buf[0] = '\0';
    ts->caret = 0;
}

void tab_rename_commit(TabStrip *ts) {
    if (!ts->renaming) return;
    if (ts->rename_index >= 0 && ts->rename_index < ts->count) {
        Tab *tab = ts->tabs[ts->rename_index];
        std::snprintf(tab->name, sizeof tab->name, "%s", ts->rename_buf);
        if (const Pane *p = tab_active_pane(tab)) const_cast<Pane *>(p)->sh.title_dirty = 1;
    }
    tab_rename_cancel(ts);
}

void tab_reorder_move(TabStrip *ts, int from, int to) {
    tab_rename_commit(ts);
    // A pending rename is committed even when the move itself is then ignored.
    if (from < 0 || to < 0 || from == to || from >= ts->count || to >= ts->count) return;
    Tab *active = tabs_active(ts);
    Tab *moving = ts->tabs[from];
    // Example: [A, B, C] moving 0 to 2 gives [B, C, A]; the active tab is re-found by pointer
    // afterwards.
    if (from < to)
        for (int i = from; i < to; i++) ts->tabs[i] = ts->tabs[i + 1];
    else
        for (int i = from; i > to; i--) ts->tabs[i] = ts->tabs[i - 1];
    ts->tabs[to] = moving;
    ts->active = tabs_index_of(ts, active);
}

const char *tab_label_suffix(const Tab *tab) {
    const Pane *p = tab_active_pane(tab);
    if (!p) return "";
    if (p->sh.title[0]) return p->sh.title;
    const char *cwd = p->sh.cwd.c_str();
    if (!*cwd) return "";
    const std::string home = home_dir();
    const size_t hl = home.size();
    // The home prefix matches only when followed by the end or a separator: home "/home/al" turns
    // "/home/al/src" into "/src" but leaves "/home/alice" to the last-component rule.
    if (hl && std::strncmp(cwd, home.c_str(), hl) == 0) {
        if (cwd[hl] == '\0') return "~";
        if (cwd[hl] == '/' || cwd[hl] == '\\') return cwd + hl;
    }
    if (std::strcmp(cwd, "/") == 0) return "/";
    const char *slash = std::strrchr(cwd, '/');
    // A cwd ending in '/' is returned whole.
    if (!slash || slash[1] == '\0') return cwd;
    return slash + 1;
}

// Sources in order: the user's name with " · " and the suffix, then the SSH display text, then the
// pane title, then the cwd.
const char *tab_label(TabStrip *ts, int pos) {
    const Tab *tab = pos >= 0 && pos < ts->count ? ts->tabs[pos] : nullptr;
    if (!tab) return "quillo";
    char *buf = ts->labels[pos];
    if (tab->name[0]) {
        const char *suffix = tab_label_suffix(tab);
        if (*suffix)
            std::snprintf(buf, kTabLabelBytes, "%s \xc2\xb7 %s", tab->name, suffix);
        else
            std::snprintf(buf, kTabLabelBytes, "%s", tab->name);
        return buf;
    }
    if (!tab->ssh.host.empty()) {
        const char *suffix = tab_label_suffix(tab);
        std::snprintf(buf, kTabLabelBytes, *suffix ? "%s %s" : "%s", tab->ssh.display.c_str(), suffix);
        return buf;
    }
    const Pane *p = tab_active_pane(tab);
    if (!p) return "quillo";
    if (p->sh.title[0]) return p->sh.title;
    const char *cwd = p->sh.cwd.c_str();
    if (!*cwd) return "quillo";
    if (cwd == home_dir()) return "~";
    if (std::strcmp(cwd, "/") == 0) return "/";
    std::snprintf(buf, kTabLabelBytes, "%s", last_component(cwd));
    return buf;
}

// Matching is exact and case-sensitive; an unknown word gives PANE_STATUS_NONE.
int status_word_class(const char *word) {
    if (!word || !*word) return PANE_STATUS_NONE;
    struct Word {
        const char *text;
        int cls;
    };
    static const Word kWords[] = {
        {"waiting", PANE_STATUS_ATTENTION}, {"blocked", PANE_STATUS_ATTENTION}, {"attention", PANE_STATUS_ATTENTION},
        {"attn", PANE_STATUS_ATTENTION},    {"working", PANE_STATUS_WORKING},   {"running", PANE_STATUS_WORKING},
        {"busy", PANE_STATUS_WORKING},      {"done", PANE_STATUS_DONE},         {"ok", PANE_STATUS_DONE},
        {"success", PANE_STATUS_DONE},      {"failed", PANE_STATUS_FAILED},     {"error", PANE_STATUS_FAILED},
        {"fail", PANE_STATUS_FAILED},
    };
    for (const Word &w : kWords)
        if (std::strcmp(word, w.text) == 0) return w.cls;
    return PANE_STATUS_NONE;
}

int pane_status(const Pane *p) {
    if (!p) return PANE_STATUS_NONE;
    // A "status" variable wins only when it names a known class; otherwise the pane's own signals
    // decide.
    if (const char *v = pane_uvar_get(p, "status")) {
        int cls = status_word_class(v);
        if (cls) return cls;
    }
    if (p->attention) return PANE_STATUS_ATTENTION;
    // Per the title table in the pane tests, kind 2 is an "Action Required" title and kind 1 a
    // spinner title.
    if (p->title_kind == 2) return PANE_STATUS_ATTENTION;
    if (p->title_kind == 1) return PANE_STATUS_WORKING;
    const Screen *s = p->sh.screen;
    // A started command counts as working unless the title is kind 3 with title_kind_running set.
    if (s && s->command_started_at != 0 && !(p->title_kind == 3 && p->title_kind_running)) return PANE_STATUS_WORKING;
    // A finished pane is done on exit status 0 and failed on any other.
    if (p->finished) return p->finished_status == 0 ? PANE_STATUS_DONE : PANE_STATUS_FAILED;
    return PANE_STATUS_NONE;
}

int tab_status(const Tab *tab) {
    int best = PANE_STATUS_NONE;
    if (!tab) return best;
    // Taking the maximum works because the class values rise with urgency: a FAILED (4) pane
    // beside a WORKING (3) one gives 4.
    for (PaneNode *n = pane_tree_first_leaf(tab->root); n; n = pane_tree_next_leaf(n))
        best = std::max(best, pane_status(n->pane));
    return best;
}
