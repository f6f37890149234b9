// The write queue: appending under a limit and writing what the descriptor takes.
#include "pty/write_queue.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

bool write_queue_push(WriteQueue &q, const char *src, size_t len, size_t limit) {
    if (write_queue_waiting(q) + len > limit) return false;
    if (q.off > 0 && q.off == q.bytes.size()) {
        q.bytes.clear();
        q.off = 0;
    }
    q.bytes.append(src, len);
    return true;
}

static ssize_t write_some(const WriteQueue &q) {
    const char *p = q.bytes.data() + q.off;
    size_t n = q.bytes.size() - q.off;
    return q.socket ? send(q.fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT) : write(q.fd, p, n);
}

// Sends from `off` until nothing waits, the descriptor is full, or the peer is gone; an
// interrupted write is retried.
WriteFlush write_queue_flush(WriteQueue &q) {
    WriteFlush result = WRITE_DONE;
    while (write_queue_waiting(q) > 0) {
        ssize_t n = write_some(q);
        if (n > 0) {
            q.off += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            result = WRITE_AGAIN;
            break;
        } else {
            // The other side is gone; what was queued has nowhere to go.
            q.off = q.bytes.size();
            result = WRITE_GONE;
        }
    }
    if (q.off == q.bytes.size()) {
        q.bytes.clear();
        q.off = 0;
    } else if (q.off > kWriteQueueCompactBytes) {
        q.bytes.erase(0, q.off);
        q.off = 0;
    }
    return result;
}
