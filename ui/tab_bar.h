// The tab bar: a 30-pixel strip along the top or bottom of the window, or a side bar on the
// left or right, holding the tool buttons, the status pills and the list of tabs; its layout,
// hit test, tooltips and drawing, and what the tab's contents area shows around its panes.
#pragma once

#include <string>
#include <vector>

#include <cstdint>

#include "ui/tabs.h"

struct GfxFontAtlas;
struct Renderer;

enum TabBarButton {
    TB_SSH = 0,
    TB_PLUS,
    TB_GEAR,
    TB_HELP,
    TB_SPLIT_V,
    TB_SPLIT_H,
    TB_BCAST,
    TB_SNAP,
    TB_REC_START,
    TB_REC_STOP,
    TB_UPLOAD,
    TB_DOWNLOAD,
    TB_BUTTONS,
};

struct TabBarLayout {
    int position = 0;  // kTabBarTop ... kTabBarRight
    bool vertical = false;
    PaneRect bar;
    PaneRect buttons[TB_BUTTONS];  // width 0 when absent
    PaneRect pills;
    PaneRect tabs;     // the tab list
    int tab_size = 0;  // width of a tab (top/bottom) or height of a tab row (side bar)
    int edge = 0;      // inner edge of a side bar
};

struct TabBarHit {
    int tab = -1;
    bool close = false;
    bool button[TB_BUTTONS] = {};
    bool scroll_back = false, scroll_fwd = false;
    bool rc_pill = false;
};
// The word remote control reports for a hit: "tab", "tab_close", "plus", ... or "none".
const char *tab_bar_hit_name(const TabBarHit &hit);

constexpr int kTabRowPx = 28;    // a side bar's tab row
constexpr int kTabArrowPx = 18;  // scroll arrows of a top or bottom bar
constexpr int kTabArrowSidePx = 16;
constexpr int kTabClosePx = 22;  // the close mark's band at a tab's right edge
constexpr int kTabWheelPx = 40;  // tab-list scroll per wheel step
constexpr int kPlusMenuW = 182, kPlusMenuH = 86, kPlusMenuRowPx = 28;

// Width the pills need, text measured with `font` (null: 8 pixels per character).
int tab_bar_pills_w(const TabStrip *ts, const GfxFontAtlas *font);
TabBarLayout tb_layout(TabStrip *ts, const GfxFontAtlas *font, int width, int height);
int tab_scroll_max(TabStrip *ts, const GfxFontAtlas *font, int width, int height);
void tab_scroll_clamp(TabStrip *ts, const GfxFontAtlas *font, int width, int height);
TabBarHit tab_bar_hit_test(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int px, int py);
// Where the new-tab menu's top-left corner goes.
void plus_menu_origin(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int *x, int *y);
// The tooltip text of a hit ("" for none); `broadcast` and `recording` pick the variants.
const char *tab_bar_tooltip_text(const TabBarHit &hit, bool broadcast, bool recording);

void draw_tab_bar(TabStrip *ts, const GfxFontAtlas *font, int width, int height, double now);
void draw_tab_bar_tooltip(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int px, int py);
// The new-tab menu, open while `open` is set; the row under the pointer is lit.
void draw_plus_menu(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int px, int py);
// The menu row under a point: 0 local shell, 1 SSH host, 2 session, -1 none.
int plus_menu_hit(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int px, int py);

// The new-tab menu's list page (the saved SSH hosts), where the menu opens: one row per entry,
// as many as fit in the window; `empty` is shown dimmed when there are none.
constexpr int kMenuListW = 280;
PaneRect menu_list_rect(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int rows);
void draw_menu_list(TabStrip *ts, const GfxFontAtlas *font, int width, int height, const std::vector<std::string> &rows,
                    const char *empty, int px, int py);
// The entry under a point, or -1.
int menu_list_hit(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int rows, int px, int py);

// The active tab's panes in the terminal area `outer`, with dividers, the focus outline, the
// broadcast outlines and the maximise marks and button. (px, py) is the pointer, or (-1, -1).
void draw_tab_contents(Renderer *r, TabStrip *ts, PaneRect outer, bool focused, double now, int px, int py);
// The maximise button of the pane under the pointer (two or more panes): its rectangle, or
// false when none shows.
bool pane_max_button(Tab *tab, PaneRect outer, int px, int py, PaneRect *button, PaneNode **leaf);
