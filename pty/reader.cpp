// The reader loop shared by local shells and daemon sessions, and the main thread's side of
// its ring and write queue.
#include "pty/reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pty/pty.h"

ssize_t reader_read_once(int fd, bool socket, char *buf, size_t max) {
    for (;;) {
        ssize_t n = socket ? recv(fd, buf, max, MSG_DONTWAIT) : read(fd, buf, max);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return 0;
        return -1;
    }
}

static void wake(PtyReader *r) {
    uint64_t one = 1;
    ssize_t w = write(r->wake_fd, &one, sizeof one);
    (void)w;
}

static void reader_main(PtyReader *r) {
    std::unique_ptr<char[]> buf(new char[r->chunk]);
    for (;;) {
        bool want_out;
        {
            std::lock_guard<std::mutex> wl(r->wmu);
            want_out = write_queue_waiting(r->out) > 0;
        }
        pollfd fds[2] = {{r->fd, short(POLLIN | (want_out ? POLLOUT : 0)), 0}, {r->wake_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            ssize_t n = read(r->wake_fd, &v, sizeof v);
            (void)n;
        }
        if (reader_stopping(r)) break;
        if (fds[0].revents & POLLOUT) {
            std::lock_guard<std::mutex> wl(r->wmu);
            write_queue_flush(r->out);
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = reader_read_once(r->fd, r->socket, buf.get(), r->chunk);
        if (n == 0) continue;
        if (n < 0) break;
        if (!r->consume(r, r->user, buf.get(), size_t(n))) break;
    }
    if (r->on_end) r->on_end(r, r->user);
    {
        std::lock_guard<std::mutex> lk(r->mu);
        r->ended = true;
        r->data.notify_all();
    }
    pty_wake_main();  // the loop removes a pane whose child has ended
}

bool reader_start(PtyReader *r, char err[256]) {
    if (!ring_init(r->ring, kOutputRingBytes)) {
        snprintf(err, 256, "oom");
        return false;
    }
    r->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (r->wake_fd < 0) {
        snprintf(err, 256, "eventfd: %s", strerror(errno));
        return false;
    }
    fcntl(r->fd, F_SETFL, fcntl(r->fd, F_GETFL) | O_NONBLOCK);
    r->out.fd = r->fd;
    r->out.socket = r->socket;
    try {
        r->thread = std::thread(reader_main, r);
        r->started = true;
    } catch (...) {
        snprintf(err, 256, "cannot start the reader thread");
        close(r->wake_fd);
        r->wake_fd = -1;
        return false;
    }
    return true;
}

bool reader_append(PtyReader *r, const char *bytes, size_t len) {
    std::unique_lock<std::mutex> lk(r->mu);
    size_t off = 0;
    // The frame loop sleeps until something happens: bytes in an empty ring are news to it. A
    // ring that already held bytes was left for the loop's next turn, which does not sleep
    // while it has output to take. The wake talks to the window system, so it is made outside
    // the ring's lock: after the append, or before waiting for room.
    bool wake = false;
    while (off < len) {
        // The main thread only ever waits for an empty ring to fill.
        bool was_empty = ring_used(r->ring) == 0;
        size_t put = ring_put(r->ring, bytes + off, len - off);
        off += put;
        if (put > 0 && was_empty) {
            r->data.notify_all();
            wake = true;
        }
        if (off < len) {
            if (wake) {
                lk.unlock();
                pty_wake_main();
                wake = false;
                lk.lock();
            }
            r->room.wait(lk, [&] { return r->stop || ring_free(r->ring) > 0; });
            if (r->stop) return false;
        }
    }
    lk.unlock();
    if (wake) pty_wake_main();
    return true;
}

bool reader_stopping(PtyReader *r) {
    std::lock_guard<std::mutex> lk(r->mu);
    return r->stop;
}

bool reader_write(PtyReader *r, const char *bytes, size_t len, size_t limit) {
    std::lock_guard<std::mutex> wl(r->wmu);
    if (r->out.fd < 0) return false;
    bool was_empty = write_queue_waiting(r->out) == 0;
    if (!write_queue_push(r->out, bytes, len, limit)) return false;
    write_queue_flush(r->out);
    // Something is left over: the reader watches for the descriptor to become writable.
    if (was_empty && write_queue_waiting(r->out) > 0) wake(r);
    return true;
}

void reader_flush(PtyReader *r) {
    std::lock_guard<std::mutex> wl(r->wmu);
    if (r->out.fd >= 0) write_queue_flush(r->out);
}

size_t reader_take(PtyReader *r, char *dst, size_t max) {
    std::lock_guard<std::mutex> lk(r->mu);
    // The reader only ever waits for a full ring to drain.
    bool was_full = ring_free(r->ring) == 0;
    size_t n = ring_take(r->ring, dst, max);
    if (n > 0 && was_full) r->room.notify_all();
    return n;
}

bool reader_wait(PtyReader *r, int timeout_ms) {
    std::unique_lock<std::mutex> lk(r->mu);
    return r->data.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                            [&] { return ring_used(r->ring) > 0 || r->ended; });
}

bool reader_ended(PtyReader *r) {
    std::lock_guard<std::mutex> lk(r->mu);
    return r->ended && ring_used(r->ring) == 0;
}

void reader_stop(PtyReader *r) {
    {
        std::lock_guard<std::mutex> lk(r->mu);
        r->stop = true;
        r->room.notify_all();
    }
    if (r->wake_fd >= 0) wake(r);
}

void reader_join(PtyReader *r) {
    reader_stop(r);
    if (r->started) r->thread.join();
    r->started = false;
    if (r->wake_fd >= 0) close(r->wake_fd);
    r->wake_fd = -1;
}
