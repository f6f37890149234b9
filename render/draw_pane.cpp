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
#include "render/fallback.h"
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
    return GfxColor{ch(top.r, below.r), ch(top.g, below.g), ch(top.b, below.b),
                    uint8_t(a + (below.a * ia + 127) / 255)};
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
                0,   0,   255, 255,  // curly, upper row
                255, 255, 0,   0,    // curly, lower row
                255, 0,   255, 0,    // dotted
                255, 255, 0,   0,    // dashed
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
    // Atlases that grew this frame upload their new pictures first (their texture may be new).
    for (const DeferredGlyph &g : list)
        if (g.atlas) font_atlas_upload(*g.atlas);
    // Group by texture so each texture costs one draw call.
    std::stable_sort(list.begin(), list.end(),
                     [](const DeferredGlyph &a, const DeferredGlyph &b) { return a.tex->id < b.tex->id; });
    for (const DeferredGlyph &g : list) {
        if (g.atlas && g.atlas->color)
            draw_texture(*g.tex, g.src, g.dst, GfxColor{255, 255, 255, g.color.a});
        else
            draw_coverage(*g.tex, g.src, g.dst, g.color);
    }
    list.clear();
}

// Where a code point's picture comes from: the pane's font, the first fallback font that has
// it, or the built-in backup font; `glyph` is placed for its cell (a fallback font's picture is
// centred on its cells). No font: `font` is null.
struct GlyphSource {
    GfxFontAtlas *font = nullptr;
    GfxGlyph glyph;
    int source = 0;     // which font, for the slot atlas: kSource* below, or kSourceChain + chain index
    bool bold = false;  // drawn bold by the second, shifted picture (the face is not bold itself)
};

constexpr int kSourcePane = 0, kSourceBackup = 1, kSourceItalic = 2, kSourceBoldItalic = 3, kSourceChain = 4;

// An italic cell's glyph from the pane font's italic or bold italic face, when it has one.
bool resolve_italic(Renderer *r, uint32_t cp, bool bold, GlyphSource *src) {
    const StyledAtlas *face = fallback_italic(r, bold);
    if (!face) return false;
    GfxFontAtlas *atlas = const_cast<GfxFontAtlas *>(&face->atlas);
    const GfxGlyph *g = font_atlas_glyph(atlas, cp);
    if (!g) return false;
    src->font = atlas, src->glyph = *g;
    src->source = bold ? kSourceBoldItalic : kSourceItalic;
    src->bold = bold && face->synthetic;  // a slanted pane font is made bold as the upright one is
    return true;
}

GlyphSource resolve_glyph(Renderer *r, uint32_t cp, bool wide, bool italic, bool bold) {
    GlyphSource src;
    if (italic && resolve_italic(r, cp, bold, &src)) return src;
    src.bold = bold;
    if (const int gi = cp < 128 ? find_glyph(r, cp) : -1; gi >= 0) {
        src.font = r->font, src.glyph = r->font->glyphs[size_t(gi)];
        return src;
    }
    if (const GfxGlyph *g = font_atlas_glyph(r->font, cp)) {
        src.font = r->font, src.glyph = *g;
        return src;
    }
    if (const FallbackGlyph fg = fallback_glyph(r, cp); fg.glyph) {
        src.font = fg.atlas, src.glyph = *fg.glyph, src.bold = false;
        auto it = r->caches->fallback.face_of.find(cp);
        src.source = kSourceChain + (it != r->caches->fallback.face_of.end() ? it->second : 0);
        // A proportional font's picture is centred on the cells the character takes.
        const float box = float((wide ? 2 : 1) * r->base_cell_w);
        src.glyph.off_x += int(std::lround((box - src.glyph.advance) / 2.f));
        return src;
    }
    if (GfxFontAtlas *backup = backup_font(r)) {
        if (const GfxGlyph *g = font_atlas_glyph(backup, cp); g && g->rect.w > 0 && g->rect.h > 0) {
            src.font = backup, src.glyph = *g, src.source = kSourceBackup, src.bold = false;
            return src;
        }
    }
    return src;
}

// --- One frame of one pane --------------------------------------------------------------------

// The cursor as this frame draws it.
struct CursorLook {
    bool shown = false;     // visible, on the live screen and inside the grid
    bool focused = false;   // drawn as the focused shape (never while recording)
    bool block_on = false;  // a block folded into its cell's record
    bool wide = false;      // over both halves of a wide character
    uint32_t style = 4;     // 1 block, 2 underline, 3 bar, 4 blinking block
    GfxColor color;
};

// What every step of a pane's frame reads: its place and size, colours, selection and cursor.
struct PaneFrame {
    bool recording = false;
    int cw = 0, ch = 0, cols = 0, rows = 0;
    float x = 0, y = 0, pane_w = 0, pane_h = 0;  // the pane, padding included, on whole pixels
    float ox = 0, oy = 0;                        // the grid's origin inside the padding
    uint8_t pane_alpha = 255;
    uint32_t pane_bg = 0;
    bool selecting = false;
    PaneSelection sel;  // ordered, in absolute rows
    int abs_base = 0;   // the absolute row of view row 0
    CursorLook cursor;
    uint16_t hover_link = 0;  // the link under the mouse, or 0
    bool slots = false;       // the slot atlas is there: cells go out as a grid
    bool fold_lines = false;  // the grid is composed, so a cell's lines can go into its record
};

PaneFrame pane_frame(const Renderer *r, const Screen *s, const PaneDrawInput &in) {
    PaneFrame f;
    f.recording = in.flags & RENDER_RECORDING;
    f.cw = r->cell_w, f.ch = r->cell_h;
    f.cols = std::min(s->cols, kRenderMaxCols), f.rows = s->rows;
    f.pane_alpha = uint8_t(std::clamp(std::lround(r->opacity * 255.0), 0L, 255L));
    f.pane_bg = s->reverse_video ? s->default_fg : s->default_bg;
    f.pane_w = float(s->cols * f.cw + 2 * r->pad_x), f.pane_h = float(f.rows * f.ch + 2 * r->pad_y);
    // The grid pass writes whole pixels at integer positions; the pane is placed on them.
    f.x = std::floor(in.x), f.y = std::floor(in.y);
    f.ox = f.x + float(r->pad_x), f.oy = f.y + float(r->pad_y);
    f.selecting = !f.recording && in.sel && in.sel->active;
    if (f.selecting) {
        f.sel = *in.sel;
        PaneSelection &so = f.sel;
        if (so.end_row < so.start_row || (so.end_row == so.start_row && so.end_col < so.start_col)) {
            std::swap(so.start_row, so.end_row);
            std::swap(so.start_col, so.end_col);
        }
    }
    // A view row's absolute row depends on the screen.
    f.abs_base = s->alt_active ? -s->view_offset : s->sb_count - s->view_offset;
    return f;
}

// The visible rows into d.view: scrollback rows while the view is scrolled back, then the grid's.
void copy_visible_rows(PaneScratch &d, Screen *s, int cols, int rows) {
    d.view.resize(size_t(cols) * rows);
    for (int v = 0; v < rows; v++) {
        const Cell *src =
            v < s->view_offset ? sb_decode_at(s, s->sb_count - s->view_offset + v) : screen_row(s, v - s->view_offset);
        Cell *dst = &d.view[size_t(v) * cols];
        if (src) {
            std::memcpy(dst, src, sizeof(Cell) * size_t(cols));
        } else {
            for (int c = 0; c < cols; c++) dst[c] = Cell{0, s->default_fg, s->default_bg, 0, kAttrDefaultColours, 0};
        }
    }
}

// A visible block is folded into its cell; the other shapes are drawn after the cells.
CursorLook cursor_look(const Screen *s, const std::vector<Cell> &view, const PaneFrame &f, const PaneDrawInput &in) {
    CursorLook k;
    k.shown = s->cursor_visible && s->view_offset == 0 && s->cur_y >= 0 && s->cur_y < f.rows && s->cur_x >= 0 &&
              s->cur_x < f.cols;
    k.style = s->cursor_style == 0 ? 4 : s->cursor_style;
    k.focused = in.focused && !f.recording;
    k.block_on = k.shown && k.focused &&
                 (k.style == 1 || (k.style != 2 && k.style != 3 && (long long)std::floor(in.time * 2) % 2 == 0));
    k.wide = k.shown && (view[size_t(s->cur_y) * f.cols + s->cur_x].attrs & ATTR_WIDE) && s->cur_x + 1 < f.cols;
    k.color = gfx_rgb(s->cursor_color);
    return k;
}

uint16_t hovered_link(const std::vector<Cell> &view, const PaneFrame &f, const PaneDrawInput &in) {
    if (f.recording || in.hover_col < 0 || in.hover_col >= f.cols || in.hover_row < 0 || in.hover_row >= f.rows)
        return 0;
    return view[size_t(in.hover_row) * f.cols + in.hover_col].link;
}

// The cursor covers cell (c, v) (both halves of a wide character).
inline bool cursor_over(const Screen *s, const PaneFrame &f, int v, int c) {
    return f.cursor.shown && v == s->cur_y && (c == s->cur_x || (f.cursor.wide && c == s->cur_x + 1));
}

// The selected columns of view row v, sel0..sel1 (sel0 > sel1 when none are).
void selected_columns(const PaneFrame &f, int v, int *sel0, int *sel1) {
    *sel0 = f.cols, *sel1 = -1;
    if (!f.selecting) return;
    const PaneSelection &so = f.sel;
    const int abs = f.abs_base + v;
    if (abs < so.start_row || abs > so.end_row) return;
    *sel0 = std::clamp(abs == so.start_row ? so.start_col : 0, 0, f.cols - 1);
    *sel1 = std::clamp(abs == so.end_row ? so.end_col : f.cols - 1, 0, f.cols - 1);
}

// Where one cell's text goes and in which colours.
struct CellText {
    float cx = 0, ry = 0;        // the cell's top-left corner
    float pen_x = 0, pen_y = 0;  // where an atlas quad's pen starts
    uint8_t alpha = 255;         // the text's (faint text is translucent)
    GfxColor text;               // the text colour
    GfxColor glyph;              // the glyph's: the pane background under a block cursor
    bool wide = false, bold = false, italic = false;
};

// A ligature's picture, queued when this cell is the first it covers.
void queue_ligature(Renderer *r, const PaneFrame &f, const CellText &t, int c, float lig_ascent) {
    const LigRow &lig = r->caches->lig;
    if (lig.head[c] != c) return;
    const ShapeGlyph *g = shape_render_glyph(r->shape, lig.glyph[c]);
    if (!g || !g->has_picture) return;
    // A glyph over several cells is centred on them; a one-cell contextual alternate keeps the
    // font's own bearing, since its picture usually reaches into the spacer cell beside it.
    float left =
        lig.span[c] > 1 ? t.cx + (float(f.cw * lig.span[c]) - g->w) / 2.f : t.pen_x + g->xoff + float(lig.xoff[c]);
    float top = t.pen_y + lig_ascent + g->yoff + float(lig.yoff[c]);
    r->caches->draw.lig_glyphs.push_back(
        {&g->tex, {0, 0, float(g->tex.width), float(g->tex.height)}, {left, top, g->w, g->h}, t.glyph});
}

// A character no font has: an outline box inside its cell (both cells of a wide one), so that
// it is seen to be there.
void queue_missing_box(PaneScratch &d, const PaneFrame &f, const CellText &t) {
    const int dw = t.wide ? 2 * f.cw : f.cw;
    const int inset_x = std::max(1, f.cw / 8), inset_y = std::max(1, f.ch / 8);
    const float x0 = t.cx + float(inset_x), x1 = t.cx + float(dw - inset_x - 1);
    const float y0 = t.ry + float(inset_y), y1 = t.ry + float(f.ch - inset_y - 1);
    if (x1 <= x0 || y1 <= y0) return;
    d.decor.push_back({x0, y0, x1 - x0 + 1, 1, t.glyph, PAT_NONE});
    d.decor.push_back({x0, y1, x1 - x0 + 1, 1, t.glyph, PAT_NONE});
    d.decor.push_back({x0, y0 + 1, 1, y1 - y0 - 1, t.glyph, PAT_NONE});
    d.decor.push_back({x1, y0 + 1, 1, y1 - y0 - 1, t.glyph, PAT_NONE});
}

// A colour picture (emoji) scaled to fit the cells its character takes, centred on them.
void queue_color_glyph(PaneScratch &d, const PaneFrame &f, const CellText &t, const GlyphSource &src) {
    const GfxGlyph &g = src.glyph;
    const float bw = float(t.wide ? 2 * f.cw : f.cw), bh = float(f.ch);
    const float k = std::min(bw / g.rect.w, bh / g.rect.h);
    const float w = g.rect.w * k, h = g.rect.h * k;
    d.color_glyphs.push_back(
        {&src.font->texture, g.rect, {t.cx + (bw - w) / 2.f, t.ry + (bh - h) / 2.f, w, h}, t.text, src.font});
}

// A cell's glyph: into its record (out[0], and out[1] for a wide one) when it has a slot, else
// queued as an atlas quad, a colour picture, box geometry, a powerline shape or the box of a
// missing character. Returns whether the cell's lines may still go into its record: `fold`,
// unless something drawn after the grid lies under them.
// A slot outcome of place_glyph into the cell's record.
void put_slots(const CellText &t, const GlyphMemo &m, GfxCell *out) {
    if (m.slot & kSlotSpill) out[0].deco |= kDecoSpill;  // the composed grid draws the rest
    out[0].slot = m.slot & ~kSlotSpill;
    out[0].fg = pack(t.glyph);
    if (t.wide) {
        out[1].slot = m.right;
        out[1].fg = out[0].fg;
    }
}

bool place_glyph_uncached(Renderer *r, const PaneFrame &f, const CellText &t, uint32_t cp, GfxCell *out, bool fold,
                          GlyphMemo *memo);

bool place_glyph(Renderer *r, const PaneFrame &f, const CellText &t, uint32_t cp, GfxCell *out, bool fold) {
    if (cp < 128 || !f.slots) return place_glyph_uncached(r, f, t, cp, out, fold, nullptr);
    GlyphMemos &ms = r->caches->draw.memos;
    const SlotAtlas &a = r->caches->slots;
    if (ms.generation != a.generation || ms.font_serial != r->font->serial || ms.spill != f.fold_lines) {
        ms.map.clear();
        ms.generation = a.generation, ms.font_serial = r->font->serial, ms.spill = f.fold_lines;
    }
    const uint64_t key = uint64_t(cp) | uint64_t(t.wide) << 21 | uint64_t(t.italic) << 22 | uint64_t(t.bold) << 23;
    if (auto it = ms.map.find(key); it != ms.map.end()) {
        put_slots(t, it->second, out);
        return fold;
    }
    GlyphMemo memo{kSlotUnknown, 0};
    const bool result = place_glyph_uncached(r, f, t, cp, out, fold, &memo);
    if (memo.slot != kSlotUnknown && !a.full) ms.map.emplace(key, memo);
    return result;
}

// `memo`, when given, receives the slots when the outcome is one (else it is left alone).
bool place_glyph_uncached(Renderer *r, const PaneFrame &f, const CellText &t, uint32_t cp, GfxCell *out, bool fold,
                          GlyphMemo *memo) {
    PaneScratch &d = r->caches->draw;
    // A box-drawing or block character is a slot of geometry like a glyph's.
    if (box_is_geometry(cp) && f.slots) {
        const uint32_t box_slot = slot_atlas_box(r, cp);
        if (box_slot != kSlotQuad) {
            out[0].slot = box_slot;
            out[0].fg = pack(t.glyph);
            if (memo && !t.wide) *memo = {box_slot, 0};
            return fold;
        }
    }
    if (box_is_geometry(cp)) {
        d.boxes.push_back({int(t.cx), int(t.ry), cp, t.glyph});
        return false;
    }
    const GlyphSource src = resolve_glyph(r, cp, t.wide, t.italic, t.bold);
    if (!src.font) {
        if (is_powerline_arrow(cp))
            d.boxes.push_back({int(t.cx), int(t.ry), cp, t.glyph});  // powerline arrows, drawn
        else
            queue_missing_box(d, f, t);
        return false;
    }
    if (src.glyph.rect.w <= 0 || src.glyph.rect.h <= 0) {  // the font draws it as nothing
        if (memo) *memo = {kSlotNone, kSlotNone};
        return fold;
    }
    if (src.font->color) {
        queue_color_glyph(d, f, t, src);
        return false;
    }
    const GfxColor gc = t.glyph;
    const bool bold_here = src.bold;              // the pane font (upright or slanted) drawn twice, shifted
    const bool fit = src.source >= kSourceChain;  // another font's picture is shrunk into its cells
    const uint32_t slot = f.slots ? slot_atlas_get(r, *src.font, src.glyph, bold_here, t.wide ? SLOT_LEFT : SLOT_WHOLE,
                                                   f.fold_lines, src.source, fit)
                                  : kSlotQuad;
    if (slot != kSlotQuad) {
        if (slot & kSlotSpill) out[0].deco |= kDecoSpill;  // the composed grid draws the rest
        out[0].slot = slot & ~kSlotSpill;
        out[0].fg = pack(gc);
        if (t.wide) {
            out[1].slot = slot_atlas_get(r, *src.font, src.glyph, bold_here, SLOT_RIGHT, false, src.source, fit);
            out[1].fg = out[0].fg;
            if (out[1].slot == kSlotQuad) out[1].slot = kSlotNone;
        }
        if (memo) *memo = {slot, t.wide ? out[1].slot : 0};
        return fold;
    }
    GfxRect sr, dst = glyph_dst(*src.font, src.glyph, t.pen_x, t.pen_y, float(r->font_size), &sr);
    d.quad_glyphs.push_back({&src.font->texture, sr, dst, gc, src.font});
    if (bold_here) {
        dst.x += src.font->baked ? 0.5f : 1.0f;  // the bold shift
        d.quad_glyphs.push_back({&src.font->texture, sr, dst, gc, src.font});
    }
    return false;
}

// A cell's underline, strikethrough and link line in its record (out[0], and out[1] for a
// wide one), for the composed grid to draw.
void fold_lines_into_record(const Cell &cell, const Colours &col, const CellText &t, uint16_t hover_link,
                            GfxCell *out) {
    static constexpr uint32_t kStyle[] = {kDecoUlSingle, kDecoUlDouble, kDecoUlCurly, kDecoUlDotted, kDecoUlDashed};
    uint32_t deco = 0;
    if (cell.attrs & ATTR_UNDERLINE) {
        const int st = cell_ul_style(cell);
        deco |= (st >= 0 && st < 5 ? kStyle[st] : kDecoUlSingle) << kDecoUlShift;
        deco |= pack(gfx_rgb(cell_ul_rgb(cell) ? cell_ul_rgb(cell) : col.fg)) & kDecoUlColorMask;
    }
    if (cell.attrs & ATTR_STRIKE) deco |= kDecoStrike;
    if (cell.link) deco |= cell.link == hover_link ? kDecoLinkHover : kDecoLink;
    // The record's colour is the text colour here (a glyph in a slot, or none at all).
    const uint32_t text_rgba = pack(t.text);
    if (out[0].slot == kSlotNone) out[0].fg = text_rgba;
    out[0].deco |= deco;
    if (t.wide) {
        if (out[1].slot == kSlotNone) out[1].fg = text_rgba;
        out[1].deco = deco | kDecoSecondHalf;
    }
}

// The same lines as geometry drawn after the cells.
void queue_lines(PaneScratch &d, const PaneFrame &f, const Cell &cell, const CellText &t, uint16_t hover_link) {
    const int dw = t.wide ? 2 * f.cw : f.cw;
    if (cell.attrs & ATTR_UNDERLINE) {
        GfxColor uc = cell_ul_rgb(cell) ? gfx_rgb(cell_ul_rgb(cell), t.alpha) : t.text;
        add_underline(d, cell_ul_style(cell), t.cx, t.ry + float(f.ch - 2), dw, uc);
    }
    if (cell.attrs & ATTR_STRIKE) add_line(d, t.cx, t.ry + float(f.ch / 2), float(dw), 1, t.text);
    if (cell.link) {
        if (cell.link == hover_link)
            add_line(d, t.cx, t.ry + float(f.ch - 2), float(dw), 2, kLinkHoverColor);
        else
            add_line(d, t.cx, t.ry + float(f.ch - 1), float(dw), 1, t.text);
    }
}

// The cell records of view row v (background, selection, block cursor, glyph slot and text
// colour), with decorations and whatever a slot cannot hold queued on the way.
void build_row(Renderer *r, const Screen *s, const PaneFrame &f, int v, float lig_ascent) {
    PaneScratch &d = r->caches->draw;
    const Cell *row = &d.view[size_t(v) * f.cols];
    GfxCell *out = &d.cells[size_t(v) * f.cols];
    const float ry = f.oy + float(v * f.ch);
    const bool ligs = r->shape && lig_shape_cells(r->shape, &r->caches->lig, row, f.cols);
    int sel0, sel1;
    selected_columns(f, v, &sel0, &sel1);
    for (int c = 0; c < f.cols; c++) {
        const Cell &cell = row[c];
        const Colours col = cell_colours(s, cell);
        const bool inverse = cell.attrs & ATTR_INVERSE;
        GfxColor bg = gfx_rgb(col.bg, col.bg == f.pane_bg && !inverse ? f.pane_alpha : 255);
        if (c >= sel0 && c <= sel1) bg = over(kSelectionColor, bg);
        const bool under_cursor = f.cursor.block_on && cursor_over(s, f, v, c);
        if (under_cursor) bg = f.cursor.color;
        out[c].bg = pack(bg);
        // A wide glyph's right half is set with its left half.
        if (cell.attrs & (ATTR_HIDDEN | ATTR_WIDE_SPACER)) continue;

        CellText t;
        t.cx = f.ox + float(c * f.cw), t.ry = ry;
        t.alpha = (cell.attrs & ATTR_FAINT) ? kFaintAlpha : 255;
        t.text = gfx_rgb(col.fg, t.alpha);
        t.glyph = under_cursor ? gfx_rgb(f.pane_bg, t.alpha) : t.text;
        t.pen_x = t.cx + float(r->cell_spacing) / 2.f, t.pen_y = ry + float(f.ch - r->font_size) / 2.f;
        t.wide = (cell.attrs & ATTR_WIDE) && c + 1 < f.cols && (row[c + 1].attrs & ATTR_WIDE_SPACER);
        t.bold = cell.attrs & ATTR_BOLD;
        t.italic = cell.attrs & ATTR_ITALIC;

        // Whether this cell's lines can go into its cell record (composed grid only): not when
        // anything drawn after the grid lies under them in the cell (a glyph quad, a ligature,
        // box geometry, a cursor shape), nor when the record's colour is not the text's.
        bool fold = f.fold_lines && !cursor_over(s, f, v, c);
        if (ligs && r->caches->lig.head[c] >= 0) {
            fold = false;
            queue_ligature(r, f, t, c, lig_ascent);
        } else if (!cp_is_blank(cell.cp)) {
            fold = place_glyph(r, f, t, cell.cp, &out[c], fold);
        }
        if (fold && ((cell.attrs & (ATTR_UNDERLINE | ATTR_STRIKE)) || cell.link))
            fold_lines_into_record(cell, col, t, f.hover_link, &out[c]);
        else
            queue_lines(d, f, cell, t, f.hover_link);
    }
}

void build_cell_records(Renderer *r, const Screen *s, const PaneFrame &f) {
    r->caches->draw.cells.assign(size_t(f.cols) * f.rows, GfxCell{});
    const float lig_ascent = r->shape ? shape_font_ascent(r->shape) : 0.f;
    for (int v = 0; v < f.rows; v++) build_row(r, s, f, v, lig_ascent);
}

// On an opaque pane over a composed grid the padding goes into the grid's image, and one copy
// paints the whole pane.
void draw_grid_with_padding(Renderer *r, GfxCellGrid &grid, const PaneFrame &f, const GfxSlotPixels &slot_px) {
    const int px = int(f.x), py = int(f.y), gx1 = int(f.ox) + f.cols * f.cw, gy1 = int(f.oy) + f.rows * f.ch;
    const GfxGridBorder border{int(f.ox) - px, int(f.oy) - py, std::max(0, px + int(f.pane_w) - gx1),
                               std::max(0, py + int(f.pane_h) - gy1), pack(gfx_rgb(f.pane_bg))};
    draw_cell_grid(grid, r->caches->slots.tex, int(f.ox), int(f.oy), f.cw, f.ch, nullptr, 0, &slot_px, &border);
}

// On any other opaque pane the background is a clear (the cheapest fill there is) and cells
// that only show it are left out: each row is drawn from its first to its last cell with
// something on it. When that is every cell, only the padding is cleared.
void draw_grid_over_clear(Renderer *r, GfxCellGrid *grid, const PaneFrame &f, const GfxSlotPixels &slot_px) {
    PaneScratch &d = r->caches->draw;
    d.spans.clear();
    bool every_cell = grid != nullptr;
    const uint32_t plain = pack(gfx_rgb(f.pane_bg));
    for (int v = 0; grid && v < f.rows; v++) {
        const GfxCell *row = &d.cells[size_t(v) * f.cols];
        int c0 = 0, c1 = f.cols - 1;
        while (c0 < f.cols && row[c0].bg == plain && row[c0].slot == kSlotNone && !row[c0].deco) c0++;
        while (c1 > c0 && row[c1].bg == plain && row[c1].slot == kSlotNone && !row[c1].deco) c1--;
        if (c0 < f.cols) d.spans.push_back({v, c0, c1});
        every_cell = every_cell && c0 == 0 && c1 == f.cols - 1;
    }
    const GfxColor bgc = gfx_rgb(f.pane_bg);
    const int px = int(f.x), py = int(f.y), pw = int(f.pane_w), ph = int(f.pane_h);
    const int gx1 = int(f.ox) + f.cols * f.cw, gy1 = int(f.oy) + f.rows * f.ch;
    if (every_cell) {
        draw_clear_rect(px, py, pw, r->pad_y, bgc);                          // top
        draw_clear_rect(px, gy1, pw, py + ph - gy1, bgc);                    // bottom
        draw_clear_rect(px, int(f.oy), r->pad_x, f.rows * f.ch, bgc);        // left
        draw_clear_rect(gx1, int(f.oy), px + pw - gx1, f.rows * f.ch, bgc);  // right
    } else {
        draw_clear_rect(px, py, pw, ph, bgc);
    }
    if (!d.spans.empty())
        draw_cell_grid(*grid, r->caches->slots.tex, int(f.ox), int(f.oy), f.cw, f.ch, d.spans.data(),
                       int(d.spans.size()), &slot_px);
}

// Without a grid the backgrounds are rectangles (the glyphs were all queued as quads).
void draw_cell_backgrounds(const PaneScratch &d, const PaneFrame &f) {
    for (int i = 0; i < f.cols * f.rows; i++) {
        const uint32_t b = d.cells[size_t(i)].bg;
        draw_rect(f.ox + float(i % f.cols * f.cw), f.oy + float(i / f.cols * f.ch), float(f.cw), float(f.ch),
                  GfxColor{uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16), uint8_t(b >> 24)});
    }
    draw_flush();
}

// The cells in one pass, in the cheapest way the pane allows.
void draw_cells(Renderer *r, const Screen *s, const PaneFrame &f) {
    PaneScratch &d = r->caches->draw;
    GfxCellGrid &cell_grid = grid_for(d, s);
    cell_grid.way = r->grid_way;
    const bool grid = f.slots && cell_grid_upload(&cell_grid, d.cells.data(), f.cols, f.rows);
    const SlotAtlas &a = r->caches->slots;
    const GfxSlotPixels slot_px{a.px.data(), a.width, a.height, a.generation};
    if (f.pane_alpha == 255 && grid && cell_grid_composes(r->grid_way))
        draw_grid_with_padding(r, cell_grid, f, slot_px);
    else if (f.pane_alpha == 255)
        draw_grid_over_clear(r, grid ? &cell_grid : nullptr, f, slot_px);
    else if (grid)
        draw_cell_grid(cell_grid, a.tex, int(f.ox), int(f.oy), f.cw, f.ch, nullptr, 0, &slot_px);
    if (!grid) draw_cell_backgrounds(d, f);
}

// The cursor shapes that are not a block over the cell.
void draw_cursor_shape(const Screen *s, const PaneFrame &f) {
    const CursorLook &k = f.cursor;
    if (!k.shown || k.block_on) return;
    const float cx = f.ox + float(s->cur_x * f.cw), cy = f.oy + float(s->cur_y * f.ch);
    const float wcur = float(f.cw * (k.wide ? 2 : 1));
    if (!k.focused) {
        draw_rect_lines(cx, cy, wcur, float(f.ch), 1, k.color);
    } else if (k.style == 2) {
        float hh = f.ch < 12 ? 2.f : float(std::max(2, f.ch / 6));
        draw_rect(cx, cy + float(f.ch) - hh, wcur, hh, k.color);
    } else if (k.style == 3) {
        draw_rect(cx, cy, f.cw < 10 ? 2.f : float(f.cw / 5), float(f.ch), k.color);
    }  // a blinking block in its off phase draws nothing
}

// What the cell records could not hold: glyph quads, ligature pictures, then lines and geometry.
void draw_queued(PaneScratch &d, const PaneFrame &f) {
    draw_flush();
    flush_deferred(d.quad_glyphs);
    flush_deferred(d.lig_glyphs);
    flush_deferred(d.color_glyphs);
    draw_flush();
    draw_decorations(d, f.cw, f.ch);
}

// The inline images of the grid being shown, clipped to the grid.
void draw_images(Renderer *r, const Screen *s, const PaneFrame &f) {
    bool clipped = false;
    for (int i = 0; i < s->image_count; i++) {
        const InlineImage *img = s->images[i];
        if (!img || bool(img->on_alt) != bool(s->alt_active)) continue;
        const ImgCacheEntry *e = img_cache_get_or_upload(&r->caches->images, s, img);
        if (!e) continue;  // no texture this frame; text and backgrounds are unaffected
        if (!clipped) {
            draw_scissor(int(f.ox), int(f.oy), s->cols * f.cw, f.rows * f.ch);
            clipped = true;
        }
        float w = img->display_cols > 0 ? float(img->display_cols * f.cw) : float(img->width);
        float h = img->display_rows > 0 ? float(img->display_rows * f.ch) : float(img->height);
        draw_texture(e->tex, {0, 0, float(img->width), float(img->height)},
                     {f.ox + float(img->col * f.cw), f.oy + float((s->view_offset + img->row) * f.ch), w, h},
                     {255, 255, 255, 255});
    }
    if (clipped) draw_scissor_off();
}

// Command-status marks in the left padding.
void draw_status_marks(const Screen *s, const PaneFrame &f) {
    for (int v = 0; v < f.rows; v++) {
        uint8_t st = screen_view_row_pmark(s, v);
        if (!st) continue;
        GfxColor mc = st == 1 ? GfxColor{80, 200, 100, 220} : GfxColor{230, 80, 80, 240};
        draw_rect(f.ox - 4, f.oy + float(v * f.ch + 2), 3, float(f.ch - 4), mc);
    }
}

// The scrollbar, while the view is scrolled back.
void draw_scrollbar(const Screen *s, const PaneFrame &f) {
    if (s->view_offset <= 0 || s->sb_count <= 0) return;
    const float gw = float(s->cols * f.cw), gh = float(f.rows * f.ch);
    draw_rect(f.ox + gw - 4, f.oy, 4, gh, {100, 100, 100, 120});
    const float th = gh < 200 ? 20.f : gh / 10.f;
    const float ty = float(s->sb_count - s->view_offset) / float(s->sb_count) * (gh - th);
    draw_rect(f.ox + gw - 4, f.oy + ty, 4, th, {200, 200, 200, 200});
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

// The steps of a pane's frame, in the order they paint.
void renderer_draw(Renderer *r, Screen *s, const PaneDrawInput &in) {
    if (!r || !s || !r->font || r->cell_w <= 0 || r->cell_h <= 0) return;
    PaneScratch &d = r->caches->draw;
    r->caches->images.frame_stamp++;
    r->caches->fallback.frame++;
    PaneFrame f = pane_frame(r, s, in);
    // A translucent pane's background goes under everything (an opaque one is painted with the cells).
    if (f.pane_alpha != 255) draw_rect(f.x, f.y, f.pane_w, f.pane_h, gfx_rgb(f.pane_bg, f.pane_alpha));
    copy_visible_rows(d, s, f.cols, f.rows);
    f.cursor = cursor_look(s, d.view, f, in);
    f.slots = slot_atlas_sync(r);
    f.hover_link = hovered_link(d.view, f, in);
    f.fold_lines = f.slots && cell_grid_composes(r->grid_way);
    build_cell_records(r, s, f);
    draw_cells(r, s, f);
    draw_cursor_shape(s, f);
    draw_queued(d, f);
    draw_images(r, s, f);
    draw_status_marks(s, f);
    draw_scrollbar(s, f);
}
