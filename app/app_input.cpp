#include "app/app_input.h"

#include <string>

#include "app/app_window.h"
#include "gfx/window.h"
#include "pty/pty.h"
#include "ui/pane.h"

bool app_input_frame(AppWindow *w) {
    if (g_headless) return false;
    std::string out;
    int mods = key_mods();
    bool ctrl = mods & MOD_CONTROL;
    if (ctrl) {
        for (int k = KEY_A; k <= KEY_Z; k++)
            if (key_pressed(k) || key_repeated(k)) out += char(k - KEY_A + 1);
    }
    for (uint32_t c; (c = char_next()) != 0;) {
        if (ctrl && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) continue;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xc0 | c >> 6);
            out += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += char(0xe0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xf0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3f));
            out += char(0x80 | (c >> 6 & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
    }
    auto hit = [](int k) { return key_pressed(k) || key_repeated(k); };
    if (hit(KEY_ENTER) || hit(KEY_KP_ENTER)) out += '\r';
    if (hit(KEY_TAB)) out += '\t';
    if (hit(KEY_BACKSPACE)) out += '\x7f';
    if (hit(KEY_ESCAPE)) out += '\x1b';
    const Screen *s = w->pane->sh.screen;
    const char *arrows[4][2] = {{"\x1b[A", "\x1bOA"}, {"\x1b[B", "\x1bOB"}, {"\x1b[C", "\x1bOC"}, {"\x1b[D", "\x1bOD"}};
    const int keys[4] = {KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT};
    for (int i = 0; i < 4; i++)
        if (hit(keys[i])) out += arrows[i][s->app_cursor_keys ? 1 : 0];
    if (out.empty()) return false;
    w->pane->sh.screen->view_offset = 0;
    pty_write(w->pane->sh.pty, out.data(), out.size());
    return true;
}
