// The reader thread of a pane's connection: one loop that polls a descriptor (a local
// pseudo-terminal's master or a quillo-shelld session's socket), reads what arrives and hands
// it to its owner, who appends output to the ring the main loop drains; the same loop writes
// the connection's queued input whenever the descriptor is writable again. The local shell
// and the daemon client each run one per pane. quillo-shelld is one thread polling all its
// shells, so it shares only reader_read_once, the ring and the write queue.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "pty/ring.h"
#include "pty/write_queue.h"

struct PtyReader;

// Takes the bytes of one read (on the reader thread); false ends the loop.
using ReaderConsume = bool (*)(PtyReader *r, void *user, const char *bytes, size_t len);
// Runs on the reader thread once the loop has ended, before the reader counts as ended: the
// owner may append a last word (reader_append) such as "the daemon went away".
using ReaderEnd = void (*)(PtyReader *r, void *user);

struct PtyReader {
    int fd = -1;  // the descriptor read (and written through `out`), non-blocking
    bool socket = false;
    size_t chunk = 0;  // bytes asked for in one read
    ReaderConsume consume = nullptr;
    ReaderEnd on_end = nullptr;
    void *user = nullptr;
    int wake_fd = -1;  // eventfd that interrupts the reader's poll
    std::thread thread;
    bool started = false;

    // Guarded by mu: the ring, stop, ended, and whatever the owner keeps beside them.
    std::mutex mu;
    std::condition_variable room;  // the main loop took bytes, or stop was set
    std::condition_variable data;  // the reader appended bytes, or ended
    ByteRing ring;
    bool stop = false;
    bool ended = false;

    // Input the other side has not taken yet, written from the main thread and flushed by
    // the reader when the descriptor is writable again. Guarded by wmu (taken after mu,
    // never before). out.fd is -1 once the owner has closed the descriptor.
    std::mutex wmu;
    WriteQueue out;
};

// One read of what the descriptor holds now (EINTR retried): the bytes read, 0 when it has
// nothing now, -1 at its end (end of file, EIO once a terminal's child side has closed, a
// connection closed or failed).
ssize_t reader_read_once(int fd, bool socket, char *buf, size_t max);

// Sets r up on a non-blocking descriptor with a ring of kOutputRingBytes and starts its
// thread. The caller fills fd, socket, chunk, consume, on_end and user first. False with
// the reason in err; nothing is left running then (the descriptor stays the caller's).
bool reader_start(PtyReader *r, char err[256]);

// The reader thread's side.
// Appends everything, waiting for room while the ring is full: a reader that stops reading
// leaves the rest in the kernel, whose flow control then holds the writer back, so no output
// is ever dropped. False when told to stop while waiting.
bool reader_append(PtyReader *r, const char *bytes, size_t len);
// True once the owner has asked the reader to stop.
bool reader_stopping(PtyReader *r);

// The main thread's side.
// Queues bytes and writes what the descriptor takes now; the reader writes the rest. False
// when the descriptor is closed or more than `limit` bytes would be waiting.
bool reader_write(PtyReader *r, const char *bytes, size_t len, size_t limit);
// Writes queued input that the descriptor can take now.
void reader_flush(PtyReader *r);
// Takes up to max bytes of output; wakes the reader if it was waiting for room.
size_t reader_take(PtyReader *r, char *dst, size_t max);
// Waits until output is waiting or the reader has ended, at most timeout_ms.
bool reader_wait(PtyReader *r, int timeout_ms);
// True once the reader has ended and every byte has been taken.
bool reader_ended(PtyReader *r);
// Tells the reader to stop and wakes it, without waiting for it.
void reader_stop(PtyReader *r);
// Stops the reader, waits for its thread and closes the wake descriptor. The descriptor
// itself and the queued input stay the owner's.
void reader_join(PtyReader *r);
