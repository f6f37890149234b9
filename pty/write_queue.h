// Bytes waiting to go out on a non-blocking descriptor: a local shell's typed input, a
// daemon connection's frames, a kept shell's input inside quillo-shelld and a daemon
// client's replies. What the descriptor does not take now stays queued and is written when
// it is writable again; the queue itself takes no lock (its owner says which one guards it).
#pragma once

#include <cstddef>
#include <string>

// Written bytes are cut from the front of a queue once there are this many of them, so a
// queue that never empties does not grow without end.
constexpr size_t kWriteQueueCompactBytes = 1u << 20;

struct WriteQueue {
    int fd = -1;
    bool socket = false;  // send() without SIGPIPE instead of write()
    std::string bytes;
    size_t off = 0;  // bytes[0, off) are written
};

// Bytes queued and not yet written.
inline size_t write_queue_waiting(const WriteQueue &q) { return q.bytes.size() - q.off; }

// Appends len bytes unless that would leave more than `limit` waiting; false then, and
// nothing is queued.
bool write_queue_push(WriteQueue &q, const char *src, size_t len, size_t limit);

enum WriteFlush {
    WRITE_DONE,   // nothing is left waiting
    WRITE_AGAIN,  // the descriptor is full: wait until it is writable
    WRITE_GONE,   // the peer is gone: everything waiting was dropped
};
// Writes as much as the descriptor takes now.
WriteFlush write_queue_flush(WriteQueue &q);
