// Remote-control frames: a 4-byte length in network byte order, then that many bytes. A
// request and its reply are one frame each; a zero length is a valid empty frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kRcFrameHeaderBytes = 4;
// Longer frames are refused without reading them.
constexpr uint32_t kRcFrameMaxBytes = 64u << 20;

// Blocking I/O that retries on interruption and short transfers, and fails on end of file
// or any other error (a socket time-out included).
bool rc_read_all(int fd, void *bytes, size_t n);
bool rc_write_all(int fd, const void *bytes, size_t n);

// Sends one frame; false when the data is over the limit or the write fails.
bool rc_send_frame(int fd, const char *data, size_t len);
// Reads one frame into `out`; false on end of file, an I/O error or an announced length
// over kRcFrameMaxBytes (the body is then not read). The buffer grows as bytes arrive, so
// an announced length costs no memory until the peer sends it.
bool rc_recv_frame(int fd, std::string *out);

// Splits frames out of bytes already in memory.
enum RcFrameTake { RC_FRAME_PARTIAL, RC_FRAME_OK, RC_FRAME_TOO_BIG };
// On RC_FRAME_OK `payload` views the body inside `buf` and `used` is the size of the whole
// frame. RC_FRAME_TOO_BIG means the stream is out of step for good.
RcFrameTake rc_frame_take(std::string_view buf, std::string_view *payload, size_t *used);
// The 4-byte header for a body of `len` bytes.
void rc_frame_header(uint32_t len, uint8_t out[kRcFrameHeaderBytes]);
