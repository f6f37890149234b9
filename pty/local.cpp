// Local shells: the child on its pseudo-terminal, the reader thread and its ring, input,
// resizing, reaping and closing.
#include "pty/local.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

static void wake_reader(LocalPty *lp) {
    uint64_t one = 1;
    ssize_t r = write(lp->wake_fd, &one, sizeof one);
    (void)r;
}

// Writes as much queued input as the master takes now. Caller holds wmu.
static void flush_locked(LocalPty *lp) {
    while (lp->pending_off < lp->pending.size()) {
        ssize_t n = write(lp->fd, lp->pending.data() + lp->pending_off, lp->pending.size() - lp->pending_off);
        if (n > 0) {
            lp->pending_off += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            // The child is gone; its input has nowhere to go.
            lp->pending_off = lp->pending.size();
        }
    }
    lp->pending.clear();
    lp->pending_off = 0;
}

// The reader answers a cursor-position request at the very front of what it just read,
// but only when that answer is the one the screen would give: every earlier byte has been
// fed to the screen (nothing waits in the ring, nothing is between ring and screen), the
// screen said its parser is at rest, and no typed input is queued ahead of the answer.
// Returns how many request bytes it answered (a multiple of 4), which are then not passed on.
static size_t answer_cpr(LocalPty *lp, const char *buf, size_t n) {
    size_t answered = 0;
    while (n - answered >= kCprRequestLen && memcmp(buf + answered, kCprRequest, kCprRequestLen) == 0) {
        std::lock_guard<std::mutex> lk(lp->mu);
        if (ring_used(lp->ring) != 0 || lp->fed_pos != lp->ring.rpos || !lp->cpr_plain) break;
        char reply[32];
        int len = snprintf(reply, sizeof reply, "\x1b[%d;%dR", lp->cur_row + 1, lp->cur_col + 1);
        std::lock_guard<std::mutex> wl(lp->wmu);
        if (lp->pending_off < lp->pending.size()) break;
        ssize_t w;
        do {
            w = write(lp->fd, reply, size_t(len));
        } while (w < 0 && errno == EINTR);
        if (w <= 0) break;  // the child's input is full: let the screen answer in order
        if (w < len) lp->pending.append(reply + w, size_t(len - w));
        answered += kCprRequestLen;
    }
    return answered;
}

// Appends everything, waiting for room when the ring is full: a reader that stops reading
// leaves the rest in the kernel, whose flow control then holds the child back, so no
// output is ever dropped. Returns false when told to stop while waiting.
static bool append_output(LocalPty *lp, const char *buf, size_t n) {
    std::unique_lock<std::mutex> lk(lp->mu);
    size_t off = 0;
    while (off < n) {
        // The main thread only ever waits for an empty ring to fill.
        bool was_empty = ring_used(lp->ring) == 0;
        size_t put = ring_put(lp->ring, buf + off, n - off);
        off += put;
        if (put > 0 && was_empty) lp->data.notify_all();
        if (off < n) {
            lp->room.wait(lk, [&] { return lp->stop || ring_free(lp->ring) > 0; });
            if (lp->stop) return false;
        }
    }
    return true;
}

static void reader_main(LocalPty *lp) {
    static thread_local char buf[kLocalReadChunk];
    for (;;) {
        bool want_out;
        {
            std::lock_guard<std::mutex> wl(lp->wmu);
            want_out = lp->pending_off < lp->pending.size();
        }
        pollfd fds[2] = {{lp->fd, short(POLLIN | (want_out ? POLLOUT : 0)), 0}, {lp->wake_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            ssize_t r = read(lp->wake_fd, &v, sizeof v);
            (void)r;
        }
        {
            std::lock_guard<std::mutex> lk(lp->mu);
            if (lp->stop) break;
        }
        if (fds[0].revents & POLLOUT) {
            std::lock_guard<std::mutex> wl(lp->wmu);
            flush_locked(lp);
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(lp->fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // end of file, or EIO once the child side has closed
        size_t skip = answer_cpr(lp, buf, size_t(n));
        if (!append_output(lp, buf + skip, size_t(n) - skip)) break;
    }
    std::lock_guard<std::mutex> lk(lp->mu);
    lp->eof = true;
    lp->data.notify_all();
}

LocalPty *local_open(int cols, int rows, ChildPlan &plan, char err[256]) {
    auto *lp = new (std::nothrow) LocalPty;
    if (!lp || !ring_init(lp->ring, kOutputRingBytes)) {
        snprintf(err, 256, "oom");
        delete lp;
        return nullptr;
    }
    lp->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lp->wake_fd < 0) {
        snprintf(err, 256, "eventfd: %s", strerror(errno));
        delete lp;
        return nullptr;
    }
    lp->pid = child_fork_pty(cols, rows, plan, &lp->fd, err);
    if (lp->pid < 0) {
        close(lp->wake_fd);
        delete lp;
        return nullptr;
    }
    lp->alive = 1;
    fcntl(lp->fd, F_SETFL, fcntl(lp->fd, F_GETFL) | O_NONBLOCK);
    try {
        lp->reader = std::thread(reader_main, lp);
    } catch (...) {
        snprintf(err, 256, "cannot start the reader thread");
        kill(lp->pid, SIGKILL);
        waitpid(lp->pid, nullptr, 0);
        close(lp->fd);
        close(lp->wake_fd);
        delete lp;
        return nullptr;
    }
    return lp;
}

bool local_write(LocalPty *lp, const char *bytes, size_t len) {
    if (!lp || len == 0) return true;
    std::lock_guard<std::mutex> wl(lp->wmu);
    if (lp->fd < 0) return false;
    if (lp->pending.size() - lp->pending_off + len > kPendingInputMax) return false;
    bool was_empty = lp->pending_off == lp->pending.size();
    lp->pending.append(bytes, len);
    flush_locked(lp);
    // Something is left over: the reader watches for the master to become writable.
    if (was_empty && lp->pending_off < lp->pending.size()) wake_reader(lp);
    return true;
}

void local_flush(LocalPty *lp) {
    std::lock_guard<std::mutex> wl(lp->wmu);
    if (lp->fd >= 0) flush_locked(lp);
}

void local_resize(LocalPty *lp, int cols, int rows, int px_w, int px_h) {
    struct winsize ws = {};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    ws.ws_xpixel = uint16_t(px_w);
    ws.ws_ypixel = uint16_t(px_h);
    if (lp->fd >= 0) ioctl(lp->fd, TIOCSWINSZ, &ws);
}

size_t local_take(LocalPty *lp, char *dst, size_t max) {
    std::lock_guard<std::mutex> lk(lp->mu);
    // The reader only ever waits for a full ring to drain.
    bool was_full = ring_free(lp->ring) == 0;
    size_t n = ring_take(lp->ring, dst, max);
    if (n > 0 && was_full) lp->room.notify_all();
    return n;
}

void local_note_screen(LocalPty *lp, int row, int col, bool cpr_plain) {
    std::lock_guard<std::mutex> lk(lp->mu);
    lp->fed_pos = lp->ring.rpos;
    lp->cur_row = row;
    lp->cur_col = col;
    lp->cpr_plain = cpr_plain;
}

bool local_wait(LocalPty *lp, int timeout_ms) {
    std::unique_lock<std::mutex> lk(lp->mu);
    return lp->data.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                             [&] { return ring_used(lp->ring) > 0 || lp->eof; });
}

bool local_ended(LocalPty *lp) {
    std::lock_guard<std::mutex> lk(lp->mu);
    return lp->eof && ring_used(lp->ring) == 0;
}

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
    {
        std::lock_guard<std::mutex> lk(lp->mu);
        lp->stop = true;
        lp->room.notify_all();
    }
    wake_reader(lp);
    if (lp->pid > 0 && lp->alive) {
        kill(lp->pid, SIGHUP);
        if (!reap_within(lp, kHangupPolls)) {
            kill(lp->pid, SIGKILL);
            reap_within(lp, kKillPolls);
        }
    }
    if (lp->reader.joinable()) lp->reader.join();
    {
        std::lock_guard<std::mutex> wl(lp->wmu);
        if (lp->fd >= 0) close(lp->fd);
        lp->fd = -1;
    }
    close(lp->wake_fd);
    delete lp;
}
