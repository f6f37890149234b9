// Fuzz target for what a remote-control client sends: the frame reader over a real socket
// pair, the in-memory frame splitter, and each frame's request through the checks the server
// makes before running anything (the in-pane token check and the envelope unwrapping).
//
// Input layout: the bytes a client writes to the socket, whole. The same function runs in the
// libFuzzer build and in fuzz_rc_frame_replay, which replays fuzz/corpus/rc_frame/ in every
// build.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rc/envelope.h"
#include "rc/frame.h"
#include "rc/transport.h"

namespace {

// Larger inputs would not fit in the socket buffer without a second thread.
constexpr size_t kSocketInputMax = 64u << 10;

volatile uint64_t g_sink;

RcAuth &server() {
    static RcAuth auth = [] {
        RcAuth a;
        char err[256];
        rc_crypto_init(err);
        uint8_t pk[kRcKeyBytes];
        rc_keys_new(a.sk, pk);
        a.password = "pw";
        return a;
    }();
    return auth;
}

uint64_t check_request(std::string_view text) {
    static RcServer pane_server;  // never started: the token, timestamp and replay checks
    uint64_t sum = rc_pane_request_ok(pane_server, text, rc_now_ns());
    std::string inner;
    char err[256] = "";
    sum += rc_auth_unwrap(text, &server(), rc_now_ns(), &inner, err);
    return sum + inner.size() + err[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    uint64_t sum = 0;

    // Frames split out of memory; each frame's body is a request.
    std::string_view rest = bytes, payload;
    size_t used = 0, frames = 0;
    while (rc_frame_take(rest, &payload, &used) == RC_FRAME_OK) {
        if (used < kRcFrameHeaderBytes || used > rest.size()) abort();
        sum += check_request(payload);
        rest.remove_prefix(used);
        frames++;
    }

    // The blocking reader on a real socket must read exactly the same frames, then stop.
    if (size <= kSocketInputMax) {
        int fd[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0) return 0;
        bool wrote = rc_write_all(fd[0], data, size);
        close(fd[0]);
        std::string frame;
        size_t read_frames = 0;
        while (wrote && rc_recv_frame(fd[1], &frame)) {
            sum += frame.size();
            read_frames++;
        }
        close(fd[1]);
        if (wrote && read_frames != frames) abort();
    }
    g_sink = sum;
    return 0;
}
