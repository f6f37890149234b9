// The commands that change tabs, panes and appearance, take screenshots, run shell commands and
// reach the key bindings.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "app/actions.h"
#include "app/app_window.h"
#include "app/commands.h"
#include "app/config.h"
#include "app/settings.h"
#include "base/paths.h"
#include "base/text.h"
#include "gfx/draw.h"
#include "gfx/image.h"
#include "gfx/texture.h"
#include "gfx/window.h"
#include "input/encode.h"
#include "input/keybind.h"
#include "pty/pty.h"
#include "pty/spawn_config.h"
#include "rc/match.h"
#include "rc/pane_ops.h"
#include "rc/transport.h"
#include "rec/screenshot.h"
#include "render/draw_pane.h"
#include "render/fonts.h"
#include "render/renderer.h"
#include "render/shape.h"
#include "ui/pane.h"
#include "ui/pane_tree.h"
#include "ui/tab_bar.h"
#include "ui/tabs.h"

// posix_spawn receives this, so a `run` shell inherits the process's current environment,
// including variables changed by rc_cmd_env through setenv.
extern char **environ;

namespace {

// These sizes are used when launching a tab or splitting a pane whose screen size is unknown;
// relayout fits the pane to its real rectangle afterwards.
constexpr int kFallbackCols = 80, kFallbackRows = 24;
constexpr int kFontSizeNone = 20;  // the size assumed when none is known
// Each increment moves a split's ratio by 0.05, so an increment of 2 moves it by 0.10.
constexpr float kResizeStep = 0.05f;
// copy_title writes up to this many bytes plus a terminating zero, so each destination buffer
// needs one byte more than its cap.
constexpr size_t kTabTitleMax = 127, kPaneTitleMax = 255, kLayoutNameMax = 15;
// A shell command's output is read in pieces of this size until more than the limit came.
constexpr size_t kRunReadBytes = 2048;
// run_read stops once the total exceeds this, so the collected output is at most kRunOutputMax
// plus one read of kRunReadBytes.
constexpr size_t kRunOutputMax = 1u << 20;
// Without a pidfd, how often a `run` command's shell is looked for with waitpid.
constexpr int kRunReapPollMs = 20;

// Wrapping the text as a JSON string lets rc_int read it the same way it reads a string argument
// in a request; `def` is passed on as rc_int's default.
long long text_int(const std::string &s, long long def) {
    jp_value v;
    v.type = JP_STR;
    v.str = s;
    return rc_int(&v, def);
}

// Every tab is resized, not only the active one, so a hidden tab already matches the terminal area
// when it is selected.
void relayout(AppWindow *w) {
    PaneRect outer = app_terminal_area(w);
    for (int i = 0; i < w->tabs.count; i++) resize_tab_panes(w->renderer, w->tabs.tabs[i], outer);
    w->dirty = true;
}

// The first match (capacity 8) that lies in the focused window; `in_other` tells whether there
// was a match elsewhere.
bool first_in_focused(RcCall &c, RcHit *hit, bool *in_other) {
    // Only the first hit is examined: when it lies in another window the result is false even if a
    // later hit lies in the focused one.
    RcHit hits[kRcMatchFirst];
    int n = rc_collect(c.app, c.match, hits, kRcMatchFirst);
    *in_other = n > 0;
    if (n == 0) return false;
    if (hits[0].win != c.app->focused) return false;
    *hit = hits[0];
    return true;
}

// 'text' for a POSIX shell: each ' becomes '\'' inside single quotes. Control characters are
// left out: typed into a line editor they would act as keys (a CR ends the line early).
std::string shell_quote(const std::string &text) {
    // For example the text it's becomes 'it'\''s', which the shell reads back as a single word.
    std::string out = "'";
    for (char ch : text) {
        // For example a tab between "a" and "b" is dropped, giving 'ab'.
        if ((unsigned char)ch < 0x20 || ch == 0x7f) continue;
        if (ch == '\'') {
            out += "'\\''";
        } else {
            out += ch;
        }
    }
    return out + "'";
}

void type_into(Pane *p, const std::string &text) {
    // Nothing is written when the pane or its pty is missing; callers get no sign of it.
    if (p && p->sh.pty) pty_write(p->sh.pty, text.data(), text.size());
}

// --- Shell commands run off the frame loop --------------------------------------------------------

// Starts /bin/sh -c line with its standard output on a pipe; -1 when it cannot start.
pid_t spawn_shell(const std::string &line, int *out_fd) {
    // The pipe is close-on-exec so that other children do not inherit it; dup2 onto descriptor 1
    // gives the shell a copy without that flag.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], STDOUT_FILENO);
    // Standard input comes from /dev/null, so a command that reads input sees end-of-file instead
    // of waiting.
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that stopping the program stops everything it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // The new group's id equals the child's pid, which rc_run_join_all uses with kill(-pid) to
    // reach the shell and everything it started.
    posix_spawnattr_setpgroup(&attr, 0);
    const char *argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    pid_t pid = -1;
    // posix_spawn's parameter is not const; the strings are not modified.
    int rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The parent drops the write end in both outcomes; if it kept it, the read end would never
    // report end-of-file.
    close(p[1]);
    if (rc != 0) {
        close(p[0]);
        return -1;
    }
    *out_fd = p[0];
    return pid;
}

// A shell killed by a signal has no exit code and is reported as -1. For example exit 3 with
// output "hi" gives {"ok":true,"data":{"returncode":3,"stdout":"hi"}}.
std::string run_reply(int status, const std::string &out) {
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    RcBuf b;
    rc_buf_raw(&b, "{\"ok\":true,\"data\":{\"returncode\":");
    rc_buf_int(&b, code);
    rc_buf_raw(&b, ",\"stdout\":");
    rc_buf_jstrn(&b, out.data(), out.size());
    rc_buf_raw(&b, "}}");
    return b.s;
}

enum RunRead { RUN_READ_MORE, RUN_READ_DRY, RUN_READ_DONE };

// One read from the command's pipe: more may follow, nothing is there now, or the pipe is done
// with (its end, an error, or the output limit reached).
RunRead run_read(int fd, std::string &out) {
    // Each call appends at most one successful read; an interrupted read is retried, and a
    // zero-byte read means end-of-file and gives RUN_READ_DONE.
    char buf[kRunReadBytes];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return RUN_READ_DRY;
        if (n <= 0) return RUN_READ_DONE;
        out.append(buf, size_t(n));
        // For example 1,047,000 bytes plus a full 2048-byte read gives 1,049,048, which exceeds
        // 1,048,576 and ends the reading.
        return out.size() > kRunOutputMax ? RUN_READ_DONE : RUN_READ_MORE;
    }
}

// Collects the command's output until the shell exits, then takes what is already in the
// pipe. The end of the pipe is not waited for: a program the command started in the
// background (`setsid sleep 40 &`) may hold it open long after the shell is gone. Past the
// output limit the pipe is closed, so a shell still writing gets SIGPIPE instead of blocking.
std::string run_collect(pid_t pid, int fd) {
    std::string out;
    // Non-blocking reads let run_read report RUN_READ_DRY when poll woke only for the shell's exit
    // and the pipe holds nothing.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The shell's end wakes the poll through a pidfd; without one, it is looked for regularly.
    int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        int n = poll(p, 2, pidfd >= 0 ? -1 : kRunReapPollMs);
        // When poll itself fails, the loop waits blocking for the shell so it is still reaped and
        // its status is known.
        if (n < 0 && errno != EINTR) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        // POLLHUP is included so that the writer's close is noticed: the read then returns 0 and
        // the pipe is closed here.
        if (fd >= 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            RunRead r;
            while ((r = run_read(fd, out)) == RUN_READ_MORE) {
            }
            if (r == RUN_READ_DONE) {
                close(fd);
                fd = -1;
            }
        }
        // Checked every turn, also after a timeout. ECHILD means the shell can no longer be waited
        // for, which ends the loop too.
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno == ECHILD)) break;
    }
    // What the shell wrote before it ended is in the pipe already.
    if (fd >= 0) {
        while (run_read(fd, out) == RUN_READ_MORE) {
        }
        close(fd);
    }
    if (pidfd >= 0) close(pidfd);
    return run_reply(status, out);
}

// Searches every window, tab and leaf; null means no pane with that id exists any more.
Pty *pane_pty_by_id(App *app, int id) {
    for (AppWindow *w : app_windows(app))
        for (int ti = 0; ti < w->tabs.count; ti++)
            for (PaneNode *n = pane_tree_first_leaf(w->tabs.tabs[ti]->root); n; n = pane_tree_next_leaf(n))
                if (n->pane && n->pane->sh.rc_id == id) return n->pane->sh.pty;
    return nullptr;
}

// Gives 0 for a null pty or one that no pane owns; rc_run_poll treats 0 as "no pane".
int pane_id_of_pty(App *app, const Pty *pty) {
    if (!pty) return 0;
    for (AppWindow *w : app_windows(app))
        for (int ti = 0; ti < w->tabs.count; ti++)
            for (PaneNode *n = pane_tree_first_leaf(w->tabs.tabs[ti]->root); n; n = pane_tree_next_leaf(n))
                if (n->pane && n->pane->sh.pty == pty) return n->pane->sh.rc_id;
    return 0;
}

// Both the "SIG"-prefixed and the bare spelling of a name map to the same signal.
struct SignalName {
    const char *a, *b;
    int sig;
};
constexpr SignalName kSignals[] = {
    {"SIGTERM", "TERM", SIGTERM}, {"SIGKILL", "KILL", SIGKILL}, {"SIGINT", "INT", SIGINT},
    {"SIGHUP", "HUP", SIGHUP},    {"SIGQUIT", "QUIT", SIGQUIT}, {"SIGUSR1", "USR1", SIGUSR1},
    {"SIGUSR2", "USR2", SIGUSR2}, {"SIGSTOP", "STOP", SIGSTOP}, {"SIGCONT", "CONT", SIGCONT},
};

// Only "stack" with at least two panes maximizes the active pane; any other name, including ones
// with no layout behind them, clears it.
void apply_layout(Tab *t, const std::string &name) {
    if (name == "stack" && pane_tree_count(t->root) >= 2) {
        active_pane_of(t);  // repairs the active leaf
        t->maximized = t->active;
    } else {
        t->maximized = nullptr;
    }
}

}  // namespace

// --- Tabs and panes ------------------------------------------------------------------------------

void rc_cmd_focus_tab(RcCall &c) {
    // A positional index is 0-based and takes precedence over the match: with 3 tabs "2" selects
    // the last and "3" is out of range.
    AppWindow *w = c.app->focused;
    std::vector<std::string> args = rc_args(c);
    if (!args.empty()) {
        long long i = text_int(args[0], -1);
        if (i < 0 || i >= w->tabs.count) return rc_reply_error(c, "tab index out of range");
        tab_select(&w->tabs, int(i));
    } else {
        RcHit h;
        bool other;
        if (!first_in_focused(c, &h, &other)) return rc_reply_error(c, "no matching tab in focused window");
        tab_select(&w->tabs, h.tab_index);
    }
    w->dirty = c.redraw = true;
    rc_reply_null(c);
}

namespace {

// The first matching pane of the focused window, with its tab selected and the pane focused;
// false after replying with the error when there is none.
bool focus_first_match(RcCall &c, RcHit *h) {
    // The tab is selected before the leaf is made active; rc_cmd_close_pane relies on the matched
    // pane being the active one afterwards.
    bool other;
    if (!first_in_focused(c, h, &other)) {
        rc_reply_error(c, other ? "pane not in focused window" : "no matching pane");
        return false;
    }
    tab_select(&h->win->tabs, h->tab_index);
    h->tab->active = h->leaf;
    return true;
}

}  // namespace

void rc_cmd_focus_pane(RcCall &c) {
    RcHit h;
    if (!focus_first_match(c, &h)) return;
    // Only a tab that already has a maximized pane changes, so the zoomed view follows focus
    // without zooming a tab that was not zoomed.
    if (h.tab->maximized && h.tab->maximized != h.leaf) h.tab->maximized = h.leaf;
    h.win->dirty = c.redraw = true;
    rc_reply_null(c);
}

void rc_cmd_close_tab(RcCall &c) {
    AppWindow *w = c.app->focused;
    std::vector<std::string> args = rc_args(c);
    // Without an argument the active tab is closed; text that is not a number becomes -1 and is
    // rejected.
    long long i = args.empty() ? tabs_active_index(&w->tabs) : text_int(args[0], -1);
    if (i < 0 || i >= w->tabs.count) return rc_reply_error(c, "tab index out of range");
    tab_close(&w->tabs, int(i));
    w->dirty = c.redraw = true;
    rc_reply_null(c);
}

void rc_cmd_close_pane(RcCall &c) {
    RcHit h;
    if (!focus_first_match(c, &h)) return;
    tab_close_active_pane(&h.win->tabs, h.tab_index);
    // After the removal the remaining panes are resized to share the freed space.
    relayout(h.win);
    c.redraw = true;
    rc_reply_null(c);
}

void rc_cmd_launch(RcCall &c) {
    // The new tab is sized to the focused window. The directory and then the arguments are typed
    // into its shell as keystrokes, each line ended with a carriage return; the arguments are
    // typed unquoted, so they act as shell syntax.
    AppWindow *w = c.app->focused;
    int fw = 0, fh = 0;
    rc_window_size(w, &fw, &fh);
    char err[256] = {};
    Tab *t = tab_open(&w->tabs, w->renderer, fw, fh, kFallbackCols, kFallbackRows, err, sizeof err);
    if (!t) return rc_reply_error(c, err[0] ? err : "tab_open failed");
    Pane *p = active_pane_of(t);
    std::string cwd = rc_payload_text(c, "cwd");
    // The directory is typed as one quoted word: a path with blanks, quotes or a ";" stays a
    // path instead of becoming shell syntax.
    if (!cwd.empty()) type_into(p, "cd " + shell_quote(cwd) + "\r");
    std::vector<std::string> args = rc_args(c);
    if (!args.empty()) type_into(p, rc_join(args) + "\r");
    w->dirty = c.redraw = true;
    // The pane id is -1 when the new tab has no active pane.
    rc_reply_ok(c, "{\"tab\":" + std::to_string(tabs_index_of(&w->tabs, t)) +
                       ",\"pane\":" + std::to_string(p ? p->sh.rc_id : -1) + "}");
}

namespace {

void split_active(RcCall &c, int kind, const char *fail) {
    // The current pane's grid size is the starting size for the new pane, falling back to 80×24;
    // relayout fits it afterwards. The reply names whichever pane is active after the split.
    AppWindow *w = c.app->focused;
    Tab *t = tabs_active(&w->tabs);
    if (!t) return rc_reply_error(c, "no active tab");
    Pane *p = active_pane_of(t);
    int cols = kFallbackCols, rows = kFallbackRows;
    if (p && p->sh.screen) cols = p->sh.screen->cols, rows = p->sh.screen->rows;
    char err[256] = {};
    if (!tab_split(t, kind, cols, rows, err, sizeof err)) return rc_reply_error(c, err[0] ? err : fail);
    relayout(w);
    c.redraw = true;
    Pane *np = active_pane_of(t);
    rc_reply_ok(c, "{\"pane\":" + std::to_string(np ? np->sh.rc_id : -1) + "}");
}

}  // namespace

void rc_cmd_split(RcCall &c) {
    std::string axis = rc_payload_text(c, "axis");
    // Any axis beginning with h or H splits horizontally; everything else, including no axis,
    // splits vertically; for example "x" gives PANE_SPLIT_V.
    int kind = !axis.empty() && (axis[0] == 'h' || axis[0] == 'H') ? PANE_SPLIT_H : PANE_SPLIT_V;
    split_active(c, kind, "split failed");
}

// Despite the command's name, this adds a vertical split to the active tab of the focused window.
void rc_cmd_new_window(RcCall &c) { split_active(c, PANE_SPLIT_V, "new-window failed"); }

void rc_cmd_resize_pane(RcCall &c) {
    // The first match is taken from any window, not only the focused one; a leaf without a parent
    // is the tab's only pane.
    RcHit hits[kRcMatchFirst];
    if (rc_collect(c.app, c.match, hits, kRcMatchFirst) == 0) return rc_reply_error(c, "no matching pane");
    RcHit &h = hits[0];
    PaneNode *split = h.leaf->parent;
    if (!split) return rc_reply_error(c, "pane is not split \xe2\x80\x94 nothing to resize");
    float ratio;
    if (rc_bool(rc_payload_get(c.req, "reset"))) {
        ratio = 0.5f;
    } else {
        std::string inc = rc_payload_text(c, "increment");
        std::vector<std::string> args = rc_args(c);
        // A payload increment takes precedence over the first positional argument; text that
        // cannot be read counts as 1.
        if (inc.empty() && !args.empty()) inc = args[0];
        long long n = inc.empty() ? 1 : text_int(inc, 1);
        n = std::clamp(n, -1000ll, 1000ll);
        float step = float(n) * kResizeStep;
        // The sign flips for the second child, so an increment moves the ratio in opposite
        // directions for the two sides: ratio 0.5, increment 2 and a second-child match give 0.40.
        if (h.leaf == split->second) step = -step;
        ratio = std::clamp(pane_node_ratio(split) + step, kPaneRatioMin, kPaneRatioMax);
    }
    split->ratio = ratio;
    relayout(h.win);
    c.redraw = true;
    // The small addition keeps float error from truncating down: 0.4f times 100 may give 39.99998,
    // which would otherwise print as 39.
    rc_reply_ok(c, "{\"ratio\":" + std::to_string(int(ratio * 100.0f + 1e-4f)) + "}");
}

void rc_cmd_resize_os_window(RcCall &c) {
    // Both sizes must be 1 to 100000; text that is not a number reads as 0 and gets the usage
    // error.
    long long wd = text_int(rc_payload_text(c, "width"), 0), ht = text_int(rc_payload_text(c, "height"), 0);
    if (wd <= 0 || ht <= 0 || wd > 100000 || ht > 100000)
        return rc_reply_error(c, "usage: resize-os-window --width N --height N");
    AppWindow *w = c.app->focused;
    // Without a native window only the relayout happens.
    if (w->win) window_set_size(w->win, int(wd), int(ht));
    relayout(w);
    c.redraw = true;
    rc_reply_null(c);
}

void rc_cmd_goto_layout(RcCall &c) {
    Tab *t = tabs_active(&c.app->focused->tabs);
    if (!t) return rc_reply_error(c, "no active tab");
    std::vector<std::string> args = rc_args(c);
    // The name is cut to 15 bytes and any name is accepted; only "stack" changes the panes, and
    // the previous name is kept for last-used-layout.
    std::string name = args.empty() ? "splits" : args[0].substr(0, kLayoutNameMax);
    t->layout_prev = t->layout;
    t->layout = name;
    apply_layout(t, name);
    relayout(c.app->focused);
    c.redraw = true;
    rc_reply_str(c, name);
}

void rc_cmd_last_used_layout(RcCall &c) {
    Tab *t = tabs_active(&c.app->focused->tabs);
    if (!t) return rc_reply_error(c, "no active tab");
    // Swapping means a second call returns to the layout the first one left.
    std::swap(t->layout, t->layout_prev);
    apply_layout(t, t->layout);
    relayout(c.app->focused);
    c.redraw = true;
    rc_reply_null(c);
}

// --- Appearance ----------------------------------------------------------------------------------

void rc_cmd_set_colors(RcCall &c) {
    // Pairs come from the payload's string members other than "match" and "args", then from
    // "key=value" arguments; arguments without "=" are ignored. Every pair is tried on every
    // matching pane, so 2 panes with 3 accepted keys count 6 applied.
    RcHit hits[kRcMatchAll];
    int n = rc_collect(c.app, c.match, hits, kRcMatchAll);
    if (n == 0) return rc_reply_error(c, "no matching pane");
    std::vector<std::pair<std::string, std::string>> pairs;
    if (const jp_value *pl = rc_obj_get(c.req, "payload"); pl && pl->type == JP_OBJ) {
        for (size_t i = 0; i < pl->keys.size(); i++) {
            const std::string &k = pl->keys[i];
            if (k == "match" || k == "args" || pl->items[i].type != JP_STR) continue;
            pairs.emplace_back(k, pl->items[i].str);
        }
    }
    for (const std::string &a : rc_args(c)) {
        size_t eq = a.find('=');
        if (eq != std::string::npos) pairs.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
    int applied = 0;
    for (int i = 0; i < n; i++) {
        Screen *s = hits[i].pane->sh.screen;
        for (auto &[k, v] : pairs)
            if (rc_apply_color(s, k.c_str(), v.c_str())) applied++;
        hits[i].win->dirty = true;
    }
    // The windows are marked dirty anyway; a redraw is requested only when some colour took
    // effect.
    c.redraw = applied > 0;
    rc_reply_ok(c, "{\"applied\":" + std::to_string(applied) + "}");
}

namespace {

std::string title_arg(RcCall &c) {
    const jp_value *t = rc_payload_get(c.req, "title");
    // A string "title" in the payload wins over the joined arguments.
    return t && t->type == JP_STR ? t->str : rc_join(rc_args(c));
}

void copy_title(char *dst, size_t cap, const std::string &text) {
    // For example a 300-byte title with a cap of 255 keeps the first 255 bytes and the zero goes
    // at index 255.
    size_t n = std::min(cap, text.size());
    memcpy(dst, text.data(), n);
    dst[n] = 0;
}

}  // namespace

void rc_cmd_set_tab_title(RcCall &c) {
    RcHit hits[kRcMatchAll];
    int n = rc_collect(c.app, c.match, hits, kRcMatchAll);
    if (n == 0) return rc_reply_error(c, "no matching pane");
    std::string title = title_arg(c);
    // Several matching panes in one tab rewrite that tab's name once per pane with the same text.
    for (int i = 0; i < n; i++) {
        copy_title(hits[i].tab->name, kTabTitleMax, title);
        hits[i].win->dirty = true;
    }
    c.redraw = true;
    rc_reply_null(c);
}

void rc_cmd_set_pane_title(RcCall &c) {
    RcHit hits[kRcMatchAll];
    int n = rc_collect(c.app, c.match, hits, kRcMatchAll);
    if (n == 0) return rc_reply_error(c, "no matching pane");
    std::string title = title_arg(c);
    for (int i = 0; i < n; i++) {
        copy_title(hits[i].pane->sh.title, kPaneTitleMax, title);
        hits[i].pane->sh.title_dirty = 1;
        hits[i].win->dirty = true;
    }
    c.redraw = true;
    rc_reply_null(c);
}

void rc_cmd_set_tab_color(RcCall &c) {
    // A "background=" argument overrides the payload and the last one wins. The colour is checked
    // before matching, so a bad colour is reported even when no pane matches.
    std::string v = rc_payload_text(c, "background");
    for (const std::string &a : rc_args(c))
        if (a.rfind("background=", 0) == 0) v = a.substr(11);
    if (v.empty()) return rc_reply_error(c, "usage: set-tab-color background=#rrggbb");
    uint32_t colour = 0;
    if (!parse_hex_colour(v.c_str(), &colour)) return rc_reply_error(c, "bad colour");
    RcHit hits[kRcMatchAll];
    int n = rc_collect(c.app, c.match, hits, kRcMatchAll);
    if (n == 0) return rc_reply_error(c, "no matching pane");
    for (int i = 0; i < n; i++) {
        // The stored text is the colour formatted again, not the text as given.
        format_hex_colour(colour, hits[i].tab->tab_color);
        hits[i].win->dirty = true;
    }
    c.redraw = true;
    rc_reply_null(c);
}

void rc_cmd_set_font_size(RcCall &c) {
    std::vector<std::string> args = rc_args(c);
    if (args.empty() || args[0].empty()) return rc_reply_error(c, "usage: set-font-size <n|+n|-n>");
    const std::string &a = args[0];
    // A leading sign makes the value relative to the focused window's current size, and the result
    // is applied to every window. For example current 20 and "-4" give 16, clamped to
    // kFontSizeMin..kFontSizeMax.
    bool relative = a[0] == '+' || a[0] == '-';
    long long v = text_int(relative ? a.substr(1) : a, -1);
    // The digit test rejects forms such as "+-3" or " 5" in which a digit does not directly follow
    // the optional sign.
    if (v < 0 || !isdigit((unsigned char)a[relative ? 1 : 0]))
        return rc_reply_error(c, "usage: set-font-size <n|+n|-n>");
    // Capping here keeps cur plus or minus v small before the clamp.
    v = std::min(v, 100000ll);
    const Renderer *r = c.app->focused->renderer;
    long long cur = r && r->font_size > 0 ? r->font_size : kFontSizeNone;
    long long size = relative ? (a[0] == '+' ? cur + v : cur - v) : v;
    int n = static_cast<int>(std::clamp<long long>(size, kFontSizeMin, kFontSizeMax));
    for (AppWindow *w : app_windows(c.app)) app_set_font_size(w, n);
    c.redraw = true;
    rc_reply_ok(c, "{\"font_size\":" + std::to_string(n) + "}");
}

void rc_cmd_set_spacing(RcCall &c) {
    std::string v;
    // "padding" and "margin" are the same setting; arguments override the payload, and the last
    // one read wins.
    for (const char *k : {"padding", "margin"})
        if (std::string t = rc_payload_text(c, k); !t.empty()) v = t;
    for (const std::string &a : rc_args(c)) {
        if (a.rfind("padding=", 0) == 0) v = a.substr(8);
        if (a.rfind("margin=", 0) == 0) v = a.substr(7);
    }
    long long n = v.empty() ? -1 : text_int(v, -1);
    if (n < 0) return rc_reply_error(c, "usage: set-spacing padding=N");
    // The padding rule of the settings file and the command line.
    int pad = settings_clamp_padding(static_cast<int>(std::min<long long>(n, kPaddingMax)));
    for (AppWindow *w : app_windows(c.app)) {
        if (w->renderer) w->renderer->pad_x = w->renderer->pad_y = pad;
        relayout(w);
    }
    c.redraw = true;
    rc_reply_ok(c, "{\"padding\":" + std::to_string(pad) + "}");
}

void rc_cmd_set_background_opacity(RcCall &c) {
    std::vector<std::string> args = rc_args(c);
    char *end = nullptr;
    // strtod reads a leading number and ignores the rest, so "0.5x" gives 0.5, while "abc" leaves
    // end at the start and is rejected.
    double o = args.empty() ? NAN : strtod(args[0].c_str(), &end);
    if (args.empty() || end == args[0].c_str() || std::isnan(o))
        return rc_reply_error(c, "usage: set-background-opacity <0.0..1.0>");
    // For example "1.5" is stored as 1.0 and replied as 100; "0.335" replies 33.
    o = std::clamp(o, 0.0, 1.0);
    for (AppWindow *w : app_windows(c.app)) {
        if (w->renderer) w->renderer->opacity = float(o);
        w->dirty = true;
    }
    c.redraw = true;
    rc_reply_ok(c, "{\"opacity\":" + std::to_string(int(o * 100.0 + 1e-9)) + "}");
}

void rc_cmd_disable_ligatures(RcCall &c) {
    std::vector<std::string> args = rc_args(c);
    // Only the argument "always" turns ligatures off; any other argument, or none, turns them on.
    bool off = !args.empty() && args[0] == "always";
    for (AppWindow *w : app_windows(c.app)) {
        if (w->renderer) renderer_set_ligatures(w->renderer, !off);
        w->dirty = true;
    }
    c.redraw = true;
    rc_reply_null(c);
}

void rc_cmd_set_user_vars(RcCall &c) {
    RcHit hits[kRcMatchAll];
    int n = rc_collect(c.app, c.match, hits, kRcMatchAll);
    if (n == 0) return rc_reply_error(c, "no matching pane");
    int words = 0;
    std::vector<std::string> args = rc_args(c);
    // Arguments without "=" are skipped; the reply counts each variable once per pane, so 2
    // variables on 3 panes give 6.
    for (const std::string &a : args)
        if (a.find('=') != std::string::npos) words++;
    // The variables live on the pane: a "status" word shows in the tab bar at the next paint.
    for (int i = 0; i < n; i++) {
        for (const std::string &a : args)
            if (a.find('=') != std::string::npos) rc_uvar_set(&hits[i].pane->uvars, a.c_str());
        hits[i].win->dirty = true;
    }
    c.redraw = words > 0;
    rc_reply_ok(c, "{\"applied\":" + std::to_string(words * n) + "}");
}

void rc_cmd_env(RcCall &c) {
    std::vector<std::string> args = rc_args(c);
    int set = 0;
    // "NAME=value" sets and a bare "NAME" unsets, both in this process, which later `run` shells
    // inherit, and in the spawn environment for new panes; an argument beginning with "=" is
    // skipped.
    for (const std::string &a : args) {
        size_t eq = a.find('=');
        std::string name = a.substr(0, eq);
        if (name.empty()) continue;
        if (eq == std::string::npos) {
            unsetenv(name.c_str());
            pane_env_rc_set(c.app->spawn.env, name.c_str(), nullptr);
        } else {
            setenv(name.c_str(), a.c_str() + eq + 1, 1);
            pane_env_rc_set(c.app->spawn.env, name.c_str(), a.c_str() + eq + 1);
        }
        set++;
    }
    rc_reply_ok(c, "{\"set\":" + std::to_string(set) + "}");
}

// --- Screenshots ---------------------------------------------------------------------------------

void rc_cmd_screenshot(RcCall &c) {
    RcHit hits[kRcMatchFirst];
    int n = rc_collect(c.app, c.match, hits, kRcMatchFirst);
    if (n == 0) return rc_reply_error(c, "no matching pane");
    Screen *s = hits[0].pane->sh.screen;
    Renderer *r = hits[0].win->renderer;
    if (!s || !r) return rc_reply_error(c, "screenshot failed");
    char err[256] = {};
    std::string path = rc_payload_text(c, "output");
    // A given output path has its home prefix expanded; without one, a name in the configured
    // screenshot directory is generated.
    if (!path.empty()) {
        path = expand_home(path);
    } else {
        path = rec_screenshot_path(c.app->config.settings.screenshot_dir, "quillo-rc", err);
        if (path.empty()) return rc_reply_error(c, "screenshot failed");
    }
    int w = 0, h = 0;
    // The image is the pane's grid size in pixels, independent of the window's size.
    renderer_pane_size(r, s->cols, s->rows, &w, &h);
    if (rec_screenshot_write(r, s, w, h, nullptr, gfx_time(), path, err) != REC_SHOT_OK)
        return rc_reply_error(c, "screenshot failed");
    rc_reply_str(c, path);
}

// --- Shell commands and signals ------------------------------------------------------------------

void rc_cmd_run(RcCall &c) {
    // The arguments are joined and handed to /bin/sh -c as one command line.
    std::string line = rc_join(rc_args(c));
    if (line.empty()) return rc_reply_error(c, "usage: run <cmd> [args...]");
    int fd = -1;
    pid_t pid = spawn_shell(line, &fd);
    if (pid < 0) return rc_reply_error(c, "popen failed");
    RcReplyTo to;
    // When the reply can be deferred, the job runs on a worker thread and rc_run_poll sends the
    // reply later.
    if (!rc_defer_reply(c.app->rc, &to)) {
        // Not served from the queue (an in-process caller): it waits for the answer.
        std::string reply = run_collect(pid, fd);
        c.out->s = reply;
        return;
    }
    // The window goes on while the command runs; the reply goes out when it ends.
    RunJobs &runs = c.app->runs;
    // The lock is held while the job is filled in and its thread started, so rc_run_poll never
    // sees a half-filled job and the worker cannot mark it done before then.
    std::lock_guard<std::mutex> lock(runs.lock);
    // std::list keeps a node's address fixed across insertions, removals and splices, so the
    // pointer captured by the worker keeps naming this job.
    RunJob &job = runs.jobs.emplace_back();
    job.to = to;
    // The pane's id is stored instead of its Pty pointer so that rc_run_poll can look it up again
    // and find out whether the pane still exists.
    job.source_pane = to.in_pane ? pane_id_of_pty(c.app, to.source) : 0;
    job.pid = pid;
    RunJob *jp = &job;
    job.worker = std::thread([&runs, jp, pid, fd] {
        std::string reply = run_collect(pid, fd);
        std::lock_guard<std::mutex> l(runs.lock);
        jp->reply = std::move(reply);
        jp->done = true;
        // Waking the main loop lets rc_run_poll deliver the reply without waiting for other input.
        pty_wake_main();
    });
}

void rc_run_poll(App *app) {
    // Finished jobs are moved out under the lock and answered after it is released, so workers
    // still running are not held up while replies are sent.
    std::list<RunJob> finished;
    {
        std::lock_guard<std::mutex> lock(app->runs.lock);
        for (auto it = app->runs.jobs.begin(); it != app->runs.jobs.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), app->runs.jobs, it);
            it = next;
        }
    }
    for (RunJob &j : finished) {
        // `done` is the worker's last shared write, so this join only waits for it to return.
        j.worker.join();
        // The asking pane may have closed meanwhile: its Pty is only used when it is still there.
        if (j.to.in_pane) j.to.source = j.source_pane ? pane_pty_by_id(app, j.source_pane) : nullptr;
        rc_finish_reply(app->rc, &j.to, j.reply);
    }
}

void rc_run_join_all(App *app) {
    {
        std::lock_guard<std::mutex> lock(app->runs.lock);
        for (RunJob &j : app->runs.jobs)
            if (!j.done && j.pid > 0) kill(-j.pid, SIGKILL);
    }
    // The loop repeats until the list stays empty, taking any jobs added while earlier workers
    // were being joined. Jobs here get no reply: their sockets are closed, finished or not.
    for (;;) {
        std::list<RunJob> all;
        {
            std::lock_guard<std::mutex> lock(app->runs.lock);
            all.splice(all.end(), app->runs.jobs);
        }
        if (all.empty()) break;
        for (RunJob &j : all) {
            j.worker.join();
            if (j.to.socket >= 0) close(j.to.socket);
        }
    }
}

void rc_cmd_signal_child(RcCall &c) {
    // The name matches case-insensitively with or without "SIG"; an unknown name silently means
    // SIGTERM.
    RcHit hits[kRcMatchAll];
    int n = rc_collect(c.app, c.match, hits, kRcMatchAll);
    if (n == 0) return rc_reply_error(c, "no matching pane");
    std::vector<std::string> args = rc_args(c);
    std::string name = args.empty() ? "SIGTERM" : args[0];
    int sig = SIGTERM;
    for (const SignalName &s : kSignals)
        if (!strcasecmp(name.c_str(), s.a) || !strcasecmp(name.c_str(), s.b)) sig = s.sig;
    int signalled = 0, skipped = 0;
    for (int i = 0; i < n; i++) {
        Pty *pty = hits[i].pane->sh.pty;
        // Only panes with a local pty have a pid to signal; others count as skipped, and an error
        // is returned only when nothing was signalled.
        pid_t pid = pty && pty->kind == PTY_LOCAL ? pty_child_pid(pty) : -1;
        if (pid > 0 && kill(pid, sig) == 0) {
            signalled++;
        } else {
            skipped++;
        }
    }
    if (signalled == 0) return rc_reply_error(c, "no local child pid (daemon/SSH panes route the process elsewhere)");
    rc_reply_ok(c, "{\"signalled\":" + std::to_string(signalled) + ",\"skipped\":" + std::to_string(skipped) + "}");
}

// --- Wheel and tab bar ---------------------------------------------------------------------------

void rc_cmd_send_wheel(RcCall &c) {
    RcHit hits[kRcMatchFirst];
    if (rc_collect(c.app, c.match, hits, kRcMatchFirst) == 0) return rc_reply_error(c, "no matching pane");
    Pane *p = hits[0].pane;
    Screen *s = p->sh.screen;
    if (!s) return rc_reply_error(c, "no matching pane");
    std::string d = rc_payload_text(c, "delta");
    // No delta means one notch; text that cannot be read becomes 0 and is rejected.
    long long delta = d.empty() ? 1 : text_int(d, 0);
    if (delta == 0) return rc_reply_error(c, "delta must be non-zero");
    delta = std::clamp(delta, -100000ll, 100000ll);
    // Row and column are clamped into the grid, so out-of-range positions land on its edge.
    int row = int(std::clamp(text_int(rc_payload_text(c, "row"), 0), 0ll, (long long)std::max(0, s->rows - 1)));
    int col = int(std::clamp(text_int(rc_payload_text(c, "col"), 0), 0ll, (long long)std::max(0, s->cols - 1)));
    bool shift = rc_bool(rc_payload_get(c.req, "shift")) || rc_payload_text(c, "shift") == "1";
    int mods = shift ? MOD_SHIFT : 0;
    char bytes[4096];
    InputBuf out = inbuf(bytes, sizeof bytes);
    const char *to = "quillo";
    // When the application takes the wheel, the encoded bytes go to its pty; otherwise the view
    // scrolls three lines per notch, so a delta of -2 scrolls by -6.
    if (wheel_to_app(*s, col, row, shift, mods, double(delta), c.app->config.settings.local_scroll,
                     c.app->config.settings.alternate_scroll, &out)) {
        to = mouse_reporting(*s, mods) ? "mouse-report" : "arrow-keys";
        if (p->sh.pty) pty_write(p->sh.pty, out.data, out.len);
    } else {
        screen_scroll_view(s, int(delta) * 3);
        hits[0].win->dirty = c.redraw = true;
    }
    rc_reply_ok(c, std::string("{\"to\":\"") + to + "\",\"view_offset\":" + std::to_string(s->view_offset) + "}");
}

namespace {

void rect_json(RcBuf *b, const PaneRect &r) {
    char t[96];
    snprintf(t, sizeof t, "[%d,%d,%d,%d]", r.x, r.y, r.w, r.h);
    rc_buf_raw(b, t);
}

// The names are indexed by button number, so their order must follow the tab bar's button order.
const char *const kButtonNames[TB_BUTTONS] = {"ssh",   "plus", "gear",      "help",     "split_v", "split_h",
                                              "bcast", "snap", "rec_start", "rec_stop", "upload",  "download"};
// Indexed by the bar's position after clamping it to 0..3.
const char *const kBarPositions[] = {"top", "bottom", "left", "right"};

// The bar drawn alone with the terminal area outlined, in an image of the window's size.
bool tab_bar_png(AppWindow *w, const PaneRect &terminal, const std::string &path) {
    // An offscreen target of the window's size is used; the target is freed before the PNG is
    // written, and a failed target or read-back yields false.
    GfxRenderTarget rt = target_create(w->width, w->height);
    if (rt.fbo == 0) return false;
    target_begin(rt);
    draw_clear(GfxColor{0, 0, 0, 255});
    draw_tab_bar(&w->tabs, w->renderer ? w->renderer->font : nullptr, w->width, w->height, gfx_time());
    draw_rect_lines(float(terminal.x), float(terminal.y), float(terminal.w), float(terminal.h), 1,
                    GfxColor{255, 0, 255, 255});
    draw_flush();
    target_end();
    std::vector<uint8_t> rgba;
    bool ok = target_read(rt, &rgba);
    target_free(&rt);
    char err[256];
    return ok && image_write_png(path.c_str(), rgba.data(), w->width, w->height, err);
}

}  // namespace

void rc_cmd_tab_bar(RcCall &c) {
    AppWindow *w = c.app->focused;
    int fw = 0, fh = 0;
    rc_window_size(w, &fw, &fh);
    const GfxFontAtlas *font = w->renderer ? w->renderer->font : nullptr;
    // The reply gives the bar's geometry as [x,y,w,h] rectangles in the window size that
    // rc_window_size reports.
    TabBarLayout L = tb_layout(&w->tabs, font, fw, fh);
    PaneRect terminal = app_terminal_area(w);
    RcBuf b;
    rc_buf_raw(&b, "{\"pos\":");
    rc_buf_jstr(&b, kBarPositions[std::clamp(L.position, 0, 3)]);
    rc_buf_raw(&b, ",\"win\":[");
    rc_buf_int(&b, fw);
    rc_buf_putc(&b, ',');
    rc_buf_int(&b, fh);
    rc_buf_raw(&b, "],\"item\":");
    rc_buf_int(&b, L.tab_size);
    rc_buf_raw(&b, ",\"scroll\":");
    rc_buf_int(&b, long(w->tabs.scroll));
    rc_buf_raw(&b, ",\"bar\":");
    rect_json(&b, L.bar);
    rc_buf_raw(&b, ",\"strip\":");
    rect_json(&b, L.tabs);
    rc_buf_raw(&b, ",\"pills\":");
    rect_json(&b, L.pills);
    // A side bar is resized by dragging its inner edge.
    PaneRect grip;
    // The grip is filled in only for a side bar.
    if (L.vertical) grip = {L.edge - 3, L.bar.y, 6, L.bar.h};
    rc_buf_raw(&b, ",\"grip\":");
    rect_json(&b, grip);
    rc_buf_raw(&b, ",\"terminal\":");
    rect_json(&b, terminal);
    rc_buf_raw(&b, ",\"buttons\":{");
    bool first = true;
    for (int i = 0; i < TB_BUTTONS; i++) {
        if (L.buttons[i].w <= 0) continue;
        if (!first) rc_buf_putc(&b, ',');
        first = false;
        rc_buf_jstr(&b, kButtonNames[i]);
        rc_buf_putc(&b, ':');
        rect_json(&b, L.buttons[i]);
    }
    rc_buf_raw(&b, "},\"tabs\":[");
    for (int i = 0; i < w->tabs.count; i++) {
        // Where tab i lies along the list before clipping, as the bar lays it out.
        int off = i * L.tab_size - int(w->tabs.scroll);
        PaneRect r = L.vertical ? PaneRect{L.tabs.x, L.tabs.y + off, L.tabs.w, L.tab_size}
                                : PaneRect{L.tabs.x + off, L.tabs.y, L.tab_size, L.tabs.h};
        if (i) rc_buf_putc(&b, ',');
        rect_json(&b, r);
    }
    rc_buf_putc(&b, ']');
    std::string xs = rc_payload_text(c, "x"), ys = rc_payload_text(c, "y");
    // Hit-testing runs only when both coordinates are given; unreadable ones become -1.
    if (!xs.empty() && !ys.empty()) {
        int px = int(std::clamp(text_int(xs, -1), -1000000ll, 1000000ll));
        int py = int(std::clamp(text_int(ys, -1), -1000000ll, 1000000ll));
        TabBarHit hit = tab_bar_hit_test(&w->tabs, font, fw, fh, px, py);
        rc_buf_raw(&b, ",\"hit\":{\"what\":");
        rc_buf_jstr(&b, tab_bar_hit_name(hit));
        rc_buf_raw(&b, ",\"tab\":");
        rc_buf_int(&b, hit.tab);
        rc_buf_putc(&b, '}');
    }
    rc_buf_putc(&b, '}');
    std::string png = rc_payload_text(c, "png");
    // The PNG is written after the JSON is built; its failure replaces the whole reply with the
    // error.
    if (!png.empty() && !tab_bar_png(w, terminal, expand_home(png))) return rc_reply_error(c, "png export failed");
    rc_reply_ok(c, b.s);
}

void rc_cmd_load_config(RcCall &c) {
    AppConfig &cfg = c.app->config;
    // After reloading, padding is pushed to every renderer only when the file sets it, and
    // ligatures always.
    config_load_into_defaults(&cfg, &c.app->spawn.env);
    for (AppWindow *w : app_windows(c.app)) {
        if (Renderer *r = w->renderer) {
            if (cfg.persisted.padding_given) r->pad_x = r->pad_y = settings_clamp_padding(cfg.persisted.padding);
            renderer_set_ligatures(r, cfg.settings.ligatures);
        }
        relayout(w);
    }
    c.redraw = true;
    rc_reply_null(c);
}

// --- Key bindings ---------------------------------------------------------------------------------

namespace {

// The window a remote action or key press goes to: the focused one, else the first.
AppWindow *action_window(App *app) {
    if (AppWindow *w = app->focused) return w;
    std::vector<AppWindow *> wins = app_windows(app);
    return wins.empty() ? nullptr : wins[0];
}

// The table is loaded by the frame loop's first turn; a request that comes earlier loads it.
void keymap_ensure_loaded(KeyMap *km) {
    // An empty path means the table has not been loaded yet.
    if (km->path.empty()) keymap_reload(km);
}

const char *feed_result_name(int r) {
    switch (r) {
        case KEYFEED_PENDING: return "pending";
        case KEYFEED_MATCHED: return "fired";
        case KEYFEED_CANCELLED: return "aborted";
        // Every other result, including KEYFEED_UNBOUND, is reported as "pass".
        default: return "pass";
    }
}

// Feeds each chord of `seq` to the window's own matcher, as if typed, and runs what fires.
void keymap_press(RcCall &c, AppWindow *w, const std::string &seq) {
    Chord chords[kMaxChords];
    char err[kKeymapErrorLen] = "";
    const int n = keybind_parse_seq(seq.c_str(), chords, err, sizeof err);
    if (n == 0) return rc_reply_error(c, err[0] ? err : "bad key sequence");
    // The pending state lives on the window and survives between requests, so one press can
    // complete a sequence begun by an earlier one or by typing.
    PendingSeq *pending = &w->pending;
    int result = KEYFEED_UNBOUND;
    int fired = KA_NONE;
    for (int i = 0; i < n; i++) {
        const KeyBinding *b = nullptr;
        result = keybind_feed(&c.app->keymap, pending, chords[i].key, chords[i].mods, &b);
        if (result != KEYFEED_UNBOUND) w->dirty = c.redraw = true;
        if (result != KEYFEED_MATCHED || !b) continue;
        fired = b->action;
        // The action may reload the table (reload_keybindings), so its argument is copied first.
        const std::string args = b->args;
        kb_exec(w, fired, args.c_str());
    }
    // The reply reports the last chord's result and the last action that fired.
    RcBuf b;
    rc_buf_raw(&b, "{\"result\":");
    rc_buf_jstr(&b, feed_result_name(result));
    rc_buf_raw(&b, ",\"action\":");
    rc_buf_jstr(&b, keybind_action_name(fired));
    rc_buf_raw(&b, ",\"pending\":");
    rc_buf_int(&b, pending->count);
    rc_buf_putc(&b, '}');
    rc_reply_ok(c, b.s);
}

std::string keymap_actions_json() {
    RcBuf b;
    rc_buf_putc(&b, '[');
    // The list starts at id 1, and the comma test relies on that start.
    for (int id = 1; id < KA_COUNT; id++) {
        if (id > 1) rc_buf_putc(&b, ',');
        rc_buf_raw(&b, "{\"name\":");
        rc_buf_jstr(&b, kKeyActions[id].name);
        rc_buf_raw(&b, ",\"desc\":");
        rc_buf_jstr(&b, kKeyActions[id].description);
        rc_buf_putc(&b, '}');
    }
    rc_buf_putc(&b, ']');
    return b.s;
}

std::string keymap_listing_json(const KeyMap &km) {
    RcBuf b;
    rc_buf_raw(&b, "{\"file\":");
    rc_buf_jstr(&b, km.path.c_str());
    rc_buf_raw(&b, ",\"file_exists\":");
    rc_buf_raw(&b, km.exists ? "true" : "false");
    rc_buf_raw(&b, ",\"errors\":[");
    for (int i = 0; i < km.error_count; i++) {
        if (i) rc_buf_putc(&b, ',');
        rc_buf_jstr(&b, km.errors[i]);
    }
    rc_buf_raw(&b, "],\"bindings\":[");
    for (int i = 0; i < km.count; i++) {
        const KeyBinding &kb = km.bindings[i];
        if (i) rc_buf_putc(&b, ',');
        rc_buf_raw(&b, "{\"keys\":");
        const std::string keys = keybind_format_seq(kb.chords, kb.chord_count);
        rc_buf_jstrn(&b, keys.data(), keys.size());
        rc_buf_raw(&b, ",\"action\":");
        rc_buf_jstr(&b, keybind_action_name(kb.action));
        // "arg" appears only for bindings that have one.
        if (kb.args[0]) {
            rc_buf_raw(&b, ",\"arg\":");
            rc_buf_jstr(&b, kb.args);
        }
        rc_buf_raw(&b, ",\"user\":");
        rc_buf_raw(&b, kb.user ? "true" : "false");
        rc_buf_putc(&b, '}');
    }
    rc_buf_raw(&b, "]}");
    return b.s;
}

}  // namespace

void rc_cmd_action(RcCall &c) {
    std::vector<std::string> args = rc_args(c);
    std::string name = args.empty() ? "" : args[0];
    // "copy_to_clipboard" is accepted as another name for "copy".
    if (name == "copy_to_clipboard") name = "copy";
    const int action = keybind_action_from_name(name.c_str());
    if (action == KA_NONE) return rc_reply_error(c, "unknown action (see `quillo @ keymap --actions`)");
    AppWindow *w = action_window(c.app);
    if (!w) return rc_reply_error(c, "no window");
    keymap_ensure_loaded(&c.app->keymap);
    // The arguments after the action name are joined and become the action's argument.
    const std::string arg = rc_join(args, 1);
    // A window left without tabs is closed by the frame loop after this request.
    kb_exec(w, action, arg.c_str());
    w->dirty = c.redraw = true;
    rc_reply_null(c);
}

// The parts of a request run in a fixed order: reload, then "map", then "press"; a press ends the
// request with its own reply, so "actions" and the listing are returned only without one.
void rc_cmd_keymap(RcCall &c) {
    keymap_ensure_loaded(&c.app->keymap);
    if (rc_bool(rc_payload_get(c.req, "reload"))) {
        // The same path as the reload_keybindings action: every window's half-typed sequence goes.
        if (AppWindow *w = action_window(c.app)) kb_exec(w, KA_RELOAD_KEYBINDINGS, "");
        c.redraw = true;
    }
    const jp_value *map = rc_payload_get(c.req, "map");
    if (map && map->type == JP_STR) {
        // The line is not from the file: its error is the reply, not one of the file's errors,
        // so the file's list is set aside meanwhile (a full list would swallow the message).
        KeyMap &km = c.app->keymap;
        // For example with 3 file errors and a bad line, the line's message is read from slot 0
        // and the 3 file errors are put back.
        const int file_errors = km.error_count;
        char saved[kMaxKeymapErrors][kKeymapErrorLen];
        std::memcpy(saved, km.errors, sizeof saved);
        km.error_count = 0;
        const bool ok = keybind_apply_line(&km, map->str.c_str(), 1);
        std::string err = km.error_count > 0 ? km.errors[0] : "";
        std::memcpy(km.errors, saved, sizeof saved);
        km.error_count = file_errors;
        if (err.compare(0, 8, "line 1: ") == 0) err.erase(0, 8);
        if (!ok) return rc_reply_error(c, err.empty() ? "bad line" : err.c_str());
        c.redraw = true;
    }
    const jp_value *press = rc_payload_get(c.req, "press");
    if (press && press->type == JP_STR) {
        AppWindow *w = action_window(c.app);
        if (!w) return rc_reply_error(c, "no window");
        return keymap_press(c, w, press->str);
    }
    if (rc_bool(rc_payload_get(c.req, "actions"))) return rc_reply_ok(c, keymap_actions_json());
    rc_reply_ok(c, keymap_listing_json(c.app->keymap));
}
