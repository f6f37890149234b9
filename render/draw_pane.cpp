// renderer_draw. Everything solid (backgrounds, selection, cursor, decorations) and every glyph
// of the active atlas share one vertex batch, so a pane costs one draw call in the common case;
// glyphs of the backup font and ligature pictures are collected and drawn after it, grouped by
// texture.
#include "render/draw_pane.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/box_drawing.h"
#include "render/fonts.h"
#include "render/shape.h"

ImgCacheEntry g_img_cache[kImgCacheSize];
uint64_t g_img_frame_stamp = 0;

namespace {

struct Colours {
    uint32_t fg, bg;
};

// Resolved text and background colours of a cell (default, palette or direct; inverse swaps).
inline Colours cell_colours(const Screen *s, const Cell &c) {
    const bool rv = s->reverse_video;
    uint32_t fg = (c.attrs & ATTR_FG_DEFAULT)   ? (rv ? s->default_bg : s->default_fg)
                  : (c.attrs & ATTR_FG_INDEXED) ? s->palette[c.fg & 0xff]
                                                : c.fg & 0xffffff;
    uint32_t bg = (c.attrs & ATTR_BG_DEFAULT)   ? (rv ? s->default_fg : s->default_bg)
                  : (c.attrs & ATTR_BG_INDEXED) ? s->palette[c.bg & 0xff]
                                                : c.bg & 0xffffff;
    if (c.attrs & ATTR_INVERSE) std::swap(fg, bg);
    return {fg, bg};
}

// A glyph of another texture, drawn after the main batch.
struct Deferred {
    const GfxTexture *tex;
    GfxRect src, dst;
    GfxColor color;
};

// Visible rows copied out of the grid and scrollback (a decoded scrollback row is only valid
// until the next decode).
std::vector<Cell> g_view;
std::vector<Deferred> g_backup_glyphs, g_lig_glyphs;

// ASCII glyphs of the active table, looked up once per font instead of once per cell.
struct AsciiCache {
    const std::vector<GlyphRef> *table = nullptr;
    int glyph[128];
};
AsciiCache g_ascii;

inline int find_glyph(const Renderer *r, uint32_t cp) {
    if (!r->glyph_table) return -1;
    if (cp < 128) {
        if (g_ascii.table != r->glyph_table) {
            g_ascii.table = r->glyph_table;
            for (uint32_t c = 0; c < 128; c++) g_ascii.glyph[c] = glyph_table_find(*r->glyph_table, c);
        }
        return g_ascii.glyph[cp];
    }
    return glyph_table_find(*r->glyph_table, cp);
}

inline GfxRect glyph_dst(const GfxFontAtlas &a, const GfxGlyph &g, float pen_x, float pen_y, float size, GfxRect *src) {
    float scale = size / float(a.size), p = float(a.padding);
    *src = GfxRect{g.rect.x - p, g.rect.y - p, g.rect.w + 2 * p, g.rect.h + 2 * p};
    return GfxRect{pen_x + (float(g.off_x) - p) * scale, pen_y + (float(g.off_y) - p) * scale, src->w * scale,
                   src->h * scale};
}

// Decorations and box-drawing geometry are collected during the glyph pass and drawn after it,
// so that glyphs go out as a batch of coverage quads only. Solid lines of one colour that touch
// are merged into one rectangle; patterned underlines are one quad per cell over a small
// repeating pattern texture instead of a rectangle per dot.
enum Pattern : int { PAT_NONE = -1, PAT_CURLY = 0, PAT_DOTTED = 2, PAT_DASHED = 3 };
struct Decor {
    float x, y, w, h;
    GfxColor c;
    int pattern;  // row of the pattern texture, or PAT_NONE
};
struct BoxCell {
    int x, y;
    uint32_t cp;
    GfxColor c;
};
std::vector<Decor> g_decor;
std::vector<BoxCell> g_boxes;
GfxTexture g_pattern;  // 4 x 4 coverage: curly upper row, curly lower row, dotted, dashed

void add_line(float x, float y, float w, float h, GfxColor c) {
    if (!g_decor.empty()) {
        Decor &d = g_decor.back();
        if (d.pattern == PAT_NONE && d.y == y && d.h == h && d.c == c && d.x + d.w == x) {
            d.w += w;
            return;
        }
    }
    g_decor.push_back({x, y, w, h, c, PAT_NONE});
}

// A one-pixel underline of `style` over w pixels from x, at row y (two pixels above the cell's
// bottom): double adds a line two rows higher; curly alternates pairs of columns between row y
// and the row above (period 4); dotted lights every second column; dashed 2 of every 4.
void add_underline(int style, float x, float y, int w, GfxColor c) {
    switch (style) {
        case UL_DOUBLE:
            add_line(x, y, float(w), 1, c);
            g_decor.push_back({x, y - 2, float(w), 1, c, PAT_NONE});
            break;
        case UL_CURLY: g_decor.push_back({x, y - 1, float(w), 2, c, PAT_CURLY}); break;
        case UL_DOTTED: g_decor.push_back({x, y, float(w), 1, c, PAT_DOTTED}); break;
        case UL_DASHED: g_decor.push_back({x, y, float(w), 1, c, PAT_DASHED}); break;
        default: add_line(x, y, float(w), 1, c); break;
    }
}

void draw_decorations(int cw, int ch) {
    for (const BoxCell &b : g_boxes)
        if (!draw_box_drawing(b.x, b.y, cw, ch, b.cp, b.c)) draw_powerline(b.x, b.y, cw, ch, b.cp, b.c);
    g_boxes.clear();
    bool patterned = false;
    for (const Decor &d : g_decor) {
        if (d.pattern == PAT_NONE)
            draw_rect(d.x, d.y, d.w, d.h, d.c);
        else
            patterned = true;
    }
    if (patterned) {
        if (!g_pattern.id) {
            static const uint8_t kPattern[16] = {
                0, 0, 255, 255,  // curly, upper row
                255, 255, 0, 0,  // curly, lower row
                255, 0, 255, 0,  // dotted
                255, 255, 0, 0,  // dashed
            };
            g_pattern = texture_create(4, 4, TEX_R8, kPattern, false);
            texture_set_repeat(g_pattern, true);
        }
        draw_flush();
        for (const Decor &d : g_decor)
            if (d.pattern != PAT_NONE)
                draw_coverage(g_pattern, {0, float(d.pattern), d.w, d.h}, {d.x, d.y, d.w, d.h}, d.c);
    }
    g_decor.clear();
}

void flush_deferred(std::vector<Deferred> &list) {
    // Group by texture so each texture costs one draw call.
    std::stable_sort(list.begin(), list.end(), [](const Deferred &a, const Deferred &b) { return a.tex->id < b.tex->id; });
    for (const Deferred &d : list) draw_coverage(*d.tex, d.src, d.dst, d.color);
    list.clear();
}

}  // namespace

void renderer_pane_size(const Renderer *r, int cols, int rows, int *width, int *height) {
    *width = cols * r->cell_w + 2 * r->pad_x;
    *height = rows * r->cell_h + 2 * r->pad_y;
}

const ImgCacheEntry *img_cache_get_or_upload(const Screen *s, const InlineImage *img) {
    if (!img || !img->pixels || img->width <= 0 || img->height <= 0) return nullptr;
    ImgCacheEntry *free_slot = nullptr, *oldest = nullptr;
    for (auto &e : g_img_cache) {
        if (e.in_use && e.image == img && e.screen == s && e.version == img->generation) {
            e.stamp = g_img_frame_stamp;
            return &e;
        }
        if (!e.in_use && !free_slot) free_slot = &e;
        if (e.in_use && (!oldest || e.stamp < oldest->stamp)) oldest = &e;
    }
    ImgCacheEntry *e = free_slot ? free_slot : oldest;
    texture_free(&e->tex);
    *e = ImgCacheEntry{};
    e->tex = texture_create(img->width, img->height, TEX_RGBA8, img->pixels, true);
    if (!e->tex.id) return nullptr;
    e->image = img;
    e->screen = s;
    e->version = img->generation;
    e->stamp = g_img_frame_stamp;
    e->in_use = true;
    return e;
}

void renderer_draw_release() {
    texture_free(&g_pattern);
    img_cache_clear();
}

void img_cache_clear() {
    for (auto &e : g_img_cache) {
        texture_free(&e.tex);
        e = ImgCacheEntry{};
    }
}

void renderer_draw(Renderer *r, Screen *s, bool focused, const PaneSelection *sel, float x, float y, double time,
                   int hover_col, int hover_row, unsigned flags) {
    if (!r || !s || !r->font || r->cell_w <= 0 || r->cell_h <= 0) return;
    const bool recording = flags & RENDER_RECORDING;
    const int cw = r->cell_w, ch = r->cell_h;
    const int cols = std::min(s->cols, kRenderMaxCols), rows = s->rows;
    g_img_frame_stamp++;

    // 1-2. Image row height, opacity and the pane background.
    s->cell_px_h = ch;
    const uint8_t pane_alpha = uint8_t(std::clamp(std::lround(r->opacity * 255.0), 0L, 255L));
    const uint32_t pane_bg = s->reverse_video ? s->default_fg : s->default_bg;
    const float pane_w = float(s->cols * cw + 2 * r->pad_x), pane_h = float(rows * ch + 2 * r->pad_y);
    if (pane_alpha == 255 && x == std::floor(x) && y == std::floor(y))
        draw_clear_rect(int(x), int(y), int(pane_w), int(pane_h), gfx_rgb(pane_bg));  // same pixels, cheaper
    else
        draw_rect(x, y, pane_w, pane_h, gfx_rgb(pane_bg, pane_alpha));

    // 3. The visible rows, grid origin inside the padding.
    const float ox = x + float(r->pad_x), oy = y + float(r->pad_y);
    g_view.resize(size_t(cols) * rows);
    for (int v = 0; v < rows; v++) {
        const Cell *src = v < s->view_offset ? sb_decode_at(s, s->sb_count - s->view_offset + v)
                                             : screen_row(s, v - s->view_offset);
        Cell *dst = &g_view[size_t(v) * cols];
        if (src) {
            std::memcpy(dst, src, sizeof(Cell) * size_t(cols));
        } else {
            for (int c = 0; c < cols; c++) dst[c] = Cell{0, s->default_fg, s->default_bg, 0, kAttrDefaultColours, 0};
        }
    }

    // Selection, ordered, in absolute rows; a view row's absolute row depends on the screen.
    PaneSelection so{};
    const bool selecting = !recording && sel && sel->active;
    if (selecting) {
        so = *sel;
        if (so.end_row < so.start_row || (so.end_row == so.start_row && so.end_col < so.start_col)) {
            std::swap(so.start_row, so.end_row);
            std::swap(so.start_col, so.end_col);
        }
    }
    const int abs_base = s->alt_active ? -s->view_offset : s->sb_count - s->view_offset;

    // 4-5. Backgrounds in runs of one colour, then the selection. The opaque backgrounds go out
    // as one batch of their own (drawn without blending); the translucent selection follows.
    struct Span {
        int row, c0, c1;
    };
    static std::vector<Span> selected;
    selected.clear();
    for (int v = 0; v < rows; v++) {
        const Cell *row = &g_view[size_t(v) * cols];
        const float ry = oy + float(v * ch);
        int run_start = 0;
        uint32_t run_bg = 0;
        bool run_inverse = false;
        for (int c = 0; c <= cols; c++) {
            uint32_t bg = 0;
            bool inv = false;
            if (c < cols) {
                bg = cell_colours(s, row[c]).bg;
                inv = row[c].attrs & ATTR_INVERSE;
                if (c > run_start && bg == run_bg && inv == run_inverse) continue;
            }
            if (c > run_start && (run_bg != pane_bg || run_inverse))
                draw_rect(ox + float(run_start * cw), ry, float((c - run_start) * cw), float(ch), gfx_rgb(run_bg));
            run_start = c;
            run_bg = bg;
            run_inverse = inv;
        }
        if (selecting) {
            int abs = abs_base + v;
            if (abs >= so.start_row && abs <= so.end_row) {
                int c0 = abs == so.start_row ? so.start_col : 0;
                int c1 = abs == so.end_row ? so.end_col : cols - 1;
                c0 = std::clamp(c0, 0, cols - 1);
                c1 = std::clamp(c1, 0, cols - 1);
                if (c1 >= c0) selected.push_back({v, c0, c1});
            }
        }
    }
    draw_flush();
    for (const Span &sp : selected)
        draw_rect(ox + float(sp.c0 * cw), oy + float(sp.row * ch), float((sp.c1 - sp.c0 + 1) * cw), float(ch),
                  kSelectionColor);

    // 6. The cursor.
    bool block_on_cursor = false;  // a visible block cursor: its cell's glyph takes the pane colour
    const bool cursor_shown = s->cursor_visible && s->view_offset == 0 && s->cur_y >= 0 && s->cur_y < rows &&
                              s->cur_x >= 0 && s->cur_x < cols;
    if (cursor_shown) {
        const GfxColor cc = gfx_rgb(s->cursor_color);
        const float cx = ox + float(s->cur_x * cw), cy = oy + float(s->cur_y * ch);
        const bool wide = g_view[size_t(s->cur_y) * cols + s->cur_x].attrs & ATTR_WIDE;
        const float wcur = float(cw * (wide && s->cur_x + 1 < cols ? 2 : 1));
        const uint32_t style = s->cursor_style == 0 ? 4 : s->cursor_style;
        if (focused && !recording) {
            if (style == 2) {
                float hh = ch < 12 ? 2.f : float(std::max(2, ch / 6));
                draw_rect(cx, cy + float(ch) - hh, wcur, hh, cc);
            } else if (style == 3) {
                draw_rect(cx, cy, cw < 10 ? 2.f : float(cw / 5), float(ch), cc);
            } else if (style == 1 || (long long)std::floor(time * 2) % 2 == 0) {
                draw_rect(cx, cy, wcur, float(ch), cc);
                block_on_cursor = true;
            }
        } else {
            draw_rect_lines(cx, cy, wcur, float(ch), 1, cc);
        }
    }

    draw_flush();

    // 7. Text and decorations.
    const GfxFontAtlas &atlas = *r->font;
    const float size = float(r->font_size);
    const float pen_dy = float(ch - r->font_size) / 2.f;
    const float pen_dx = float(r->cell_spacing) / 2.f;
    const float bold_shift = r->atlas_baked ? 0.5f : 1.0f;
    const int q_glyph = find_glyph(r, '?');
    const uint16_t hover_link = (!recording && hover_col >= 0 && hover_col < cols && hover_row >= 0 && hover_row < rows)
                                    ? g_view[size_t(hover_row) * cols + hover_col].link
                                    : 0;
    const float lig_ascent = r->shape ? shape_font_ascent(r->shape) : 0.f;
    for (int v = 0; v < rows; v++) {
        const Cell *row = &g_view[size_t(v) * cols];
        const float ry = oy + float(v * ch);
        const bool ligs = r->shape && lig_shape_cells(r->shape, row, cols);
        for (int c = 0; c < cols; c++) {
            const Cell &cell = row[c];
            if (cell.attrs & (ATTR_HIDDEN | ATTR_WIDE_SPACER)) continue;
            const float cx = ox + float(c * cw);
            const uint8_t ta = (cell.attrs & ATTR_FAINT) ? kFaintAlpha : 255;
            const uint32_t fg = cell_colours(s, cell).fg;
            const GfxColor text = gfx_rgb(fg, ta);
            const bool under_cursor = block_on_cursor && v == s->cur_y && c == s->cur_x;
            const GfxColor glyph_col = under_cursor ? gfx_rgb(pane_bg, ta) : text;
            const float pen_x = cx + pen_dx, pen_y = ry + pen_dy;

            if (ligs && lig_head[c] >= 0) {
                if (lig_head[c] == c) {
                    const ShapeGlyph *g = shape_render_glyph(r->shape, lig_glyph[c]);
                    if (g && g->has_picture) {
                        // A glyph over several cells is centred on them; a one-cell contextual
                        // alternate keeps the font's own bearing, since its picture usually
                        // reaches into the spacer cell beside it.
                        float left = lig_span[c] > 1 ? cx + (float(cw * lig_span[c]) - g->w) / 2.f
                                                     : pen_x + g->xoff + float(lig_xoff[c]);
                        float top = pen_y + lig_ascent + g->yoff + float(lig_yoff[c]);
                        g_lig_glyphs.push_back(
                            {&g->tex, {0, 0, float(g->tex.width), float(g->tex.height)}, {left, top, g->w, g->h}, glyph_col});
                    }
                }
            } else if (!cp_is_blank(cell.cp)) {
                const uint32_t cp = cell.cp;
                int gi;
                if (box_is_geometry(cp)) {
                    g_boxes.push_back({int(cx), int(ry), cp, glyph_col});
                } else if ((gi = find_glyph(r, cp)) >= 0) {
                    const GfxGlyph &g = atlas.glyphs[size_t(gi)];
                    if (g.rect.w > 0 && g.rect.h > 0) {
                        GfxRect src, dst = glyph_dst(atlas, g, pen_x, pen_y, size, &src);
                        draw_coverage(atlas.texture, src, dst, glyph_col);
                        if (cell.attrs & ATTR_BOLD) {
                            dst.x += bold_shift;
                            draw_coverage(atlas.texture, src, dst, glyph_col);
                        }
                    }
                } else if (const GfxGlyph *bg = g_backup_font ? font_atlas_find(*g_backup_font, cp) : nullptr;
                           bg && bg->rect.w > 0 && bg->rect.h > 0) {
                    GfxRect src, dst = glyph_dst(*g_backup_font, *bg, pen_x, pen_y, size, &src);
                    g_backup_glyphs.push_back({&g_backup_font->texture, src, dst, glyph_col});
                } else if (cp >= 0xE0B0 && cp <= 0xE0B3) {
                    g_boxes.push_back({int(cx), int(ry), cp, glyph_col});  // powerline arrows, drawn
                } else if (q_glyph >= 0) {
                    // Nothing has this code point: a faint question mark keeps the cell visible.
                    const GfxGlyph &g = atlas.glyphs[size_t(q_glyph)];
                    GfxColor qc = glyph_col;
                    qc.a = uint8_t(std::lround(qc.a * 0.6));
                    GfxRect src, dst = glyph_dst(atlas, g, pen_x, pen_y, size, &src);
                    draw_coverage(atlas.texture, src, dst, qc);
                }
            }

            const int dw = (cell.attrs & ATTR_WIDE) ? 2 * cw : cw;
            if (cell.attrs & ATTR_UNDERLINE) {
                GfxColor uc = cell.ul_color ? gfx_rgb(cell.ul_color, ta) : text;
                add_underline(cell_ul_style(cell), cx, ry + float(ch - 2), dw, uc);
            }
            if (cell.attrs & ATTR_STRIKE) add_line(cx, ry + float(ch / 2), float(dw), 1, text);
            if (cell.link) {
                if (cell.link == hover_link)
                    add_line(cx, ry + float(ch - 2), float(dw), 2, kLinkHoverColor);
                else
                    add_line(cx, ry + float(ch - 1), float(dw), 1, text);
            }
        }
    }
    flush_deferred(g_backup_glyphs);
    flush_deferred(g_lig_glyphs);
    draw_flush();
    draw_decorations(cw, ch);

    // 8. Inline images of the grid being shown.
    bool clipped = false;
    for (int i = 0; i < s->image_count; i++) {
        const InlineImage *img = s->images[i];
        if (!img || bool(img->on_alt) != bool(s->alt_active)) continue;
        const ImgCacheEntry *e = img_cache_get_or_upload(s, img);
        if (!e) continue;  // no texture this frame; text and backgrounds are unaffected
        if (!clipped) {
            draw_scissor(int(ox), int(oy), s->cols * cw, rows * ch);
            clipped = true;
        }
        float w = img->display_cols > 0 ? float(img->display_cols * cw) : float(img->width);
        float h = img->display_rows > 0 ? float(img->display_rows * ch) : float(img->height);
        draw_texture(e->tex, {0, 0, float(img->width), float(img->height)},
                     {ox + float(img->col * cw), oy + float((s->view_offset + img->row) * ch), w, h},
                     {255, 255, 255, 255});
    }
    if (clipped) draw_scissor_off();

    // 9. Command-status marks in the left padding.
    for (int v = 0; v < rows; v++) {
        uint8_t st = screen_view_row_pmark(s, v);
        if (!st) continue;
        GfxColor mc = st == 1 ? GfxColor{80, 200, 100, 220} : GfxColor{230, 80, 80, 240};
        draw_rect(ox - 4, oy + float(v * ch + 2), 3, float(ch - 4), mc);
    }

    // 10. Scrollbar while the view is scrolled back.
    if (s->view_offset > 0 && s->sb_count > 0) {
        const float gw = float(s->cols * cw), gh = float(rows * ch);
        draw_rect(ox + gw - 4, oy, 4, gh, {100, 100, 100, 120});
        const float th = gh < 200 ? 20.f : gh / 10.f;
        const float ty = float(s->sb_count - s->view_offset) / float(s->sb_count) * (gh - th);
        draw_rect(ox + gw - 4, oy + ty, 4, th, {200, 200, 200, 200});
    }
}
