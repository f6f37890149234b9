// The reader loop and the write queue that local shells, daemon sessions and quillo-shelld
// share, over real descriptors: a Unix socket pair (as a daemon connection) and a pipe (as
// written with write(), like a terminal's master).
#include "pty/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "pty/pty.h"
#include "pty/tests/test_env.h"
#include "pty/write_queue.h"

namespace {

// Bytes with a position in them, so that a lost or repeated piece shows.
std::string pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = char('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Reads everything the descriptor yields until `want` bytes arrived or it ends.
std::string read_all(int fd, size_t want) {
    std::string got;
    char buf[65536];
    while (got.size() < want) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// Sends everything unless the other side goes; never raises SIGPIPE.
void send_all_of(int fd, const std::string &bytes, std::atomic<size_t> *written = nullptr) {
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += size_t(n);
        if (written) *written = at;
    }
}

struct Pair {
    int ours = -1, theirs = -1;
    ~Pair() {
        if (ours >= 0) close(ours);
        if (theirs >= 0) close(theirs);
    }
};

// A socket pair, or a pipe whose write end is ours: the two kinds a queue writes to.
Pair make_pair_of(bool socket) {
    Pair p;
    int fds[2];
    if (socket) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        p.ours = fds[0];
        p.theirs = fds[1];
    } else {
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        p.ours = fds[1];
        p.theirs = fds[0];
    }
    fcntl(p.ours, F_SETFL, fcntl(p.ours, F_GETFL) | O_NONBLOCK);
    return p;
}

struct Kind {
    const char *name;
    bool socket;
};
constexpr Kind kKinds[] = {{"socket", true}, {"pipe", false}};

}  // namespace

// A closed pipe's writer would get SIGPIPE; quillo ignores it, and so do these tests.
class WriteQueueTest : public ::testing::Test {
   protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

TEST_F(WriteQueueTest, WhatTheDescriptorDoesNotTakeWaitsAndFollowsInOrder) {
    for (const Kind &k : kKinds) {
        Pair p = make_pair_of(k.socket);
        WriteQueue q;
        q.fd = p.ours;
        q.socket = k.socket;
        // Far more than a pipe or a socket buffer holds: the first flush writes part of it.
        std::string bytes = pattern(3u << 20);
        ASSERT_TRUE(write_queue_push(q, bytes.data(), bytes.size(), SIZE_MAX)) << k.name;
        EXPECT_EQ(write_queue_flush(q), WRITE_AGAIN) << k.name;
        size_t left = write_queue_waiting(q);
        EXPECT_GT(left, 0u) << k.name;
        EXPECT_LT(left, bytes.size()) << k.name;
        // Over the limit nothing is queued; within it the rest is appended behind.
        EXPECT_FALSE(write_queue_push(q, "x", 1, left)) << k.name;
        EXPECT_EQ(write_queue_waiting(q), left) << k.name;
        ASSERT_TRUE(write_queue_push(q, "END", 3, left + 3)) << k.name;

        std::string got;
        std::thread drain([&] { got = read_all(p.theirs, bytes.size() + 3); });
        while (write_queue_flush(q) == WRITE_AGAIN) usleep(1000);
        drain.join();
        EXPECT_EQ(write_queue_waiting(q), 0u) << k.name;
        EXPECT_TRUE(q.bytes.empty()) << k.name << ": a flushed queue keeps nothing";
        EXPECT_TRUE(got == bytes + "END") << k.name << ": " << got.size() << " bytes arrived";
    }
}

TEST_F(WriteQueueTest, AGoneReaderDropsWhatWaits) {
    for (const Kind &k : kKinds) {
        Pair p = make_pair_of(k.socket);
        WriteQueue q;
        q.fd = p.ours;
        q.socket = k.socket;
        close(p.theirs);
        p.theirs = -1;
        ASSERT_TRUE(write_queue_push(q, "hello", 5, SIZE_MAX));
        EXPECT_EQ(write_queue_flush(q), WRITE_GONE) << k.name;
        EXPECT_EQ(write_queue_waiting(q), 0u) << k.name;
        EXPECT_EQ(write_queue_flush(q), WRITE_DONE) << k.name << ": nothing is left to fail";
    }
}

// A queue that the descriptor drains slower than it is filled is cut from the front once
// a megabyte has been written, so its memory follows what waits, not what ever passed.
TEST_F(WriteQueueTest, WrittenBytesAreCutFromTheFront) {
    Pair p = make_pair_of(true);
    WriteQueue q;
    q.fd = p.ours;
    q.socket = true;
    std::string chunk = pattern(64u << 10);
    std::string sent, got;
    char buf[65536];
    while (sent.size() < (4u << 20)) {
        ASSERT_TRUE(write_queue_push(q, chunk.data(), chunk.size(), SIZE_MAX));
        sent += chunk;
        write_queue_flush(q);
        ssize_t n = read(p.theirs, buf, sizeof buf / 2);  // the reader takes half a chunk a turn
        if (n > 0) got.append(buf, size_t(n));
        EXPECT_LE(q.off, kWriteQueueCompactBytes);
    }
    std::thread drain([&] { got += read_all(p.theirs, sent.size() - got.size()); });
    while (write_queue_flush(q) == WRITE_AGAIN) usleep(1000);
    drain.join();
    EXPECT_TRUE(got == sent);
}

// --- The reader loop ----------------------------------------------------------------------

namespace {

// The owner's side of a reader over one end of a socket pair: output goes straight into the
// ring; at its end the reader says so in the ring, as a daemon connection does.
struct Owner {
    PtyReader r;
    int peer = -1;
    std::atomic<int> ends{0};

    static bool consume(PtyReader *r, void *, const char *bytes, size_t len) { return reader_append(r, bytes, len); }
    static void end(PtyReader *r, void *user) {
        static_cast<Owner *>(user)->ends++;
        if (!reader_stopping(r)) reader_append(r, "[END]", 5);
    }

    bool start() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
        peer = fds[1];
        r.fd = fds[0];
        r.socket = true;
        r.chunk = 16384;
        r.consume = consume;
        r.on_end = end;
        r.user = this;
        char err[256] = "";
        bool ok = reader_start(&r, err);
        EXPECT_TRUE(ok) << err;
        return ok;
    }
    ~Owner() {
        reader_join(&r);
        if (r.fd >= 0) close(r.fd);
        if (peer >= 0) close(peer);
    }

    // Takes what is buffered into out until `want` bytes arrived or the reader has ended.
    void drain(std::string &out, size_t want) {
        static char buf[kDrainPieceBytes];
        while (out.size() < want) {
            size_t n = reader_take(&r, buf, sizeof buf);
            out.append(buf, n);
            if (n == 0 && reader_ended(&r)) return;
            if (n == 0) reader_wait(&r, 50);
        }
    }
};

bool ring_full(PtyReader &r) {
    std::lock_guard<std::mutex> lk(r.mu);
    return ring_free(r.ring) == 0;
}

}  // namespace

// A writer that outruns the main loop fills the ring; the reader waits for room instead of
// dropping, and the writer is held back by the socket until the main loop drains.
TEST(PtyReader, AFullRingHoldsTheWriterBackAndLosesNothing) {
    Owner o;
    ASSERT_TRUE(o.start());
    std::string bytes = pattern(3 * kOutputRingBytes + 12345);
    std::atomic<size_t> written{0};
    std::thread writer([&] { send_all_of(o.peer, bytes, &written); });
    ASSERT_TRUE(wait_for([&] { return ring_full(o.r); }));
    usleep(200 * 1000);
    EXPECT_TRUE(ring_full(o.r)) << "nothing is taken while the ring is full";
    EXPECT_LT(written.load(), bytes.size()) << "the writer is held back";
    std::string out;
    o.drain(out, bytes.size());
    writer.join();
    EXPECT_TRUE(out == bytes) << out.size() << " of " << bytes.size() << " bytes arrived in order";
    EXPECT_FALSE(reader_ended(&o.r));
}

// The end of the stream: everything before it is taken first, then the owner's last word,
// and only then does the reader count as ended.
TEST(PtyReader, EndOfStreamComesAfterEveryByte) {
    for (size_t size : {size_t(0), size_t(100), kOutputRingBytes + 1}) {
        Owner o;
        ASSERT_TRUE(o.start());
        std::string bytes = pattern(size);
        std::thread writer([&] {
            send_all_of(o.peer, bytes);
            shutdown(o.peer, SHUT_WR);
        });
        std::string out;
        o.drain(out, SIZE_MAX);
        writer.join();
        EXPECT_TRUE(out == bytes + "[END]") << size << ": " << out.size() << " bytes";
        EXPECT_TRUE(reader_ended(&o.r));
        EXPECT_TRUE(reader_wait(&o.r, 0)) << "an ended reader does not keep the loop waiting";
        EXPECT_EQ(o.ends.load(), 1);
    }
}

// The frame loop sleeps until woken: bytes landing in an empty ring wake it, bytes added to a
// ring it has not emptied yet do not (its next turn takes them), and so does the reader's end.
std::atomic<int> g_wakes{0};

TEST(PtyReader, WakesTheLoopWhenAnEmptyRingGetsBytesAndWhenItEnds) {
    g_wakes = 0;
    pty_set_wake_hook([] { g_wakes++; });
    {
        Owner o;
        ASSERT_TRUE(o.start());
        auto buffered = [&] {
            std::lock_guard<std::mutex> lk(o.r.mu);
            return ring_used(o.r.ring);
        };
        send_all_of(o.peer, "abc");
        ASSERT_TRUE(wait_for([&] { return g_wakes.load() == 1; }));
        send_all_of(o.peer, "def");
        ASSERT_TRUE(wait_for([&] { return buffered() == 6; }));
        EXPECT_EQ(g_wakes.load(), 1) << "the ring was not empty";
        std::string out;
        o.drain(out, 6);
        send_all_of(o.peer, "g");
        ASSERT_TRUE(wait_for([&] { return g_wakes.load() == 2; }));
        o.drain(out, 7);
        EXPECT_EQ(out, "abcdefg");
        shutdown(o.peer, SHUT_WR);
        o.drain(out, SIZE_MAX);
        EXPECT_EQ(out, "abcdefg[END]");
        // The last word landed in an empty ring, then the reader ended: two wakes.
        EXPECT_TRUE(wait_for([&] { return g_wakes.load() == 4; })) << g_wakes.load();
    }
    pty_set_wake_hook(nullptr);
}

// Stopping a reader that waits for room ends it at once, without the owner's last word.
TEST(PtyReader, StopWhileWaitingForRoom) {
    Owner o;
    ASSERT_TRUE(o.start());
    std::string bytes = pattern(2 * kOutputRingBytes);
    std::thread writer([&] { send_all_of(o.peer, bytes); });
    ASSERT_TRUE(wait_for([&] { return ring_full(o.r); }));
    reader_join(&o.r);
    EXPECT_EQ(o.ends.load(), 1);
    EXPECT_TRUE(o.r.ended);
    close(o.r.fd);  // nobody reads any more: the writer fails and goes
    o.r.fd = -1;
    writer.join();
    std::string out;
    o.drain(out, SIZE_MAX);
    EXPECT_EQ(out.size(), kOutputRingBytes) << "what was in the ring stays there, and no [END]";
}

// Input larger than the socket takes returns at once; the reader sends the rest as the
// other side reads, in order, even while output flows the other way.
TEST(PtyReader, QueuedInputIsWrittenByTheReaderAsThePeerReads) {
    Owner o;
    ASSERT_TRUE(o.start());
    std::string input = pattern(4u << 20);
    ASSERT_TRUE(reader_write(&o.r, input.data(), input.size(), 64u << 20));
    {
        std::lock_guard<std::mutex> wl(o.r.wmu);
        EXPECT_GT(write_queue_waiting(o.r.out), 0u) << "more than the socket holds was queued";
    }
    EXPECT_FALSE(reader_write(&o.r, input.data(), input.size(), input.size())) << "over the limit";
    std::string got = read_all(o.peer, input.size());
    EXPECT_TRUE(got == input) << got.size() << " of " << input.size() << " bytes arrived in order";
    // Once the descriptor is closed, writes fail.
    {
        std::lock_guard<std::mutex> wl(o.r.wmu);
        o.r.out.fd = -1;
    }
    EXPECT_FALSE(reader_write(&o.r, "x", 1, 64u << 20));
}
