/*
 * Reads and writes length-prefixed frames on blocking descriptors, and splits frames out of bytes
 * already in memory. rc_send_frame writes the big-endian header built by rc_frame_header and then
 * the body, both through rc_write_all. rc_recv_frame reads the header through rc_read_all, checks
 * the length against kRcFrameMaxBytes, then reads the body in growing steps. rc_frame_take applies
 * the same header check to a buffer without doing any I/O.
 */
#include "rc/frame.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The receive buffer grows by this much at a time, so a peer that announces 64 MiB and sends
// nothing holds no memory.
constexpr size_t kRecvStepBytes = 1u << 20;

// Big-endian: the bytes 00 00 01 02 give 258.
uint32_t get_be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

bool rc_read_all(int fd, void *bytes, size_t n) {
    char *p = static_cast<char *>(bytes);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        // A return of 0 is end of file, which counts as failure because n more bytes were still
        // owed.
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool rc_write_all(int fd, const void *bytes, size_t n) {
    const char *p = static_cast<const char *>(bytes);
    while (n > 0) {
        // A peer that has gone must not kill us with SIGPIPE.
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        // send fails with ENOTSOCK on a pipe or terminal descriptor, so plain write is used for
        // those.
        if (w < 0 && errno == ENOTSOCK) w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

void rc_frame_header(uint32_t len, uint8_t out[kRcFrameHeaderBytes]) {
    out[0] = uint8_t(len >> 24);
    out[1] = uint8_t(len >> 16);
    out[2] = uint8_t(len >> 8);
    out[3] = uint8_t(len);
}

bool rc_send_frame(int fd, const char *data, size_t len) {
    // Checked before the cast to uint32_t, so a larger size_t cannot wrap into a small header.
    if (len > kRcFrameMaxBytes) return false;
    uint8_t head[kRcFrameHeaderBytes];
    rc_frame_header(uint32_t(len), head);
    return rc_write_all(fd, head, sizeof head) && rc_write_all(fd, data, len);
}

bool rc_recv_frame(int fd, std::string *out) {
    out->clear();
    uint8_t head[kRcFrameHeaderBytes];
    if (!rc_read_all(fd, head, sizeof head)) return false;
    uint32_t len = get_be32(head);
    if (len > kRcFrameMaxBytes) return false;
    while (out->size() < len) {
        size_t have = out->size();
        // Example: a 2.5 MiB frame is read as 1 MiB, 1 MiB and then 0.5 MiB, with the string
        // growing each time.
        size_t step = len - have < kRecvStepBytes ? len - have : kRecvStepBytes;
        out->resize(have + step);
        if (!rc_read_all(fd, out->data() + have, step)) {
            // On failure out is left empty, never partly filled.
            out->clear();
            return false;
        }
    }
    return true;
}

RcFrameTake rc_frame_take(std::string_view buf, std::string_view *payload, size_t *used) {
    if (buf.size() < kRcFrameHeaderBytes) return RC_FRAME_PARTIAL;
    uint32_t len = get_be32(reinterpret_cast<const uint8_t *>(buf.data()));
    if (len > kRcFrameMaxBytes) return RC_FRAME_TOO_BIG;
    // The subtraction comes after the size check, so adding the header to len cannot overflow.
    if (buf.size() - kRcFrameHeaderBytes < len) return RC_FRAME_PARTIAL;
    *payload = buf.substr(kRcFrameHeaderBytes, len);
    *used = kRcFrameHeaderBytes + len;
    return RC_FRAME_OK;
}
