// Remote control under hostile clients, on a real socket with the real listener thread: how
// long the frame loop's serving pass takes while clients never read their 16 MiB replies, and
// how long an ordinary request takes to be queued and answered while other clients trickle
// their requests a byte at a time (every figure is wall time, the worst of the runs).
//
// Usage: bench_rc

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rc/frame.h"
#include "rc/transport.h"

namespace {

constexpr int kSilentReaders = 8;  // clients that never read their reply
constexpr size_t kBigReply = 16u << 20;
constexpr int kTricklers = 32;  // clients that send one byte and then nothing
constexpr int kRequests = 200;  // ordinary requests served meanwhile

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int connect_to(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void wait_queued(RcServer &srv, size_t n) {
    while (rc_queue_length(srv) < n) std::this_thread::yield();
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/quillo-rc-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl, sock = dir + "/rc.sock";
    RcServer srv;
    srv.config.listen_override = sock;
    if (!rc_startup(srv)) return 1;
    const std::string big = "{\"ok\":true,\"data\":\"" + std::string(kBigReply, 'b') + "\"}";
    RcDispatchFn dispatch = [&](const char *request, RcBuf *reply) {
        if (std::string(request).find("big") != std::string::npos) rc_buf_raw(reply, big.c_str());
        return false;
    };
    const std::string big_req = "{\"cmd\":\"big\"}", small_req = "{\"cmd\":\"ls\"}";

    // Replies nobody reads: each serving pass hands one over and returns.
    std::vector<int> silent;
    double serve_max = 0;
    for (int i = 0; i < kSilentReaders; i++) {
        int fd = connect_to(sock);
        rc_send_frame(fd, big_req.data(), big_req.size());
        silent.push_back(fd);
        wait_queued(srv, 1);
        double t0 = now_ms();
        rc_serve_queue(srv, dispatch);
        serve_max = std::max(serve_max, now_ms() - t0);
    }

    // Tricklers hold connections half read while ordinary requests come and go.
    std::vector<int> tricklers;
    for (int i = 0; i < kTricklers; i++) {
        int fd = connect_to(sock);
        send(fd, "\0", 1, MSG_NOSIGNAL);
        tricklers.push_back(fd);
    }
    std::vector<double> answer;
    for (int i = 0; i < kRequests; i++) {
        double t0 = now_ms();
        int fd = connect_to(sock);
        rc_send_frame(fd, small_req.data(), small_req.size());
        wait_queued(srv, 1);
        rc_serve_queue(srv, dispatch);
        std::string reply;
        rc_recv_frame(fd, &reply);
        answer.push_back(now_ms() - t0);
        close(fd);
    }
    std::sort(answer.begin(), answer.end());
    for (int fd : silent) close(fd);
    for (int fd : tricklers) close(fd);
    rc_set_enabled(srv, false);
    std::system(("rm -rf '" + dir + "'").c_str());

    std::printf("%d clients never reading a %zu MiB reply; %d clients holding half a request\n", kSilentReaders,
                kBigReply >> 20, kTricklers);
    std::printf("serve_max_ms=%.2f answer_median_ms=%.3f answer_max_ms=%.3f\n", serve_max, answer[answer.size() / 2],
                answer.back());
    return 0;
}
