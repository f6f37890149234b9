// renderer_draw. The cells go out as one cell-grid pass (gfx/cell_grid.h): each cell's final
// background (selection and a block cursor folded in), its text colour and the slot of its
// glyph at display size; when the grid is composed on the CPU, also the cell's underline,
// strikethrough and link lines. What the records cannot hold is drawn after them in a few
// batches: glyphs whose ink leaves their cell, ligature pictures, box-drawing geometry, the
// lines of cells those lie under, the other cursor shapes, images, marks and the scrollbar.
#include "render/draw_pane.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gfx/cell_grid.h"
#include "render/box_drawing.h"
#include "render/caches.h"
#include "render/fonts.h"
#include "render/shape.h"
#include "render/slot_atlas.h"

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

GfxCellGrid &grid_for(PaneScratch &d, const Screen *s) {
    ScreenGrid *oldest = &d.grids[0];
    for (ScreenGrid &e : d.grids) {
        if (e.screen == s) {
            e.used = ++d.grid_clock;
            return e.grid;
        }
        if (e.used < oldest->used) oldest = &e;
    }
    // A grid taken over starts from nothing: nothing of another screen's image is kept.
    cell_grid_free(&oldest->grid);
    oldest->screen = s;
    oldest->used = ++d.grid_clock;
    return oldest->grid;
}

inline uint32_t pack(GfxColor c) { return gfx_pack_rgba(c.r, c.g, c.b, c.a); }

// `top` with alpha over `below` (an opaque result when `below` is opaque).
inline GfxColor over(GfxColor top, GfxColor below) {
    const int a = top.a, ia = 255 - a;
    auto ch = [&](int t, int b) { return uint8_t((t * a + b * ia + 127) / 255); };
    return GfxColor{ch(top.r, below.r), ch(top.g, below.g), ch(top.b, below.b), uint8_t(a + (below.a * ia + 127) / 255)};
}

inline int find_glyph(Renderer *r, uint32_t cp) {
    if (!r->glyph_table) return -1;
    if (cp < 128) {
        PaneScratch &d = r->caches->draw;
        if (d.ascii_table != r->glyph_table) {
            d.ascii_table = r->glyph_table;
            for (uint32_t c = 0; c < 128; c++) d.ascii_glyph[c] = glyph_table_find(*r->glyph_table, c);
        }
        return d.ascii_glyph[cp];
    }
    return glyph_table_find(*r->glyph_table, cp);
}

inline GfxRect glyph_dst(const GfxFontAtlas &a, const GfxGlyph &g, float pen_x, float pen_y, float size, GfxRect *src) {
    float scale = size / float(a.size), p = float(a.padding);
    *src = GfxRect{g.rect.x - p, g.rect.y - p, g.rect.w + 2 * p, g.rect.h + 2 * p};
    return GfxRect{pen_x + (float(g.off_x) - p) * scale, pen_y + (float(g.off_y) - p) * scale, src->w * scale,
                   src->h * scale};
}

// The powerline arrows: drawn as geometry when no font has them.
inline bool is_powerline_arrow(uint32_t cp) { return cp >= 0xE0B0 && cp <= 0xE0B3; }

// Decorations and box-drawing geometry are collected during the glyph pass and drawn after it,
// so that glyphs go out as a batch of coverage quads only. Solid lines of one colour that touch
// are merged into one rectangle; patterned underlines are one quad per cell over a small
// repeating pattern texture instead of a rectangle per dot.
enum Pattern : int { PAT_NONE = -1, PAT_CURLY = 0, PAT_DOTTED = 2, PAT_DASHED = 3 };

void add_line(PaneScratch &d, float x, float y, float w, float h, GfxColor c) {
    if (!d.decor.empty()) {
        Decor &last = d.decor.back();
        if (last.pattern == PAT_NONE && last.y == y && last.h == h && last.c == c && last.x + last.w == x) {
            last.w += w;
            return;
        }
    }
    d.decor.push_back({x, y, w, h, c, PAT_NONE});
}

// A one-pixel underline of `style` over w pixels from x, at row y (two pixels above the cell's
// bottom): double adds a line two rows higher; curly alternates pairs of columns between row y
// and the row above (period 4); dotted lights every second column; dashed 2 of every 4.
void add_underline(PaneScratch &d, int style, float x, float y, int w, GfxColor c) {
    switch (style) {
        case UL_DOUBLE:
            add_line(d, x, y, float(w), 1, c);
            d.decor.push_back({x, y - 2, float(w), 1, c, PAT_NONE});
            break;
        case UL_CURLY: d.decor.push_back({x, y - 1, float(w), 2, c, PAT_CURLY}); break;
        case UL_DOTTED: d.decor.push_back({x, y, float(w), 1, c, PAT_DOTTED}); break;
        case UL_DASHED: d.decor.push_back({x, y, float(w), 1, c, PAT_DASHED}); break;
        default: add_line(d, x, y, float(w), 1, c); break;
    }
}

void draw_decorations(PaneScratch &d, int cw, int ch) {
    for (const BoxCell &b : d.boxes)
        if (!draw_box_drawing(b.x, b.y, cw, ch, b.cp, b.c)) draw_powerline(b.x, b.y, cw, ch, b.cp, b.c);
    d.boxes.clear();
    bool patterned = false;
    for (const Decor &l : d.decor) {
        if (l.pattern == PAT_NONE)
            draw_rect(l.x, l.y, l.w, l.h, l.c);
        else
            patterned = true;
    }
    if (patterned) {
        if (!d.pattern.id) {
            static const uint8_t kPattern[16] = {
                0, 0, 255, 255,  // curly, upper row
                255, 255, 0, 0,  // curly, lower row
                255, 0, 255, 0,  // dotted
                255, 255, 0, 0,  // dashed
            };
            d.pattern = texture_create(4, 4, TEX_R8, kPattern, false);
            texture_set_repeat(d.pattern, true);
        }
        draw_flush();
        for (const Decor &l : d.decor)
            if (l.pattern != PAT_NONE)
                draw_coverage(d.pattern, {0, float(l.pattern), l.w, l.h}, {l.x, l.y, l.w, l.h}, l.c);
    }
    d.decor.clear();
}

void flush_deferred(std::vector<DeferredGlyph> &list) {
    // Group by texture so each texture costs one draw call.
    std::stable_sort(list.begin(), list.end(),
                     [](const DeferredGlyph &a, const DeferredGlyph &b) { return a.tex->id < b.tex->id; });
    for (const DeferredGlyph &g : list) draw_coverage(*g.tex, g.src, g.dst, g.color);
    list.clear();
}

// Where a code point's picture comes from: the active atlas, the backup font, or the faint
// question mark of the active atlas (null glyph: nothing can draw it).
struct GlyphSource {
    const GfxFontAtlas *font = nullptr;
    const GfxGlyph *glyph = nullptr;
    bool faint_question = false;
};

GlyphSource resolve_glyph(Renderer *r, uint32_t cp, int q_glyph) {
    GlyphSource src;
    int gi = find_glyph(r, cp);
    const GfxFontAtlas *backup = nullptr;
    if (gi >= 0) {
        src.font = r->font;
        src.glyph = &r->font->glyphs[size_t(gi)];
    } else if (const GfxGlyph *bg = (backup = backup_font(r)) ? font_atlas_find(*backup, cp) : nullptr;
               bg && bg->rect.w > 0 && bg->rect.h > 0) {
        src.font = backup;
        src.glyph = bg;
    } else if (q_glyph >= 0) {
        src.font = r->font;
        src.glyph = &r->font->glyphs[size_t(q_glyph)];
        src.faint_question = true;
    }
    return src;
}

}  // namespace

void renderer_pane_size(const Renderer *r, int cols, int rows, int *width, int *height) {
    *width = cols * r->cell_w + 2 * r->pad_x;
    *height = rows * r->cell_h + 2 * r->pad_y;
}

const ImgCacheEntry *img_cache_get_or_upload(ImageCache *c, const Screen *s, const InlineImage *img) {
    if (!img || !img->pixels || img->width <= 0 || img->height <= 0) return nullptr;
    ImgCacheEntry *free_slot = nullptr, *oldest = nullptr;
    for (auto &e : c->entries) {
        if (e.in_use && e.image == img && e.screen == s && e.version == img->generation) {
            e.stamp = c->frame_stamp;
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
    e->stamp = c->frame_stamp;
    e->in_use = true;
    return e;
}

void img_cache_clear(ImageCache *c) {
    for (auto &e : c->entries) {
        texture_free(&e.tex);
        e = ImgCacheEntry{};
    }
}

void renderer_draw_release(Renderer *r) {
    PaneScratch &d = r->caches->draw;
    texture_free(&d.pattern);
    for (ScreenGrid &e : d.grids) {
        cell_grid_free(&e.grid);
        e = ScreenGrid{};
    }
    slot_atlas_release(&r->caches->slots);
    img_cache_clear(&r->caches->images);
}

void renderer_draw(Renderer *r, Screen *s, bool focused, const PaneSelection *sel, float x, float y, double time,
                   int hover_col, int hover_row, unsigned flags) {
    if (!r || !s || !r->font || r->cell_w <= 0 || r->cell_h <= 0) return;
    const bool recording = flags & RENDER_RECORDING;
    const int cw = r->cell_w, ch = r->cell_h;
    const int cols = std::min(s->cols, kRenderMaxCols), rows = s->rows;
    PaneScratch &d = r->caches->draw;
    r->caches->images.frame_stamp++;

    // 1-2. Image row height, opacity and the pane background (padding included).
    s->cell_px_h = ch;
    const uint8_t pane_alpha = uint8_t(std::clamp(std::lround(r->opacity * 255.0), 0L, 255L));
    const uint32_t pane_bg = s->reverse_video ? s->default_fg : s->default_bg;
    const float pane_w = float(s->cols * cw + 2 * r->pad_x), pane_h = float(rows * ch + 2 * r->pad_y);
    // The grid pass writes whole pixels at integer positions; the pane is placed on them.
    x = std::floor(x), y = std::floor(y);
    // (An opaque background is painted after the cells are known, below.)
    if (pane_alpha != 255) draw_rect(x, y, pane_w, pane_h, gfx_rgb(pane_bg, pane_alpha));

    // 3. The visible rows, grid origin inside the padding.
    const float ox = x + float(r->pad_x), oy = y + float(r->pad_y);
    d.view.resize(size_t(cols) * rows);
    for (int v = 0; v < rows; v++) {
        const Cell *src = v < s->view_offset ? sb_decode_at(s, s->sb_count - s->view_offset + v)
                                             : screen_row(s, v - s->view_offset);
        Cell *dst = &d.view[size_t(v) * cols];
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

    // 6. The cursor: a visible block is folded into its cell; the other shapes are drawn later.
    const bool cursor_shown = s->cursor_visible && s->view_offset == 0 && s->cur_y >= 0 && s->cur_y < rows &&
                              s->cur_x >= 0 && s->cur_x < cols;
    const uint32_t style = s->cursor_style == 0 ? 4 : s->cursor_style;
    const bool cursor_focused = focused && !recording;
    const bool block_on = cursor_shown && cursor_focused &&
                          (style == 1 || (style != 2 && style != 3 && (long long)std::floor(time * 2) % 2 == 0));
    const bool cursor_wide = cursor_shown && (d.view[size_t(s->cur_y) * cols + s->cur_x].attrs & ATTR_WIDE) &&
                             s->cur_x + 1 < cols;
    const GfxColor cursor_col = gfx_rgb(s->cursor_color);

    // 4, 5, 7. Cell records (background, selection, block cursor, glyph slot and text colour),
    // with decorations and whatever a slot cannot hold collected on the way.
    const bool slots = slot_atlas_sync(r);
    const float size = float(r->font_size);
    const float pen_dy = float(ch - r->font_size) / 2.f;
    const float pen_dx = float(r->cell_spacing) / 2.f;
    const float bold_shift = r->atlas_baked ? 0.5f : 1.0f;
    const int q_glyph = find_glyph(r, '?');
    const uint16_t hover_link = (!recording && hover_col >= 0 && hover_col < cols && hover_row >= 0 && hover_row < rows)
                                    ? d.view[size_t(hover_row) * cols + hover_col].link
                                    : 0;
    const float lig_ascent = r->shape ? shape_font_ascent(r->shape) : 0.f;
    const bool fold_lines = slots && cell_grid_composes(r->grid_way);
    d.cells.assign(size_t(cols) * rows, GfxCell{});
    for (int v = 0; v < rows; v++) {
        const Cell *row = &d.view[size_t(v) * cols];
        GfxCell *out = &d.cells[size_t(v) * cols];
        const float ry = oy + float(v * ch);
        LigRow &lig = r->caches->lig;
        const bool ligs = r->shape && lig_shape_cells(r->shape, &lig, row, cols);
        int sel0 = cols, sel1 = -1;
        if (selecting) {
            const int abs = abs_base + v;
            if (abs >= so.start_row && abs <= so.end_row) {
                sel0 = std::clamp(abs == so.start_row ? so.start_col : 0, 0, cols - 1);
                sel1 = std::clamp(abs == so.end_row ? so.end_col : cols - 1, 0, cols - 1);
            }
        }
        for (int c = 0; c < cols; c++) {
            const Cell &cell = row[c];
            const Colours col = cell_colours(s, cell);
            const bool inverse = cell.attrs & ATTR_INVERSE;
            GfxColor bg = gfx_rgb(col.bg, col.bg == pane_bg && !inverse ? pane_alpha : 255);
            if (c >= sel0 && c <= sel1) bg = over(kSelectionColor, bg);
            const bool under_cursor = block_on && v == s->cur_y && (c == s->cur_x || (cursor_wide && c == s->cur_x + 1));
            if (under_cursor) bg = cursor_col;
            out[c].bg = pack(bg);
            if (cell.attrs & (ATTR_HIDDEN | ATTR_WIDE_SPACER)) continue;  // a wide glyph's right half is set below

            const float cx = ox + float(c * cw);
            const uint8_t ta = (cell.attrs & ATTR_FAINT) ? kFaintAlpha : 255;
            const GfxColor text = gfx_rgb(col.fg, ta);
            const GfxColor glyph_col = under_cursor ? gfx_rgb(pane_bg, ta) : text;
            const float pen_x = cx + pen_dx, pen_y = ry + pen_dy;
            const bool wide = (cell.attrs & ATTR_WIDE) && c + 1 < cols && (row[c + 1].attrs & ATTR_WIDE_SPACER);
            const bool bold = cell.attrs & ATTR_BOLD;

            // Whether this cell's lines can go into its cell record (composed grid only): not
            // when anything drawn after the grid lies under them in the cell (a glyph quad, a
            // ligature, box geometry, a cursor shape), nor when the record's colour is not the text's.
            bool fold = fold_lines &&
                        !(cursor_shown && v == s->cur_y && (c == s->cur_x || (cursor_wide && c == s->cur_x + 1)));
            if (ligs && lig.head[c] >= 0) {
                fold = false;
                if (lig.head[c] == c) {
                    const ShapeGlyph *g = shape_render_glyph(r->shape, lig.glyph[c]);
                    if (g && g->has_picture) {
                        // A glyph over several cells is centred on them; a one-cell contextual
                        // alternate keeps the font's own bearing, since its picture usually
                        // reaches into the spacer cell beside it.
                        float left = lig.span[c] > 1 ? cx + (float(cw * lig.span[c]) - g->w) / 2.f
                                                     : pen_x + g->xoff + float(lig.xoff[c]);
                        float top = pen_y + lig_ascent + g->yoff + float(lig.yoff[c]);
                        d.lig_glyphs.push_back(
                            {&g->tex, {0, 0, float(g->tex.width), float(g->tex.height)}, {left, top, g->w, g->h}, glyph_col});
                    }
                }
            } else if (!cp_is_blank(cell.cp)) {
                const uint32_t cp = cell.cp;
                GlyphSource src;
                uint32_t box_slot = kSlotQuad;
                // On a composed grid an opaque box character is a slot like a glyph (faint ones
                // stay geometry: their overlapping rectangles blend twice where they cross).
                if (box_is_geometry(cp) && fold && glyph_col.a == 255 && (box_slot = slot_atlas_box(r, cp)) != kSlotQuad) {
                    out[c].slot = box_slot;
                    out[c].fg = pack(glyph_col);
                } else if (box_is_geometry(cp)) {
                    fold = false;
                    d.boxes.push_back({int(cx), int(ry), cp, glyph_col});
                } else if ((src = resolve_glyph(r, cp, q_glyph)).glyph &&
                           !(src.faint_question && is_powerline_arrow(cp))) {
                    GfxColor gc = glyph_col;
                    if (src.faint_question) {
                        gc.a = uint8_t(std::lround(gc.a * 0.6));  // nothing has this code point
                        fold = false;
                    }
                    const bool bold_here = bold && src.font == r->font;  // bold is an atlas matter
                    uint32_t slot = slots ? slot_atlas_get(r, *src.font, *src.glyph, bold_here,
                                                           wide ? SLOT_LEFT : SLOT_WHOLE, fold_lines)
                                          : kSlotQuad;
                    if (slot != kSlotQuad) {
                        if (slot & kSlotSpill) out[c].deco |= kDecoSpill;  // the composed grid draws the rest
                        out[c].slot = slot & ~kSlotSpill;
                        out[c].fg = pack(gc);
                        if (wide) {
                            out[c + 1].slot = slot_atlas_get(r, *src.font, *src.glyph, bold_here, SLOT_RIGHT);
                            out[c + 1].fg = out[c].fg;
                            if (out[c + 1].slot == kSlotQuad) out[c + 1].slot = kSlotNone;
                        }
                    } else {
                        fold = false;
                        GfxRect sr, dst = glyph_dst(*src.font, *src.glyph, pen_x, pen_y, size, &sr);
                        d.quad_glyphs.push_back({&src.font->texture, sr, dst, gc});
                        if (bold_here) {
                            dst.x += bold_shift;
                            d.quad_glyphs.push_back({&src.font->texture, sr, dst, gc});
                        }
                    }
                } else if (is_powerline_arrow(cp)) {
                    fold = false;
                    d.boxes.push_back({int(cx), int(ry), cp, glyph_col});  // powerline arrows, drawn
                }
            }

            const int dw = wide ? 2 * cw : cw;
            if (fold && ((cell.attrs & (ATTR_UNDERLINE | ATTR_STRIKE)) || cell.link)) {
                static constexpr uint32_t kStyle[] = {kDecoUlSingle, kDecoUlDouble, kDecoUlCurly, kDecoUlDotted,
                                                      kDecoUlDashed};
                uint32_t deco = 0;
                if (cell.attrs & ATTR_UNDERLINE) {
                    const int st = cell_ul_style(cell);
                    deco |= (st >= 0 && st < 5 ? kStyle[st] : kDecoUlSingle) << kDecoUlShift;
                    deco |= pack(gfx_rgb(cell.ul_color ? cell.ul_color : col.fg)) & kDecoUlColorMask;
                }
                if (cell.attrs & ATTR_STRIKE) deco |= kDecoStrike;
                if (cell.link) deco |= cell.link == hover_link ? kDecoLinkHover : kDecoLink;
                // The record's colour is the text colour here (a glyph in a slot, or none at all).
                const uint32_t text_rgba = pack(text);
                if (out[c].slot == kSlotNone) out[c].fg = text_rgba;
                out[c].deco |= deco;
                if (wide) {
                    if (out[c + 1].slot == kSlotNone) out[c + 1].fg = text_rgba;
                    out[c + 1].deco = deco | kDecoSecondHalf;
                }
                continue;
            }
            if (cell.attrs & ATTR_UNDERLINE) {
                GfxColor uc = cell.ul_color ? gfx_rgb(cell.ul_color, ta) : text;
                add_underline(d, cell_ul_style(cell), cx, ry + float(ch - 2), dw, uc);
            }
            if (cell.attrs & ATTR_STRIKE) add_line(d, cx, ry + float(ch / 2), float(dw), 1, text);
            if (cell.link) {
                if (cell.link == hover_link)
                    add_line(d, cx, ry + float(ch - 2), float(dw), 2, kLinkHoverColor);
                else
                    add_line(d, cx, ry + float(ch - 1), float(dw), 1, text);
            }
        }
    }

    // The cells in one pass. On an opaque pane the background is a clear (the cheapest fill there
    // is) and cells that only show it are left out: each row is drawn from its first to its last
    // cell with something on it. When that is every cell, only the padding is cleared.
    GfxCellGrid &cell_grid = grid_for(d, s);
    cell_grid.way = r->grid_way;
    const bool grid = slots && cell_grid_upload(&cell_grid, d.cells.data(), cols, rows);
    const SlotAtlas &atlas = r->caches->slots;
    const GfxSlotPixels slot_px{atlas.px.data(), atlas.width, atlas.height, atlas.generation};
    if (pane_alpha == 255 && grid && cell_grid_composes(r->grid_way)) {
        // Composed: the padding goes into the same image, and one copy paints the whole pane.
        const int px = int(x), py = int(y), gx1 = int(ox) + cols * cw, gy1 = int(oy) + rows * ch;
        const GfxGridBorder border{int(ox) - px, int(oy) - py, std::max(0, px + int(pane_w) - gx1),
                                   std::max(0, py + int(pane_h) - gy1), pack(gfx_rgb(pane_bg))};
        draw_cell_grid(cell_grid, atlas.tex, int(ox), int(oy), cw, ch, nullptr, 0, &slot_px, &border);
    } else if (pane_alpha == 255) {
        std::vector<GfxCellSpan> &spans = d.spans;
        spans.clear();
        bool every_cell = grid;
        const uint32_t plain = pack(gfx_rgb(pane_bg));
        for (int v = 0; grid && v < rows; v++) {
            const GfxCell *row = &d.cells[size_t(v) * cols];
            int c0 = 0, c1 = cols - 1;
            while (c0 < cols && row[c0].bg == plain && row[c0].slot == kSlotNone && !row[c0].deco) c0++;
            while (c1 > c0 && row[c1].bg == plain && row[c1].slot == kSlotNone && !row[c1].deco) c1--;
            if (c0 < cols) spans.push_back({v, c0, c1});
            every_cell = every_cell && c0 == 0 && c1 == cols - 1;
        }
        const GfxColor bgc = gfx_rgb(pane_bg);
        const int px = int(x), py = int(y), pw = int(pane_w), ph = int(pane_h);
        const int gx1 = int(ox) + cols * cw, gy1 = int(oy) + rows * ch;
        if (every_cell) {
            draw_clear_rect(px, py, pw, r->pad_y, bgc);                       // top
            draw_clear_rect(px, gy1, pw, py + ph - gy1, bgc);                 // bottom
            draw_clear_rect(px, int(oy), r->pad_x, rows * ch, bgc);           // left
            draw_clear_rect(gx1, int(oy), px + pw - gx1, rows * ch, bgc);     // right
        } else {
            draw_clear_rect(px, py, pw, ph, bgc);
        }
        if (!spans.empty())
            draw_cell_grid(cell_grid, atlas.tex, int(ox), int(oy), cw, ch, spans.data(), int(spans.size()), &slot_px);
    } else if (grid) {
        draw_cell_grid(cell_grid, atlas.tex, int(ox), int(oy), cw, ch, nullptr, 0, &slot_px);
    }
    if (!grid) {
        // No grid: backgrounds as rectangles (the glyphs were all queued as quads above).
        for (int i = 0; i < cols * rows; i++) {
            const uint32_t b = d.cells[size_t(i)].bg;
            draw_rect(ox + float(i % cols * cw), oy + float(i / cols * ch), float(cw), float(ch),
                      GfxColor{uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16), uint8_t(b >> 24)});
        }
        draw_flush();
    }

    // The cursor shapes that are not a block over the cell.
    if (cursor_shown && !block_on) {
        const float cx = ox + float(s->cur_x * cw), cy = oy + float(s->cur_y * ch);
        const float wcur = float(cw * (cursor_wide ? 2 : 1));
        if (cursor_focused) {
            if (style == 2) {
                float hh = ch < 12 ? 2.f : float(std::max(2, ch / 6));
                draw_rect(cx, cy + float(ch) - hh, wcur, hh, cursor_col);
            } else if (style == 3) {
                draw_rect(cx, cy, cw < 10 ? 2.f : float(cw / 5), float(ch), cursor_col);
            }  // a blinking block in its off phase draws nothing
        } else {
            draw_rect_lines(cx, cy, wcur, float(ch), 1, cursor_col);
        }
    }
    draw_flush();
    flush_deferred(d.quad_glyphs);
    flush_deferred(d.lig_glyphs);
    draw_flush();
    draw_decorations(d, cw, ch);

    // 8. Inline images of the grid being shown.
    bool clipped = false;
    for (int i = 0; i < s->image_count; i++) {
        const InlineImage *img = s->images[i];
        if (!img || bool(img->on_alt) != bool(s->alt_active)) continue;
        const ImgCacheEntry *e = img_cache_get_or_upload(&r->caches->images, s, img);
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
