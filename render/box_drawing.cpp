#include "render/box_drawing.h"

bool box_drawing_rects(int x, int y, int w, int h, uint32_t cp, const std::function<void(int, int, int, int)> &rect) {
    // Centre column and row (integer division); the halves overlap on them so lines join.
    const int cx = x + w / 2, cy = y + h / 2;
    const int right_x = cx, right_w = w - w / 2;
    const int left_x = x, left_w = w / 2 + 1;
    const int lower_y = cy, lower_h = h - h / 2;
    const int upper_y = y, upper_h = h / 2 + 1;
    auto full_h = [&] { rect(x, cy, w, 1); };
    auto full_v = [&] { rect(cx, y, 1, h); };
    auto right = [&] { rect(right_x, cy, right_w, 1); };
    auto left = [&] { rect(left_x, cy, left_w, 1); };
    auto lower = [&] { rect(cx, lower_y, 1, lower_h); };
    auto upper = [&] { rect(cx, upper_y, 1, upper_h); };
    switch (cp) {
        case 0x2500: full_h(); return true;                                      // ─
        case 0x2501: rect(x, cy - 1, w, 2); return true;                         // ━
        case 0x2502: full_v(); return true;                                      // │
        case 0x2503: rect(cx - 1, y, 2, h); return true;                         // ┃
        case 0x250C: right(), lower(); return true;                              // ┌
        case 0x2510: left(), lower(); return true;                               // ┐
        case 0x2514: right(), upper(); return true;                              // └
        case 0x2518: left(), upper(); return true;                               // ┘
        case 0x251C: full_v(), right(); return true;                             // ├
        case 0x2524: full_v(), left(); return true;                              // ┤
        case 0x252C: full_h(), lower(); return true;                             // ┬
        case 0x2534: full_h(), upper(); return true;                             // ┴
        case 0x253C: full_h(), full_v(); return true;                            // ┼
        case 0x2550: rect(x, cy - 2, w, 1), rect(x, cy + 1, w, 1); return true;  // ═
        case 0x2551: rect(cx - 2, y, 1, h), rect(cx + 1, y, 1, h); return true;  // ║
        default: return false;
    }
}

bool draw_box_drawing(int x, int y, int w, int h, uint32_t cp, GfxColor c) {
    return box_drawing_rects(x, y, w, h, cp, [&](int rx, int ry, int rw, int rh) {
        draw_rect(float(rx), float(ry), float(rw), float(rh), c);
    });
}

bool draw_powerline(int x, int y, int w, int h, uint32_t cp, GfxColor c) {
    const float fx = float(x), fy = float(y), fw = float(w), fh = float(h);
    switch (cp) {
        case 0xE0B0: draw_triangle(fx, fy, fx + fw, fy + fh / 2, fx, fy + fh, c); return true;
        case 0xE0B2: draw_triangle(fx + fw, fy, fx + fw, fy + fh, fx, fy + fh / 2, c); return true;
        case 0xE0B1:
            draw_line(fx, fy, fx + fw, fy + fh / 2, 1, c);
            draw_line(fx + fw, fy + fh / 2, fx, fy + fh, 1, c);
            return true;
        case 0xE0B3:
            draw_line(fx + fw, fy, fx, fy + fh / 2, 1, c);
            draw_line(fx, fy + fh / 2, fx + fw, fy + fh, 1, c);
            return true;
        default: return false;
    }
}
