/*
 * Rasterises the Box Drawing and Block Elements code points into a per-pixel coverage mask for one
 * cell, paints that mask, and draws the four powerline separators directly as triangles and lines.
 * box_drawing_coverage zeroes the caller's w x h buffer and derives stroke widths from the cell
 * size through metrics_for. It then sends block elements to draw_block, line characters described
 * by kArms to draw_arms, and the kSpecial ones to dashes, arcs or diagonals. Every drawing step
 * writes through Canvas, which only ever raises a pixel's value, so strokes painted in any order
 * combine into their union. draw_box_drawing turns the mask into one-pixel-high rectangles whose
 * alpha is scaled by coverage.
 */
#include "render/box_drawing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The style of one arm of a box-drawing character: from the cell's centre to one of its edges.
enum Arm : uint8_t { NONE = 0, LIGHT = 1, HEAVY = 2, DOUBLE = 3 };

// Arms of U+2500-U+257F in the order left, up, right, down, two bits each; kSpecial marks the
// characters drawn otherwise (dashes, arcs, diagonals).
constexpr uint16_t arms(Arm l, Arm u, Arm r, Arm d) { return uint16_t(l | u << 2 | r << 4 | d << 6); }
// Bit 8 lies above the eight arm bits, so no arms() value can equal it, and box_drawing_coverage
// can test for it with a plain comparison.
constexpr uint16_t kSpecial = 0x100;
// Short names keep each table row readable; _ is an absent arm.
constexpr Arm L = LIGHT, H = HEAVY, D = DOUBLE, _ = NONE;
// Indexed by cp - 0x2500 for 0x2500-0x257F; for example ┌ (0x250C) holds arms(_, _, L, L) = 1 << 4
// | 1 << 6 = 0x50.
constexpr uint16_t kArms[128] = {
    // 2500 ─ ━ │ ┃ ┄ ┅ ┆ ┇ ┈ ┉ ┊ ┋ ┌ ┍ ┎ ┏
    arms(L, _, L, _),
    arms(H, _, H, _),
    arms(_, L, _, L),
    arms(_, H, _, H),
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    arms(_, _, L, L),
    arms(_, _, H, L),
    arms(_, _, L, H),
    arms(_, _, H, H),
    // 2510 ┐ ┑ ┒ ┓ └ ┕ ┖ ┗ ┘ ┙ ┚ ┛ ├ ┝ ┞ ┟
    arms(L, _, _, L),
    arms(H, _, _, L),
    arms(L, _, _, H),
    arms(H, _, _, H),
    arms(_, L, L, _),
    arms(_, L, H, _),
    arms(_, H, L, _),
    arms(_, H, H, _),
    arms(L, L, _, _),
    arms(H, L, _, _),
    arms(L, H, _, _),
    arms(H, H, _, _),
    arms(_, L, L, L),
    arms(_, L, H, L),
    arms(_, H, L, L),
    arms(_, L, L, H),
    // 2520 ┠ ┡ ┢ ┣ ┤ ┥ ┦ ┧ ┨ ┩ ┪ ┫ ┬ ┭ ┮ ┯
    arms(_, H, L, H),
    arms(_, H, H, L),
    arms(_, L, H, H),
    arms(_, H, H, H),
    arms(L, L, _, L),
    arms(H, L, _, L),
    arms(L, H, _, L),
    arms(L, L, _, H),
    arms(L, H, _, H),
    arms(H, H, _, L),
    arms(H, L, _, H),
    arms(H, H, _, H),
    arms(L, _, L, L),
    arms(H, _, L, L),
    arms(L, _, H, L),
    arms(H, _, H, L),
    // 2530 ┰ ┱ ┲ ┳ ┴ ┵ ┶ ┷ ┸ ┹ ┺ ┻ ┼ ┽ ┾ ┿
    arms(L, _, L, H),
    arms(H, _, L, H),
    arms(L, _, H, H),
    arms(H, _, H, H),
    arms(L, L, L, _),
    arms(H, L, L, _),
    arms(L, L, H, _),
    arms(H, L, H, _),
    arms(L, H, L, _),
    arms(H, H, L, _),
    arms(L, H, H, _),
    arms(H, H, H, _),
    arms(L, L, L, L),
    arms(H, L, L, L),
    arms(L, L, H, L),
    arms(H, L, H, L),
    // 2540 ╀ ╁ ╂ ╃ ╄ ╅ ╆ ╇ ╈ ╉ ╊ ╋ ╌ ╍ ╎ ╏
    arms(L, H, L, L),
    arms(L, L, L, H),
    arms(L, H, L, H),
    arms(H, H, L, L),
    arms(L, H, H, L),
    arms(H, L, L, H),
    arms(L, L, H, H),
    arms(H, H, H, L),
    arms(H, L, H, H),
    arms(H, H, L, H),
    arms(L, H, H, H),
    arms(H, H, H, H),
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    // 2550 ═ ║ ╒ ╓ ╔ ╕ ╖ ╗ ╘ ╙ ╚ ╛ ╜ ╝ ╞ ╟
    arms(D, _, D, _),
    arms(_, D, _, D),
    arms(_, _, D, L),
    arms(_, _, L, D),
    arms(_, _, D, D),
    arms(D, _, _, L),
    arms(L, _, _, D),
    arms(D, _, _, D),
    arms(_, L, D, _),
    arms(_, D, L, _),
    arms(_, D, D, _),
    arms(D, L, _, _),
    arms(L, D, _, _),
    arms(D, D, _, _),
    arms(_, L, D, L),
    arms(_, D, L, D),
    // 2560 ╠ ╡ ╢ ╣ ╤ ╥ ╦ ╧ ╨ ╩ ╪ ╫ ╬ ╭ ╮ ╯
    arms(_, D, D, D),
    arms(D, L, _, L),
    arms(L, D, _, D),
    arms(D, D, _, D),
    arms(D, _, D, L),
    arms(L, _, L, D),
    arms(D, _, D, D),
    arms(D, L, D, _),
    arms(L, D, L, _),
    arms(D, D, D, _),
    arms(D, L, D, L),
    arms(L, D, L, D),
    arms(D, D, D, D),
    kSpecial,
    kSpecial,
    kSpecial,
    // 2570 ╰ ╱ ╲ ╳ ╴ ╵ ╶ ╷ ╸ ╹ ╺ ╻ ╼ ╽ ╾ ╿
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    arms(L, _, _, _),
    arms(_, L, _, _),
    arms(_, _, L, _),
    arms(_, _, _, L),
    arms(H, _, _, _),
    arms(_, H, _, _),
    arms(_, _, H, _),
    arms(_, _, _, H),
    arms(L, _, H, _),
    arms(_, L, _, H),
    arms(H, _, L, _),
    arms(_, H, _, L),
};

// A cell's coverage being drawn.
struct Canvas {
    int w, h;
    // Row-major with w bytes per row: pixel (x, y) is px[y * w + x].
    uint8_t *px;
    // The rectangle is half-open, [x0, x1) by [y0, y1), and is clipped to the canvas, so callers
    // may pass edges beyond the cell. Taking the maximum instead of assigning lets overlapping
    // strokes keep the stronger value whatever order they are drawn in.
    void fill(int x0, int y0, int x1, int y1, uint8_t v = 255) {
        x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w), y1 = std::min(y1, h);
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) px[size_t(y) * w + x] = std::max(px[size_t(y) * w + x], v);
    }
    // Anti-aliased: each pixel's share of 4 x 4 samples for which inside(x, y) holds.
    template <typename Inside>
    void shape(Inside inside) {
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int n = 0;
                // The samples sit at the centres of a 4 x 4 sub-grid, at offsets 0.125, 0.375,
                // 0.625 and 0.875 in each direction.
                for (int j = 0; j < 4; j++)
                    for (int i = 0; i < 4; i++)
                        n += inside(float(x) + (float(i) + 0.5f) / 4.f, float(y) + (float(j) + 0.5f) / 4.f);
                // Each hit is worth 16, so 8 hits give 128 and 16 hits give 256, which is clamped
                // to 255. Pixels with no hit are left untouched rather than written as 0.
                if (n) px[size_t(y) * w + x] = std::max(px[size_t(y) * w + x], uint8_t(std::min(255, n * 16)));
            }
        }
    }
};

// Where the strokes of a cell lie: light and heavy thickness, the single bands at the centre,
// and the two strokes of a double line.
struct Metrics {
    // Thicknesses in pixels; gap is the space between the two strokes of a double line.
    int light, heavy, gap;
    int w, h;
    // With w = 10 and t = 2 the stroke covers columns 4 and 5. With t = 3 it covers columns 4-6,
    // which puts it half a pixel right of w / 2.
    int band_x(int t) const { return w / 2 - t / 2; }         // a vertical stroke's first column
    int band_y(int t) const { return h / 2 - t / 2; }         // a horizontal stroke's first row
    // With w = 10, light = 1 and gap = 2, the left stroke is column 3 and the right one is column
    // 6. The gap, columns 4-5, holds column 5, where a light single band lies.
    int dbl_x0() const { return w / 2 - (light + gap / 2); }  // the left stroke of a double vertical
    int dbl_x1() const { return dbl_x0() + light + gap; }     // its right stroke
    int dbl_y0() const { return h / 2 - (light + gap / 2); }
    int dbl_y1() const { return dbl_y0() + light + gap; }
};

// A 10 x 20 cell gives 10 / 12 ≈ 0.83, which rounds to light = 1, so heavy = 2 and gap = 2; a 24 x
// 48 cell gives light = 2. The max(1, …) keeps strokes on cells narrower than 6 pixels, where the
// rounding would give 0.
Metrics metrics_for(int w, int h) {
    Metrics m;
    m.w = w, m.h = h;
    m.light = std::max(1, int(std::lround(double(std::min(w, h)) / 12.0)));
    m.heavy = 2 * m.light;
    m.gap = 2 * m.light;
    return m;
}

// Every arm other than HEAVY, including DOUBLE and NONE, gets the light width; the dbl_ helpers
// place double strokes.
int thickness(const Metrics &m, Arm a) { return a == HEAVY ? m.heavy : m.light; }

// The strokes of the arms of one character (kArms), joined: a single arm reaches across the
// perpendicular strokes it meets, and each stroke of a double arm stops where its corner is
// (the inner stroke at the inner line, the outer one at the outer line), as in ╔ ╦ ╬.
void draw_arms(Canvas &c, const Metrics &m, uint16_t a) {
    // The two-bit fields in the order arms() packs them: left in bits 0-1, up in 2-3, right in 4-5
    // and down in 6-7.
    const Arm left = Arm(a & 3), up = Arm(a >> 2 & 3), right = Arm(a >> 4 & 3), down = Arm(a >> 6 & 3);
    const bool vert = up || down, horiz = left || right;
    // Where the vertical strokes begin (the left one of a double line) and end (past the right one),
    // and likewise the horizontal strokes' rows.
    const Arm vthick = up == HEAVY || down == HEAVY ? HEAVY : LIGHT;
    const bool vdouble = up == DOUBLE || down == DOUBLE;
    // A single heavy vertical arm makes the whole vertical span heavy-wide. In ┞ (heavy up, light
    // right and down), the right arm therefore starts at the heavy band's first column.
    const int vx0 = vdouble ? m.dbl_x0() : m.band_x(thickness(m, vthick));
    const int vend = vdouble ? m.dbl_x1() + m.light : vx0 + thickness(m, vthick);
    const Arm hthick = left == HEAVY || right == HEAVY ? HEAVY : LIGHT;
    const bool hdouble = left == DOUBLE || right == DOUBLE;
    const int hy0 = hdouble ? m.dbl_y0() : m.band_y(thickness(m, hthick));
    const int hend = hdouble ? m.dbl_y1() + m.light : hy0 + thickness(m, hthick);
    // This is the light centre band. An arm with no perpendicular stroke stops at the band's far
    // side, so ╴ runs from column 0 to cx1 and covers the centre pixel.
    const int cx0 = m.band_x(m.light), cx1 = cx0 + m.light, cy0 = m.band_y(m.light), cy1 = cy0 + m.light;

    // Horizontal arms.
    for (int side = 0; side < 2; side++) {
        const Arm arm = side == 0 ? left : right;
        if (!arm) continue;
        // A light or heavy arm is one band centred on h / 2. When any vertical stroke exists, a
        // left arm runs to vend and a right arm starts at vx0, so the arm crosses the whole
        // vertical span and the joint has no notch.
        if (arm != DOUBLE) {
            const int t = thickness(m, arm), y = m.band_y(t);
            if (side == 0)
                c.fill(0, y, vert ? vend : cx1, y + t);
            else
                c.fill(vert ? vx0 : cx0, y, m.w, y + t);
            continue;
        }
        // The upper and lower strokes of a double horizontal arm are each light thick, at rows
        // dbl_y0 and dbl_y1.
        const int ys[2] = {m.dbl_y0(), m.dbl_y1()};
        for (int k = 0; k < 2; k++) {  // k 0: the upper stroke, 1: the lower
            // near is the vertical arm on this stroke's side (up for the upper stroke) and far is
            // the other one. The stroke stops at near's inner line if near exists, else at far's
            // outer line, else at the centre band. When near is single, inner is vend or vx0, so
            // both strokes cross it, as in ╪.
            const Arm near = k == 0 ? up : down, far = k == 0 ? down : up;
            const int inner = side == 0 ? (near == DOUBLE ? m.dbl_x0() + m.light : vend)  // where the strokes end
                                        : (near == DOUBLE ? m.dbl_x1() : vx0);
            const int outer =
                side == 0 ? (far == DOUBLE ? m.dbl_x1() + m.light : vend) : (far == DOUBLE ? m.dbl_x0() : vx0);
            int edge;
            // In ╔ the upper right-going stroke has only far = down, so it starts at dbl_x0 and
            // forms the outer corner. The lower one has near = down, so it starts at dbl_x1 and
            // forms the inner corner.
            if (near)
                edge = inner;
            else if (far)
                edge = outer;
            else
                edge = side == 0 ? cx1 : cx0;
            if (side == 0)
                c.fill(0, ys[k], edge, ys[k] + m.light);
            else
                c.fill(edge, ys[k], m.w, ys[k] + m.light);
        }
    }
    // Vertical arms.
    for (int side = 0; side < 2; side++) {
        const Arm arm = side == 0 ? up : down;
        if (!arm) continue;
        // This mirrors the horizontal pass, with rows in place of columns. In ┼ both passes paint
        // the crossing, and fill's maximum keeps it at one level.
        if (arm != DOUBLE) {
            const int t = thickness(m, arm), x = m.band_x(t);
            if (side == 0)
                c.fill(x, 0, x + t, horiz ? hend : cy1);
            else
                c.fill(x, horiz ? hy0 : cy0, x + t, m.h);
            continue;
        }
        const int xs[2] = {m.dbl_x0(), m.dbl_x1()};
        for (int k = 0; k < 2; k++) {  // k 0: the left stroke, 1: the right
            // near is the horizontal arm on this stroke's side: left for the left stroke, right
            // for the right one.
            const Arm near = k == 0 ? left : right, far = k == 0 ? right : left;
            const int inner =
                side == 0 ? (near == DOUBLE ? m.dbl_y0() + m.light : hend) : (near == DOUBLE ? m.dbl_y1() : hy0);
            const int outer =
                side == 0 ? (far == DOUBLE ? m.dbl_y1() + m.light : hend) : (far == DOUBLE ? m.dbl_y0() : hy0);
            int edge;
            if (near)
                edge = inner;
            else if (far)
                edge = outer;
            else
                edge = side == 0 ? cy1 : cy0;
            if (side == 0)
                c.fill(xs[k], 0, xs[k] + m.light, edge);
            else
                c.fill(xs[k], edge, xs[k] + m.light, m.h);
        }
    }
}

// Dashed lines: `n` dashes per cell, each half of its share, centred in it.
void draw_dashes(Canvas &c, const Metrics &m, bool vertical, int t, int n) {
    const int len = vertical ? m.h : m.w;
    for (int i = 0; i < n; i++) {
        // Integer division spreads the remainder. A length of 10 with n = 3 gives shares 0-3, 3-6
        // and 6-10.
        const int a = len * i / n, b = len * (i + 1) / n;
        // The dash is half its share, rounded up and at least 1, centred in it. The 4-long share
        // 6-10 gets a 2-pixel dash starting at 7; the share 0-3 gets one starting at 0.
        const int dash = std::max(1, (b - a + 1) / 2), start = a + (b - a - dash) / 2;
        if (vertical)
            c.fill(m.band_x(t), start, m.band_x(t) + t, start + dash);
        else
            c.fill(start, m.band_y(t), start + dash, m.band_y(t) + t);
    }
}

// A rounded corner: a quarter circle joining the centre lines of the two edges it opens onto.
void draw_arc(Canvas &c, const Metrics &m, uint32_t cp) {
    const float t = float(m.light);
    // The centre lines of the light strokes, as the straight characters draw them.
    const float lx = float(m.band_x(m.light)) + t / 2.f, ly = float(m.band_y(m.light)) + t / 2.f;
    // ╭ and ╰ open to the right, and ╭ and ╮ open downward. The circle's centre (ox, oy) is moved
    // r toward both open sides, so its quarter nearest the cell centre meets both centre lines.
    const bool opens_right = cp == 0x256D || cp == 0x2570, opens_down = cp == 0x256D || cp == 0x256E;
    // r is 0.9 of the shorter distance from the centre lines to the open edges. With w = 10, h =
    // 20 and light = 1, lx = 5.5 and ly = 10.5, so ╭ gets r = 0.9 * min(4.5, 9.5) = 4.05 and its
    // centre is (9.55, 14.55).
    const float r = std::min(opens_right ? float(m.w) - lx : lx, opens_down ? float(m.h) - ly : ly) * 0.9f;
    const float ox = opens_right ? lx + r : lx - r, oy = opens_down ? ly + r : ly - r;
    c.shape([&](float x, float y) {
        // In the quadrant on the cell-centre side of (ox, oy), a sample is inked when its distance
        // from the circle's centre is within t / 2 of r.
        const bool in_quadrant = (opens_right ? x <= ox : x >= ox) && (opens_down ? y <= oy : y >= oy);
        if (in_quadrant) {
            const float d = std::hypot(x - ox, y - oy);
            return d >= r - t / 2.f && d <= r + t / 2.f;
        }
        // The straight runs from the arc's ends to the edges.
        const bool on_h = std::abs(y - ly) <= t / 2.f && (opens_right ? x >= ox : x <= ox);
        const bool on_v = std::abs(x - lx) <= t / 2.f && (opens_down ? y >= oy : y <= oy);
        return (on_h && (opens_down ? y <= oy + t : y >= oy - t)) ||
               (on_v && (opens_right ? x <= ox + t : x >= ox - t));
    });
}

// Diagonals from corner to corner, so that they join the next cell's.
void draw_diagonals(Canvas &c, const Metrics &m, bool rising, bool falling) {
    const float t = float(m.light), w = float(m.w), h = float(m.h), len = std::hypot(w, h);
    c.shape([&](float x, float y) {
        // Distance to the line through (0, h) and (w, 0), and to the one through (0, 0) and (w, h).
        const bool on_rising = rising && std::abs(h * x + w * y - w * h) / len <= t / 2.f + 0.25f;
        const bool on_falling = falling && std::abs(h * x - w * y) / len <= t / 2.f + 0.25f;
        return on_rising || on_falling;
    });
}

// Block elements U+2580-U+259F: eighths, halves, quadrants and shades.
void draw_block(Canvas &c, uint32_t cp) {
    // mx and my split the cell for the halves and quadrants. With an odd width such as 9, mx = 4,
    // so the left half is one column narrower.
    const int w = c.w, h = c.h, mx = w / 2, my = h / 2;
    // lower(e) fills the bottom round(h * e / 8) rows. With h = 20, ▄ (e = 4) fills rows 10-19,
    // and ▁ (e = 1) fills rows 17-19 because lround(2.5) = 3.
    auto lower = [&](int eighths) { c.fill(0, h - int(std::lround(h * eighths / 8.0)), w, h); };
    auto left = [&](int eighths) { c.fill(0, 0, int(std::lround(w * eighths / 8.0)), h); };
    // Quadrants: upper left, upper right, lower left, lower right.
    auto quads = [&](bool ul, bool ur, bool ll, bool lr) {
        if (ul) c.fill(0, 0, mx, my);
        if (ur) c.fill(mx, 0, w, my);
        if (ll) c.fill(0, my, mx, h);
        if (lr) c.fill(mx, my, w, h);
    };
    switch (cp) {
        case 0x2580: c.fill(0, 0, w, my); break;                             // ▀
        case 0x2590: c.fill(mx, 0, w, h); break;                             // ▐
        // Shades are uniform coverage levels rather than dot patterns; draw_box_drawing turns them
        // into alpha.
        case 0x2591: c.fill(0, 0, w, h, 64); break;                          // ░
        case 0x2592: c.fill(0, 0, w, h, 128); break;                         // ▒
        case 0x2593: c.fill(0, 0, w, h, 192); break;                         // ▓
        case 0x2594: c.fill(0, 0, w, int(std::lround(h / 8.0))); break;      // ▔
        case 0x2595: c.fill(w - int(std::lround(w / 8.0)), 0, w, h); break;  // ▕
        case 0x2596: quads(false, false, true, false); break;
        case 0x2597: quads(false, false, false, true); break;
        case 0x2598: quads(true, false, false, false); break;
        case 0x2599: quads(true, false, true, true); break;
        case 0x259A: quads(true, false, false, true); break;
        case 0x259B: quads(true, true, true, false); break;
        case 0x259C: quads(true, true, false, true); break;
        case 0x259D: quads(false, true, false, false); break;
        case 0x259E: quads(false, true, true, false); break;
        case 0x259F: quads(false, true, true, true); break;
        default:
            // 0x2581-0x2588 count eighths up from 1 (▁) to 8 (█, the whole cell); 0x2589-0x258F
            // count down from 7 eighths (▉) to 1 (▏).
            if (cp >= 0x2581 && cp <= 0x2588)
                lower(int(cp - 0x2580));  // ▁ … █
            else if (cp >= 0x2589 && cp <= 0x258F)
                left(int(0x2590 - cp));  // ▉ … ▏
            break;
    }
}

}  // namespace

bool box_drawing_coverage(uint32_t cp, int w, int h, uint8_t *out) {
    // Code points outside U+2500-U+259F and empty cells are rejected before out is touched; out
    // must hold w * h bytes.
    if (!box_is_geometry(cp) || w <= 0 || h <= 0) return false;
    // The buffer is zeroed first because Canvas only ever raises pixels, so any value already in
    // out would show through.
    std::fill_n(out, size_t(w) * size_t(h), uint8_t(0));
    Canvas c{w, h, out};
    const Metrics m = metrics_for(w, h);
    // Within box_is_geometry's range, everything from 0x2580 up is a block element; below that,
    // kArms decides.
    if (cp >= 0x2580) {
        draw_block(c, cp);
        return true;
    }
    const uint16_t a = kArms[cp - 0x2500];
    // Line characters are drawn from their arm bits; kSpecial entries go to the switch below.
    if (a != kSpecial) {
        draw_arms(c, m, a);
        return true;
    }
    switch (cp) {
        // The arguments are direction (true for vertical), thickness and dash count: 3 for the
        // triple-dash forms, 4 for the quadruple ones and 2 for the double ones.
        case 0x2504: draw_dashes(c, m, false, m.light, 3); break;  // ┄
        case 0x2505: draw_dashes(c, m, false, m.heavy, 3); break;  // ┅
        case 0x2506: draw_dashes(c, m, true, m.light, 3); break;   // ┆
        case 0x2507: draw_dashes(c, m, true, m.heavy, 3); break;   // ┇
        case 0x2508: draw_dashes(c, m, false, m.light, 4); break;  // ┈
        case 0x2509: draw_dashes(c, m, false, m.heavy, 4); break;  // ┉
        case 0x250A: draw_dashes(c, m, true, m.light, 4); break;   // ┊
        case 0x250B: draw_dashes(c, m, true, m.heavy, 4); break;   // ┋
        case 0x254C: draw_dashes(c, m, false, m.light, 2); break;  // ╌
        case 0x254D: draw_dashes(c, m, false, m.heavy, 2); break;  // ╍
        case 0x254E: draw_dashes(c, m, true, m.light, 2); break;   // ╎
        case 0x254F: draw_dashes(c, m, true, m.heavy, 2); break;   // ╏
        case 0x256D:
        case 0x256E:
        case 0x256F:
        case 0x2570: draw_arc(c, m, cp); break;                 // ╭ ╮ ╯ ╰
        case 0x2571: draw_diagonals(c, m, true, false); break;  // ╱
        case 0x2572: draw_diagonals(c, m, false, true); break;  // ╲
        case 0x2573: draw_diagonals(c, m, true, true); break;   // ╳
        default: return false;
    }
    return true;
}

bool draw_box_drawing(int x, int y, int w, int h, uint32_t cp, GfxColor c) {
    if (!box_is_geometry(cp) || w <= 0 || h <= 0) return false;
    // The coverage goes into a fresh buffer on each call. Each row is then split into maximal runs
    // of equal value, so a solid stroke row becomes one rectangle.
    std::vector<uint8_t> cov(size_t(w) * size_t(h));
    if (!box_drawing_coverage(cp, w, h, cov.data())) return false;
    // Runs of equal coverage along each row, as rectangles.
    for (int row = 0; row < h; row++) {
        for (int col = 0; col < w;) {
            const uint8_t v = cov[size_t(row) * w + col];
            int end = col + 1;
            while (end < w && cov[size_t(row) * w + end] == v) end++;
            // Runs of zero coverage draw nothing, but col still moves past them.
            if (v) {
                GfxColor k = c;
                // The colour's alpha is scaled by coverage with rounding. Alpha 255 with coverage
                // 128 gives 128; alpha 200 with coverage 64 gives (12800 + 127) / 255 = 50.
                k.a = uint8_t((int(c.a) * v + 127) / 255);
                draw_rect(float(x + col), float(y + row), float(end - col), 1, k);
            }
            col = end;
        }
    }
    return true;
}

bool draw_powerline(int x, int y, int w, int h, uint32_t cp, GfxColor c) {
    const float fx = float(x), fy = float(y), fw = float(w), fh = float(h);
    switch (cp) {
        // A solid right-pointing triangle: its base is the cell's left edge and its tip is at
        // mid-height on the right edge. 0xE0B2 is its mirror image.
        case 0xE0B0: draw_triangle(fx, fy, fx + fw, fy + fh / 2, fx, fy + fh, c); return true;
        case 0xE0B2: draw_triangle(fx + fw, fy, fx + fw, fy + fh, fx, fy + fh / 2, c); return true;
        // The thin forms draw only the two slanted sides of the same outlines, as 1-pixel lines
        // with no fill.
        case 0xE0B1:
            draw_line(fx, fy, fx + fw, fy + fh / 2, 1, c);
            draw_line(fx + fw, fy + fh / 2, fx, fy + fh, 1, c);
            return true;
        case 0xE0B3:
            draw_line(fx + fw, fy, fx, fy + fh / 2, 1, c);
            draw_line(fx, fy + fh / 2, fx + fw, fy + fh, 1, c);
            return true;
        // Any other code point draws nothing and returns false.
        default: return false;
    }
}
