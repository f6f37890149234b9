#include "daemon/server.h"

#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "daemon/session.h"
#include "pty/frame.h"
#include "pty/write_queue.h"

// A client's unsent frames; past this no more output is moved to it, which in turn stops
// the shells it watches once their rings are full.
static constexpr size_t kClientOutHigh = 256u << 10;
// The most a client may owe us unread. Shell output stops at kClientOutHigh, so only replies
// asked for and never read (a flood of LIST requests) get here: that client is dropped.
static constexpr size_t kClientOutMax = 4u << 20;
static constexpr size_t kOutputFrameData = 64u << 10;
static constexpr size_t kRecvChunk = 64u << 10;
// How often a stopping daemon looks for its shells' ends.
static constexpr int kShutdownPollMs = 10;
// How often a shell whose terminal has closed is looked for with waitpid until it is reaped.
static constexpr double kReapRecheckMs = 20.0;

struct Client {
    uint64_t id = 0;
    int fd = -1;
    bool greeted = false;
    bool closing = false;   // send what is queued, then close
    bool overflow = false;  // it stopped reading its replies: dropped, its queue with it
    // Our writes found it gone; what it sent before leaving (a CLOSE, a DETACH) is still in
    // the socket and is read before the connection is closed.
    bool peer_gone = false;
    FrameDecoder dec;
    WriteQueue out;  // frames not yet sent
};

struct Server {
    std::map<uint64_t, Client> clients;
    std::map<uint32_t, ShellSession *> sessions;
    uint64_t next_client = 1;
    uint32_t next_session = 1;
    double idle_since = 0;
    // Scratch for one read from a client or a shell: the server is one thread.
    std::vector<char> scratch = std::vector<char>(std::max(kRecvChunk, kSessionReadChunk));
};

static double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

static size_t out_waiting(const Client &c) { return write_queue_waiting(c.out); }

// Drops what a client was still owed: it is being closed for a malformed stream, or for
// not reading.
static void client_drop_output(Client &c) {
    c.out.bytes.clear();
    c.out.off = 0;
}

static void client_send(Client &c, const std::string &frame) {
    if (c.overflow) return;
    if (write_queue_push(c.out, frame.data(), frame.size(), kClientOutMax)) return;
    fprintf(stderr, "quillo-shelld: client %llu does not read its replies (%zu bytes waiting); closing it\n",
            (unsigned long long)c.id, out_waiting(c));
    c.overflow = true;
    c.closing = true;
    client_drop_output(c);
}

static void client_flush(Client &c) {
    if (write_queue_flush(c.out) == WRITE_GONE) {
        c.closing = true;  // the peer is gone
        c.peer_gone = true;
    }
}

// Moves a session's buffered output to its client while the client keeps up. It goes on
// for as long as the socket takes the frames: a session whose terminal is not being polled
// (its ring is full, or its shell has ended) has nothing else that would wake the loop
// to move the rest.
static void pump(Server &sv, ShellSession *s) {
    if (s->client == 0) return;
    auto it = sv.clients.find(s->client);
    if (it == sv.clients.end()) return;
    Client &c = it->second;
    for (;;) {
        while (ring_used(s->out) > 0 && out_waiting(c) < kClientOutHigh) {
            // The frame is built in place at the end of the client's queue.
            size_t n = std::min(ring_used(s->out), kOutputFrameData);
            FrameOut f;
            frame_begin(f, MSG_OUTPUT);
            frame_u32(f, s->id);
            frame_u32(f, uint32_t(n));
            f.bytes.resize(f.bytes.size() + n);
            ring_take(s->out, f.bytes.data() + f.bytes.size() - n, n);
            client_send(c, frame_finish(f));
        }
        size_t before = out_waiting(c);
        client_flush(c);
        // Stop when all is sent, or when the socket is full: then the client's POLLOUT
        // brings us back.
        if (c.closing || ring_used(s->out) == 0 || out_waiting(c) == before) break;
    }
}

static void reply_status(Client &c, uint8_t type, uint8_t status, uint32_t id) {
    FrameOut f;
    frame_begin(f, type);
    frame_u8(f, status);
    frame_u32(f, id);
    client_send(c, frame_finish(f));
}

static void reply_new_failed(Client &c, const char *msg) {
    FrameOut f;
    frame_begin(f, MSG_NEW_REPLY);
    frame_u8(f, 0);
    frame_u32(f, 0);
    frame_str(f, msg);
    client_send(c, frame_finish(f));
}

static uint32_t new_session_id(Server &sv) {
    // Ids start at a random point so a restarted daemon does not reuse the ids that the
    // pane-id file still maps.
    if (sv.next_session == 1) {
        uint32_t r = 0;
        if (getrandom(&r, sizeof r, GRND_NONBLOCK) == sizeof r) sv.next_session = (r >> 4) + 1;
    }
    while (sv.next_session == 0 || sv.sessions.count(sv.next_session)) sv.next_session++;
    return sv.next_session++;
}

static void list_reply(Server &sv, Client &c) {
    FrameOut f;
    frame_begin(f, MSG_LIST_REPLY);
    size_t n = std::min(sv.sessions.size(), size_t(kListMaxSessions));
    frame_u16(f, uint16_t(n));
    size_t i = 0;
    for (auto &[id, s] : sv.sessions) {
        if (i++ == n) break;
        frame_u32(f, id);
        frame_u8(f, kSessionKindLocal);
        frame_u16(f, uint16_t(s->cols));
        frame_u16(f, uint16_t(s->rows));
        // Offered for reattaching: running and nobody attached.
        frame_u8(f, s->client == 0 && !s->closing && !s->eof ? 1 : 0);
        frame_str(f, session_title(s));
        frame_str(f, session_cwd(s));
    }
    client_send(c, frame_finish(f));
}

// Handles one frame; false when the frame is malformed and the client must go.
static bool handle_frame(Server &sv, Client &c, uint8_t type, const std::string &payload) {
    FrameIn in = frame_in(payload);
    if (!c.greeted) {
        if (type != MSG_HELLO) return false;
        uint8_t version = frame_get_u8(in);
        if (in.bad) return false;
        FrameOut f;
        frame_begin(f, MSG_HELLO_REPLY);
        frame_u8(f, version == kShelldProtocol ? 1 : 0);
        client_send(c, frame_finish(f));
        c.greeted = version == kShelldProtocol;
        if (!c.greeted) c.closing = true;
        return true;
    }
    switch (type) {
        case MSG_HELLO: return true;
        case MSG_LIST: list_reply(sv, c); return true;
        case MSG_NEW_LOCAL: {
            int cols = frame_get_u16(in), rows = frame_get_u16(in);
            std::string cwd = frame_get_str(in);
            std::vector<std::string> env;
            if (frame_left(in) > 0) {
                int count = frame_get_u16(in);
                for (int i = 0; i < count && !in.bad; i++) {
                    std::string pair = frame_get_str(in);
                    if (i < kPaneEnvMax && pair.size() <= kPaneEnvEntryMax) env.push_back(std::move(pair));
                }
            }
            if (in.bad) return false;
            if (cwd.size() > kCwdMax) cwd.clear();
            char err[256] = "";
            uint32_t id = new_session_id(sv);
            ShellSession *s = session_spawn(id, cols > 0 ? cols : 80, rows > 0 ? rows : 24, cwd, env, err);
            if (!s) {
                reply_new_failed(c, err);
                return true;
            }
            sv.sessions[id] = s;
            reply_status(c, MSG_NEW_REPLY, 1, id);
            return true;
        }
        case MSG_NEW_SSH: {
            frame_get_str(in);  // user
            frame_get_str(in);  // host
            frame_get_u16(in);
            frame_get_u16(in);
            frame_get_str(in);  // key file
            frame_get_u16(in);
            frame_get_u16(in);
            frame_get_str(in);  // label
            if (in.bad) return false;
            reply_new_failed(c, "this quillo-shelld keeps local shells only; ssh opens in the window");
            return true;
        }
        case MSG_ATTACH: {
            uint32_t id = frame_get_u32(in);
            frame_get_u8(in);  // reattach flag: either way the session's buffered output follows
            if (in.bad) return false;
            auto it = sv.sessions.find(id);
            bool ok = it != sv.sessions.end() && it->second->client == 0 && !it->second->closing;
            reply_status(c, MSG_ATTACH_REPLY, ok ? 1 : 0, id);
            if (ok) {
                it->second->client = c.id;
                pump(sv, it->second);
            }
            return true;
        }
        case MSG_DETACH: {
            uint32_t id = frame_get_u32(in);
            if (in.bad) return false;
            auto it = sv.sessions.find(id);
            if (it != sv.sessions.end() && it->second->client == c.id) it->second->client = 0;
            return true;
        }
        case MSG_CLOSE: {
            uint32_t id = frame_get_u32(in);
            if (in.bad) return false;
            auto it = sv.sessions.find(id);
            if (it != sv.sessions.end()) {
                it->second->client = 0;
                session_hangup(it->second, now_ms());
            }
            return true;
        }
        case MSG_INPUT: {
            uint32_t id = frame_get_u32(in);
            uint32_t len = frame_get_u32(in);
            std::string_view data = frame_get_raw(in, len);
            if (in.bad || frame_left(in) != 0) return false;
            auto it = sv.sessions.find(id);
            if (it != sv.sessions.end()) session_queue_input(it->second, data.data(), data.size());
            return true;
        }
        case MSG_RESIZE: {
            uint32_t id = frame_get_u32(in);
            int cols = frame_get_u16(in), rows = frame_get_u16(in);
            int pw = frame_get_u16(in), ph = frame_get_u16(in);
            if (in.bad) return false;
            auto it = sv.sessions.find(id);
            if (it != sv.sessions.end() && cols > 0 && rows > 0) session_resize(it->second, cols, rows, pw, ph);
            return true;
        }
        case MSG_DISCARD:
            // Shells nobody is attached to will not be reattached: end them.
            for (auto &[id, s] : sv.sessions) {
                if (s->client == 0) session_hangup(s, now_ms());
            }
            return true;
        case MSG_HUD_SNAPSHOT: {
            uint32_t id = frame_get_u32(in);
            if (in.bad) return false;
            // Host figures are sampled for SSH sessions only; a local shell has none here.
            FrameOut f;
            frame_begin(f, MSG_HUD_SNAPSHOT_REPLY);
            frame_u32(f, id);
            frame_u8(f, 0);
            frame_u32(f, 0);
            client_send(c, frame_finish(f));
            return true;
        }
        case MSG_HUD_PROCS: {
            uint32_t id = frame_get_u32(in);
            if (in.bad) return false;
            FrameOut f;
            frame_begin(f, MSG_HUD_PROCS_REPLY);
            frame_u32(f, id);
            frame_u8(f, 0);
            frame_u32(f, 0);
            frame_u32(f, 0);
            client_send(c, frame_finish(f));
            return true;
        }
        default: return true;  // unknown or daemon-bound types: ignored
    }
}

static void drop_client(Server &sv, uint64_t id) {
    auto it = sv.clients.find(id);
    if (it == sv.clients.end()) return;
    for (auto &[sid, s] : sv.sessions) {
        if (s->client == id) s->client = 0;  // the shell keeps running, detached
    }
    close(it->second.fd);
    sv.clients.erase(it);
}

static void accept_clients(Server &sv, int listen_fd) {
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred cred = {};
        socklen_t cl = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cred.uid != geteuid()) {
            // Another user's process reached the socket (the directory should prevent that).
            close(fd);
            continue;
        }
        Client c;
        c.id = sv.next_client++;
        c.fd = fd;
        c.out.fd = fd;
        c.out.socket = true;
        sv.clients.emplace(c.id, std::move(c));
    }
}

// Reads what a client sent and handles each complete frame. A connection whose stream or
// frame is malformed is closed; every other connection and every shell carry on.
static void serve_client(Server &sv, Client &c) {
    char *buf = sv.scratch.data();
    ssize_t n = recv(c.fd, buf, kRecvChunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n > 0) frame_decoder_push(c.dec, buf, size_t(n));
    uint8_t type;
    std::string payload;
    while (!c.closing && frame_decoder_next(c.dec, &type, &payload)) {
        if (!handle_frame(sv, c, type, payload)) {
            fprintf(stderr, "quillo-shelld: malformed frame (type %d) from client %llu; closing it\n", type,
                    (unsigned long long)c.id);
            c.closing = true;
            client_drop_output(c);
        }
    }
    if (c.dec.bad) {
        fprintf(stderr, "quillo-shelld: bad frame length from client %llu; closing it\n", (unsigned long long)c.id);
        c.closing = true;
        client_drop_output(c);
    }
    if (n <= 0) c.closing = true;  // the peer closed (or failed) after its last frame
}

// A client our writes found gone may have sent frames just before it left: a pane closed
// sends CLOSE and hangs up at once, while the shell's output is still coming. Those frames
// are handled (their replies have nowhere to go) so that the shell is ended and not left
// running, detached, for nobody; a new shell or an attach asked for by a client that has
// already gone is not started.
static void serve_departed(Server &sv, Client &c) {
    char *buf = sv.scratch.data();
    // The peer is gone, so what is left is what it wrote before: the loop ends.
    for (;;) {
        ssize_t n = recv(c.fd, buf, kRecvChunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        frame_decoder_push(c.dec, buf, size_t(n));
        uint8_t type;
        std::string payload;
        while (!c.dec.bad && frame_decoder_next(c.dec, &type, &payload)) {
            if (type == MSG_NEW_LOCAL || type == MSG_NEW_SSH || type == MSG_ATTACH) continue;
            if (!handle_frame(sv, c, type, payload)) c.dec.bad = true;
        }
        if (c.dec.bad) break;
    }
    client_drop_output(c);
}

static void reap(Server &sv) {
    for (;;) {
        int st = 0;
        pid_t pid = waitpid(-1, &st, WNOHANG);
        if (pid <= 0) return;
        for (auto &[id, s] : sv.sessions) {
            if (s->pid == pid) s->reaped = true;
        }
    }
}

// Ends sessions whose shells are done: an attached client gets the rest of the output and
// then EXITED; a closed session goes once its shell is reaped.
static void retire_sessions(Server &sv, double now) {
    for (auto it = sv.sessions.begin(); it != sv.sessions.end();) {
        ShellSession *s = it->second;
        if (s->closing && !s->reaped && now >= s->kill_at) {
            kill(s->pid, SIGKILL);
            s->kill_at = now + 1e9;
        }
        // An ended shell nobody is attached to goes at once: it is not offered for
        // reattaching, so its last output has no reader.
        bool done = s->closing ? s->reaped : (s->eof && s->reaped && (s->client == 0 || ring_used(s->out) == 0));
        if (!done) {
            ++it;
            continue;
        }
        auto c = sv.clients.find(s->client);
        if (!s->closing && c != sv.clients.end()) {
            FrameOut f;
            frame_begin(f, MSG_EXITED);
            frame_u32(f, s->id);
            client_send(c->second, frame_finish(f));
            client_flush(c->second);
        }
        session_free(s);
        it = sv.sessions.erase(it);
    }
}

// Ends every shell the way CLOSE does, hang-up first and a kill for those still there
// after kSessionKillAfterMs, and reaps them, so that no shell outlives the daemon unseen.
static void shutdown_sessions(Server &sv) {
    double now = now_ms();
    for (auto &[id, s] : sv.sessions) {
        s->closing = false;
        session_hangup(s, now);
    }
    for (bool killed = false;;) {
        reap(sv);
        bool left = false;
        for (auto &[id, s] : sv.sessions) left = left || !s->reaped;
        if (!left) break;
        if (!killed && now_ms() >= now + kSessionKillAfterMs) {
            for (auto &[id, s] : sv.sessions)
                if (!s->reaped) kill(s->pid, SIGKILL);
            killed = true;
        }
        if (now_ms() > now + 4 * kSessionKillAfterMs) break;  // unkillable: give up waiting
        usleep(kShutdownPollMs * 1000);
    }
    for (auto &[id, s] : sv.sessions) session_free(s);
    sv.sessions.clear();
}

int shelld_serve(int listen_fd, int signal_fd) {
    Server sv;
    sv.idle_since = now_ms();
    std::vector<pollfd> fds;
    std::vector<uint64_t> owners;  // client id or session id per pollfd after the first two
    for (;;) {
        double now = now_ms();
        fds.assign({{listen_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}});
        owners.assign(2, 0);
        for (auto &[id, c] : sv.clients) {
            bool throttled = false;
            for (auto &[sid, s] : sv.sessions) {
                if (s->client == id && session_input_waiting(s) > kSessionInputHigh) throttled = true;
            }
            short ev = short((c.closing || throttled ? 0 : POLLIN) | (out_waiting(c) > 0 ? POLLOUT : 0));
            fds.push_back({ev ? c.fd : -1, ev, 0});
            owners.push_back(id);
        }
        size_t first_session = fds.size();
        // The poll waits until the nearest deadline; -1 while there is none. A deadline
        // already passed waits not at all (never "for ever").
        double timeout = -1;
        auto wake_in = [&timeout](double ms) {
            ms = std::max(ms, 0.0);
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        };
        for (auto &[id, s] : sv.sessions) {
            bool room = s->client == 0 || ring_free(s->out) > 0;
            short ev = short((!s->eof && room ? POLLIN : 0) | (session_input_waiting(s) > 0 ? POLLOUT : 0));
            fds.push_back({ev ? s->fd : -1, ev, 0});
            owners.push_back(id);
            if (s->closing && !s->reaped) wake_in(s->kill_at - now);
            // A finished shell whose end has not been seen by waitpid yet is checked again soon.
            if (s->eof && !s->reaped) wake_in(kReapRecheckMs);
        }
        bool idle = sv.sessions.empty() && sv.clients.empty();
        if (!idle) sv.idle_since = now;
        double idle_left = sv.idle_since + kShelldIdleExitMs - now;
        if (idle) wake_in(idle_left);
        if (idle && idle_left <= 0) return 0;

        int r = poll(fds.data(), fds.size(), timeout < 0 ? -1 : int(timeout < 1 ? 1 : timeout));
        if (r < 0 && errno != EINTR) return 1;

        if (fds[1].revents & POLLIN) {
            signalfd_siginfo si;
            while (read(signal_fd, &si, sizeof si) == sizeof si) {
                if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) {
                    shutdown_sessions(sv);
                    for (auto &[id, c] : sv.clients) close(c.fd);
                    return 0;
                }
            }
        }
        reap(sv);
        if (fds[0].revents & POLLIN) accept_clients(sv, listen_fd);

        for (size_t i = first_session; i < fds.size(); i++) {
            auto it = sv.sessions.find(uint32_t(owners[i]));
            if (it == sv.sessions.end() || fds[i].fd < 0) continue;
            ShellSession *s = it->second;
            short rev = fds[i].revents;
            if ((rev & POLLOUT) || ((rev & (POLLHUP | POLLERR)) && session_input_waiting(s) > 0))
                session_flush_input(s);
            if ((rev & (POLLIN | POLLHUP | POLLERR)) && (fds[i].events & POLLIN)) session_read(s, sv.scratch.data());
        }
        for (size_t i = 2; i < first_session; i++) {
            auto it = sv.clients.find(owners[i]);
            if (it == sv.clients.end() || fds[i].fd < 0) continue;
            if (fds[i].revents & POLLOUT) client_flush(it->second);
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR) && !it->second.closing) serve_client(sv, it->second);
        }
        for (auto &[id, s] : sv.sessions) pump(sv, s);
        retire_sessions(sv, now_ms());
        for (auto it = sv.clients.begin(); it != sv.clients.end();) {
            Client &c = it->second;
            if (c.closing) client_flush(c);
            if (c.closing && c.peer_gone && !c.overflow) serve_departed(sv, c);
            if (c.closing && out_waiting(c) == 0) {
                uint64_t id = it->first;
                ++it;
                drop_client(sv, id);
            } else {
                ++it;
            }
        }
    }
}
