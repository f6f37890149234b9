// The search bar, the overlays drawn over a pane, and the pending-sequence prompt.
#include "ui/search_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gfx/draw.h"
#include "gfx/font_atlas.h"
#include "gfx/window.h"
#include "render/renderer.h"
#include "term/screen.h"
#include "ui/pane.h"

namespace {

constexpr GfxColor kBarFill{20, 22, 30, 228};
constexpr GfxColor kBarOutline{0x7d, 0xcf, 0xff, 200};
constexpr GfxColor kBarOutlineDim{0x3c, 0x3c, 0x4b, 255};
constexpr GfxColor kLabel{0xa0, 0xa8, 0xc0, 255};
constexpr GfxColor kQueryText{0xe6, 0xe8, 0xf0, 255};
constexpr GfxColor kQueryRange{0x3e, 0x5a, 0x8c, 255};
constexpr GfxColor kHint{0x70, 0x78, 0x90, 255};
constexpr GfxColor kMatch{0xff, 0xdc, 0x64, 80};
constexpr GfxColor kMatchCurrent{0xff, 0x96, 0x28, 150};
constexpr GfxColor kLinkBoxFill{0x1e, 0x28, 0x46, 235};
constexpr GfxColor kLinkBoxText{0xe6, 0xe8, 0xf0, 255};
constexpr GfxColor kLinkBoxRefused{0xf0, 0x8c, 0x78, 255};
constexpr float kLinkBoxSize = 13;
constexpr double kCaretBlinkS = 1.0;
constexpr float kPromptSize = 14;

float text_w(const GfxFontAtlas *font, const char *s, float size) {
    return font && !font->glyphs.empty() ? font_atlas_measure(*font, s, size, 0) : 0.f;
}

void text(const GfxFontAtlas *font, const char *s, float x, float y, float size, GfxColor c) {
    if (font && !font->glyphs.empty()) font_atlas_draw_text(*font, s, x, y, size, 0, c);
}

int query_len(const SearchState &st) { return int(strnlen(st.query, kSearchQueryMax)); }

// The bar's rectangle for a pane drawn at rect.
GfxRect bar_rect(PaneRect rect) {
    return GfxRect{float(rect.x + kSearchBarInsetX), float(rect.y + kSearchBarInsetY),
                   float(std::max(rect.w - 2 * kSearchBarInsetX, 40)), float(kSearchBarH)};
}

bool pressed(int key) { return key_pressed(key) || key_repeated(key); }

}  // namespace

// Gives the selection in the row space the renderer draws in by adding the scrollback line count
// less the view offset; on the alternate screen only the view offset is subtracted. With sb_count
// 100 and view_offset 10, a selection row 5 becomes 95.
PaneSelection pane_render_selection(const Pane *p) {
    PaneSelection out;
    const Screen *s = p ? p->sh.screen : nullptr;
    // No pane, no screen or no active selection returns the default PaneSelection.
    if (!s || !p->sel.active) return out;
    const int base = s->alt_active ? -s->view_offset : s->sb_count - s->view_offset;
    out.active = true;
    out.start_col = p->sel.start_col;
    out.start_row = p->sel.start_row + base;
    out.end_col = p->sel.end_col;
    out.end_row = p->sel.end_row + base;
    return out;
}

// Both outputs are set to -1 first, so a caller that ignores the result still sees no cell.
bool pane_hover_cell(const Renderer *r, const Pane *p, PaneRect rect, int px, int py, int *col, int *row) {
    *col = *row = -1;
    const Screen *s = p ? p->sh.screen : nullptr;
    if (!r || !s || r->cell_w <= 0 || r->cell_h <= 0) return false;
    const int gx = px - rect.x - r->pad_x, gy = py - rect.y - r->pad_y;
    // The point must lie inside the pane rectangle and past the top-left padding.
    if (px < rect.x || py < rect.y || px >= rect.x + rect.w || py >= rect.y + rect.h || gx < 0 || gy < 0) return false;
    // With rect.x 100, pad_x 4 and cell_w 10, px 137 gives gx 33 and column 3.
    const int c = gx / r->cell_w, v = gy / r->cell_h;
    // Pixels past the last full column or row, such as the padding remainder, are not a cell.
    if (c >= s->cols || v >= s->rows) return false;
    *col = c, *row = v;
    return true;
}

bool search_bar_hit(PaneRect rect, int px, int py) {
    const GfxRect b = bar_rect(rect);
    return float(px) >= b.x && float(px) < b.x + b.w && float(py) >= b.y && float(py) < b.y + b.h;
}

// Measures every prefix of the query, from empty to whole, and keeps the one whose width is
// closest to x; on a tie the shorter prefix wins. With prefix widths 0, 8 and 16 and x 11, the
// distances are 11, 3 and 5, so the caret goes to 1.
int search_x_to_caret(const char *query, float x, const GfxFontAtlas *font, float size) {
    const int n = int(strnlen(query, kSearchQueryMax));
    int best = 0;
    float best_d = 1e30f;
    // Room for the longest query plus its terminator.
    char prefix[kSearchQueryMax + 1];
    for (int i = 0; i <= n; i++) {
        std::memcpy(prefix, query, size_t(i));
        prefix[i] = 0;
        const float d = std::fabs(text_w(font, prefix, size) - x);
        if (d < best_d) best_d = d, best = i;
    }
    return best;
}

// Does nothing and returns false while the bar is closed or the pane has no screen. Otherwise it
// runs scrolling, match navigation, Escape, editing, typed text and mouse selection in that order,
// then the search tick, and returns true when any of them changed something.
bool search_handle_input(Pane *p, const GfxFontAtlas *font, PaneRect rect, double now, int px, int py) {
    SearchState &st = p->search;
    Screen *s = p->sh.screen;
    if (!st.search_open || !s) return false;
    bool changed = false, edited = false;
    const int mods = key_mods();
    const bool shift = key_down(KEY_LEFT_SHIFT) || key_down(KEY_RIGHT_SHIFT) || (mods & MOD_SHIFT);
    const bool ctrl = key_down(KEY_LEFT_CONTROL) || key_down(KEY_RIGHT_CONTROL) || (mods & MOD_CONTROL);
    const int len = query_len(st);

    // Scrolling while the bar is open.
    double dx = 0, dy = 0;
    mouse_wheel(&dx, &dy);
    // The wheel scrolls three lines per step unless the right button is held. A wheel delta that
    // rounds to zero, such as 0.3, still scrolls one step (3 lines) in its direction.
    if (dy != 0 && !mouse_down(MOUSE_RIGHT)) {
        const int steps = int(std::lround(dy));
        pane_view_op(p, [&](Screen *sc, Selection *sel) {
            selection_scroll_view(sc, sel, 3 * (steps ? steps : (dy > 0 ? 1 : -1)));
        });
        changed = true;
    }
    // A page is one line less than the screen, so one line stays in view across the jump.
    if (shift && pressed(KEY_PAGE_UP))
        pane_view_op(p, [&](Screen *sc, Selection *sel) { selection_scroll_view(sc, sel, sc->rows - 1); }),
            changed = true;
    if (shift && pressed(KEY_PAGE_DOWN))
        pane_view_op(p, [&](Screen *sc, Selection *sel) { selection_scroll_view(sc, sel, -(sc->rows - 1)); }),
            changed = true;
    // Ctrl+Shift+Up or Down scrolls by one line; otherwise the plain arrows move to the older (-1)
    // or newer (+1) match. Only one of the four branches runs per frame.
    if (ctrl && shift && pressed(KEY_UP)) {
        pane_view_op(p, [&](Screen *sc, Selection *sel) { selection_scroll_view(sc, sel, 1); });
        changed = true;
    } else if (ctrl && shift && pressed(KEY_DOWN)) {
        pane_view_op(p, [&](Screen *sc, Selection *sel) { selection_scroll_view(sc, sel, -1); });
        changed = true;
    } else if (pressed(KEY_UP)) {
        pane_view_op(p, [&](Screen *sc, Selection *sel) { search_next(&st, sc, sel, -1); });
        changed = true;
    } else if (pressed(KEY_DOWN)) {
        pane_view_op(p, [&](Screen *sc, Selection *sel) { search_next(&st, sc, sel, +1); });
        changed = true;
    }

    // Escape closes the search and discards every queued typed character, then returns at once, so
    // the rest of this frame's input is not applied to the bar.
    if (key_pressed(KEY_ESCAPE)) {
        pane_view_op(p, [&](Screen *sc, Selection *sel) { search_close(&st, sc, sel); });
        while (char_next() != 0) {
        }
        return true;
    }
    // Enter, keypad Enter and F3 go to the older match; with Shift they go to the newer one.
    if (pressed(KEY_ENTER) || pressed(KEY_KP_ENTER) || pressed(KEY_F3)) {
        pane_view_op(p, [&](Screen *sc, Selection *sel) { search_next(&st, sc, sel, shift ? +1 : -1); });
        changed = true;
    }

    if (ctrl && key_pressed(KEY_A)) {
        st.anchor = 0;
        st.caret = len;
        changed = true;
    }
    // Copies, in order of preference, a finished terminal selection (not one still being dragged),
    // then the selected range of the query, and otherwise the whole query. An empty result leaves
    // the clipboard alone.
    if (ctrl && key_pressed(KEY_C)) {
        std::string text;
        if (p->sel.active && !p->sel.dragging) {
            // The selection is synced with the screen before its text is read.
            selection_sync(s, &p->sel, &p->sel_seen);
            text = selection_text(s, p->sel);
        } else if (st.anchor >= 0 && st.anchor != st.caret) {
            // Both ends are clamped to the query length before the substring is taken.
            int a = std::clamp(std::min(st.anchor, st.caret), 0, len),
                b = std::clamp(std::max(st.anchor, st.caret), 0, len);
            text.assign(st.query + a, size_t(b - a));
        } else {
            text = st.query;
        }
        if (!text.empty()) clipboard_set(text.c_str());
    }
    if (ctrl && key_pressed(KEY_V)) {
        const std::string clip = clipboard_get();
        search_insert_text(&st, clip.c_str());
        edited = true;
    }
    // With a range selected, Left collapses the caret to the range's start instead of moving it;
    // either way the range is dropped.
    if (pressed(KEY_LEFT)) {
        if (st.anchor >= 0 && st.anchor != st.caret)
            st.caret = std::min(st.anchor, st.caret);
        else if (st.caret > 0)
            st.caret--;
        st.anchor = -1;
        changed = true;
    }
    if (pressed(KEY_RIGHT)) {
        if (st.anchor >= 0 && st.anchor != st.caret)
            st.caret = std::max(st.anchor, st.caret);
        else if (st.caret < query_len(st))
            st.caret++;
        st.anchor = -1;
        changed = true;
    }
    if (pressed(KEY_HOME)) st.caret = 0, st.anchor = -1, changed = true;
    if (pressed(KEY_END)) st.caret = query_len(st), st.anchor = -1, changed = true;
    // A selected range is deleted first. Otherwise Backspace removes the byte before the caret and
    // Delete the byte at it, and Backspace wins when both are pressed. The memmove carries the
    // terminator along: "abc" with the caret at 2 gives at 1, moves "c" and the terminator left to
    // leave "ac", and sets the caret to 1.
    if (pressed(KEY_BACKSPACE) || pressed(KEY_DELETE)) {
        if (!search_delete_sel(&st)) {
            const int n = query_len(st);
            const int at = pressed(KEY_BACKSPACE) ? st.caret - 1 : st.caret;
            if (at >= 0 && at < n) {
                std::memmove(st.query + at, st.query + at + 1, size_t(n - at));
                st.caret = at;
            }
        }
        // Marked as edited even when nothing was removed, so the search is still told of a change.
        edited = true;
    }
    // Drains the typed-character queue every frame but inserts only printable ASCII (32 to 126),
    // and none while Ctrl is held, so Ctrl+A, C and V type nothing.
    for (uint32_t cp; (cp = char_next()) != 0;)
        if (!ctrl && cp >= 32 && cp <= 126 && search_insert_char(&st, char(cp))) edited = true;

    // The query field under the mouse.
    const GfxRect bar = bar_rect(rect);
    const float field_x = bar.x + float(kSearchQueryX);
    const float size = kSearchLabelSize;
    const float fx = float(px), fy = float(py);
    // The clickable field starts 4 pixels left of the query and runs to the bar's right end.
    const bool over_field = fx >= field_x - 4 && fx < bar.x + bar.w && fy >= bar.y && fy < bar.y + bar.h;
    // A press without Shift starts a new range at the click; with Shift the range grows from the
    // existing anchor, or from the old caret when there is none. field_drag lets the caret follow
    // the pointer on later frames while the button stays down.
    if (mouse_pressed(MOUSE_LEFT) && over_field) {
        const int at = search_x_to_caret(st.query, fx - field_x, font, size);
        if (shift) {
            if (st.anchor < 0) st.anchor = st.caret;
        } else {
            st.anchor = at;
        }
        st.caret = at;
        st.field_drag = 1;
        changed = true;
    } else if (st.field_drag && mouse_down(MOUSE_LEFT)) {
        st.caret = search_x_to_caret(st.query, fx - field_x, font, size);
        changed = true;
    }
    // On release, a click that never moved leaves anchor equal to caret, and that empty range is
    // cleared to -1.
    if (st.field_drag && !mouse_down(MOUSE_LEFT)) {
        st.field_drag = 0;
        if (st.anchor == st.caret) st.anchor = -1;
        changed = true;
    }

    if (edited) {
        search_changed(&st, now);
        changed = true;
    }
    // The search tick runs on every frame the bar is open, and its result alone can make the frame
    // count as changed.
    bool ran = false;
    pane_view_op(p, [&](Screen *sc, Selection *sel) { ran = search_tick(&st, sc, sel, now); });
    return changed || ran;
}

// --- Drawing ---------------------------------------------------------------------------------------

void draw_pane_search_bar(const GfxFontAtlas *font, Pane *p, float x, float y, float width, bool focused, double now) {
    const SearchState &st = p->search;
    const float h = float(kSearchBarH);
    draw_rect(x, y, width, h, kBarFill);
    draw_rect_lines(x, y, width, h, 1, focused ? kBarOutline : kBarOutlineDim);
    // The text baseline is centred in the bar and raised one pixel.
    const float ty = y + (h - kSearchLabelSize) / 2 - 1;
    text(font, "Find:", x + 10, ty, kSearchLabelSize, kLabel);

    // The counter on the right.
    char count[64] = "";
    // The counter is 1-based ("3 / 12"). "no matches" appears only for a non-empty query once
    // recompute_at is not positive, so a pending recompute shows no counter.
    if (st.match_count > 0)
        std::snprintf(count, sizeof count, "%d / %d", st.current + 1, st.match_count);
    else if (st.query[0] && st.recompute_at <= 0)
        std::snprintf(count, sizeof count, "no matches");
    const float count_w = text_w(font, count, kSearchLabelSize);
    const float count_x = x + width - 10 - count_w;
    if (count[0]) text(font, count, count_x, ty, kSearchLabelSize, kLabel);

    // The query, its selected range and the caret.
    const float qx = x + float(kSearchQueryX);
    const int len = query_len(st);
    // Width of the first n bytes of the query; n must lie between 0 and the query length.
    auto prefix_w = [&](int n) {
        char buf[kSearchQueryMax + 1];
        std::memcpy(buf, st.query, size_t(n));
        buf[n] = 0;
        return text_w(font, buf, kSearchLabelSize);
    };
    if (st.anchor >= 0 && st.anchor != st.caret) {
        const int a = std::clamp(std::min(st.anchor, st.caret), 0, len),
                  b = std::clamp(std::max(st.anchor, st.caret), 0, len);
        const float ax = qx + prefix_w(a), bx = qx + prefix_w(b);
        draw_rect(ax, y + 6, bx - ax, h - 12, kQueryRange);
    }
    text(font, st.query, qx, ty, kSearchLabelSize, kQueryText);
    // The caret shows only in a focused bar, for the first half of each blink period.
    if (focused && std::fmod(now, kCaretBlinkS) < kCaretBlinkS / 2) {
        const float cx = qx + prefix_w(std::clamp(int(st.caret), 0, len));
        draw_rect(cx, y + 6, 2, h - 12, kQueryText);
    }

    // The longest hint that fits between the query and the counter.
    static const char *const kHints[] = {
        "Enter/Up: older   Shift+Enter/Down: newer   Esc: close",
        "Up: older   Down: newer   Esc: close",
        "Up/Down: prev/next",
    };
    // Hints start at least 80 pixels past the query's start, so they do not move while the query
    // is short. The room ends 16 pixels before the counter, or before the right margin when there
    // is no counter.
    const float hint_x = qx + std::max(prefix_w(len), 80.f) + 16;
    const float room = (count[0] ? count_x : x + width - 10) - 16 - hint_x;
    // The hints are ordered longest first; the first that fits is drawn right-aligned in the room,
    // and none is drawn when none fits.
    for (const char *hint : kHints) {
        const float w = text_w(font, hint, kSearchHintSize);
        if (w <= room) {
            text(font, hint, hint_x + (room - w), y + (h - kSearchHintSize) / 2 - 1, kSearchHintSize, kHint);
            break;
        }
    }
}

void draw_pane_overlays(Renderer *r, Pane *p, PaneRect rect, bool focused, double now, int px, int py) {
    Screen *s = p ? p->sh.screen : nullptr;
    if (!r || !s || r->cell_w <= 0 || r->cell_h <= 0) return;
    const float ox = float(rect.x + r->pad_x), oy = float(rect.y + r->pad_y);
    const float cw = float(r->cell_w), ch = float(r->cell_h);
    const GfxFontAtlas *font = r->font;

    // Search matches on the rows in view (found in row order, so the first is a binary search).
    const SearchState &st = p->search;
    if (st.search_open && st.match_count > 0) {
        const int top = view_row_to_line(s, 0);
        // match_row is sorted, so lower_bound finds the first match at or below the top visible
        // line, and the loop stops at the first match past the bottom row.
        auto it = std::lower_bound(st.match_row.begin(), st.match_row.end(), top);
        for (size_t i = size_t(it - st.match_row.begin()); i < st.match_row.size(); i++) {
            const int v = line_to_view_row(s, st.match_row[i]);
            if (v >= s->rows) break;
            const float x0 = ox + float(st.match_start[i]) * cw;
            // The end column is exclusive and is cut at the screen width: a start of 78 and an end
            // of 85 on an 80-column screen shade 2 cells.
            const float w = float(std::min(st.match_end[i], s->cols) - st.match_start[i]) * cw;
            draw_rect(x0, oy + float(v) * ch, w, ch, int(i) == st.current ? kMatchCurrent : kMatch);
        }
    }

    // The link under the pointer: a plain URL is underlined; a hyperlink's target is shown,
    // since its visible text may say anything.
    int hc, hr;
    if (pane_hover_cell(r, p, rect, px, py, &hc, &hr)) {
        const Cell cell = screen_view_cell(s, hc, hr);
        // Link ids are 1-based indexes into s->links, and 0 means no link; an id past link_count
        // or an empty target shows nothing.
        if (cell.link && cell.link <= s->link_count && s->links && s->links[cell.link - 1] &&
            s->links[cell.link - 1][0]) {
            const char *uri = s->links[cell.link - 1];
            std::string target;
            const bool ok = link_open_target(uri, &target);
            char line[600];
            // The target is cut to 480 characters, so the line with its suffix fits the 600-byte
            // buffer.
            std::snprintf(line, sizeof line, "%.480s%s", uri, ok ? "" : "   (will not open: unsafe scheme)");
            const float tw = text_w(font, line, kLinkBoxSize);
            // The box sits 8 pixels in from the pane's left edge, its bottom 6 pixels above the
            // pane's bottom, and it is no wider than the pane less 16. The scissor clips the text
            // to the box and is then reset to the pane.
            const float bx = float(rect.x) + 8, by = float(rect.y + rect.h) - kLinkBoxSize - 12 - 6;
            draw_rect(bx, by, std::min(tw + 16, float(rect.w) - 16), kLinkBoxSize + 12, kLinkBoxFill);
            draw_scissor(int(bx), int(by), int(std::min(tw + 16, float(rect.w) - 16)), int(kLinkBoxSize + 12));
            text(font, line, bx + 8, by + 5, kLinkBoxSize, ok ? kLinkBoxText : kLinkBoxRefused);
            draw_scissor(rect.x, rect.y, rect.w, rect.h);
        } else if (!cell.link) {
            int a, b;
            if (url_at_view_pos(s, hc, hr, &a, &b))
                draw_rect(ox + float(a) * cw, oy + float(hr + 1) * ch - 2, float(b - a + 1) * cw, 2, kLinkHoverColor);
        }
    }

    // The bar is drawn last, so it covers any match or link box beneath it.
    if (st.search_open) {
        const GfxRect bar = bar_rect(rect);
        draw_pane_search_bar(font, p, bar.x, bar.y, bar.w, focused, now);
    }
}

// A box sized to the label, placed 12 pixels in from the window's bottom-right corner.
void draw_pending_prompt(const GfxFontAtlas *font, const std::string &label, int width, int height) {
    const float tw = text_w(font, label.c_str(), kPromptSize);
    const float bw = tw + 20, bh = kPromptSize + 12;
    const float x = float(width) - 12 - bw, y = float(height) - 12 - bh;
    draw_rect(x, y, bw, bh, GfxColor{0x1e, 0x28, 0x46, 235});
    draw_rect_lines(x, y, bw, bh, 1, GfxColor{0x7d, 0xcf, 0xff, 220});
    text(font, label.c_str(), x + 10, y + 6, kPromptSize, GfxColor{0xe6, 0xe8, 0xf0, 255});
}
