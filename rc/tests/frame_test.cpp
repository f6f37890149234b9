// Frames over a real socket pair, and split out of memory.
#include "rc/frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// Owns both ends of a connected stream socket pair: fd[0] is the writing end, fd[1] the reading
// end, and -1 marks an end already closed so the destructor skips it.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    // Closing the writer makes the reader see end of file right after the bytes already written;
    // resetting to -1 keeps the destructor from closing it twice.
    void close_writer() {
        close(fd[0]);
        fd[0] = -1;
    }
};

// The encoded header as a string, so tests can join it with bodies and other headers.
std::string header(uint32_t len) {
    uint8_t h[kRcFrameHeaderBytes];
    rc_frame_header(len, h);
    return std::string(reinterpret_cast<char *>(h), sizeof h);
}

TEST(Frame, RoundTrips) {
    // Sizes run from the empty body to 3 MiB (3u << 20 = 3145728 bytes).
    for (size_t size : {size_t(0), size_t(1), size_t(70000), size_t(3u << 20)}) {
        Pair p;
        std::string body(size, '\0');
        for (size_t i = 0; i < size; i++) body[i] = char(i * 7);
        // A writer thread, since a large frame does not fit in the socket buffer.
        std::thread writer([&] { EXPECT_TRUE(rc_send_frame(p.fd[0], body.data(), body.size())); });
        // Starts non-empty to show that a successful receive replaces the string rather than
        // appending to it.
        std::string got = "stale";
        EXPECT_TRUE(rc_recv_frame(p.fd[1], &got));
        writer.join();
        EXPECT_EQ(got, body) << size;
    }
}

// 0x01020304 goes out most significant byte first: 01 02 03 04.
TEST(Frame, HeaderIsBigEndian) { EXPECT_EQ(header(0x01020304), std::string("\x01\x02\x03\x04", 4)); }

// An oversized length is refused after the header alone: nothing else was sent, and the
// reader does not wait for it.
TEST(Frame, RefusesOversizedAndCutFrames) {
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"over the limit", header(kRcFrameMaxBytes + 1)},
        {"all ones", header(0xffffffff)},
        {"end of file in the header", std::string("\0\0", 2)},
        {"end of file in the body", header(10) + "abc"},
        {"nothing at all", ""},
    };
    for (const Case &c : cases) {
        Pair p;
        // Written raw with rc_write_all, so the bad bytes bypass rc_send_frame's own checks.
        ASSERT_TRUE(rc_write_all(p.fd[0], c.bytes.data(), c.bytes.size()));
        p.close_writer();
        std::string got;
        EXPECT_FALSE(rc_recv_frame(p.fd[1], &got)) << c.name;
        EXPECT_TRUE(got.empty()) << c.name;
    }
    Pair p;
    std::string big(kRcFrameMaxBytes + 1, 'x');
    EXPECT_FALSE(rc_send_frame(p.fd[0], big.data(), big.size()));
}

TEST(Frame, TakesFramesFromMemory) {
    // A 3-byte frame, an empty frame, then a header claiming 2 bytes followed by only "x".
    std::string stream = header(3) + "abc" + header(0) + header(2) + "x";
    std::string_view rest = stream, payload;
    size_t used = 0;
    ASSERT_EQ(rc_frame_take(rest, &payload, &used), RC_FRAME_OK);
    EXPECT_EQ(payload, "abc");
    rest.remove_prefix(used);
    ASSERT_EQ(rc_frame_take(rest, &payload, &used), RC_FRAME_OK);
    EXPECT_EQ(payload, "");
    // The empty frame consumes its header alone.
    EXPECT_EQ(used, kRcFrameHeaderBytes);
    rest.remove_prefix(used);
    EXPECT_EQ(rc_frame_take(rest, &payload, &used), RC_FRAME_PARTIAL);
    // Two bytes cannot even hold the header, which is also PARTIAL rather than an error.
    EXPECT_EQ(rc_frame_take(rest.substr(0, 2), &payload, &used), RC_FRAME_PARTIAL);
    // Over the limit is refused from the header alone, while exactly the limit with no body yet is
    // merely PARTIAL.
    EXPECT_EQ(rc_frame_take(header(kRcFrameMaxBytes + 1), &payload, &used), RC_FRAME_TOO_BIG);
    EXPECT_EQ(rc_frame_take(header(kRcFrameMaxBytes), &payload, &used), RC_FRAME_PARTIAL);
}

}  // namespace
