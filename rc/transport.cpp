#include "rc/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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

void set_timeouts(int fd) {
    timeval tv{kRcClientTimeoutS, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Only our own user may talk to us, whatever the socket file's mode was for a moment
// between bind and chmod.
bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

void listen_thread_fn(RcServer &srv, int lfd) {
    while (srv.listen_run.load()) {
        pollfd p{lfd, POLLIN, 0};
        int n = poll(&p, 1, kRcPollMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        if (n == 0) continue;
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
            return;
        }
        // accept4 does not pass on the listening socket's O_NONBLOCK, so the client is blocking.
        set_timeouts(fd);
        std::string text;
        if (!peer_is_us(fd) || !rc_recv_frame(fd, &text)) {
            close(fd);
            continue;
        }
        RcRequest *r = new (std::nothrow) RcRequest;
        if (!r) {
            close(fd);
            continue;
        }
        r->text = std::move(text);
        r->socket = fd;
        queue_push(srv, r);
        pty_wake_main();  // an idle frame loop serves it without waiting out its sleep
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

int rc_listen_open(const std::string &path, char err[256]) {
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
    // somebody's file, and binding over it must fail instead of deleting it.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            snprintf(err, 256, "%s exists and is not a socket", path.c_str());
            close(fd);
            return -1;
        }
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            fprintf(stderr, "quillo: remote control: could not remove stale socket %s: %s\n", path.c_str(),
                    strerror(errno));
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        snprintf(err, 256, "bind %s: %s", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    chmod(path.c_str(), 0600);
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
        int fd = rc_listen_open(path, err);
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
        if (srv.listen_thread.joinable()) srv.listen_thread.join();
        close(srv.listen_fd);
        srv.listen_fd = -1;
    }
    while (RcRequest *r = queue_pop(srv)) free_request(r);
    if (!srv.listen_path.empty()) {
        struct stat st;
        if (lstat(srv.listen_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(srv.listen_path.c_str());
        srv.listen_path.clear();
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
        if (to->no_response) {
            rc_send_frame(to->socket, "", 0);
        } else {
            rc_send_frame(to->socket, reply.data(), reply.size());
        }
        close(to->socket);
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
            if (has_no_response(r->text)) {
                rc_send_frame(r->socket, "", 0);
            } else {
                rc_send_frame(r->socket, reply.s.data(), reply.s.size());
            }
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
