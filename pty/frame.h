// Frames of the shell daemon's socket protocol, shared by the client (pty/daemon_client) and
// the daemon (daemon/).
//
// A frame is a 4-byte big-endian length L = 1 + payload length, one type byte and the
// payload. Integers in payloads are big-endian; strings are a 16-bit length and the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kFrameHeaderBytes = 5;
constexpr uint32_t kFrameMaxLen = 16u << 20;  // largest accepted L
constexpr uint8_t kShelldProtocol = 3;

enum ShelldMsg : uint8_t {
    MSG_HELLO = 2,
    MSG_HELLO_REPLY = 3,
    MSG_LIST = 4,
    MSG_LIST_REPLY = 5,
    MSG_NEW_LOCAL = 6,
    MSG_NEW_REPLY = 7,
    MSG_ATTACH = 8,
    MSG_ATTACH_REPLY = 9,
    MSG_DETACH = 10,
    MSG_CLOSE = 12,
    MSG_NEW_SSH = 14,
    MSG_INPUT = 16,
    MSG_RESIZE = 18,
    MSG_HUD_SNAPSHOT = 22,
    MSG_HUD_SNAPSHOT_REPLY = 23,
    MSG_DISCARD = 24,
    MSG_HUD_PROCS = 26,
    MSG_HUD_PROCS_REPLY = 27,
    MSG_OUTPUT = 64,
    MSG_EXITED = 66,
    MSG_OUTPUT_ALT = 68,  // handled exactly like MSG_OUTPUT
};

// Session kinds in a LIST reply.
constexpr uint8_t kSessionKindLocal = 1;
constexpr uint8_t kSessionKindSsh = 2;

// Limits the protocol puts on the pane environment list of NEW_LOCAL.
constexpr int kPaneEnvMax = 32;
constexpr size_t kPaneEnvEntryMax = 512;
constexpr size_t kCwdMax = 4095;
constexpr size_t kTitleMax = 255;
constexpr int kListMaxSessions = 64;

// Builds one frame: the header is reserved at the start and filled by frame_finish.
struct FrameOut {
    std::string bytes;
};
void frame_begin(FrameOut &f, uint8_t type);
void frame_u8(FrameOut &f, uint8_t v);
void frame_u16(FrameOut &f, uint16_t v);
void frame_u32(FrameOut &f, uint32_t v);
void frame_str(FrameOut &f, std::string_view s);  // cut to 65535 bytes
void frame_raw(FrameOut &f, const void *p, size_t n);
// Writes the length field; returns the finished frame.
const std::string &frame_finish(FrameOut &f);

// Reads a payload with bounds checks: a read past the end sets `bad` and yields zero or "".
struct FrameIn {
    const uint8_t *p;
    size_t len;
    size_t at = 0;
    bool bad = false;
};
inline FrameIn frame_in(std::string_view payload) {
    return FrameIn{reinterpret_cast<const uint8_t *>(payload.data()), payload.size()};
}
uint8_t frame_get_u8(FrameIn &in);
uint16_t frame_get_u16(FrameIn &in);
uint32_t frame_get_u32(FrameIn &in);
// A string, of which at most `keep` bytes are returned (the rest is skipped).
std::string frame_get_str(FrameIn &in, size_t keep = 65535);
// `n` raw bytes; on a short payload sets `bad` and returns an empty view.
std::string_view frame_get_raw(FrameIn &in, size_t n);
inline size_t frame_left(const FrameIn &in) { return in.len - in.at; }

// Splits a byte stream into frames. A length field outside 1..kFrameMaxLen makes the
// stream bad for good: the peer is out of step and its connection must be closed.
struct FrameDecoder {
    std::string buf;
    size_t at = 0;
    bool bad = false;
};
void frame_decoder_push(FrameDecoder &d, const char *bytes, size_t n);
// Takes the next complete frame; false when none is complete yet or the stream is bad.
bool frame_decoder_next(FrameDecoder &d, uint8_t *type, std::string *payload);
// The same without copying: the payload is a view into the decoder, valid until the next push.
bool frame_decoder_next_view(FrameDecoder &d, uint8_t *type, std::string_view *payload);
// Bytes buffered but not yet returned as frames.
inline size_t frame_decoder_pending(const FrameDecoder &d) { return d.buf.size() - d.at; }

// Blocking whole-frame I/O on a socket, for request and reply exchanges. Short writes and
// interrupted calls are retried; any other failure (including a socket time-out) fails.
bool send_frame(int fd, uint8_t type, const void *payload, size_t len);
bool send_all(int fd, const void *bytes, size_t len);
bool recv_frame(int fd, uint8_t *type, std::string *payload);
