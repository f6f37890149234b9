/*
 * Gives every pane one handle whatever its connection is, and routes each operation by kind to the
 * local, daemon, SSH or prompt functions. Each as_ helper yields the record only for its own kind,
 * so in each chain of ifs at most one branch acts, and an operation a kind lacks does nothing for
 * it. pty_open_shell chooses the kind: a daemon session first, then a pseudo-terminal of this
 * process. pty_close and pty_detach end the record and then free the handle itself.
 */
#include "pty/pty.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/paths.h"
#include "pty/child.h"
#include "pty/daemon_client.h"
#include "pty/local.h"
#include "pty/prompt.h"
#include "pty/spawn_config.h"
#include "pty/ssh.h"

// A mismatched kind gives null, so callers can test each kind in turn without a switch.
static LocalPty *as_local(const Pty *p) { return p->kind == PTY_LOCAL ? static_cast<LocalPty *>(p->impl) : nullptr; }
static DaemonSession *as_daemon(const Pty *p) {
    return p->kind == PTY_DAEMON ? static_cast<DaemonSession *>(p->impl) : nullptr;
}
static SshConn *as_ssh(const Pty *p) { return p->kind == PTY_SSH ? static_cast<SshConn *>(p->impl) : nullptr; }
static PromptPty *as_prompt(const Pty *p) {
    return p->kind == PTY_PROMPT ? static_cast<PromptPty *>(p->impl) : nullptr;
}

// Pixel size of one side: cells x cell pixels, 0 when either factor is below 1.
static int px_side(int cells, int cell_px) { return cells < 1 || cell_px < 1 ? 0 : cells * cell_px; }

// The handle does not own impl when this fails: callers close their record on null, as
// pty_open_shell does.
Pty *pty_wrap(int32_t kind, void *impl, int cols, int rows) {
    Pty *p = new (std::nothrow) Pty;
    if (!p) return nullptr;
    p->kind = kind;
    p->impl = impl;
    p->cols = cols;
    p->rows = rows;
    return p;
}

void pty_write(Pty *pty, const char *bytes, size_t len) {
    // Checking impl here keeps the kind functions from receiving a null record.
    if (!pty || !pty->impl || len == 0) return;
    if (LocalPty *lp = as_local(pty)) local_write(lp, bytes, len);
    if (DaemonSession *ds = as_daemon(pty)) daemon_write(ds, bytes, len);
    if (SshConn *sc = as_ssh(pty)) ssh_write(sc, bytes, len);
    if (PromptPty *pp = as_prompt(pty)) prompt_write(pp, bytes, len);
}

void pty_apply_winsize(Pty *pty) {
    if (!pty || !pty->impl) return;
    // For 80 columns of 9-pixel cells pw is 720; before cell sizes are known they are 0 and the
    // child is told 0 pixels.
    int pw = px_side(pty->cols, pty->cell_w), ph = px_side(pty->rows, pty->cell_h);
    if (LocalPty *lp = as_local(pty)) local_resize(lp, pty->cols, pty->rows, pw, ph);
    if (DaemonSession *ds = as_daemon(pty)) daemon_resize(ds, pty->cols, pty->rows, pw, ph);
    // SSH is given cells only, and a prompt pane has no window size to set.
    if (SshConn *sc = as_ssh(pty)) ssh_resize(sc, pty->cols, pty->rows);
}

void pty_close(Pty *pty) {
    if (!pty) return;
    // The kind's close runs before the handle is deleted; a handle with a null impl is only
    // deleted.
    if (LocalPty *lp = as_local(pty)) local_close_impl(lp);
    if (DaemonSession *ds = as_daemon(pty)) daemon_close_impl(ds);
    if (SshConn *sc = as_ssh(pty)) ssh_close_impl(sc);
    if (PromptPty *pp = as_prompt(pty)) prompt_close(pp);
    delete pty;
}

void pty_detach(Pty *pty) {
    if (!pty) return;
    // Only a daemon session can outlive its pane; any other kind is ended as by pty_close.
    if (DaemonSession *ds = as_daemon(pty)) {
        daemon_detach_impl(ds);
        delete pty;
        return;
    }
    pty_close(pty);
}

pid_t pty_child_pid(const Pty *pty) {
    LocalPty *lp = pty ? as_local(pty) : nullptr;
    // Only a local child has a pid here; other kinds, and a pid not above 0, give -1.
    return lp && lp->pid > 0 ? lp->pid : -1;
}

bool pty_hud_is_remote(const Pty *pty) {
    if (!pty) return false;
    if (pty->kind == PTY_SSH) return true;
    DaemonSession *ds = as_daemon(pty);
    // A daemon session counts as remote only when its remote flag is set; local and prompt panes
    // never do.
    return ds && ds->remote;
}

namespace {
// One per process: a process has one frame loop (on its main thread) that drains every pane's
// ring and serves every queue, so one hook wakes it whichever thread has news.
std::atomic<void (*)()> g_wake_hook{nullptr};
}  // namespace

void pty_wake_main() {
    // Acquire pairs with the release in pty_set_wake_hook, so a thread that sees the hook sees it
    // fully set.
    if (void (*hook)() = g_wake_hook.load(std::memory_order_acquire)) hook();
}

void pty_set_wake_hook(void (*hook)()) { g_wake_hook.store(hook, std::memory_order_release); }

size_t pty_take(Pty *pty, char *dst, size_t max) {
    if (!pty || !pty->impl) return 0;
    if (LocalPty *lp = as_local(pty)) return local_take(lp, dst, max);
    if (DaemonSession *ds = as_daemon(pty)) return daemon_take(ds, dst, max);
    if (SshConn *sc = as_ssh(pty)) return ssh_take(sc, dst, max);
    if (PromptPty *pp = as_prompt(pty)) return prompt_take(pp, dst, max);
    return 0;
}

void pty_note_screen(Pty *pty, int row, int col, bool cpr_plain) {
    // Only the local reader answers cursor-position requests, so other kinds need no screen
    // position.
    if (LocalPty *lp = pty ? as_local(pty) : nullptr) local_note_screen(lp, row, col, cpr_plain);
}

void pty_flush_input(Pty *pty) {
    if (!pty || !pty->impl) return;
    // SSH and prompt panes have no queued input to flush here.
    if (LocalPty *lp = as_local(pty)) local_flush(lp);
    if (DaemonSession *ds = as_daemon(pty)) daemon_flush(ds);
}

bool pty_wait_output(Pty *pty, int timeout_ms) {
    if (!pty || !pty->impl) return false;
    if (LocalPty *lp = as_local(pty)) return local_wait(lp, timeout_ms);
    if (DaemonSession *ds = as_daemon(pty)) return daemon_wait(ds, timeout_ms);
    if (SshConn *sc = as_ssh(pty)) return ssh_wait(sc, timeout_ms);
    if (PromptPty *pp = as_prompt(pty)) return prompt_wait(pp, timeout_ms);
    return false;
}

bool pty_ended(Pty *pty) {
    if (!pty || !pty->impl) return false;
    // The child is reaped only after its output has ended, so the reap never waits on a live
    // child.
    if (LocalPty *lp = as_local(pty)) {
        if (!local_ended(lp)) return false;
        local_reap(lp);
        return true;
    }
    if (DaemonSession *ds = as_daemon(pty)) return daemon_ended(ds);
    if (SshConn *sc = as_ssh(pty)) return ssh_ended(sc);
    // A prompt pane never ends here; it goes away through pty_close.
    return false;
}

Pty *pty_open_shell(int cols, int rows, const std::string &cwd_in, int pane_id, PaneSpawnConfig &spawn, char err[256]) {
    std::string cwd = cwd_in;
    if (cwd.empty()) cwd = home_dir();
    std::vector<std::string> env = pane_env_for(spawn.env, pane_id);

    // Any value, even an empty one, skips the daemon, since getenv returns non-null whenever the
    // variable is set.
    if (!getenv("QUILLO_NO_DAEMON")) {
        // Starts empty so a failure that gives no reason prints nothing before the fallback.
        char derr[256] = "";
        DaemonSession *ds = daemon_open_local_impl(cols, rows, cwd, env, derr);
        if (ds) {
            Pty *p = pty_wrap(PTY_DAEMON, ds, cols, rows);
            if (!p) {
                // The session is closed when no handle can hold it, and the local shell is tried
                // instead.
                daemon_close_impl(ds);
                snprintf(derr, sizeof derr, "oom");
            } else {
                // The pair is recorded only once the session has a handle.
                pane_rc_id_record(spawn.ids, ds->id, pane_id);
                return p;
            }
        }
        if (derr[0]) fprintf(stderr, "quillo: daemon open failed (%s); falling back to in-process PTY\n", derr);
    }

    ChildPlan plan;
    // The local child gets the same environment plus the spawn config's list of variables to
    // unset.
    child_plan_build(plan, cwd, env, pane_env_unset(spawn.env));
    LocalPty *lp = local_open(cols, rows, plan, err);
    if (!lp) {
        // local_open has already written the reason into err.
        fprintf(stderr, "%s\n", err);
        return nullptr;
    }
    Pty *p = pty_wrap(PTY_LOCAL, lp, cols, rows);
    if (!p) {
        local_close_impl(lp);
        snprintf(err, 256, "oom");
    }
    return p;
}

std::string pty_child_cwd(const Pty *pty) {
    pid_t pid = pty_child_pid(pty);
    if (pid <= 0) return "";
    char link[64], buf[PATH_MAX];
    snprintf(link, sizeof link, "/proc/%d/cwd", int(pid));
    // readlink adds no terminator and reads at most sizeof buf - 1 bytes, so n is the length; -1
    // or an empty result gives "".
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}
