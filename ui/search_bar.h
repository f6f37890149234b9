// What a pane shows over its cells: the search bar and its keys, the search matches, the
// URL under the pointer and a hyperlink's target; and the window's pending-sequence prompt.
#pragma once

#include <string>

#include "render/draw_pane.h"
#include "ui/pane_tree.h"

struct GfxFontAtlas;
struct Pane;
struct Renderer;

constexpr int kSearchBarH = 30;
constexpr int kSearchBarInsetX = 8, kSearchBarInsetY = 6;
constexpr int kSearchQueryX = 62;  // the query's left edge inside the bar
constexpr float kSearchLabelSize = 13, kSearchHintSize = 12;

// The pane's selection in the renderer's absolute rows.
PaneSelection pane_render_selection(const Pane *p);
// The cell under the pointer (px, py) in a pane drawn at rect, in view coordinates; false
// (and -1, -1) when the pointer is not over its grid.
bool pane_hover_cell(const Renderer *r, const Pane *p, PaneRect rect, int px, int py, int *col, int *row);

// True when (px, py) lies on the search bar of a pane drawn at rect (whether or not it is open).
bool search_bar_hit(PaneRect rect, int px, int py);
// The caret index in `query` nearest to x pixels from the query's left edge.
int search_x_to_caret(const char *query, float x, const GfxFontAtlas *font, float size);
// The search bar's keys and mouse for the active pane drawn at rect (once per frame while the
// bar is open), the pending search included; (px, py) is the pointer in the same pixels as
// rect. Drains the frame's typed characters. True when anything changed.
bool search_handle_input(Pane *p, const GfxFontAtlas *font, PaneRect rect, double now, int px, int py);

// Match highlights, the hovered URL's underline, the hovered hyperlink's target and the
// search bar, over a pane drawn at rect.
void draw_pane_overlays(Renderer *r, Pane *p, PaneRect rect, bool focused, double now, int px, int py);
void draw_pane_search_bar(const GfxFontAtlas *font, Pane *p, float x, float y, float width, bool focused, double now);
// The half-typed key sequence's box in the window's bottom-right corner.
void draw_pending_prompt(const GfxFontAtlas *font, const std::string &text, int width, int height);
