/*
 * Lays out, draws and hit-tests the tab bar at any of four window edges, together with the plus
 * menu, a generic menu list, button tooltips and the active tab's panes. tb_layout rebuilds a
 * TabBarLayout from the TabStrip and window size on every call, and every draw and hit test calls
 * it again, so clicks and pixels always use the same rectangles. Two pieces of strip state are
 * shared across calls. ts->scroll is clamped by draw_tab_bar before drawing. ts->rc_pill is
 * written by draw_pills and read by tab_bar_hit_test and the tooltip, so a draw must run before
 * those can find the pill.
 */
#include "ui/tab_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text.h"
#include "gfx/draw.h"
#include "gfx/font_atlas.h"
#include "render/draw_pane.h"
#include "render/renderer.h"
#include "ui/search_bar.h"

namespace {

constexpr int kBarPx = kTabBarPx;
constexpr int kPillTextPx = 13;
// Equals the SSH button's 48 px plus the plus button's 30 px, so in a top or bottom bar the tab
// list starts right after them.
constexpr int kListStartX = 78;
constexpr int kSideInset = 4;
// Row pitch for button rows that wrap in a side bar; buttons keep kBarPx height inside it.
constexpr int kSideRowPx = 32;
constexpr int kSideGap = 2;
constexpr int kSideListGap = 6;

constexpr uint32_t kBarBg = 0x181820, kBarLine = 0x3c3c4b;
constexpr uint32_t kButtonFill = 0x263042, kAccent = 0x7dcfff;
constexpr uint32_t kTabInactive = 0x1c202c, kTabActive = 0x2e3446, kTabOutline = 0x50dc82;

// Any position outside the top..right range falls back to a top bar.
int bar_pos(int pos) { return pos >= kTabBarTop && pos <= kTabBarRight ? pos : kTabBarTop; }
bool side(int pos) { return pos == kTabBarLeft || pos == kTabBarRight; }

// Empty or negative-sized rectangles contain nothing, so buttons that were never laid out cannot
// be hit.
bool contains(const PaneRect &r, int px, int py) {
    return r.w > 0 && r.h > 0 && px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h;
}

// With no active tab this gives 0, which hides the broadcast button.
int active_pane_count(TabStrip *ts) {
    Tab *t = tabs_active(ts);
    return t ? pane_tree_count(t->root) : 0;
}

// Without a usable font, an explicit fallback width is used; a zero fallback means 8 px per byte.
// For example, "REC 1:05" with no font measures 64.
int text_w(const GfxFontAtlas *font, const char *text, int size, int fallback) {
    if (!font || !!font->glyphs.empty()) return fallback ? fallback : int(std::strlen(text)) * 8;
    return int(std::ceil(font_atlas_measure(*font, text, float(size), 0)));
}

// Negative seconds show as 0:00; 125 s gives "REC 2:05".
void rec_text(const TabBarStatus &status, char *buf, size_t n) {
    int s = std::max(0, status.rec_seconds);
    std::snprintf(buf, n, "REC %d:%02d", s / 60, s % 60);
}

// Lays out the list of a top or bottom bar and its tab width.
void horizontal_layout(TabStrip *ts, const GfxFontAtlas *font, int W, int H, TabBarLayout *L) {
    // A bottom bar sits at H - kBarPx, clamped to 0 when the window is shorter than the bar.
    int y = L->position == kTabBarBottom ? std::max(0, H - kBarPx) : 0;
    L->bar = {0, y, W, kBarPx};
    // Two or more panes in the active tab make room for the 30 px broadcast button, shifting
    // everything left of the splits by 30.
    bool multi = active_pane_count(ts) >= 2;
    bool ssh = false;  // SSH tabs get their transfer buttons once SSH tabs exist
    // R is the left edge of the broadcast button when shown, else of the split-vertical slot. At
    // W=1000 with several panes, R=886: snap at 858, stop at 832, start at 806.
    int R = multi ? W - 114 : W - 84;
    auto put = [&](int b, int x, int w) { L->buttons[b] = {x, y, w, kBarPx}; };
    put(TB_SSH, 0, 48);
    put(TB_PLUS, 48, 30);
    put(TB_HELP, W - 28, 28);
    put(TB_SPLIT_H, W - 56, 28);
    put(TB_SPLIT_V, W - 84, 28);
    if (multi) put(TB_BCAST, R, 30);
    put(TB_SNAP, R - 28, 28);
    put(TB_REC_STOP, R - 54, 26);
    put(TB_REC_START, R - 80, 26);
    if (ssh) {
        put(TB_UPLOAD, R - 108, 28);
        put(TB_DOWNLOAD, R - 136, 28);
    }
    // G is the left edge of the leftmost right-side button; the gear goes 30 px before it, at 776
    // in the W=1000 example.
    int G = ssh ? R - 136 : R - 80;
    put(TB_GEAR, G - 30, 30);
    int pills_w = tab_bar_pills_w(ts, font);
    int gear_x = L->buttons[TB_GEAR].x;
    // Pills sit just left of the gear, but never left of the list start. The tab list takes what
    // remains and may be 0 wide.
    int pills_x = std::max(gear_x - pills_w, kListStartX);
    L->pills = {pills_x, y, std::max(0, gear_x - pills_x), kBarPx};
    L->tabs = {kListStartX, y, std::max(0, pills_x - kListStartX), kBarPx};
    // An empty strip still gets a positive tab size, so hit tests never divide by zero.
    if (ts->count <= 0) {
        L->tab_size = 100;
    } else {
        // The tab size comes from the whole width minus a fixed button allowance, not from the
        // list width; overflow is handled by scrolling. W=1000, several panes, no pills, 5 tabs:
        // (1000-30-272)/5 = 139. Each tab is kept between 100 and 240.
        int avail = W - (ssh ? 56 : 0) - (multi ? 30 : 0) - 272 - pills_w;
        L->tab_size = std::clamp(avail / ts->count, 100, 240);
    }
}

void side_layout(TabStrip *ts, const GfxFontAtlas *font, int W, int H, TabBarLayout *L) {
    // S is the side bar's width as derived by tb_reserve_w from the window width and the
    // configured sidebar width.
    int S = tb_reserve_w(W, ts->defaults.sidebar_w);
    bool left = L->position == kTabBarLeft;
    int x0 = left ? 0 : W - S;
    L->bar = {x0, 0, S, H};
    L->edge = left ? S : W - S;
    // Buttons wrap before the right edge minus 3 px, which leaves the edge line clear.
    int limit = left ? S - 3 : W - 3;
    bool multi = active_pane_count(ts) >= 2;
    bool ssh = false;
    struct Flow {
        int button, width;
        bool shown;
    };
    // Buttons flow left to right in this order, wrapping into rows; the entries marked false are
    // skipped.
    const Flow order[] = {
        {TB_SSH, 48, true},       {TB_PLUS, 30, true},     {TB_GEAR, 30, true},   {TB_HELP, 28, true},
        {TB_SPLIT_V, 28, true},   {TB_SPLIT_H, 28, true},  {TB_BCAST, 30, multi}, {TB_SNAP, 28, true},
        {TB_REC_START, 26, true}, {TB_REC_STOP, 26, true}, {TB_UPLOAD, 28, ssh},  {TB_DOWNLOAD, 28, ssh},
    };
    int x = x0 + kSideInset, y = kSideInset;
    for (const Flow &f : order) {
        if (!f.shown) continue;
        // A button that would reach the limit starts a new row, unless it is already first in its
        // row, so a too-narrow bar still places it.
        if (x + f.width >= limit && x > x0 + kSideInset) {
            x = x0 + kSideInset;
            y += kSideRowPx;
        }
        L->buttons[f.button] = {x, y, f.width, kBarPx};
        x += f.width + kSideGap;
    }
    int pills_w = tab_bar_pills_w(ts, font);
    // Pills share the last button row if they fit, else take their own row spanning the bar minus
    // the insets. With no pills, L->pills is left as the layout built it.
    if (pills_w > 0) {
        if (x + pills_w < limit) {
            L->pills = {x, y, pills_w, kBarPx};
        } else {
            y += kSideRowPx;
            L->pills = {x0 + kSideInset, y, S - 8, kBarPx};
        }
    }
    // The tab list fills the bar from below the last row down to the window bottom, one kTabRowPx
    // row per tab.
    int list_y = y + kBarPx + kSideListGap;
    L->tabs = {x0, list_y, S, std::max(0, H - list_y)};
    L->tab_size = kTabRowPx;
}

int list_extent(const TabBarLayout &L) { return L.vertical ? L.tabs.h : L.tabs.w; }
int arrow_size(const TabBarLayout &L) { return L.vertical ? kTabArrowSidePx : kTabArrowPx; }

// How far the list can scroll: 10 tabs of 100 px in a 600 px list give 400; a list that fits gives
// 0.
int scroll_max_of(const TabStrip *ts, const TabBarLayout &L) {
    return std::max(0, ts->count * L.tab_size - list_extent(L));
}

// The rectangle of tab i in the list, before clipping to it.
PaneRect tab_rect(const TabStrip *ts, const TabBarLayout &L, int i) {
    // The scroll offset is truncated to whole pixels, matching the index arithmetic in
    // tab_bar_hit_test.
    int off = i * L.tab_size - int(ts->scroll);
    if (L.vertical) return {L.tabs.x, L.tabs.y + off, L.tabs.w, L.tab_size};
    return {L.tabs.x + off, L.tabs.y, L.tab_size, L.tabs.h};
}

// --- drawing helpers -----------------------------------------------------------------------

GfxColor rgb(uint32_t c, uint8_t a = 255) { return gfx_rgb(c, a); }

void fill(const PaneRect &r, GfxColor c) { draw_rect(float(r.x), float(r.y), float(r.w), float(r.h), c); }

void outline(const PaneRect &r, float t, GfxColor c) {
    draw_rect_lines(float(r.x), float(r.y), float(r.w), float(r.h), t, c);
}

void text(const GfxFontAtlas *font, const char *s, float x, float y, int size, GfxColor c) {
    if (font && !font->glyphs.empty()) font_atlas_draw_text(*font, s, x, y, float(size), 0, c);
}

// Text centred in a rectangle.
void text_centred(const GfxFontAtlas *font, const char *s, const PaneRect &r, int size, GfxColor c) {
    float w = float(text_w(font, s, size, 0));
    text(font, s, float(r.x) + (float(r.w) - w) / 2, float(r.y) + (float(r.h) - float(size)) / 2, size, c);
}

// Every character the font cannot draw becomes a blank; at most 255 bytes.
std::string drawable(const GfxFontAtlas *font, const char *s) {
    std::string out;
    const char *p = s;
    // The 255-byte cap counts output bytes, so a replacement blank uses one byte where the dropped
    // character may have used several.
    while (*p && out.size() < 255) {
        const char *start = p;
        uint32_t cp = utf8_next(&p);
        // Only a loaded font can report missing glyphs; with no font every character is copied as
        // is.
        if (font && !font->glyphs.empty() && !font_atlas_find(*font, cp)) {
            out.push_back(' ');
            continue;
        }
        // A multibyte character that would cross the cap ends the string, so it is never cut
        // mid-sequence.
        if (out.size() + size_t(p - start) > 255) break;
        out.append(start, size_t(p - start));
    }
    return out;
}

void draw_icon(const GfxFontAtlas *font, int b, const PaneRect &r, bool recording, double now) {
    GfxColor fg = rgb(0xe6e6f0);
    float cx = float(r.x) + float(r.w) / 2, cy = float(r.y) + float(r.h) / 2;
    switch (b) {
        case TB_SSH: text_centred(font, "ssh", r, 13, fg); break;
        case TB_PLUS:
            draw_rect(cx - 6, cy - 1, 12, 2, fg);
            draw_rect(cx - 1, cy - 6, 2, 12, fg);
            break;
        case TB_GEAR:
            // Eight spokes at 45-degree steps; the square drawn next covers their inner halves
            // with the button fill.
            for (int i = 0; i < 8; i++) {
                float a = float(i) * 3.14159265f / 4;
                draw_line(cx, cy, cx + 7 * std::cos(a), cy + 7 * std::sin(a), 2, fg);
            }
            draw_rect(cx - 4, cy - 4, 8, 8, rgb(kButtonFill));
            draw_rect_lines(cx - 4, cy - 4, 8, 8, 1.5f, fg);
            break;
        case TB_HELP: text_centred(font, "?", r, 15, fg); break;
        case TB_SPLIT_V:
            draw_rect_lines(cx - 7, cy - 6, 14, 12, 1.5f, fg);
            draw_rect(cx - 0.75f, cy - 6, 1.5f, 12, fg);
            break;
        case TB_SPLIT_H:
            draw_rect_lines(cx - 7, cy - 6, 14, 12, 1.5f, fg);
            draw_rect(cx - 7, cy - 0.75f, 14, 1.5f, fg);
            break;
        case TB_BCAST:
            draw_triangle(cx - 6, cy - 3, cx - 6, cy + 3, cx, cy, fg);
            draw_line(cx + 2, cy - 5, cx + 6, cy - 7, 1.5f, fg);
            draw_line(cx + 2, cy, cx + 7, cy, 1.5f, fg);
            draw_line(cx + 2, cy + 5, cx + 6, cy + 7, 1.5f, fg);
            break;
        case TB_SNAP:
            draw_rect_lines(cx - 7, cy - 4, 14, 10, 1.5f, fg);
            draw_rect(cx - 3, cy - 7, 6, 3, fg);
            draw_rect_lines(cx - 2.5f, cy - 1.5f, 5, 5, 1.5f, fg);
            break;
        case TB_REC_START: {
            // While recording, the square switches colour every half second.
            bool pulse = recording && std::fmod(now, 1.0) < 0.5;
            draw_rect(cx - 4, cy - 4, 8, 8, rgb(pulse ? 0xff8080 : 0xeb5a5a));
            break;
        }
        case TB_REC_STOP: draw_rect(cx - 4, cy - 4, 8, 8, fg); break;
        case TB_UPLOAD:
            draw_triangle(cx, cy - 6, cx - 5, cy, cx + 5, cy, fg);
            draw_rect(cx - 1, cy, 2, 6, fg);
            break;
        case TB_DOWNLOAD:
            draw_triangle(cx, cy + 6, cx + 5, cy, cx - 5, cy, fg);
            draw_rect(cx - 1, cy - 6, 2, 6, fg);
            break;
        default: break;
    }
}

void draw_status_mark(const GfxFontAtlas *font, int status, bool activity, float x, float cy, double now) {
    switch (status) {
        case PANE_STATUS_DONE: draw_rect(x - 3, cy - 3, 6, 6, rgb(0x50dc82)); break;
        case PANE_STATUS_FAILED: draw_rect(x - 3, cy - 3, 6, 6, rgb(0xeb5a5a)); break;
        case PANE_STATUS_WORKING: {
            static const char *kSpin[] = {"|", "/", "-", "\\"};
            // Eight frames a second, cycling through the four spinner characters.
            text(font, kSpin[int(now * 8) & 3], x - 4, cy - 7, 13, rgb(kAccent));
            break;
        }
        case PANE_STATUS_ATTENTION:
            // Drawing the mark twice, 1 px apart, thickens it.
            text(font, "!", x - 3, cy - 7, 13, rgb(0xffd246));
            text(font, "!", x - 2, cy - 7, 13, rgb(0xffd246));
            break;
        default:
            if (activity) draw_rect(x - 3, cy - 3, 6, 6, rgb(0xffb43c));
            break;
    }
}

// Per-channel linear mix of the low 24 bits; the top byte is dropped. Red 0xff over kTabInactive
// at 0.35 gives 255*0.35 + 28*0.65, which rounds to 107.
uint32_t blend(uint32_t over, uint32_t under, float a) {
    auto ch = [&](int s) {
        float o = float((over >> s) & 0xff), u = float((under >> s) & 0xff);
        return uint32_t(std::lround(o * a + u * (1 - a))) << s;
    };
    return ch(16) | ch(8) | ch(0);
}

void draw_tab(TabStrip *ts, const GfxFontAtlas *font, const TabBarLayout &L, int i, double now) {
    PaneRect r = tab_rect(ts, L, i);
    Tab *tab = ts->tabs[i];
    bool active = i == tabs_active_index(ts);
    uint32_t colour;
    uint32_t bg = active ? kTabActive : kTabInactive;
    // A valid custom tab colour fills the active tab solid; inactive tabs get it blended 35% onto
    // the inactive background, so they stay darker.
    if (parse_hex_colour(tab->tab_color, &colour)) bg = active ? colour : blend(colour, kTabInactive, 0.35f);
    fill(r, rgb(bg));
    if (active) {
        outline(r, 2, rgb(kTabOutline));
        if (L.vertical) {
            int ax = L.position == kTabBarLeft ? r.x : r.x + r.w - 3;
            draw_rect(float(ax), float(r.y), 3, float(r.h), rgb(kAccent));
        } else {
            draw_rect(float(r.x), float(r.y), float(r.w), 2, rgb(kAccent));
        }
    }
    float cy = float(r.y) + float(r.h) / 2;
    int status = tab_status(tab);
    draw_status_mark(font, status, !active && tab->activity, float(r.x) + 10, cy, now);

    // The label, clipped to the tab minus its close area.
    float lx = float(r.x) + 18;
    // The label area starts 18 px in, past the status mark, and stops before the close area.
    int clip_w = std::max(0, r.w - 18 - kTabClosePx);
    draw_scissor(int(lx), r.y, clip_w, r.h);
    if (ts->renaming && ts->rename_index == i) {
        text(font, ts->rename_buf, lx, cy - 8, 15, rgb(0xffe696));
        // The caret is visible during the first quarter second of every half second.
        if (std::fmod(now, 0.5) < 0.25) {
            // The caret is a byte index clamped to the buffer; its x is the measured width of the
            // bytes before it.
            std::string before(ts->rename_buf, size_t(std::clamp(ts->caret, 0, int(std::strlen(ts->rename_buf)))));
            float cx = lx + float(text_w(font, before.c_str(), 15, 0));
            draw_rect(cx, cy - 8, 2, 16, rgb(0xffe696));
        }
    } else if (tab->name[0]) {
        std::string name = drawable(font, tab->name);
        text(font, name.c_str(), lx, cy - 8, 15, rgb(active ? 0xffdc8c : 0xc8af78));
        const char *suffix = tab_label_suffix(tab);
        if (*suffix) {
            char buf[320];
            std::snprintf(buf, sizeof buf, "  \xc2\xb7 %s", suffix);
            std::string s = drawable(font, buf);
            float sx = lx + float(text_w(font, name.c_str(), 15, 0));
            text(font, s.c_str(), sx, cy - 7, 13, rgb(active ? 0xb4b9c8 : 0x6e7382));
        }
    } else {
        std::string label = drawable(font, tab_label(ts, i));
        text(font, label.c_str(), lx, cy - 7, 13, rgb(active ? 0xe6e6f0 : 0x9696a5));
    }
    draw_scissor_off();
    // Turning the label scissor off also drops the list scissor set by draw_tab_bar, so the list
    // scissor is set again for the close mark and separator.
    draw_scissor(L.tabs.x, L.tabs.y, L.tabs.w, L.tabs.h);

    // Close mark and the separator to the next tab.
    int close_cx = (L.vertical ? L.tabs.x + L.tabs.w : r.x + r.w) - 11;
    text(font, "x", float(close_cx) - 4, cy - 8, 14, rgb(active ? 0xc8c8d2 : 0x7d7d8c));
    if (L.vertical)
        draw_rect(float(r.x), float(r.y + r.h - 1), float(r.w), 1, rgb(kBarLine));
    else
        draw_rect(float(r.x + r.w - 1), float(r.y), 1, float(r.h), rgb(kBarLine));
}

void draw_pills(TabStrip *ts, const GfxFontAtlas *font, const TabBarLayout &L, double now) {
    int x = L.pills.x;
    int y = L.pills.y + 5, h = kBarPx - 10;
    // Cleared each frame and set only while remote control is live; hit tests read this rectangle
    // from the latest draw.
    ts->rc_pill = {};
    if (ts->status.recording) {
        char buf[32];
        rec_text(ts->status, buf, sizeof buf);
        int w = text_w(font, buf, kPillTextPx, 0) + 42;
        bool on = std::fmod(now, 1.0) < 0.5;
        PaneRect r{x, y, w, h};
        fill(r, rgb(on ? 0x461c1c : 0x341616));
        outline(r, 1, rgb(0xc85050, 220));
        draw_rect(float(x + 10), float(y + h / 2 - 3), 6, 6, rgb(on ? 0xff5050 : 0xa03c3c));
        text(font, buf, float(x + 24), float(y + (h - kPillTextPx) / 2), kPillTextPx, rgb(0xf0c8c8));
        x += w + 4;
    }
    if (ts->broadcast) {
        // Pill widths and order must match tab_bar_pills_w, which the layout used to reserve space
        // for them.
        int w = text_w(font, "BROADCAST", kPillTextPx, 94) + 22;
        PaneRect r{x, y, w, h};
        fill(r, rgb(0x403010));
        text(font, "BROADCAST", float(x + 11), float(y + (h - kPillTextPx) / 2), kPillTextPx, rgb(0xffe196));
        x += w + 4;
    }
    if (ts->status.rc_live) {
        int w = text_w(font, "RC ON", kPillTextPx, 62) + 22;
        PaneRect r{x, y, w, h};
        fill(r, rgb(0x46161c));
        text(font, "RC ON", float(x + 11), float(y + (h - kPillTextPx) / 2), kPillTextPx, rgb(0xffdcdc));
        ts->rc_pill = r;
    }
}

}  // namespace

const char *tab_bar_hit_name(const TabBarHit &hit) {
    // Indexed by button id, so this order must follow the TB_ button values.
    static const char *kNames[TB_BUTTONS] = {"ssh",   "plus", "gear",      "help",     "split_v", "split_h",
                                             "bcast", "snap", "rec_start", "rec_stop", "upload",  "download"};
    for (int b = 0; b < TB_BUTTONS; b++)
        if (hit.button[b]) return kNames[b];
    if (hit.scroll_back) return "scroll_back";
    if (hit.scroll_fwd) return "scroll_fwd";
    if (hit.tab >= 0) return hit.close ? "tab_close" : "tab";
    return "none";
}

int tab_bar_pills_w(const TabStrip *ts, const GfxFontAtlas *font) {
    int w = 0;
    if (ts->status.recording) {
        char buf[32];
        rec_text(ts->status, buf, sizeof buf);
        w += text_w(font, buf, kPillTextPx, 0) + 42;
    }
    if (ts->broadcast) w += text_w(font, "BROADCAST", kPillTextPx, 94) + 22;
    if (ts->status.rc_live) w += text_w(font, "RC ON", kPillTextPx, 62) + 22;
    return w;
}

// Rebuilt on every call from the current strip state and size; nothing is cached.
TabBarLayout tb_layout(TabStrip *ts, const GfxFontAtlas *font, int width, int height) {
    TabBarLayout L;
    L.position = bar_pos(ts->defaults.bar_pos);
    L.vertical = side(L.position);
    if (L.vertical)
        side_layout(ts, font, width, height, &L);
    else
        horizontal_layout(ts, font, width, height, &L);
    return L;
}

int tab_scroll_max(TabStrip *ts, const GfxFontAtlas *font, int width, int height) {
    return scroll_max_of(ts, tb_layout(ts, font, width, height));
}

void tab_scroll_clamp(TabStrip *ts, const GfxFontAtlas *font, int width, int height) {
    // Keeps the scroll within [0, max] after tabs close or the window shrinks.
    ts->scroll = std::clamp(ts->scroll, 0.0f, float(tab_scroll_max(ts, font, width, height)));
}

TabBarHit tab_bar_hit_test(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int px, int py) {
    TabBarHit hit;
    TabBarLayout L = tb_layout(ts, font, width, height);
    // Checks run in priority order: buttons, then the RC pill, then the scroll arrows, then tabs,
    // and the first match returns.
    if (!contains(L.bar, px, py)) return hit;
    for (int b = 0; b < TB_BUTTONS; b++)
        if (contains(L.buttons[b], px, py)) {
            hit.button[b] = true;
            return hit;
        }
    // Uses the pill rectangle from the last draw_pills, which is empty when remote control is off.
    if (contains(ts->rc_pill, px, py)) {
        hit.rc_pill = true;
        return hit;
    }
    if (!contains(L.tabs, px, py)) return hit;
    int offset = L.vertical ? py - L.tabs.y : px - L.tabs.x;
    int max = scroll_max_of(ts, L);
    int arrow = arrow_size(L);
    // An arrow only catches clicks when it is drawn: the back arrow once scrolled, the forward
    // arrow until fully scrolled.
    if (ts->scroll > 0 && offset < arrow) {
        hit.scroll_back = true;
        return hit;
    }
    if (ts->scroll < float(max) && offset >= list_extent(L) - arrow) {
        hit.scroll_fwd = true;
        return hit;
    }
    // Example: offset 250, scroll 120, tab size 140 gives (250+120)/140 = 2. The max(1, ...)
    // guards against a zero tab size.
    int index = (offset + int(ts->scroll)) / std::max(1, L.tab_size);
    if (index < 0 || index >= ts->count) return hit;
    hit.tab = index;
    // The close area is the last kTabClosePx pixels of the tab's right edge; side bars measure it
    // from the list's right edge.
    int right = L.vertical ? L.tabs.x + L.tabs.w : tab_rect(ts, L, index).x + L.tab_size;
    hit.close = px >= right - kTabClosePx;
    return hit;
}

void plus_menu_origin(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int *x, int *y) {
    TabBarLayout L = tb_layout(ts, font, width, height);
    const PaneRect &plus = L.buttons[TB_PLUS];
    switch (L.position) {
        // Left bar: to the right of the bar. Right bar: kPlusMenuW to its left. Bottom: above the
        // plus button. Top: below it.
        case kTabBarLeft: *x = L.bar.x + L.bar.w + 2, *y = plus.y; break;
        case kTabBarRight: *x = L.bar.x - kPlusMenuW, *y = plus.y; break;
        case kTabBarBottom: *x = plus.x, *y = plus.y - kPlusMenuH; break;
        default: *x = plus.x, *y = plus.y + plus.h + 2; break;
    }
}

// An empty string means no tooltip, which is what tabs, arrows and empty space give.
const char *tab_bar_tooltip_text(const TabBarHit &hit, bool broadcast, bool recording) {
    if (hit.rc_pill) return "Remote control is ON \xe2\x80\x94 click to learn more or turn it off";
    if (hit.button[TB_SSH]) return "Connect to SSH host  (Ctrl+Shift+Alt+T)";
    if (hit.button[TB_PLUS]) return "New tab  (Ctrl+Shift+T)";
    if (hit.button[TB_GEAR]) return "Settings  (Ctrl+Shift+,)";
    if (hit.button[TB_HELP]) return "Keyboard shortcuts";
    if (hit.button[TB_SPLIT_V]) return "Split vertically  (Ctrl+Shift+D)";
    if (hit.button[TB_SPLIT_H]) return "Split horizontally  (Ctrl+Shift+Alt+D)";
    if (hit.button[TB_BCAST])
        return broadcast ? "Broadcast input: ON \xe2\x80\x94 click to stop  (Ctrl+Shift+I)"
                         : "Broadcast input to all panes  (Ctrl+Shift+I)";
    if (hit.button[TB_SNAP]) return "Screenshot active pane  (Ctrl+Shift+S)";
    if (hit.button[TB_REC_START])
        return recording ? "(Start) \xe2\x80\x94 already recording" : "Record active pane to .cast";
    if (hit.button[TB_REC_STOP]) return recording ? "Stop recording" : "(Stop) \xe2\x80\x94 start a recording first";
    if (hit.button[TB_UPLOAD]) return "Upload file via SFTP";
    if (hit.button[TB_DOWNLOAD]) return "Download file via SFTP";
    return "";
}

void draw_tab_bar(TabStrip *ts, const GfxFontAtlas *font, int width, int height, double now) {
    // The scroll is clamped before laying out so that tab positions and arrows agree with it.
    tab_scroll_clamp(ts, font, width, height);
    TabBarLayout L = tb_layout(ts, font, width, height);
    fill(L.bar, rgb(kBarBg));
    switch (L.position) {
        case kTabBarBottom: draw_rect(0, float(L.bar.y), float(width), 1, rgb(kBarLine)); break;
        case kTabBarLeft: draw_rect(float(L.edge - 1), 0, 1, float(height), rgb(kBarLine)); break;
        case kTabBarRight: draw_rect(float(L.edge), 0, 1, float(height), rgb(kBarLine)); break;
        default: draw_rect(0, float(kBarPx - 1), float(width), 1, rgb(kBarLine)); break;
    }
    for (int b = 0; b < TB_BUTTONS; b++) {
        const PaneRect &r = L.buttons[b];
        // Buttons not laid out this time have zero width and are skipped.
        if (r.w <= 0) continue;
        fill(r, rgb(kButtonFill));
        draw_rect_lines(float(r.x), float(r.y + 2), float(r.w), float(r.h - 4), 1, rgb(kAccent, 200));
        draw_icon(font, b, r, ts->status.recording, now);
    }
    draw_pills(ts, font, L, now);

    draw_scissor(L.tabs.x, L.tabs.y, L.tabs.w, L.tabs.h);
    for (int i = 0; i < ts->count; i++) {
        PaneRect r = tab_rect(ts, L, i);
        int start = L.vertical ? r.y : r.x, extent = L.vertical ? L.tabs.y + L.tabs.h : L.tabs.x + L.tabs.w;
        int origin = L.vertical ? L.tabs.y : L.tabs.x;
        // Tabs lying wholly outside the list's span are skipped; partly visible ones are drawn and
        // clipped by the scissor.
        if (start + L.tab_size <= origin || start >= extent) continue;
        draw_tab(ts, font, L, i, now);
    }
    // Scroll arrows when the list overflows.
    int max = scroll_max_of(ts, L);
    int arrow = arrow_size(L);
    GfxColor shade{0, 0, 0, 170}, mark = rgb(0xe6e6f0);
    // Each arrow is a shaded square at its end of the list, drawn only when that scroll direction
    // is possible, the same rule tab_bar_hit_test uses.
    if (ts->scroll > 0) {
        if (L.vertical) {
            fill({L.tabs.x, L.tabs.y, L.tabs.w, arrow}, shade);
            float cx = float(L.tabs.x) + float(L.tabs.w) / 2, y = float(L.tabs.y);
            draw_triangle(cx, y + 4, cx - 5, y + 12, cx + 5, y + 12, mark);
        } else {
            fill({L.tabs.x, L.tabs.y, arrow, L.tabs.h}, shade);
            float x = float(L.tabs.x), cy = float(L.tabs.y) + float(L.tabs.h) / 2;
            draw_triangle(x + 5, cy, x + 13, cy + 5, x + 13, cy - 5, mark);
        }
    }
    if (ts->scroll < float(max)) {
        if (L.vertical) {
            int y0 = L.tabs.y + L.tabs.h - arrow;
            fill({L.tabs.x, y0, L.tabs.w, arrow}, shade);
            float cx = float(L.tabs.x) + float(L.tabs.w) / 2, y = float(y0);
            draw_triangle(cx, y + 12, cx + 5, y + 4, cx - 5, y + 4, mark);
        } else {
            int x0 = L.tabs.x + L.tabs.w - arrow;
            fill({x0, L.tabs.y, arrow, L.tabs.h}, shade);
            float x = float(x0), cy = float(L.tabs.y) + float(L.tabs.h) / 2;
            draw_triangle(x + 13, cy, x + 5, cy - 5, x + 5, cy + 5, mark);
        }
    }
    draw_scissor_off();
}

void draw_tab_bar_tooltip(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int px, int py) {
    TabBarHit hit = tab_bar_hit_test(ts, font, width, height, px, py);
    const char *t = tab_bar_tooltip_text(hit, ts->broadcast, ts->status.recording);
    // No bubble is drawn for hits without text.
    if (!*t) return;
    TabBarLayout L = tb_layout(ts, font, width, height);
    // The bubble is placed against the hovered button, or the RC pill from the last draw.
    PaneRect target = hit.rc_pill ? ts->rc_pill : PaneRect{};
    for (int b = 0; b < TB_BUTTONS; b++)
        if (hit.button[b]) target = L.buttons[b];
    int tw = text_w(font, t, 12, 0), th = 12;
    int bw = tw + 16, bh = th + 10;
    int x, y;
    switch (L.position) {
        case kTabBarLeft: x = L.bar.x + L.bar.w + 4, y = target.y + (target.h - bh) / 2; break;
        case kTabBarRight: x = L.bar.x - bw - 4, y = target.y + (target.h - bh) / 2; break;
        case kTabBarBottom: x = target.x + (target.w - bw) / 2, y = target.y - bh - 4; break;
        default: x = target.x + (target.w - bw) / 2, y = target.y + target.h + 4; break;
    }
    // The bubble keeps a 4 px margin from the window edges; the max keeps the clamp range valid
    // when the window is narrower than the bubble.
    x = std::clamp(x, 4, std::max(4, width - bw - 4));
    y = std::clamp(y, 4, std::max(4, height - bh - 4));
    fill({x, y, bw, bh}, GfxColor{20, 22, 30, 235});
    outline({x, y, bw, bh}, 1, rgb(0x3c3c4b));
    text(font, t, float(x + 8), float(y + 5), 12, rgb(0xe6e6f0));
}

int plus_menu_hit(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int px, int py) {
    int x, y;
    plus_menu_origin(ts, font, width, height, &x, &y);
    // The three rows start 1 px below the origin, past the border; the result is the row index
    // 0..2, or -1 outside.
    if (px < x || px >= x + kPlusMenuW || py < y + 1 || py >= y + 1 + 3 * kPlusMenuRowPx) return -1;
    return (py - y - 1) / kPlusMenuRowPx;
}

void draw_plus_menu(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int px, int py) {
    int x, y;
    plus_menu_origin(ts, font, width, height, &x, &y);
    fill({x, y, kPlusMenuW, kPlusMenuH}, GfxColor{24, 26, 36, 245});
    outline({x, y, kPlusMenuW, kPlusMenuH}, 1, rgb(kAccent, 200));
    static const char *kRows[] = {"Local shell", "SSH host\xe2\x80\xa6", "Session\xe2\x80\xa6"};
    int hot = plus_menu_hit(ts, font, width, height, px, py);
    for (int i = 0; i < 3; i++) {
        int ry = y + 1 + i * kPlusMenuRowPx;
        if (i == hot) fill({x + 1, ry, kPlusMenuW - 2, kPlusMenuRowPx}, rgb(0x2e3446));
        std::string s = drawable(font, kRows[i]);
        // Entries whose subsystem is not there yet are shown dimmed.
        text(font, s.c_str(), float(x + 12), float(ry + 7), 14, rgb(i < 2 ? 0xe6e6f0 : 0x6e7382));
    }
}

PaneRect menu_list_rect(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int rows) {
    int x, y;
    plus_menu_origin(ts, font, width, height, &x, &y);
    // Rows that fit in the window less a 4 px margin, minus one, and at least 1. If rows were 28
    // px in a 400 px window, that would be 396/28 - 1 = 13.
    const int fit = std::max(1, (height - 4) / kPlusMenuRowPx - 1);
    const int n = std::clamp(rows, 1, fit);
    PaneRect r{x, y, kMenuListW, n * kPlusMenuRowPx + 2};
    // A bottom bar's menu grows upwards from the button; every menu stays inside the window.
    if (tb_layout(ts, font, width, height).position == kTabBarBottom) r.y = y + kPlusMenuH - r.h;
    r.x = std::clamp(r.x, 0, std::max(0, width - r.w));
    r.y = std::clamp(r.y, 0, std::max(0, height - r.h));
    return r;
}

int menu_list_hit(TabStrip *ts, const GfxFontAtlas *font, int width, int height, int rows, int px, int py) {
    PaneRect r = menu_list_rect(ts, font, width, height, rows);
    // The 1 px border is excluded, and rows past the last real row give -1.
    if (rows <= 0 || px < r.x || px >= r.x + r.w || py < r.y + 1 || py >= r.y + r.h - 1) return -1;
    int row = (py - r.y - 1) / kPlusMenuRowPx;
    return row < rows ? row : -1;
}

void draw_menu_list(TabStrip *ts, const GfxFontAtlas *font, int width, int height, const std::vector<std::string> &rows,
                    const char *empty, int px, int py) {
    const int n = int(rows.size());
    PaneRect r = menu_list_rect(ts, font, width, height, n);
    fill(r, GfxColor{24, 26, 36, 245});
    outline(r, 1, rgb(kAccent, 200));
    if (n == 0) {
        text(font, drawable(font, empty).c_str(), float(r.x + 12), float(r.y + 8), 14, rgb(0x6e7382));
        return;
    }
    int hot = menu_list_hit(ts, font, width, height, n, px, py);
    // Only as many rows as the clamped rectangle holds are drawn; the rest are not shown.
    const int shown = (r.h - 2) / kPlusMenuRowPx;
    for (int i = 0; i < shown && i < n; i++) {
        int ry = r.y + 1 + i * kPlusMenuRowPx;
        if (i == hot) fill({r.x + 1, ry, r.w - 2, kPlusMenuRowPx}, rgb(0x2e3446));
        text(font, drawable(font, rows[size_t(i)].c_str()).c_str(), float(r.x + 12), float(ry + 7), 14, rgb(0xe6e6f0));
    }
}

bool pane_max_button(Tab *tab, PaneRect outer, int px, int py, PaneRect *button, PaneNode **leaf) {
    // A single pane gets no maximize button.
    if (!tab || pane_tree_count(tab->root) < 2) return false;
    PaneNode *hit = nullptr;
    PaneRect rect;
    // While a pane is maximized, it covers the whole tab area, so any point inside counts.
    if (tab->maximized) {
        if (!contains(outer, px, py)) return false;
        hit = tab->maximized;
        rect = outer;
    } else {
        hit = pane_at(tab, outer, px, py);
        if (!hit || !leaf_rect(tab, hit, outer, &rect)) return false;
    }
    *button = {rect.x + rect.w - 26, rect.y + 6, 20, 20};
    if (leaf) *leaf = hit;
    return true;
}

void draw_tab_contents(Renderer *r, TabStrip *ts, PaneRect outer, bool focused, double now, int px, int py) {
    Tab *tab = tabs_active(ts);
    if (!tab || !tab->root) return;
    Pane *active = active_pane_of(tab);
    int panes = pane_tree_count(tab->root);

    auto draw_leaf = [&](PaneNode *leaf, PaneRect rect) {
        Pane *p = leaf->pane;
        // Leaves without a screen are left undrawn, not even cleared.
        if (!p || !p->sh.screen) return;
        Screen *s = p->sh.screen;
        draw_clear_rect(rect.x, rect.y, rect.w, rect.h, gfx_rgb(s->default_bg, 255));
        draw_scissor(rect.x, rect.y, rect.w, rect.h);
        const PaneSelection sel = pane_render_selection(p);
        int hc, hr;
        // Gives -1, -1 when the pointer is off this pane's grid, so only the pane under the
        // pointer sees a hover cell.
        pane_hover_cell(r, p, rect, px, py, &hc, &hr);
        s->cell_px_h = r->cell_h;  // images that output places later are measured in these rows
        renderer_draw(r, s,
                      {.x = float(rect.x),
                       .y = float(rect.y),
                       .focused = focused && p == active,
                       .time = now,
                       .sel = &sel,
                       .hover_col = hc,
                       .hover_row = hr});
        draw_pane_overlays(r, p, rect, focused && p == active, now, px, py);
        draw_scissor_off();
        if (ts->broadcast) outline(rect, 3, rgb(0xf0646e, 230));
    };

    if (tab->maximized) {
        draw_leaf(tab->maximized, outer);
        // Marks on each edge behind which hidden panes lie.
        GfxColor c = rgb(kAccent, 220);
        // Walks up from the maximized leaf; each split above it has a hidden sibling, which gets a
        // mark on its side, centred over the middle quarter of that edge.
        for (PaneNode *n = tab->maximized; n->parent; n = n->parent) {
            // Being the first child of a vertical split means the hidden sibling lies to the
            // right; of a horizontal split, below.
            bool first = n->parent->first == n;
            bool v = n->parent->kind == PANE_SPLIT_V;
            if (v) {
                float x = first ? float(outer.x + outer.w - 3) : float(outer.x);
                draw_rect(x, float(outer.y) + float(outer.h) * 3 / 8, 3, float(outer.h) / 4, c);
            } else {
                float y = first ? float(outer.y + outer.h - 3) : float(outer.y);
                draw_rect(float(outer.x) + float(outer.w) * 3 / 8, y, float(outer.w) / 4, 3, c);
            }
        }
    } else {
        pane_tree_walk(tab->root, outer, [&](PaneNode *n, PaneRect rect) {
            if (n->kind == PANE_LEAF) {
                draw_leaf(n, rect);
            } else {
                PaneRect a, b;
                pane_tree_split_children(n->kind, rect, pane_node_ratio(n), &a, &b);
                // The divider is drawn just after the first child: a vertical bar for side-by-side
                // splits, a horizontal bar otherwise.
                if (n->kind == PANE_SPLIT_V)
                    draw_rect(float(a.x + a.w), float(rect.y), float(kDividerPx), float(rect.h), rgb(kBarLine));
                else
                    draw_rect(float(rect.x), float(a.y + a.h), float(rect.w), float(kDividerPx), rgb(kBarLine));
            }
            return true;
        });
        PaneRect ar;
        // The active pane's outline is drawn only with two or more panes; it is dimmer when the
        // window lacks focus.
        if (panes >= 2 && leaf_rect(tab, tab->active, outer, &ar))
            outline(ar, 2, focused ? rgb(kAccent, 230) : rgb(0x5a82a5, 180));
    }

    PaneRect button;
    // Drawn last so it sits over the pane contents; it only appears for the pane under the
    // pointer, and brightens when hovered.
    if (pane_max_button(tab, outer, px, py, &button, nullptr)) {
        bool hot = contains(button, px, py);
        fill(button, GfxColor{0, 0, 0, uint8_t(hot ? 200 : 130)});
        GfxColor edge{200, 230, 255, uint8_t(hot ? 255 : 200)};
        outline(button, 1, edge);
        float x = float(button.x), y = float(button.y);
        if (tab->maximized) {  // arrows pointing in
            draw_line(x + 4, y + 4, x + 8, y + 8, 1.5f, edge);
            draw_line(x + 16, y + 16, x + 12, y + 12, 1.5f, edge);
        } else {  // arrows pointing out
            draw_line(x + 8, y + 8, x + 4, y + 4, 1.5f, edge);
            draw_rect(x + 4, y + 4, 4, 1.5f, edge);
            draw_rect(x + 4, y + 4, 1.5f, 4, edge);
            draw_line(x + 12, y + 12, x + 16, y + 16, 1.5f, edge);
            draw_rect(x + 12, y + 14.5f, 4, 1.5f, edge);
            draw_rect(x + 14.5f, y + 12, 1.5f, 4, edge);
        }
    }
}
