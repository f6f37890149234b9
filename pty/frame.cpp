/*
 * Encodes and decodes the length-prefixed frames of the daemon socket protocol. A FrameOut is
 * started with frame_begin, which reserves a four-byte length and writes the type byte. It is then
 * filled with big-endian integers, 16-bit-length strings and raw bytes, and closed with
 * frame_finish, which back-fills the length. FrameIn reads a received payload field by field and
 * latches bad on any short read. FrameDecoder collects a stream pushed in arbitrary pieces and
 * hands back complete frames, while send_frame and recv_frame exchange whole frames on a blocking
 * socket.
 */
#include "pty/frame.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

void frame_begin(FrameOut &f, uint8_t type) {
    // The four zero bytes hold the length until frame_finish overwrites them, so frame_begin must
    // come first and frame_finish last; assign also clears a reused FrameOut.
    f.bytes.assign(4, '\0');
    f.bytes.push_back(char(type));
}

void frame_u8(FrameOut &f, uint8_t v) { f.bytes.push_back(char(v)); }

void frame_u16(FrameOut &f, uint16_t v) {
    f.bytes.push_back(char(v >> 8));
    f.bytes.push_back(char(v));
}

void frame_u32(FrameOut &f, uint32_t v) {
    frame_u16(f, uint16_t(v >> 16));
    frame_u16(f, uint16_t(v));
}

void frame_str(FrameOut &f, std::string_view s) {
    // Longer strings are truncated so the 16-bit length cannot wrap: a 70000-byte string goes out
    // as its first 65535 bytes with length 0xFFFF.
    if (s.size() > 65535) s = s.substr(0, 65535);
    frame_u16(f, uint16_t(s.size()));
    f.bytes.append(s.data(), s.size());
}

void frame_raw(FrameOut &f, const void *p, size_t n) { f.bytes.append(static_cast<const char *>(p), n); }

static void put_be32(char *at, uint32_t v) {
    at[0] = char(v >> 24);
    at[1] = char(v >> 16);
    at[2] = char(v >> 8);
    at[3] = char(v);
}

static uint32_t get_be32(const char *at) {
    const auto *u = reinterpret_cast<const uint8_t *>(at);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
}

const std::string &frame_finish(FrameOut &f) {
    // L counts the type byte and the payload but not the length field itself: a frame with a
    // 3-byte payload is 8 bytes long, so L = 8 - 4 = 4.
    put_be32(f.bytes.data(), uint32_t(f.bytes.size() - 4));
    return f.bytes;
}

uint8_t frame_get_u8(FrameIn &in) {
    // A short read flags bad and returns 0, so a caller can read every field and check bad once at
    // the end.
    if (frame_left(in) < 1) {
        in.bad = true;
        return 0;
    }
    return in.p[in.at++];
}

uint16_t frame_get_u16(FrameIn &in) {
    if (frame_left(in) < 2) {
        in.bad = true;
        // Moving at to the end makes every later read fail as well, so a truncated payload is
        // never read from the middle.
        in.at = in.len;
        return 0;
    }
    uint16_t v = uint16_t(in.p[in.at] << 8 | in.p[in.at + 1]);
    in.at += 2;
    return v;
}

uint32_t frame_get_u32(FrameIn &in) {
    // If the first half is short it already moves at to the end, so the second read fails too and
    // the result is 0.
    uint32_t hi = frame_get_u16(in);
    uint32_t lo = frame_get_u16(in);
    return hi << 16 | lo;
}

std::string_view frame_get_raw(FrameIn &in, size_t n) {
    if (frame_left(in) < n) {
        in.bad = true;
        in.at = in.len;
        return {};
    }
    // The view points into the caller's payload and lives only as long as that buffer.
    std::string_view v(reinterpret_cast<const char *>(in.p + in.at), n);
    in.at += n;
    return v;
}

std::string frame_get_str(FrameIn &in, size_t keep) {
    // The whole declared length is consumed even when keep is smaller, so the next field starts in
    // the right place; a short payload yields an empty string.
    size_t n = frame_get_u16(in);
    std::string_view v = frame_get_raw(in, n);
    return std::string(v.substr(0, keep));
}

// Consumed bytes are cut from the front of the buffer once there are this many and they
// make up most of it.
static constexpr size_t kDecoderCompactBytes = 64u << 10;

void frame_decoder_push(FrameDecoder &d, const char *bytes, size_t n) {
    // Drop what was already returned before growing, so the buffer stays about one frame.
    if (d.at > 0 && d.at == d.buf.size()) {
        // Everything pushed has been returned, so clearing costs less than erasing.
        d.buf.clear();
        d.at = 0;
    } else if (d.at > kDecoderCompactBytes && d.at * 2 > d.buf.size()) {
        // Compacting only past 64 KiB consumed, and only when that is over half the buffer, keeps
        // these erases (which move the unread tail) rare.
        d.buf.erase(0, d.at);
        d.at = 0;
    }
    d.buf.append(bytes, n);
}

bool frame_decoder_next_view(FrameDecoder &d, uint8_t *type, std::string_view *payload) {
    // Once bad, the decoder yields nothing more; fewer than five pending bytes cannot hold a
    // header.
    if (d.bad || frame_decoder_pending(d) < kFrameHeaderBytes) return false;
    uint32_t len = get_be32(d.buf.data() + d.at);
    // Zero cannot carry the type byte and anything over 16 MiB is refused; both mark the stream
    // bad because the frame boundaries are lost.
    if (len < 1 || len > kFrameMaxLen) {
        d.bad = true;
        return false;
    }
    // An incomplete frame leaves at untouched, so a later push can complete it.
    if (frame_decoder_pending(d) < 4 + size_t(len)) return false;
    *type = uint8_t(d.buf[d.at + 4]);
    *payload = std::string_view(d.buf.data() + d.at + kFrameHeaderBytes, len - 1);
    // Skips the length field plus L bytes: L = 4 advances at by 8.
    d.at += 4 + size_t(len);
    return true;
}

bool frame_decoder_next(FrameDecoder &d, uint8_t *type, std::string *payload) {
    std::string_view v;
    if (!frame_decoder_next_view(d, type, &v)) return false;
    payload->assign(v);
    return true;
}

bool send_all(int fd, const void *bytes, size_t len) {
    const char *p = static_cast<const char *>(bytes);
    while (len > 0) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE.
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes sent counts as failure, so the loop cannot spin.
        if (n <= 0) return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

bool send_frame(int fd, uint8_t type, const void *payload, size_t len) {
    // Refuses payloads the receiver's length check would reject.
    if (len + 1 > kFrameMaxLen) return false;
    char head[kFrameHeaderBytes];
    put_be32(head, uint32_t(len + 1));
    head[4] = char(type);
    // Header and payload go out in two calls; the payload is not attempted if the header fails.
    return send_all(fd, head, sizeof head) && send_all(fd, payload, len);
}

static bool recv_all(int fd, char *dst, size_t len) {
    while (len > 0) {
        ssize_t n = recv(fd, dst, len, 0);
        if (n < 0 && errno == EINTR) continue;
        // A zero return means the peer closed; a frame cut off this way is reported as failure.
        if (n <= 0) return false;
        dst += n;
        len -= size_t(n);
    }
    return true;
}

bool recv_frame(int fd, uint8_t *type, std::string *payload) {
    char head[kFrameHeaderBytes];
    if (!recv_all(fd, head, sizeof head)) return false;
    uint32_t len = get_be32(head);
    if (len < 1 || len > kFrameMaxLen) return false;
    *type = uint8_t(head[4]);
    // The string is sized first and the payload is read straight into its buffer.
    payload->resize(len - 1);
    return recv_all(fd, payload->data(), len - 1);
}
