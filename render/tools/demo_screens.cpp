/*
 * Builds named demo scenes as RGBA pictures for the screenshot test. demo_render picks the scene
 * by name, loads an embedded font through use_font, and feeds escape-sequence text into one or
 * more Screens, each wrapped in a Pane with its draw options. It then draws into an off-screen
 * target and reads the pixels back by one of three paths: the ligature comparison, the image
 * overlay, or draw_panes for panes side by side. Every path frees its screens and shuts the
 * renderer down. An unknown name leaves ok false, so nothing is drawn.
 */
#include "render/tools/demo_screens.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "gfx/draw.h"
#include "gfx/texture.h"
#include "render/draw_pane.h"
#include "render/fonts.h"
#include "render/image_overlay.h"
#include "render/shape.h"
#include "term/parser.h"
#include "term/screen.h"

namespace {

// Point size given to every scene's font by use_font.
constexpr int kFontSize = 16;

// One pane's screen plus the per-pane options handed to renderer_draw; sel starts inactive unless
// a scene fills it.
struct Pane {
    Screen *s;
    PaneSelection sel;
    bool focused = true;
    double time = 0;
    int hover_col = -1, hover_row = -1;
};

void feed(Screen *s, const std::string &bytes) { screen_feed(s, bytes.data(), bytes.size()); }

// Keeps 1000 lines of scrollback, which the scrollback scene relies on when it pushes 60 lines
// through a 6-row screen.
Screen *new_screen(int cols, int rows, const std::string &bytes) {
    Screen *s = screen_new(cols, rows, 1000, ScreenHost{});
    feed(s, bytes);
    return s;
}

// Rows: SGR attributes, the 16 palette backgrounds, normal (30-37) and bright (90-97) foregrounds,
// a sample of the 256-colour cube, a truecolour ramp, combined colours, and an OSC 8 hyperlink.
std::string attributes_text() {
    std::string t;
    t += "\033[1mbold\033[0m \033[2mfaint\033[0m \033[3mitalic\033[0m \033[7minverse\033[0m "
         "\033[9mstrike\033[0m [\033[8mhidden\033[0m] \033[1;2mbold+faint\033[0m\r\n";
    for (int i = 0; i < 16; i++) t += "\033[48;5;" + std::to_string(i) + "m  ";
    t += "\033[0m\r\n";
    for (int i = 0; i < 8; i++) t += "\033[3" + std::to_string(i) + "mfg" + std::to_string(i) + " ";
    t += "\033[0m\r\n";
    for (int i = 0; i < 8; i++) t += "\033[9" + std::to_string(i) + "mfg" + std::to_string(8 + i) + " ";
    t += "\033[0m\r\n";
    // i = 16, 22, ... 226 gives 36 single-space cells across the 216-colour cube.
    for (int i = 16; i < 232; i += 6) t += "\033[48;5;" + std::to_string(i) + "m ";
    t += "\033[0m\r\n";
    for (int i = 0; i < 36; i++) {
        // v runs 0, 7, ... 245 while green runs the other way from 255 to 10, so 36 cells fit the
        // 60 columns.
        int v = i * 7;
        t += "\033[48;2;" + std::to_string(v) + ";" + std::to_string(255 - v) + ";128m ";
    }
    t += "\033[0m\r\n";
    t += "\033[38;2;255;160;0;48;2;20;40;90m truecolour \033[0m \033[1;31;43m bold red on yellow \033[0m"
         " \033[7;32m inverse green \033[0m\r\n";
    t += "\033]8;;https://example.org\033\\a hyperlink\033]8;;\033\\ and plain text";
    return t;
}

// SGR 4 with colon sub-parameters 2 to 5 selects the underline styles named in the text; SGR 58
// sets the underline colour in truecolour and 256-colour form. The third row holds two links, the
// second under the hover position set in demo_render.
std::string underlines_text() {
    return "\033[4msingle\033[0m \033[4:2mdouble\033[0m \033[4:3mcurly\033[0m \033[4:4mdotted\033[0m "
           "\033[4:5mdashed\033[0m\r\n"
           "\033[4:3;58;2;255;60;60mred curly\033[0m \033[4;58;5;33mblue single\033[0m "
           "\033[2;4mfaint underline\033[0m \033[9;4mstrike+under\033[0m\r\n"
           "\033]8;;https://a.example\033\\link one\033]8;;\033\\ \033]8;;https://b.example\033\\hovered "
           "link\033]8;;\033\\";
}

// Line and block characters are drawn as geometry rather than font glyphs, so this row mix tests
// joins between neighbouring cells and colour changes mid-row.
std::string boxes_text() {
    return "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x80\xE2\x94\xAC\xE2\x94\x80\xE2\x94\x80\xE2\x94\x90  "  // ┌──┬──┐
           "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90 \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81  "  // ═══ ━━━
           "\xE2\x95\xAD\xE2\x94\x80\xE2\x95\xAE\r\n"                                     // ╭─╮
           "\xE2\x94\x82"
           "ab\xE2\x94\x82"
           "cd\xE2\x94\x82  \xE2\x95\x91 \xE2\x95\x91 \xE2\x94\x83 \xE2\x94\x83  "
           "\xE2\x95\xB0\xE2\x94\x80\xE2\x95\xAF\r\n"
           "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80\xE2\x94\xBC\xE2\x94\x80\xE2\x94\x80\xE2\x94\xA4  "  // ├──┼──┤
           "\xE2\x96\x80\xE2\x96\x84\xE2\x96\x88\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\r\n"  // ▀▄█░▒▓
           "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\xB4\xE2\x94\x80\xE2\x94\x80\xE2\x94\x98  "  // └──┴──┘
           "\033[44;33m\xEE\x82\xA0 main \033[34;42m\xEE\x82\xB0\033[30m ok \033[0;32m\xEE\x82\xB0\033[0m "
           "\xEE\x82\xB1 \xEE\x82\xB2 \xEE\x82\xB3\r\n"
           "\033[0;36m\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\033[0m\033[1;35m\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\033[0m"
           " box drawing is geometry, \xE2\x95\xAD\xE2\x95\xB3\xE2\x94\x84 too";
}

// Wide CJK and emoji cells, a code point no font covers, and wide cells carrying inverse and
// underline.
std::string wide_text() {
    return "Latin: caf\xC3\xA9 na\xC3\xAFve \xC3\xB1 \xC5\x93 \xC3\x9F \xE2\x82\xAC 1\xC2\xB2\r\n"
           "CJK: [\xE6\xBC\xA2\xE5\xAD\x97] kana [\xE3\x81\x8B\xE3\x81\xAA] full [\xEF\xBC\xA1\xEF\xBC\xA2]\r\n"
           "emoji: [\xF0\x9F\x98\x80] [\xF0\x9F\x9A\x80] missing [\xF4\x8F\xBF\xBD]\r\n"
           "symbols: \xE2\x86\x90 \xE2\x86\x92 \xE2\x87\x92 \xE2\x98\x85 \xE2\x9C\x93 \xE2\x9C\x97 \xE2\x99\xA5 "
           "\xE2\x80\xA6 \xE2\x80\x94 \xE2\x80\xA2\r\n"
           "\033[7m\xE6\xBC\xA2\033[0m\033[4m\xE5\xAD\x97\033[0m wide attributes";
}

// A line of each script the fallback fonts bring in, and symbols, emoji and boxes.
std::string scripts_text() {
    return "Latin: caf\u00e9 na\u00efve \u015e\u011e\u0130 \u0105\u0119\u0142 \u1ed7 \u01c5 \u00df\r\n"
           "Cyrillic: \u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u044d\u0442\u0438\u0445\r\n"
           "Greek: \u039e\u03b5\u03c3\u03ba\u03b5\u03c0\u03ac\u03b6\u03c9 \u03c8\u03c5\u03c7\u03ae\r\n"
           "Hebrew: \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd\r\n"
           "Arabic: \u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\r\n"
           "Devanagari: \u0928\u092e\u0938\u094d\u0924\u0947 \u0915\u0916\u0917\r\n"
           "CJK: \u6f22\u5b57 \u304b\u306a \u30ab\u30ca \u4e2d\u6587 Hangul: \ud55c\uad6d\uc5b4\r\n"
           "emoji: \U0001f600 \U0001f680 \U0001f389 \U0001f44d \U0001f431 \u231a\r\n"
           "symbols: \u2200\u2202\u2208\u211d \u2264\u2265 \u2318 \u23ce \u2660\u2663 \u2603 \u2708 \u27e8\u27e9\r\n"
           "boxes: \u2554\u2550\u2557 \u250c\u2500\u2510 \u256d\u2500\u256e \u2580\u2584\u2588\u2591\u2592\u2593 "
           "missing: \u0378";
}

// Only the arrows should become ligatures; the comparison operators stay separate characters.
std::string ligatures_text() {
    return "a -> b => c <- d\r\n"
           "x --> y <-- z <==\r\n"
           "a != b == c >= d <= e\r\n"
           "\033[1;33mp -> q\033[0m \033[2m=> faint\033[0m";
}

// Draws panes side by side (w x h each) with `gap` pixels between them into one picture.
bool draw_panes(Renderer *r, std::vector<Pane> &panes, int pw, int ph, std::vector<uint8_t> *rgba, int *width,
                int *height) {
    // Same gap that the ligature path in demo_render hard-codes; for example 6 panes give a width
    // of 6 * pw + 40.
    const int gap = 8;
    *width = int(panes.size()) * pw + (int(panes.size()) - 1) * gap;
    *height = ph;
    GfxRenderTarget rt = target_create(*width, *height);
    // An fbo of 0 means the target could not be made; the output buffer is left as it is.
    if (!rt.fbo) return false;
    target_begin(rt);
    draw_clear({0, 0, 0, 255});
    for (size_t i = 0; i < panes.size(); i++) {
        Pane &p = panes[i];
        // Panes sit in one row, pane i offset by i * (pw + gap) pixels.
        renderer_draw(r, p.s,
                      {.x = float(int(i) * (pw + gap)),
                       .focused = p.focused,
                       .time = p.time,
                       .sel = &p.sel,
                       .hover_col = p.hover_col,
                       .hover_row = p.hover_row});
    }
    target_end();
    // The result reports only the read-back; drawing itself returns nothing to check.
    bool ok = target_read(rt, rgba);
    target_free(&rt);
    return ok;
}

// Ligatures are off while the font loads and turned on afterwards only when asked. The padding is
// set after loading, before demo_render measures the pane. The init result is returned, but
// padding and ligatures are set even when it fails.
bool use_font(Renderer *r, const char *name, bool ligatures) {
    const EmbeddedFont *f = embedded_font_lookup(name);
    if (!f) return false;
    char full[64];
    std::snprintf(full, sizeof full, "embedded:%s", name);
    renderer_set_ligatures(r, false);
    bool ok = renderer_init_with_data(r, f->data, f->size, f->format, full, kFontSize);
    r->pad_x = r->pad_y = 6;
    renderer_set_ligatures(r, ligatures);
    return ok;
}

}  // namespace

bool demo_render(const char *name, std::vector<uint8_t> *rgba, int *width, int *height, GfxGridWay way) {
    Renderer r;
    // Set before any font is loaded, so the same scene can be drawn by both grid ways.
    r.grid_way = way;
    std::vector<Pane> panes;
    int cols = 60, rows = 8;
    bool ok = false;
    if (!std::strcmp(name, "attributes")) {
        ok = use_font(&r, "DejaVuSansMono", false);
        // The braces fill the screen and an empty selection; the other Pane fields keep their
        // defaults.
        panes.push_back({new_screen(cols, rows, attributes_text()), {}});
        // Hides the cursor so it cannot cover any of the shown text.
        panes[0].s->cursor_visible = 0;
    } else if (!std::strcmp(name, "underlines")) {
        ok = use_font(&r, "DejaVuSansMono", false);
        rows = 3;
        panes.push_back({new_screen(cols, rows, underlines_text()), {}});
        panes[0].s->cursor_visible = 0;
        // On row 2, "link one " takes columns 0 to 8, so column 12 falls inside "hovered".
        panes[0].hover_col = 12, panes[0].hover_row = 2;  // over "hovered link"
    } else if (!std::strcmp(name, "boxes")) {
        ok = use_font(&r, "DejaVuSansMono", false);
        rows = 6;
        panes.push_back({new_screen(cols, rows, boxes_text()), {}});
        panes[0].s->cursor_visible = 0;
    } else if (!std::strcmp(name, "wide")) {
        ok = use_font(&r, "DejaVuSansMono", false);
        rows = 5;
        panes.push_back({new_screen(cols, rows, wide_text()), {}});
        panes[0].s->cursor_visible = 0;
    } else if (!std::strcmp(name, "scripts")) {
        ok = use_font(&r, "DejaVuSansMono", false);
        rows = 10;
        panes.push_back({new_screen(cols, rows, scripts_text()), {}});
        panes[0].s->cursor_visible = 0;
    } else if (!std::strcmp(name, "cursors")) {
        ok = use_font(&r, "DejaVuSansMono", false);
        cols = 12, rows = 2;
        // Steady block, underline, bar, blinking block (on, then off), and an unfocused pane.
        const char *styles[] = {"\033[2 q", "\033[4 q", "\033[6 q", "\033[1 q", "\033[1 q", "\033[2 q"};
        const char *labels[] = {"block", "underline", "bar", "blink on", "blink off", "unfocused"};
        for (int i = 0; i < 6; i++) {
            // Label on the first row and "ab" on the second, then the cursor style, then CUP to
            // row 2, column 2 (1-based), which puts the cursor on 'b'.
            Pane p{new_screen(cols, rows, std::string(labels[i]) + "\r\nab" + styles[i] + "\033[2;2H"), {}};
            // 0.25 and 0.75 fall on opposite blink phases, giving the "blink on" and "blink off"
            // pictures.
            p.time = i == 4 ? 0.75 : 0.25;
            p.focused = i != 5;
            panes.push_back(p);
        }
    } else if (!std::strcmp(name, "ligatures")) {
        // Fira Code with shaping on, for the left pane.
        ok = use_font(&r, "FiraCode", true);
        cols = 30, rows = 4;
        panes.push_back({new_screen(cols, rows, ligatures_text()), {}});
        panes[0].s->cursor_visible = 0;
        // The same text without ligatures, for comparison.
        panes.push_back({new_screen(cols, rows, ligatures_text()), {}});
        panes[1].s->cursor_visible = 0;
    } else if (!std::strcmp(name, "scrollback")) {
        ok = use_font(&r, "DejaVuSansMono", false);
        cols = 40, rows = 6;
        std::string t;
        for (int i = 0; i < 30; i++) {
            // OSC 133 marks each prompt (A), output start (C) and end (D) with exit status 1 for
            // every third command. 30 commands of two lines each overflow the 6 rows into
            // scrollback.
            t += "\033]133;A\033\\$ cmd " + std::to_string(i) + "\r\n\033]133;C\033\\output line " + std::to_string(i) +
                 "\r\n\033]133;D;" + std::to_string(i % 3 == 0 ? 1 : 0) + "\033\\";
        }
        Screen *s = new_screen(cols, rows, t);
        // Scrolls the view 20 lines back so the scrollbar and marks show.
        screen_scroll_view(s, 20);
        Pane p{s, {}};
        p.sel.active = true;
        // Rows are offset from sb_count - 20, matching the scroll above, so the selection covers
        // that view's rows 1 to 3, from column 6 to column 4.
        p.sel.start_row = s->sb_count - 20 + 1, p.sel.start_col = 6;
        p.sel.end_row = s->sb_count - 20 + 3, p.sel.end_col = 4;
        panes.push_back(p);
        // The live view beside it: no scrollbar, a cursor.
        panes.push_back({new_screen(cols, rows, t), {}});
    }
    // Declared outside the name chain because the overlay scene is tested by a separate if and the
    // drawing code below checks overlay.pixels.
    PaneImageOverlay overlay;
    if (!std::strcmp(name, "overlay")) {
        ok = use_font(&r, "DejaVuSansMono", false);
        cols = 40, rows = 10;
        std::string t;
        for (int i = 0; i < 10; i++)
            t += "\033[3" + std::to_string(1 + i % 6) + "mtext under the overlay, line " + std::to_string(i) + "\r\n";
        panes.push_back({new_screen(cols, rows, t), {}});
        // A 40 x 30 gradient: small, so it is shown enlarged by a whole factor.
        overlay.width = 40, overlay.height = 30;
        // Static so the buffer outlives the call while overlay.pixels points into it; each call
        // refills it with the same values.
        static std::vector<uint8_t> px(40 * 30 * 4);
        for (int y = 0; y < 30; y++)
            for (int x = 0; x < 40; x++) {
                uint8_t *p = &px[(y * 40 + x) * 4];
                // x * 6 reaches at most 234 and y * 8 at most 232, so neither wraps in uint8_t.
                p[0] = uint8_t(x * 6), p[1] = uint8_t(y * 8), p[2] = 160, p[3] = 255;
            }
        overlay.pixels = px.data();
        overlay.version = 1;
        // Bounded by the name array, so the fixed name cannot overflow it.
        std::snprintf(overlay.name, sizeof overlay.name, "gradient.png");
    }
    int pw = 0, ph = 0;
    // Draws only when the font loaded and the name matched a scene; otherwise width and height are
    // never written.
    if (ok && !panes.empty()) {
        renderer_pane_size(&r, cols, rows, &pw, &ph);
        // Both panes share one renderer, so the order matters: the left pane is drawn while
        // ligatures are on, then they are switched off for the right one.
        if (!std::strcmp(name, "ligatures")) {
            // Left pane with ligatures, right pane without.
            *width = 2 * pw + 8;
            *height = ph;
            GfxRenderTarget rt = target_create(*width, *height);
            ok = rt.fbo != 0;
            if (ok) {
                target_begin(rt);
                draw_clear({0, 0, 0, 255});
                renderer_draw(&r, panes[0].s, {});
                renderer_set_ligatures(&r, false);
                renderer_draw(&r, panes[1].s, {.x = float(pw + 8)});
                target_end();
                ok = target_read(rt, rgba);
                target_free(&rt);
            }
        } else if (overlay.pixels) {
            *width = pw, *height = ph;
            GfxRenderTarget rt = target_create(pw, ph);
            ok = rt.fbo != 0;
            if (ok) {
                target_begin(rt);
                draw_clear({0, 0, 0, 255});
                renderer_draw(&r, panes[0].s, {});
                // Drawn after the text so it covers it; the last argument is true here as in the
                // image overlay test.
                draw_pane_image_overlay(&r, &overlay, 0, 0, float(pw), float(ph), true);
                target_end();
                ok = target_read(rt, rgba);
                target_free(&rt);
            }
            // Only this path creates an overlay texture, and it is released after the read-back.
            pane_image_overlay_release(&overlay);
        } else {
            // Every other scene draws its panes side by side with no special handling.
            ok = draw_panes(&r, panes, pw, ph, rgba, width, height);
        }
    }
    // Runs on every path, failed ones included, so no screen is left behind.
    for (auto &p : panes) screen_free(p.s);
    renderer_shutdown(&r);
    return ok;
}
