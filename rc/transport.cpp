#include "rc/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/text.h"
#include "pty/pty.h"
#include "pty/spawn_config.h"
#include "rc/frame.h"
#include "term/osc.h"

RcServer::~RcServer() { rc_listener_stop(*this); }

namespace {

constexpr char kNoResponse[] = "\"no_response\":true";
constexpr char kTokenVar[] = "QUILLO_RC_TOKEN";

bool has_no_response(std::string_view text) { return text.find(kNoResponse) != std::string_view::npos; }

void queue_push(RcServer &srv, RcRequest *r) {
    std::lock_guard<std::mutex> lock(srv.q_lock);
    if (srv.q_tail) {
        srv.q_tail->next = r;
    } else {
        srv.q_head = r;
    }
    srv.q_tail = r;
}

RcRequest *queue_pop(RcServer &srv) {
    std::lock_guard<std::mutex> lock(srv.q_lock);
    RcRequest *r = srv.q_head;
    if (r) {
        srv.q_head = r->next;
        if (!srv.q_head) srv.q_tail = nullptr;
        r->next = nullptr;
    }
    return r;
}

void free_request(RcRequest *r) {
    if (r->socket >= 0) close(r->socket);
    // A request may hold a password (plain requests sent to an instance without one).
    sodium_memzero(r->text.data(), r->text.size());
    delete r;
}

// A private directory: a real directory (not a link), ours, with no group or other bits.
bool dir_is_private(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool take_dir(const char *path, char *buf, size_t size) {
    if (!dir_is_private(path)) return false;
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/') n--;
    if (n >= size) return false;
    memcpy(buf, path, n);
    buf[n] = 0;
    return true;
}

// Only our own user may talk to us, whatever the socket file's mode was for a moment
// between bind and chmod.
bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Bytes asked for in one read from a client, and read from one client per turn of the
// listener (so that a fast sender does not keep the others waiting).
constexpr size_t kRecvChunkBytes = 64u << 10;
constexpr size_t kRecvPerTurnBytes = 1u << 20;

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void wake_listener(RcServer &srv) {
    if (srv.wake_fd < 0) return;
    uint64_t one = 1;
    ssize_t w = write(srv.wake_fd, &one, sizeof one);
    (void)w;
}

// One client connection on the listener thread: reading its request until the frame is whole,
// or sending its reply. A connection whose request is queued belongs to the frame loop until
// the reply comes back through the outbox.
struct RcConn {
    int fd = -1;
    bool sending = false;
    std::string buf;                         // reading: the bytes so far; sending: the frame's body
    uint8_t head[kRcFrameHeaderBytes] = {};  // sending: the frame's length
    size_t sent = 0;                         // sending: bytes of head and body written
    double deadline = 0;                     // the whole request, or the whole reply, by then
    double stalled_at = 0;                   // sending: the reply is dropped when no byte goes out by then
};

RcConn reply_conn(RcOutgoing &&o, double now) {
    RcConn c;
    c.fd = o.fd;
    c.sending = true;
    memcpy(c.head, o.head, sizeof c.head);
    c.buf = std::move(o.body);
    c.sent = o.sent;
    c.deadline = now + kRcReplySendMaxS * 1000.0;
    c.stalled_at = now + kRcClientTimeoutS * 1000.0;
    return c;
}

// Reads what the client sent; true while the connection stays with the listener. A whole
// frame becomes a queued request (the connection goes with it); end of file, an error or a
// frame over the limit closes it without a reply.
bool conn_read(RcServer &srv, RcConn &c) {
    for (size_t taken = 0; taken < kRecvPerTurnBytes;) {
        size_t have = c.buf.size();
        c.buf.resize(have + kRecvChunkBytes);
        ssize_t n = recv(c.fd, c.buf.data() + have, kRecvChunkBytes, MSG_DONTWAIT);
        c.buf.resize(have + (n > 0 ? size_t(n) : 0));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        taken += size_t(n);
        if (size_t(n) < kRecvChunkBytes) break;
    }
    std::string_view payload;
    size_t used = 0;
    RcFrameTake took = rc_frame_take(c.buf, &payload, &used);
    if (took == RC_FRAME_PARTIAL) return true;
    if (took == RC_FRAME_TOO_BIG) return false;
    RcRequest *r = new (std::nothrow) RcRequest;
    if (!r) return false;
    // Bytes after the frame are not read: one request per connection.
    r->text.assign(payload);
    sodium_memzero(c.buf.data(), c.buf.size());
    r->socket = c.fd;
    c.fd = -1;
    queue_push(srv, r);
    pty_wake_main();  // an idle frame loop serves it without waiting out its sleep
    return false;
}

// Writes what the socket takes now of a frame held as its header and its body: the bytes
// written, 0 when the socket is full, -1 when the client is gone.
ssize_t send_frame_part(int fd, const uint8_t *head, const std::string &body, size_t sent) {
    iovec iov[2];
    int n = 0;
    if (sent < kRcFrameHeaderBytes) {
        iov[n++] = {const_cast<uint8_t *>(head) + sent, kRcFrameHeaderBytes - sent};
        iov[n++] = {const_cast<char *>(body.data()), body.size()};
    } else {
        iov[n++] = {const_cast<char *>(body.data()) + (sent - kRcFrameHeaderBytes),
                    body.size() - (sent - kRcFrameHeaderBytes)};
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(n);
    for (;;) {
        ssize_t w = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return w > 0 ? w : -1;
    }
}

// Sends what the client takes now; true while there is more to send.
bool conn_write(RcConn &c, double now) {
    const size_t total = kRcFrameHeaderBytes + c.buf.size();
    while (c.sent < total) {
        ssize_t n = send_frame_part(c.fd, c.head, c.buf, c.sent);
        if (n <= 0) return n == 0;
        c.sent += size_t(n);
        c.stalled_at = now + kRcClientTimeoutS * 1000.0;
    }
    return false;
}

void conn_close(RcConn &c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
}

// Takes the replies the frame loop handed over.
void take_outbox(RcServer &srv, std::vector<RcConn> &conns, double now) {
    std::vector<RcOutgoing> out;
    {
        std::lock_guard<std::mutex> lock(srv.q_lock);
        out.swap(srv.outbox);
    }
    for (RcOutgoing &o : out) conns.push_back(reply_conn(std::move(o), now));
}

// Accepts what is waiting, up to the limit. False when accepting fails for a reason that
// waiting in the backlog does not clear at once (out of descriptors, say): the listening
// socket then stays readable, and polling it again at once would only spin.
bool accept_clients(int lfd, std::vector<RcConn> &conns, double now) {
    while (conns.size() < kRcMaxClients) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
        if (!peer_is_us(fd)) {
            close(fd);
            continue;
        }
        RcConn c;
        c.fd = fd;
        c.deadline = now + kRcClientTimeoutS * 1000.0;
        conns.push_back(std::move(c));
    }
    return true;
}

// Stopping: requests half read are dropped; replies still going out get a short while.
void listener_finish(RcServer &srv, std::vector<RcConn> &conns) {
    double now = now_ms(), until = now + kRcStopFlushMs;
    take_outbox(srv, conns, now);
    for (RcConn &c : conns)
        if (!c.sending) conn_close(c);
    for (;;) {
        std::vector<pollfd> fds;
        for (RcConn &c : conns) {
            if (c.fd >= 0 && !conn_write(c, now)) conn_close(c);
            if (c.fd >= 0) fds.push_back({c.fd, POLLOUT, 0});
        }
        now = now_ms();
        if (fds.empty() || now >= until) break;
        poll(fds.data(), fds.size(), int(until - now) + 1);
        now = now_ms();
    }
    for (RcConn &c : conns) conn_close(c);
    srv.connections = 0;
}

void listen_thread_fn(RcServer &srv, int lfd) {
    std::vector<RcConn> conns;
    std::vector<pollfd> fds;
    double accept_paused_until = 0;
    while (srv.listen_run.load()) {
        double now = now_ms();
        take_outbox(srv, conns, now);
        // A reply that fits in the socket now goes at once; a connection past its time goes.
        double next = now + kRcPollMs;
        for (RcConn &c : conns) {
            if (c.sending && c.fd >= 0 && !conn_write(c, now)) conn_close(c);
            if (c.fd >= 0 && (now >= c.deadline || (c.sending && now >= c.stalled_at))) conn_close(c);
            if (c.fd >= 0) next = std::min({next, c.deadline, c.sending ? c.stalled_at : c.deadline});
        }
        conns.erase(std::remove_if(conns.begin(), conns.end(), [](const RcConn &c) { return c.fd < 0; }), conns.end());
        srv.connections = conns.size();

        fds.clear();
        fds.push_back({srv.wake_fd, POLLIN, 0});
        bool accepting = conns.size() < kRcMaxClients && now >= accept_paused_until;
        fds.push_back({accepting ? lfd : -1, POLLIN, 0});
        for (RcConn &c : conns) fds.push_back({c.fd, short(c.sending ? POLLOUT : POLLIN), 0});
        int n = poll(fds.data(), fds.size(), std::max(0, int(next - now)) + 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            ssize_t r = read(srv.wake_fd, &v, sizeof v);
            (void)r;
        }
        now = now_ms();
        for (size_t i = 2; i < fds.size(); i++) {
            RcConn &c = conns[i - 2];
            if (!fds[i].revents) continue;
            bool keep = c.sending ? conn_write(c, now) : conn_read(srv, c);
            if (!keep) conn_close(c);
        }
        if ((fds[1].revents & POLLIN) && !accept_clients(lfd, conns, now)) accept_paused_until = now + kRcPollMs;
    }
    listener_finish(srv, conns);
}

// Hands a reply frame to the listener thread (after sending what the socket takes at once)
// and gives up the connection. Nothing here waits for the client.
void send_reply(RcServer &srv, int fd, std::string body) {
    if (body.size() > kRcFrameMaxBytes) {
        close(fd);
        return;
    }
    RcOutgoing o;
    o.fd = fd;
    rc_frame_header(uint32_t(body.size()), o.head);
    o.body = std::move(body);
    const size_t total = kRcFrameHeaderBytes + o.body.size();
    for (;;) {
        ssize_t n = send_frame_part(fd, o.head, o.body, o.sent);
        if (n > 0) o.sent += size_t(n);
        if (n > 0 && o.sent < total) continue;
        if (n < 0 || o.sent == total) {
            close(fd);  // all sent, or the client is gone
            return;
        }
        break;  // the socket is full: the listener thread sends the rest
    }
    bool handed = false;
    {
        std::lock_guard<std::mutex> lock(srv.q_lock);
        if (srv.listen_run.load()) {
            srv.outbox.push_back(std::move(o));
            handed = true;
        }
    }
    if (handed) {
        wake_listener(srv);
    } else {
        close(fd);  // no listener left to finish it: the client sees a cut reply
    }
}

std::string exe_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    return std::string(buf, size_t(n));
}

void reply_error(RcBuf *b, const char *msg) {
    b->s.clear();
    rc_buf_raw(b, "{\"ok\":false,\"error\":");
    rc_buf_jstr(b, msg);
    rc_buf_putc(b, '}');
}

void forget_password(RcServer &srv) {
    sodium_memzero(srv.auth.sk, sizeof srv.auth.sk);
    sodium_memzero(srv.auth.password.data(), srv.auth.password.size());
    srv.auth.password.clear();
    srv.auth.replay.seen.clear();
    srv.password_set = false;
}

}  // namespace

bool rc_private_tmpdir(char *buf, size_t size) {
    for (const char *var : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char *v = getenv(var);
        if (v && *v && take_dir(v, buf, size)) return true;
    }
    char own[64];
    snprintf(own, sizeof own, "/tmp/quillo-%lu", (unsigned long)getuid());
    if (mkdir(own, 0700) != 0 && errno != EEXIST) return false;
    return take_dir(own, buf, size);
}

int rc_listen_open(const std::string &path, char err[256], RcSocketFile *made) {
    if (path.size() > kRcSocketPathMax) {
        snprintf(err, 256, "socket path too long (max %zu chars): %s", kRcSocketPathMax, path.c_str());
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        snprintf(err, 256, "socket(AF_UNIX): %s", strerror(errno));
        return -1;
    }
    // Only a socket left by an earlier run is replaced: a path that names anything else is
    // somebody's file, and binding over it must fail instead of deleting it; a socket that
    // still takes connections belongs to a running instance, which keeps it.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            snprintf(err, 256, "%s exists and is not a socket", path.c_str());
            close(fd);
            return -1;
        }
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int probe_errno = 0;
        if (probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) probe_errno = errno;
        if (probe >= 0) close(probe);
        if (probe < 0 || (probe_errno != ECONNREFUSED && probe_errno != ENOENT)) {
            snprintf(err, 256, "%s is in use by a running instance (not taking it over)", path.c_str());
            close(fd);
            return -1;
        }
        if (probe_errno == ECONNREFUSED && unlink(path.c_str()) != 0 && errno != ENOENT)
            fprintf(stderr, "quillo: remote control: could not remove stale socket %s: %s\n", path.c_str(),
                    strerror(errno));
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        snprintf(err, 256, "bind %s: %s", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    chmod(path.c_str(), 0600);
    if (made) {
        struct stat mine;
        made->known = lstat(path.c_str(), &mine) == 0;
        made->dev = made->known ? mine.st_dev : 0;
        made->ino = made->known ? mine.st_ino : 0;
    }
    if (listen(fd, kRcListenBacklog) != 0) {
        snprintf(err, 256, "listen: %s", strerror(errno));
        close(fd);
        unlink(path.c_str());
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

const std::string &rc_token() {
    static std::string token;
    if (token.empty()) {
        uint8_t raw[kRcTokenBytes];
        randombytes_buf(raw, sizeof raw);
        char hex[kRcTokenBytes * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
        token = hex;
    }
    return token;
}

bool rc_startup(RcServer &srv) {
    if (srv.live) return true;
    if (sodium_init() < 0) {
        fprintf(stderr, "quillo: remote control: sodium init failed\n");
        return false;
    }
    std::string path;
    if (!srv.config.allow) {
        if (srv.config.listen_override.empty()) return false;
        path = srv.config.listen_override;
    } else if (!srv.config.listen_override.empty()) {
        path = srv.config.listen_override;
    } else {
        char dir[4096];
        if (!rc_private_tmpdir(dir, sizeof dir)) {
            fprintf(stderr, "quillo: remote control: no private temp dir for the socket\n");
            return false;
        }
        path = std::string(dir) + "/quillo-" + std::to_string(long(getpid())) + ".sock";
    }

    const std::string &password =
        srv.config.password_override.empty() ? srv.config.password : srv.config.password_override;
    std::string pk_b64;
    forget_password(srv);
    if (!password.empty()) {
        char err[256];
        if (!rc_crypto_init(err)) {
            fprintf(stderr,
                    "quillo: remote control: encryption unavailable on this CPU; refusing to start RC "
                    "without auth\n");
            return false;
        }
        rc_keys_new(srv.auth.sk, srv.pk);
        srv.auth.password = password.substr(0, kRcPasswordMaxBytes);
        srv.password_set = true;
        pk_b64 = base64_encode(srv.pk, sizeof srv.pk);
    }

    if (srv.listen_fd < 0) {
        char err[256];
        int fd = rc_listen_open(path, err, &srv.listen_file);
        if (fd >= 0) {
            srv.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (srv.wake_fd < 0) {
                snprintf(err, sizeof err, "eventfd: %s", strerror(errno));
                close(fd);
                unlink(path.c_str());
                fd = -1;
            }
        }
        if (fd < 0) {
            fprintf(stderr, "quillo: remote control: %s\n", err);
            fprintf(stderr, "quillo: remote control: failed to bind %s\n", path.c_str());
            forget_password(srv);
            return false;
        }
        srv.listen_fd = fd;
        srv.listen_path = path;
        srv.listen_run = true;
        try {
            srv.listen_thread = std::thread(listen_thread_fn, std::ref(srv), fd);
        } catch (...) {
            srv.listen_run = false;
            close(fd);
            close(srv.wake_fd);
            srv.wake_fd = -1;
            unlink(path.c_str());
            srv.listen_fd = -1;
            srv.listen_path.clear();
            forget_password(srv);
            fprintf(stderr, "quillo: remote control: failed to bind %s\n", path.c_str());
            return false;
        }
    }

    // Shells started from now on find us through these; the process keeps them too, so that
    // `quillo @` run by a key binding in this process reaches the same place.
    std::string listen_on = "unix:" + srv.listen_path;
    setenv("QUILLO_LISTEN_ON", listen_on.c_str(), 1);
    std::string exe = exe_path();
    if (!exe.empty()) setenv("QUILLO_EXE", exe.c_str(), 1);
    if (srv.password_set) {
        setenv("QUILLO_PUBLIC_KEY", pk_b64.c_str(), 1);
    } else {
        unsetenv("QUILLO_PUBLIC_KEY");
    }
    setenv(kTokenVar, rc_token().c_str(), 1);
    if (PaneEnv *env = srv.pane_env) {
        env->config.listen_on = listen_on;
        env->config.exe = exe;
        env->config.public_key = pk_b64;
        pane_env_rc_set(*env, kTokenVar, rc_token().c_str());  // also rebuilds the pane environment
    }

    if (srv.password_set) {
        fprintf(stderr, "quillo: remote control listening on %s (password required)\n", srv.listen_path.c_str());
        fprintf(stderr, "quillo: QUILLO_PUBLIC_KEY=%s\n", pk_b64.c_str());
    } else {
        fprintf(stderr, "quillo: remote control listening on %s\n", srv.listen_path.c_str());
    }
    srv.live = true;
    return true;
}

void rc_listener_stop(RcServer &srv) {
    if (srv.listen_fd >= 0) {
        srv.listen_run = false;
        wake_listener(srv);
        if (srv.listen_thread.joinable()) srv.listen_thread.join();
        close(srv.listen_fd);
        srv.listen_fd = -1;
    }
    // Replies handed over after the thread had ended on an error have nobody to send them.
    {
        std::lock_guard<std::mutex> lock(srv.q_lock);
        for (RcOutgoing &o : srv.outbox) close(o.fd);
        srv.outbox.clear();
    }
    if (srv.wake_fd >= 0) close(srv.wake_fd);
    srv.wake_fd = -1;
    while (RcRequest *r = queue_pop(srv)) free_request(r);
    if (!srv.listen_path.empty()) {
        // Only the file this server made: after it was removed by hand, another instance may
        // have bound the same path, and that one's socket stays.
        struct stat st;
        if (srv.listen_file.known && lstat(srv.listen_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
            st.st_dev == srv.listen_file.dev && st.st_ino == srv.listen_file.ino)
            unlink(srv.listen_path.c_str());
        srv.listen_path.clear();
        srv.listen_file = RcSocketFile{};
    }
}

void rc_set_enabled(RcServer &srv, bool enabled) {
    srv.config.allow = enabled;
    if (enabled) {
        rc_startup(srv);
        return;
    }
    // A command that turns remote control off is being served: its reply goes out first.
    if (srv.draining) {
        srv.off_pending = true;
        return;
    }
    srv.config.listen_override.clear();
    rc_listener_stop(srv);
    srv.live = false;
    forget_password(srv);
    srv.pane_replay.seen.clear();
    unsetenv("QUILLO_LISTEN_ON");
    unsetenv("QUILLO_PUBLIC_KEY");
    unsetenv(kTokenVar);
    if (PaneEnv *env = srv.pane_env) {
        env->config.listen_on.clear();
        env->config.public_key.clear();
        pane_env_rc_set(*env, kTokenVar, nullptr);
    }
}

std::string rc_token_wrap(std::string_view request, const char *token) {
    std::string out(request);
    if (out.size() < 2 || out.back() != '}') return out;
    out.pop_back();
    RcBuf b;
    rc_buf_raw(&b, ",\"token\":");
    rc_buf_jstr(&b, token ? token : "");
    rc_buf_raw(&b, ",\"timestamp\":");
    rc_buf_int(&b, (long long)rc_now_ns());
    rc_buf_putc(&b, '}');
    return out + b.s;
}

bool rc_pane_request_ok(RcServer &srv, std::string_view text, int64_t now_ns) {
    std::unique_ptr<jp_value> req = jp_parse(text);
    if (!req || req->type != JP_OBJ) return false;
    if (srv.password_set) {
        const jp_value *enc = rc_obj_get(req.get(), "encrypted");
        return enc && enc->type == JP_STR;
    }
    const char *token = rc_str(rc_obj_get(req.get(), "token"), "");
    const std::string &ours = rc_token();
    if (strlen(token) != ours.size() || sodium_memcmp(token, ours.data(), ours.size()) != 0) return false;
    const jp_value *jts = rc_obj_get(req.get(), "timestamp");
    int64_t ts = jts && jts->type == JP_NUM ? int64_t(rc_int(jts, 0)) : 0;
    if (ts <= 0 || ts < now_ns - kRcSkewNs || ts > now_ns + kRcSkewNs) return false;
    // The same request shown again (a log or scrollback printed with cat) is refused.
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    std::string id(reinterpret_cast<const char *>(digest), sizeof digest);
    for (auto it = srv.pane_replay.seen.begin(); it != srv.pane_replay.seen.end();) {
        if (it->second < now_ns - kRcSkewNs) {
            it = srv.pane_replay.seen.erase(it);
        } else {
            ++it;
        }
    }
    if (srv.pane_replay.seen.count(id) || srv.pane_replay.seen.size() >= kRcReplayMax) return false;
    srv.pane_replay.seen.emplace(std::move(id), ts);
    return true;
}

void rc_dcs_hook(RcServer &srv, Screen *s, const uint8_t *bytes, size_t len) {
    if (!srv.live || !bytes) return;
    std::string_view text(reinterpret_cast<const char *>(bytes), len);
    if (!rc_pane_request_ok(srv, text, rc_now_ns())) return;
    RcRequest *r = new (std::nothrow) RcRequest;
    if (!r) return;
    r->text.assign(text);
    r->in_pane = true;
    r->source = srv.pane_pty ? srv.pane_pty(s) : nullptr;
    r->no_response = has_no_response(text);
    queue_push(srv, r);
}

bool rc_defer_reply(RcServer &srv, RcReplyTo *to) {
    if (!srv.serving || srv.serving_deferred) return false;
    to->socket = srv.serving->socket;
    to->source = srv.serving->source;
    to->in_pane = srv.serving->in_pane;
    // The same rule as an immediate reply: for a socket, the flag in the text as received.
    to->no_response = srv.serving->in_pane ? srv.serving->no_response : has_no_response(srv.serving->text);
    srv.serving->socket = -1;
    srv.serving_deferred = true;
    return true;
}

void rc_finish_reply(RcServer &srv, RcReplyTo *to, const std::string &reply) {
    if (to->socket >= 0) {
        send_reply(srv, to->socket, to->no_response ? std::string() : reply);
        to->socket = -1;
    } else if (to->in_pane && to->source && !to->no_response && srv.pane_write) {
        std::string out = kRcDcsReplyPrefix + reply + kRcDcsEnd;
        srv.pane_write(to->source, out.data(), out.size());
    }
    to->source = nullptr;
}

size_t rc_queue_length(RcServer &srv) {
    std::lock_guard<std::mutex> lock(srv.q_lock);
    size_t n = 0;
    for (RcRequest *r = srv.q_head; r; r = r->next) n++;
    return n;
}

bool rc_serve_queue(RcServer &srv, const RcDispatchFn &dispatch) {
    bool redraw = false;
    srv.draining = true;
    while (RcRequest *r = queue_pop(srv)) {
        RcBuf reply;
        std::string inner;
        const std::string *request = &r->text;
        bool run = true;
        if (srv.password_set) {
            char err[256] = "authentication failed";
            if (rc_auth_unwrap(r->text, &srv.auth, rc_now_ns(), &inner, err)) {
                request = &inner;
            } else if (r->in_pane) {
                // Nobody we trust asked: an answer would only be typed into the pane's input.
                free_request(r);
                continue;
            } else {
                reply_error(&reply, err);
                run = false;
            }
        }
        srv.serving = r;
        srv.serving_deferred = false;
        if (run && dispatch) redraw |= dispatch(request->c_str(), &reply);
        srv.serving = nullptr;
        sodium_memzero(inner.data(), inner.size());
        if (srv.serving_deferred) {
            free_request(r);  // its connection now belongs to the command
            continue;
        }
        if (reply.s.empty()) rc_buf_raw(&reply, "{\"ok\":true,\"data\":null}");

        if (r->socket >= 0) {
            // For an encrypted request the flag is looked for in the envelope, where it
            // cannot be, so only plain requests skip their reply.
            send_reply(srv, r->socket, has_no_response(r->text) ? std::string() : std::move(reply.s));
            r->socket = -1;  // the listener thread has it now
        } else if (r->source && !r->no_response && srv.pane_write) {
            std::string out = kRcDcsReplyPrefix + reply.s + kRcDcsEnd;
            srv.pane_write(r->source, out.data(), out.size());
        }
        free_request(r);
    }
    srv.draining = false;
    if (srv.off_pending) {
        srv.off_pending = false;
        rc_set_enabled(srv, false);
        redraw = true;
    }
    return redraw;
}
