#include "pty/ssh.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/paths.h"
#include "pty/pty.h"

namespace {

// Keyboard-interactive rounds answered before the attempt counts as failed.
constexpr int kKbdintRounds = 8;
// Low-delay, interactive traffic class for the shell's socket.
constexpr int kInteractiveTos = 0xB8;
constexpr long kConnectTimeoutSec = 10;

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

const char *ok_or_error(ssh_session s, int rc) { return rc == SSH_AUTH_SUCCESS ? "ok" : ssh_get_error(s); }

void wake(SshConn *c) {
    if (c->wake_fd < 0) return;
    uint64_t one = 1;
    ssize_t n = write(c->wake_fd, &one, sizeof one);
    (void)n;  // a full counter already wakes the thread
}

// Used when a private key is imported: the typed password is the passphrase, or nothing.
int passphrase_cb(const char *, char *buf, size_t len, int, int, void *user) {
    const char *pw = static_cast<const char *>(user);
    if (!pw || !*pw || !buf || len == 0) return -1;
    snprintf(buf, len, "%s", pw);
    return 0;
}

// ---- Host key ------------------------------------------------------------------------------

struct HostKey {
    std::string fingerprint;  // "SHA256:..." without padding, as ssh-keygen -l prints it
    std::string type;
};

bool server_key(ssh_session s, HostKey *out) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK) return false;
    unsigned char *hash = nullptr;
    size_t hlen = 0;
    bool ok = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) == 0;
    if (ok) {
        char *fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
        ok = fp != nullptr;
        if (fp) {
            out->fingerprint = fp;
            ssh_string_free_char(fp);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    const char *t = ssh_key_type_to_char(ssh_key_type(key));
    out->type = t ? t : "?";
    ssh_key_free(key);
    return ok;
}

std::string known_hosts_path(ssh_session s) {
    char *p = nullptr;
    if (ssh_options_get(s, SSH_OPTIONS_KNOWNHOSTS, &p) == SSH_OK && p) {
        std::string r = p;
        ssh_string_free_char(p);
        return r;
    }
    return home_dir() + "/.ssh/known_hosts";
}

// Adds the server's key to known_hosts: the whole file is rewritten beside itself and renamed,
// so a crash never leaves half a line, and it stays private.
bool learn_host(ssh_session s, std::string *err) {
    char *entry = nullptr;
    if (ssh_session_export_known_hosts_entry(s, &entry) != SSH_OK || !entry) {
        *err = fmt("can't describe the host key: %s", ssh_get_error(s));
        return false;
    }
    std::string line = entry;
    ssh_string_free_char(entry);
    if (line.empty() || line.back() != '\n') line += '\n';
    const std::string path = known_hosts_path(s);
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += line;
    char ferr[256];
    if (!file_replace(path, text, 0600, ferr)) {
        *err = fmt("can't update %s: %s", path.c_str(), ferr);
        return false;
    }
    return true;
}

// Known and matching: go on. Unknown: only with the fingerprint the user confirmed. A changed
// key, a key of another type than the one known, or a failed check: refuse.
SshOpenStatus check_host(ssh_session s, const SshTarget &t, SshOpenResult *res) {
    HostKey hk;
    if (!server_key(s, &hk)) {
        res->error = fmt("can't read the host key of %s: %s", t.host.c_str(), ssh_get_error(s));
        return SshOpenStatus::failed;
    }
    res->fingerprint = hk.fingerprint;
    res->key_type = hk.type;
    switch (ssh_session_is_known_server(s)) {
        case SSH_KNOWN_HOSTS_OK: return SshOpenStatus::ok;
        case SSH_KNOWN_HOSTS_NOT_FOUND:
        case SSH_KNOWN_HOSTS_UNKNOWN:
            if (t.accept_fingerprint.empty() || t.accept_fingerprint != hk.fingerprint) {
                if (!t.confirm_host) {
                    res->error =
                        fmt("unknown host %s: %s key %s", t.host.c_str(), hk.type.c_str(), hk.fingerprint.c_str());
                    return SshOpenStatus::unknown_host;
                }
                if (!t.confirm_host(hk.type, hk.fingerprint)) {
                    res->error = fmt("host key for %s not accepted", t.host.c_str());
                    return SshOpenStatus::failed;
                }
            }
            if (!learn_host(s, &res->error)) return SshOpenStatus::failed;
            return SshOpenStatus::ok;
        case SSH_KNOWN_HOSTS_CHANGED:
        case SSH_KNOWN_HOSTS_OTHER:
            res->error = fmt("host key for %s changed — refusing to connect", t.host.c_str());
            return SshOpenStatus::failed;
        default:
            res->error = fmt("can't check the host key of %s: %s", t.host.c_str(), ssh_get_error(s));
            return SshOpenStatus::failed;
    }
}

// ---- Authentication ------------------------------------------------------------------------

struct Auth {
    ssh_session s;
    const char *password;  // may be null or empty
    std::string tried;

    void note(const std::string &what) {
        if (!tried.empty()) tried += ", ";
        tried += what;
    }
};

bool auth_password(Auth &a) {
    int rc = ssh_userauth_password(a.s, nullptr, a.password);
    fprintf(stderr, "quillo: ssh password auth => %s\n", ok_or_error(a.s, rc));
    a.note("password");
    return rc == SSH_AUTH_SUCCESS;
}

bool auth_kbdint(Auth &a) {
    a.note("keyboard-interactive");
    int rc = ssh_userauth_kbdint(a.s, nullptr, nullptr);
    for (int round = 0; rc == SSH_AUTH_INFO && round < kKbdintRounds; round++) {
        int n = ssh_userauth_kbdint_getnprompts(a.s);
        for (int i = 0; i < n; i++) ssh_userauth_kbdint_setanswer(a.s, unsigned(i), a.password);
        rc = ssh_userauth_kbdint(a.s, nullptr, nullptr);
    }
    fprintf(stderr, "quillo: ssh kbd-interactive auth => %s\n", ok_or_error(a.s, rc));
    return rc == SSH_AUTH_SUCCESS;
}

// The explicit key. Returns 1 on success, 0 when refused, -1 when it could not be loaded (the
// open then fails with that reason).
int auth_key(Auth &a, const std::string &key_path, std::string *err) {
    std::string path = expand_home(key_path);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pub") == 0) {
        path.resize(path.size() - 4);
        fprintf(stderr, "quillo: stripped '.pub' from key path; using private key %s\n", path.c_str());
    }
    const bool has_pw = a.password && *a.password;
    ssh_key key = nullptr;
    int rc = ssh_pki_import_privkey_file(path.c_str(), has_pw ? a.password : nullptr, passphrase_cb,
                                         const_cast<char *>(a.password), &key);
    if (rc != SSH_OK || !key) {
        // A file that is there and readable but does not load is most likely encrypted.
        const bool readable = access(path.c_str(), R_OK) == 0;
        const std::string why = readable ? "" : std::string(": ") + strerror(errno);
        *err = fmt("can't load key %s%s%s", path.c_str(),
                   readable && !has_pw ? " (encrypted? enter passphrase in Password field)" : "", why.c_str());
        if (key) ssh_key_free(key);
        return -1;
    }
    a.note("key " + path);
    rc = ssh_userauth_publickey(a.s, nullptr, key);
    ssh_key_free(key);
    fprintf(stderr, "quillo: ssh explicit-key auth => %s\n", ok_or_error(a.s, rc));
    return rc == SSH_AUTH_SUCCESS ? 1 : 0;
}

bool auth_agent(Auth &a) {
    const char *sock = getenv("SSH_AUTH_SOCK");
    if (!sock || !*sock) {
        fprintf(stderr, "quillo: SSH_AUTH_SOCK not set — skipping agent\n");
        return false;
    }
    a.note("ssh-agent");
    int rc = ssh_userauth_agent(a.s, nullptr);
    fprintf(stderr, "quillo: ssh-agent auth (%s) => %s\n", sock, ok_or_error(a.s, rc));
    return rc == SSH_AUTH_SUCCESS;
}

bool auth_default_keys(Auth &a) {
    for (const char *name : {"~/.ssh/id_ed25519", "~/.ssh/id_ecdsa", "~/.ssh/id_rsa", "~/.ssh/id_dsa"}) {
        std::string path = expand_home(name);
        if (access(path.c_str(), R_OK) != 0) continue;
        ssh_key key = nullptr;
        if (ssh_pki_import_privkey_file(path.c_str(), nullptr, passphrase_cb, nullptr, &key) != SSH_OK || !key) {
            fprintf(stderr, "quillo: %s: can't load (encrypted?)\n", path.c_str());
            a.note(std::string(name) + " [load failed]");
            if (key) ssh_key_free(key);
            continue;
        }
        a.note(name);
        int rc = ssh_userauth_publickey(a.s, nullptr, key);
        ssh_key_free(key);
        fprintf(stderr, "quillo: %s => %s\n", path.c_str(), ok_or_error(a.s, rc));
        if (rc == SSH_AUTH_SUCCESS) return true;
    }
    return false;
}

// Asks for a password as ssh does, up to three times, and tries it as a password and as the
// answer to keyboard-interactive prompts. The typed text is wiped after each try.
bool auth_typed_password(Auth &a, const SshTarget &t) {
    char *user = nullptr, *host = nullptr;
    ssh_options_get(a.s, SSH_OPTIONS_USER, &user);
    ssh_options_get(a.s, SSH_OPTIONS_HOST, &host);
    const std::string prompt = fmt("%s@%s's password: ", user ? user : "?", host ? host : t.host.c_str());
    ssh_string_free_char(user);
    ssh_string_free_char(host);
    for (int attempt = 0; attempt < 3; attempt++) {
        std::string typed;
        if (!t.ask_password(prompt, &typed)) return false;
        Auth typed_auth{a.s, typed.c_str(), {}};
        bool ok = auth_password(typed_auth) || auth_kbdint(typed_auth);
        explicit_bzero(typed.data(), typed.size());
        if (ok) return true;
        if (attempt == 0) a.note("password");
    }
    return false;
}

// The cascade: with a password, password then keyboard-interactive (then the key, with the
// password as its passphrase); without one, the key, the agent and the default keys.
bool authenticate(ssh_session s, const SshTarget &t, std::string *err) {
    Auth a{s, t.password, {}};
    ssh_userauth_none(s, nullptr);
    const bool has_pw = t.password && *t.password;
    if (has_pw) {
        if (auth_password(a) || auth_kbdint(a)) return true;
    }
    if (!t.key_path.empty()) {
        int r = auth_key(a, t.key_path, err);
        if (r < 0) return false;
        if (r > 0) return true;
    }
    if (!has_pw && (auth_agent(a) || auth_default_keys(a))) return true;
    if (!has_pw && t.ask_password && auth_typed_password(a, t)) return true;
    if (a.tried.empty()) {
        *err =
            "auth failed — no credentials available (no password, no key file, no ssh-agent, no "
            "~/.ssh/id_*)";
    } else {
        const char *last = ssh_get_error(s);
        *err = fmt("auth failed. Tried: %s%s%s", a.tried.c_str(), last && *last ? ". Last error: " : "",
                   last && *last ? last : "");
    }
    return false;
}

// ---- The I/O thread ------------------------------------------------------------------------

void end_conn(SshConn *c, const std::string &why) {
    {
        std::lock_guard<std::mutex> lk(c->mu);
        c->ended = true;
        c->end_reason = why;
    }
    c->data.notify_all();
    pty_wake_main();
}

// Reads what the channel holds while the ring has room. False when the channel has ended.
bool pump_output(SshConn *c, char *buf) {
    for (;;) {
        size_t room;
        {
            std::lock_guard<std::mutex> lk(c->mu);
            room = ring_free(c->out);
            c->waiting_for_room = room == 0;
        }
        if (room == 0) {
            // Still let libssh take packets off the socket (window adjusts, replies); the
            // channel's own window holds the remote back until there is room again.
            return ssh_channel_poll(c->channel, 0) != SSH_ERROR;
        }
        int got = ssh_channel_read_nonblocking(c->channel, buf, uint32_t(std::min(room, kSshReadChunk)), 0);
        if (got == 0) got = ssh_channel_read_nonblocking(c->channel, buf, uint32_t(std::min(room, kSshReadChunk)), 1);
        if (got > 0) {
            {
                std::lock_guard<std::mutex> lk(c->mu);
                ring_put(c->out, buf, size_t(got));
            }
            c->data.notify_all();
            pty_wake_main();
            continue;
        }
        if (got < 0 || ssh_channel_is_eof(c->channel) || ssh_channel_is_closed(c->channel)) return false;
        return true;
    }
}

// Hands queued input to libssh as far as the channel's window allows. False on an error.
bool pump_input(SshConn *c) {
    for (;;) {
        std::string chunk;
        {
            std::lock_guard<std::mutex> lk(c->mu);
            size_t n = std::min(c->in.size() - c->in_sent, kSshWriteChunk);
            if (n == 0) return true;
            chunk.assign(c->in, c->in_sent, n);
        }
        int put = ssh_channel_write(c->channel, chunk.data(), uint32_t(chunk.size()));
        if (put == SSH_ERROR) return false;
        if (put <= 0) return true;  // the window is shut: a window adjust will wake the poll
        std::lock_guard<std::mutex> lk(c->mu);
        c->in_sent += size_t(put);
        if (c->in_sent == c->in.size()) {
            c->in.clear();
            c->in_sent = 0;
        } else if (c->in_sent > (1u << 20)) {
            c->in.erase(0, c->in_sent);
            c->in_sent = 0;
        }
    }
}

int take_wake(socket_t fd, int, void *) {
    uint64_t v;
    ssize_t n = read(fd, &v, sizeof v);
    (void)n;
    return 0;
}

// libssh's own event loop waits on the session (so its buffered packets and pending writes are
// seen to) and on the wake descriptor; between waits the channel is read and written without
// blocking.
void io_loop(SshConn *c) {
    char buf[kSshReadChunk];
    ssh_event ev = ssh_event_new();
    if (!ev || ssh_event_add_session(ev, c->session) != SSH_OK ||
        ssh_event_add_fd(ev, c->wake_fd, POLLIN, take_wake, c) != SSH_OK) {
        if (ev) ssh_event_free(ev);
        return end_conn(c, "ssh_event_new failed");
    }
    auto finish = [&](const std::string &why) {
        ssh_event_remove_fd(ev, c->wake_fd);
        ssh_event_remove_session(ev, c->session);
        ssh_event_free(ev);
        if (!why.empty() || !c->stop) end_conn(c, why);
    };
    for (;;) {
        int cols = 0, rows = 0;
        bool resize = false, has_input = false, stop = false;
        {
            std::lock_guard<std::mutex> lk(c->mu);
            stop = c->stop;
            resize = c->resize_pending;
            c->resize_pending = false;
            cols = c->want_cols;
            rows = c->want_rows;
        }
        if (stop) return finish("");
        if (resize) ssh_channel_change_pty_size(c->channel, cols, rows);
        if (!pump_input(c)) return finish(fmt("write: %s", ssh_get_error(c->session)));
        if (!pump_output(c, buf)) {
            const char *e = ssh_get_error(c->session);
            return finish(ssh_channel_is_eof(c->channel) ? "" : (e ? e : "connection lost"));
        }
        bool room;
        {
            std::lock_guard<std::mutex> lk(c->mu);
            has_input = c->in.size() > c->in_sent;
            room = !c->waiting_for_room;
        }
        // Input waiting on a shut window, or output waiting for room in the ring: the answer
        // comes as a packet or a wake, a short timeout covers anything libssh keeps aside.
        if (ssh_event_dopoll(ev, has_input || !room ? 50 : -1) == SSH_ERROR &&
            ssh_get_status(c->session) & SSH_CLOSED_ERROR)
            return finish(fmt("connection lost: %s", ssh_get_error(c->session)));
    }
}

void free_conn(SshConn *c) {
    if (c->channel) {
        ssh_channel_close(c->channel);
        ssh_channel_free(c->channel);
    }
    if (c->session) {
        ssh_disconnect(c->session);
        ssh_free(c->session);
    }
    if (c->wake_fd >= 0) close(c->wake_fd);
    delete c;
}

void set_socket_options(int fd) {
    if (fd < 0) return;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return;
    int tos = kInteractiveTos;
    if (ss.ss_family == AF_INET) setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    if (ss.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
}

// Options in this order: ours, then the user's ssh configuration for the host, then the
// explicit user and port, so an alias may still name the real host, user, port and key.
void set_options(ssh_session s, const SshTarget &t) {
    int verbosity = SSH_LOG_NOLOG;
    long timeout = kConnectTimeoutSec;
    int nodelay = 1;
    ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay);
    ssh_options_set(s, SSH_OPTIONS_HOST, t.host.c_str());
    // libssh finds ~/.ssh from the password database; our rule for home is HOME first.
    const std::string home = home_dir();
    if (!home.empty()) ssh_options_set(s, SSH_OPTIONS_SSH_DIR, (home + "/.ssh").c_str());
    if (ssh_options_parse_config(s, nullptr) != 0)
        fprintf(stderr, "quillo: ssh_options_parse_config: %s\n", ssh_get_error(s));
    if (!t.user.empty()) ssh_options_set(s, SSH_OPTIONS_USER, t.user.c_str());
    if (t.port > 0) {
        unsigned port = unsigned(t.port);
        ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    }
}

// The channel: a pseudo-terminal and a login shell with our environment.
bool open_shell(ssh_session s, ssh_channel ch, const SshTarget &t, std::string *err) {
    if (ssh_channel_open_session(ch) != SSH_OK) {
        *err = fmt("open session: %s", ssh_get_error(s));
        return false;
    }
    if (ssh_channel_request_pty_size(ch, "xterm-256color", t.cols, t.rows) != SSH_OK) {
        *err = fmt("request pty: %s", ssh_get_error(s));
        return false;
    }
    // Servers commonly refuse these (AcceptEnv); that is not an error.
    static const char *const env[][2] = {
        {"COLORTERM", "truecolor"}, {"TERM_PROGRAM", "quillo"}, {"TERM_PROGRAM_VERSION", "0.1.0"},
        {"LC_TERMINAL", "quillo"},  {"LANG", "en_US.UTF-8"},    {"LC_CTYPE", "en_US.UTF-8"},
    };
    for (const auto &kv : env) ssh_channel_request_env(ch, kv[0], kv[1]);
    if (ssh_channel_request_shell(ch) != SSH_OK) {
        *err = fmt("request shell: %s", ssh_get_error(s));
        return false;
    }
    return true;
}

}  // namespace

SshConn *ssh_open_impl(const SshTarget &t, SshOpenResult *res) {
    *res = SshOpenResult{};
    if (t.host.empty()) {
        res->error = "Host is required";
        return nullptr;
    }
    auto *c = new (std::nothrow) SshConn;
    if (!c) {
        res->error = "out of memory";
        return nullptr;
    }
    c->session = ssh_new();
    if (!c->session) {
        res->error = "ssh_new() failed";
        free_conn(c);
        return nullptr;
    }
    ssh_session s = c->session;
    set_options(s, t);
    {
        char *user = nullptr, *host = nullptr;
        unsigned port = 0;
        ssh_options_get(s, SSH_OPTIONS_USER, &user);
        ssh_options_get(s, SSH_OPTIONS_HOST, &host);
        ssh_options_get_port(s, &port);
        fprintf(stderr, "quillo: ssh connecting as %s@%s:%u (alias: %s)\n", user ? user : "?",
                host ? host : t.host.c_str(), port, t.host.c_str());
        ssh_string_free_char(user);
        ssh_string_free_char(host);
    }
    if (ssh_connect(s) != SSH_OK) {
        res->error = fmt("connect %s@%s:%d: %s", t.user.c_str(), t.host.c_str(), t.port, ssh_get_error(s));
        free_conn(c);
        return nullptr;
    }
    set_socket_options(ssh_get_fd(s));

    res->status = check_host(s, t, res);
    if (res->status != SshOpenStatus::ok) {
        free_conn(c);
        return nullptr;
    }
    res->status = SshOpenStatus::failed;
    if (!authenticate(s, t, &res->error)) {
        free_conn(c);
        return nullptr;
    }
    c->channel = ssh_channel_new(s);
    if (!c->channel) {
        res->error = fmt("ssh_channel_new: %s", ssh_get_error(s));
        free_conn(c);
        return nullptr;
    }
    if (!open_shell(s, c->channel, t, &res->error)) {
        free_conn(c);
        return nullptr;
    }
    ssh_set_blocking(s, 0);
    if (!ring_init(c->out, kOutputRingBytes)) {
        res->error = "out of memory (ring)";
        free_conn(c);
        return nullptr;
    }
    c->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (c->wake_fd < 0) {
        res->error = fmt("eventfd: %s", strerror(errno));
        free_conn(c);
        return nullptr;
    }
    try {
        c->io = std::thread(io_loop, c);
    } catch (const std::system_error &) {
        res->error = "pthread_create";
        free_conn(c);
        return nullptr;
    }
    c->io_started = true;
    res->status = SshOpenStatus::ok;
    return c;
}

void ssh_close_impl(SshConn *c) {
    if (!c) return;
    {
        std::lock_guard<std::mutex> lk(c->mu);
        c->stop = true;
    }
    wake(c);
    if (c->io_started) c->io.join();
    free_conn(c);
}

bool ssh_write(SshConn *c, const char *bytes, size_t len) {
    if (!c || len == 0) return true;
    {
        std::lock_guard<std::mutex> lk(c->mu);
        if (c->ended || c->in.size() - c->in_sent + len > kSshPendingInputMax) return false;
        c->in.append(bytes, len);
    }
    wake(c);
    return true;
}

void ssh_resize(SshConn *c, int cols, int rows) {
    if (!c || cols < 1 || rows < 1) return;
    {
        std::lock_guard<std::mutex> lk(c->mu);
        c->want_cols = cols;
        c->want_rows = rows;
        c->resize_pending = true;
    }
    wake(c);
}

size_t ssh_take(SshConn *c, char *dst, size_t max) {
    if (!c) return 0;
    size_t n;
    bool was_waiting;
    {
        std::lock_guard<std::mutex> lk(c->mu);
        n = ring_take(c->out, dst, max);
        was_waiting = c->waiting_for_room && n > 0;
        if (was_waiting) c->waiting_for_room = false;
    }
    if (was_waiting) wake(c);
    return n;
}

bool ssh_wait(SshConn *c, int timeout_ms) {
    if (!c) return false;
    std::unique_lock<std::mutex> lk(c->mu);
    return c->data.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                            [c] { return ring_used(c->out) > 0 || c->ended; });
}

bool ssh_ended(SshConn *c) {
    if (!c) return true;
    std::lock_guard<std::mutex> lk(c->mu);
    return c->ended && ring_used(c->out) == 0;
}
