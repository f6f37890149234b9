#include "ui/pane.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/image.h"
#include "term/graphics.h"
#include "ui/notify.h"

namespace {

// A pane's notifications reach the desktop at most this often, however fast it asks.
constexpr double kNotifyMinGapS = 1.0;
// Attention notifications for one pane are spaced at least this far apart.
constexpr double kAttentionNotifyGapS = 10.0;
// Bells and notifications right after a pane opens are start-up noise, not news.
constexpr double kAttentionQuietS = 2.0;

Pane *pane_of(void *user) { return static_cast<Pane *>(user); }

void io_write_cb(void *user, const char *bytes, size_t len) {
    Pane *p = pane_of(user);
    if (p->sh.pty) pty_write(p->sh.pty, bytes, len);
}

void io_set_title_cb(void *user, const char *title) {
    Pane *p = pane_of(user);
    std::snprintf(p->sh.title, sizeof p->sh.title, "%s", title);
    p->sh.title_dirty = 1;
    p->title_kind = title_activity_kind(p->sh.title);
    if (p->title_kind != 0 && p->sh.screen && p->sh.screen->command_started_at != 0) p->title_kind_running = 1;
}

void io_bell_cb(void *user) { pane_mark_attention(pane_of(user), true); }

void io_set_clipboard_cb(void *user, const char *text) {
    Pane *p = pane_of(user);
    if (text && *text && p->hooks->set_clipboard) p->hooks->set_clipboard(text);
}

void io_set_cwd_cb(void *user, const char *path) {
    Pane *p = pane_of(user);
    if (!path || !*path || p->sh.cwd == path) return;
    p->sh.cwd.assign(path, strnlen(path, 4095));
    p->sh.title_dirty = 1;
}

void io_notify_cb(void *user, const char *text) {
    Pane *p = pane_of(user);
    if (!text || !*text) return;
    pane_mark_attention(p, false);
    // A child that floods notifications gets one a second on the desktop.
    double now = pane_clock();
    if (now - p->last_notify < kNotifyMinGapS) return;
    p->last_notify = now;
    if (!p->hooks->headless) desktop_notify(text);
}

// Pictures a child sends (kitty graphics PNG) are decoded by the image library.
uint8_t *io_decode_png_cb(const uint8_t *data, size_t len, int *w, int *h) {
    if (len < 8 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0) return nullptr;  // f=100 is PNG alone
    GfxImage img;
    char err[256];
    if (!image_decode(data, len, &img, err)) return nullptr;
    auto *rgba = static_cast<uint8_t *>(malloc(img.pixels.size()));
    if (rgba) std::memcpy(rgba, img.pixels.data(), img.pixels.size());
    *w = img.width;
    *h = img.height;
    return rgba;
}

void io_file_cb(void *, InlineFile *file) {
    // Media cards are not built yet: the file is dropped.
    free(file->data);
    file->data = nullptr;
}

}  // namespace

double pane_clock() {
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    return duration<double>(steady_clock::now() - start).count();
}

uint8_t title_activity_kind(const char *title) {
    const auto *t = reinterpret_cast<const unsigned char *>(title);
    while (*t == ' ') t++;
    // Braille spinners U+2801-U+28FF (E2 A0..A3 xx), not the blank U+2800.
    if (t[0] == 0xe2 && t[1] >= 0xa0 && t[1] <= 0xa3 && t[2] && !(t[1] == 0xa0 && t[2] == 0x80)) return 1;
    // U+25D0-U+25D3 (E2 97 90..93) followed by a space.
    if (t[0] == 0xe2 && t[1] == 0x97 && t[2] >= 0x90 && t[2] <= 0x93 && t[3] == ' ') return 1;
    // "[x!x]" or "[x.x]" and "Action Required" anywhere.
    if (t[0] == '[' && t[1] && (t[2] == '!' || t[2] == '.') && t[3] && t[4] == ']' &&
        std::strstr(title, "Action Required"))
        return 2;
    // U+2733 (E2 9C B3) followed by a space.
    if (t[0] == 0xe2 && t[1] == 0x9c && t[2] == 0xb3 && t[3] == ' ') return 3;
    return 0;
}

// The screen's callbacks go to the pane and its window.
static void bind_screen(Pane *p, const PaneWindowHooks *hooks) {
    ScreenHost &h = p->sh.screen->host;
    h.user = p;
    h.write = io_write_cb;
    h.set_title = io_set_title_cb;
    h.bell = io_bell_cb;
    h.set_clipboard = io_set_clipboard_cb;
    h.set_cwd = io_set_cwd_cb;
    h.notify = io_notify_cb;
    h.file = io_file_cb;
    h.decode_png = io_decode_png_cb;
    h.rc_request = hooks->rc_request;
}

Pane *pane_create(int cols, int rows, const std::string &cwd, int rc_id, const PaneWindowHooks *hooks, char err[256]) {
    if (!hooks || !hooks->spawn) {
        std::snprintf(err, 256, "no window to open the pane in");
        return nullptr;
    }
    auto *p = new Pane();
    p->created_at = pane_clock();
    p->sh.rc_id = rc_id;
    p->hooks = hooks;
    if (!pane_open_local(&p->sh, cols, rows, cwd, *hooks->spawn, err)) {
        delete p;
        return nullptr;
    }
    bind_screen(p, hooks);
    return p;
}

Pane *pane_create_attached(int cols, int rows, Pty *child, int rc_id, const PaneWindowHooks *hooks, char err[256]) {
    if (!hooks || !hooks->spawn) {
        std::snprintf(err, 256, "no window to open the pane in");
        pty_close(child);
        return nullptr;
    }
    auto *p = new Pane();
    p->created_at = pane_clock();
    p->sh.rc_id = rc_id;
    p->hooks = hooks;
    p->sh.pty = child;
    if (!pane_open_screen(&p->sh, cols, rows, *hooks->spawn, err)) {
        pane_shell_free(&p->sh);
        delete p;
        return nullptr;
    }
    bind_screen(p, hooks);
    return p;
}

void pane_replace_child(Pane *p, Pty *child) {
    Pty *old = p->sh.pty;
    if (old && child) {
        child->cell_w = old->cell_w;
        child->cell_h = old->cell_h;
    }
    p->sh.pty = child;
    pty_close(old);
    if (child && p->sh.screen) {
        child->cols = p->sh.screen->cols;
        child->rows = p->sh.screen->rows;
        pty_apply_winsize(child);
    }
}

void pane_destroy(Pane *p) {
    if (!p) return;
    pane_shell_free(&p->sh);
    delete p;
}

void pane_mark_attention(Pane *p, bool bell) {
    double now = pane_clock();
    if (now - p->created_at < kAttentionQuietS) return;
    const PaneWindowHooks &w = *p->hooks;
    bool focused = w.window_focused && w.window_focused(w.window, p);
    bool active = !w.tab_is_active || w.tab_is_active(w.window, p);
    if (focused) {
        if (!active) p->attention = 1;
        return;
    }
    p->attention = 1;
    if (bell && !w.headless && now - p->last_attention_notify > kAttentionNotifyGapS) {
        p->last_attention_notify = now;
        const char *label = w.tab_label ? w.tab_label(w.window, p) : nullptr;
        char text[320];
        std::snprintf(text, sizeof text, "%s needs attention", label && *label ? label : "a pane");
        desktop_notify(text);
    }
}

const char *pane_uvar_get(const Pane *p, const char *key) {
    const size_t len = std::strlen(key);
    for (const std::string &e : p->uvars)
        if (e.size() > len && e.compare(0, len, key) == 0 && e[len] == '=') return e.c_str() + len + 1;
    return nullptr;
}
