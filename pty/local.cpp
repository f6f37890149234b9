// Local shells: the child on its pseudo-terminal, what its reader does with the output
// (the cursor-position answer), input, resizing, reaping and closing.
#include "pty/local.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The cursor-position request (DSR 6).
static constexpr char kCprRequest[] = "\x1b[6n";
static constexpr size_t kCprRequestLen = 4;

// Closing waits this long after the hang-up (polled every 10 ms) before it kills, and this
// long again for the kill to be reaped.
static constexpr int kHangupPolls = 25;
static constexpr int kKillPolls = 75;
static constexpr int kReapPollMs = 10;

// The reader answers a cursor-position request at the very front of what it just read,
// but only when that answer is the one the screen would give: every earlier byte has been
// fed to the screen (nothing waits in the ring, nothing is between ring and screen), the
// screen said its parser is at rest, and no typed input is queued ahead of the answer.
// Returns how many request bytes it answered (a multiple of 4), which are then not passed on.
static size_t answer_cpr(LocalPty *lp, const char *buf, size_t n) {
    PtyReader *r = &lp->reader;
    size_t answered = 0;
    while (n - answered >= kCprRequestLen && memcmp(buf + answered, kCprRequest, kCprRequestLen) == 0) {
        std::lock_guard<std::mutex> lk(r->mu);
        if (ring_used(r->ring) != 0 || lp->fed_pos != r->ring.rpos || !lp->cpr_plain) break;
        char reply[32];
        int len = snprintf(reply, sizeof reply, "\x1b[%d;%dR", lp->cur_row + 1, lp->cur_col + 1);
        std::lock_guard<std::mutex> wl(r->wmu);
        if (write_queue_waiting(r->out) > 0) break;
        ssize_t w;
        do {
            w = write(lp->fd, reply, size_t(len));
        } while (w < 0 && errno == EINTR);
        if (w <= 0) break;  // the child's input is full: let the screen answer in order
        if (w < len) write_queue_push(r->out, reply + w, size_t(len - w), kPendingInputMax);
        answered += kCprRequestLen;
    }
    return answered;
}

static bool consume_output(PtyReader *r, void *user, const char *buf, size_t n) {
    size_t skip = answer_cpr(static_cast<LocalPty *>(user), buf, n);
    return reader_append(r, buf + skip, n - skip);
}

LocalPty *local_open(int cols, int rows, ChildPlan &plan, char err[256]) {
    auto *lp = new (std::nothrow) LocalPty;
    if (!lp) {
        snprintf(err, 256, "oom");
        return nullptr;
    }
    lp->pid = child_fork_pty(cols, rows, plan, &lp->fd, err);
    if (lp->pid < 0) {
        delete lp;
        return nullptr;
    }
    lp->alive = 1;
    PtyReader *r = &lp->reader;
    r->fd = lp->fd;
    r->chunk = kLocalReadChunk;
    r->consume = consume_output;
    r->user = lp;
    if (!reader_start(r, err)) {
        kill(lp->pid, SIGKILL);
        waitpid(lp->pid, nullptr, 0);
        close(lp->fd);
        delete lp;
        return nullptr;
    }
    return lp;
}

bool local_write(LocalPty *lp, const char *bytes, size_t len) {
    if (!lp || len == 0) return true;
    return reader_write(&lp->reader, bytes, len, kPendingInputMax);
}

void local_flush(LocalPty *lp) { reader_flush(&lp->reader); }

void local_resize(LocalPty *lp, int cols, int rows, int px_w, int px_h) {
    struct winsize ws = {};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    ws.ws_xpixel = uint16_t(px_w);
    ws.ws_ypixel = uint16_t(px_h);
    if (lp->fd >= 0) ioctl(lp->fd, TIOCSWINSZ, &ws);
}

size_t local_take(LocalPty *lp, char *dst, size_t max) { return reader_take(&lp->reader, dst, max); }

void local_note_screen(LocalPty *lp, int row, int col, bool cpr_plain) {
    std::lock_guard<std::mutex> lk(lp->reader.mu);
    lp->fed_pos = lp->reader.ring.rpos;
    lp->cur_row = row;
    lp->cur_col = col;
    lp->cpr_plain = cpr_plain;
}

bool local_wait(LocalPty *lp, int timeout_ms) { return reader_wait(&lp->reader, timeout_ms); }

bool local_ended(LocalPty *lp) { return reader_ended(&lp->reader); }

bool local_reap(LocalPty *lp) {
    if (!lp->alive) return true;
    int st = 0;
    pid_t r = waitpid(lp->pid, &st, WNOHANG);
    if (r == lp->pid || (r < 0 && errno == ECHILD)) {
        lp->alive = 0;
        if (r == lp->pid) lp->exit_status = st;
    }
    return !lp->alive;
}

// Polls for the child's end up to `polls` times, 10 ms apart.
static bool reap_within(LocalPty *lp, int polls) {
    for (int i = 0; i < polls; i++) {
        if (local_reap(lp)) return true;
        usleep(kReapPollMs * 1000);
    }
    return local_reap(lp);
}

void local_close_impl(LocalPty *lp) {
    if (!lp) return;
    reader_stop(&lp->reader);
    if (lp->pid > 0 && lp->alive) {
        kill(lp->pid, SIGHUP);
        if (!reap_within(lp, kHangupPolls)) {
            kill(lp->pid, SIGKILL);
            reap_within(lp, kKillPolls);
        }
    }
    reader_join(&lp->reader);
    {
        std::lock_guard<std::mutex> wl(lp->reader.wmu);
        if (lp->fd >= 0) close(lp->fd);
        lp->fd = -1;
        lp->reader.out.fd = -1;
    }
    delete lp;
}
