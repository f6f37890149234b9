/*
 * Ties a shell's Pty to the Screen that renders it. pane_open_local starts the shell first and
 * then builds the screen, closing the shell again if the screen cannot be made. The screen's host
 * callbacks send its replies back to the child and put title and directory reports into the
 * PaneShell, setting title_dirty. pane_drain moves output from the Pty to the screen each turn,
 * then reports the cursor so a local reader can answer cursor-position requests itself.
 * pane_shell_free releases both and drops a daemon session's pane id.
 */
#include "pty/pane.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/paths.h"
#include "base/text.h"
#include "pty/daemon_client.h"
#include "pty/pane_ids.h"
#include "term/parser.h"

static void host_write(void *user, const char *bytes, size_t len) {
    pty_write(static_cast<PaneShell *>(user)->pty, bytes, len);
}

static void host_set_title(void *user, const char *title) {
    auto *p = static_cast<PaneShell *>(user);
    // snprintf truncates the title to the 256-byte field and always terminates it.
    snprintf(p->title, sizeof p->title, "%s", title);
    p->title_dirty = 1;
}

static void host_set_cwd(void *user, const char *path) {
    auto *p = static_cast<PaneShell *>(user);
    // Reporting the same directory again does not mark the title dirty.
    if (p->cwd == path) return;
    p->cwd = path;
    p->title_dirty = 1;
}

bool pane_open_screen(PaneShell *pane, int cols, int rows, PaneSpawnConfig &spawn, char err[256]) {
    // Set before anything can fail, so pane_shell_free can reach the id map whatever happens next.
    pane->spawn = &spawn;
    ScreenHost host;
    host.user = pane;
    host.write = host_write;
    host.set_title = host_set_title;
    host.set_cwd = host_set_cwd;
    pane->screen = screen_new(cols, rows, kPaneScrollback, host);
    if (!pane->screen) {
        snprintf(err, 256, "oom");
        return false;
    }
    ScreenLimits limits = spawn.limits;
    // The image pool is the spawn record's own, so every pane opened with one record points at the
    // same pool.
    limits.pool = &spawn.images;
    screen_set_limits(pane->screen, limits);
    if (spawn.look.cursor_style != 0) pane->screen->cursor_style = spawn.look.cursor_style;
    uint32_t colour;
    // An unparsable colour string leaves the screen's default cursor colour.
    if (parse_hex_colour(spawn.look.cursor_color.c_str(), &colour)) pane->screen->cursor_color = colour;
    return true;
}

bool pane_open_local(PaneShell *pane, int cols, int rows, const std::string &cwd, PaneSpawnConfig &spawn,
                     char err[256]) {
    pane->pty = pty_open_shell(cols, rows, cwd, pane->rc_id, spawn, err);
    if (!pane->pty) return false;
    if (!pane_open_screen(pane, cols, rows, spawn, err)) {
        pty_close(pane->pty);
        pane->pty = nullptr;
        return false;
    }
    std::string start = cwd;
    // An empty cwd means the shell starts in HOME; recording it here gives the title a directory
    // before the first refresh.
    if (start.empty()) start = home_dir();
    if (!start.empty()) pane->cwd = start;
    return true;
}

size_t pane_drain(PaneShell *pane) {
    if (!pane->pty || !pane->screen) return 0;
    // One piece buffer for every pane a thread drains (the window drains all its panes on
    // the main thread): scratch that holds nothing between calls.
    static thread_local std::unique_ptr<char[]> piece(new char[kDrainPieceBytes]);
    size_t total = 0;
    // The 2 MiB cap keeps one busy pane from stalling the frame loop; since it is checked before
    // each take, a turn can exceed it by less than one piece.
    while (total < kDrainTurnBytes) {
        size_t n = pty_take(pane->pty, piece.get(), kDrainPieceBytes);
        if (n == 0) break;
        screen_feed(pane->screen, piece.get(), n);
        // The hook sees bytes only after the screen has consumed them.
        if (pane->output_hook) pane->output_hook(pane->output_user, piece.get(), n);
        total += n;
    }
    // The screen answers "\e[row;colR" from exactly this cursor unless its parser is in the
    // middle of something, a synchronized update holds bytes back, or origin mode makes the
    // answer count from the margins.
    const Screen *s = pane->screen;
    // Any of these would make the screen's own answer differ from cur_y+1;cur_x+1.
    bool plain = s->parser.state == PS_GROUND && !s->sync_active && !s->origin_mode;
    // Reported after feeding, so the position the reader records matches exactly what the screen
    // has consumed.
    pty_note_screen(pane->pty, s->cur_y, s->cur_x, plain);
    // Sends queued input, including replies the screen wrote while being fed.
    pty_flush_input(pane->pty);
    return total;
}

bool pane_is_dead(PaneShell *pane) { return pane->pty && pty_ended(pane->pty); }

void pane_refresh_cwd(PaneShell *pane, double now_ms) {
    // Only local children have a directory to read, and only once every 300 ms.
    if (!pane->pty || pane->pty->kind != PTY_LOCAL || now_ms - pane->cwd_checked_ms < kCwdRefreshMs) return;
    pane->cwd_checked_ms = now_ms;
    std::string dir = pty_child_cwd(pane->pty);
    // An empty result means the directory could not be read; the stored one is kept.
    if (dir.empty() || dir == pane->cwd) return;
    pane->cwd = dir;
    pane->title_dirty = 1;
}

void pane_shell_free(PaneShell *pane) {
    // The session id is read while the Pty still exists, before pty_close.
    if (pane->pty && pane->pty->kind == PTY_DAEMON && pane->spawn)
        pane_rc_id_forget(pane->spawn->ids, static_cast<DaemonSession *>(pane->pty->impl)->id);
    pty_close(pane->pty);
    pane->pty = nullptr;
    screen_free(pane->screen);
    pane->screen = nullptr;
}
