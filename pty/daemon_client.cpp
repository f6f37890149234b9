// The shell daemon client: socket path, connecting and starting the daemon, stale-socket
// recovery, the session connection and its reader, and the one-shot requests.
#include "pty/daemon_client.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/paths.h"
#include "base/spawn.h"

// Read by daemon_exe_path on every start; a non-empty value is returned exactly as set.
// start_daemon then checks that it is executable before spawning it.
std::string g_shelld_exe_override;
// Only daemon_hud_procs_impl sets this, after two failed process requests in a row for one pane.
// Nothing in this file clears it again.
bool g_shelld_no_procs = false;

// The longest path a Unix socket address holds (sun_path less its terminator).
static constexpr size_t kSockPathMax = sizeof(sockaddr_un::sun_path) - 1;
// Input is sent in INPUT frames of at most this much data.
static constexpr size_t kInputFrameData = 1u << 20;
// Closing or detaching waits at most this long for queued frames to leave.
static constexpr int kTeardownFlushMs = 1000;
// Assigned to each session reader's chunk field: 256 << 10 is 262144 bytes.
static constexpr size_t kRecvChunk = 256u << 10;

// Milliseconds on the monotonic clock. Only differences are used (the teardown deadline and the
// spacing of process requests), so the clock's epoch never matters.
static double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The cast happens before multiplying, so a value such as 20 ms becomes 20000 microseconds in
// useconds_t arithmetic.
static void sleep_ms(int ms) { usleep(useconds_t(ms) * 1000); }

// QUILLO_SHELLD_SOCK wins outright and is not checked beyond its length; otherwise the path is
// built under the home directory. On every failure the path is cleared, so callers never see a
// partial value. With a 108-byte sun_path, kSockPathMax is 107.
bool daemon_sock_path(std::string *path, char err[256]) {
    const char *env = getenv("QUILLO_SHELLD_SOCK");
    if (env && *env) {
        *path = env;
        if (path->size() > kSockPathMax) {
            snprintf(err, 256, "QUILLO_SHELLD_SOCK is %zu bytes long; a socket address holds at most %zu", path->size(),
                     kSockPathMax);
            path->clear();
            return false;
        }
        return true;
    }
    std::string home = home_dir();
    if (home.empty()) {
        snprintf(err, 256, "no home directory for the daemon socket");
        path->clear();
        return false;
    }
    *path = home + "/Library/Caches/quillo/shelld.sock";
    if (path->size() > kSockPathMax) {
        // %.120s bounds the home part so the message still fits err's 256 bytes.
        snprintf(err, 256, "the daemon socket path under %.120s is longer than a socket address holds", home.c_str());
        path->clear();
        return false;
    }
    return true;
}

std::string daemon_lock_path(const std::string &sock) { return sock + ".lock"; }

// Examples: "a/b.sock" gives "a", "/b.sock" gives "/", and "b.sock" gives ".".
static std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// lstat rather than stat, so a symlink standing where the directory should be fails the S_ISDIR
// test instead of being followed. Mode 0755 fails the 077 test; 0700 passes.
bool daemon_sock_dir_ready(const std::string &sock, char err[256]) {
    std::string dir = dir_of(sock);
    if (!make_private_dirs(dir, err)) return false;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        snprintf(err, 256, "socket directory %.200s is not a directory of this user", dir.c_str());
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        snprintf(err, 256, "socket directory %.180s is open to other users (mode %03o, needs 0700)", dir.c_str(),
                 unsigned(st.st_mode & 0777));
        return false;
    }
    return true;
}

std::string daemon_exe_path() {
    if (!g_shelld_exe_override.empty()) return g_shelld_exe_override;
    char self[PATH_MAX];
    // readlink does not terminate its result, which is why one byte is held back and self[n] is
    // set below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // The bare name is then checked by access() relative to the current directory.
    if (n <= 0) return "quillo-shelld";
    self[n] = 0;
    return dir_of(self) + "/quillo-shelld";
}

// The length needs no check here: daemon_sock_path already bounds it to kSockPathMax, and the
// zeroed address supplies the terminator. SOCK_CLOEXEC keeps the descriptor out of any process
// this one later executes.
static int connect_to(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.data(), path.size());
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static void set_timeouts(int fd, int ms) {
    // Example: 1500 ms gives {1 s, 500000 us}. 0 gives {0, 0}, which for these socket options
    // means no time-out at all.
    timeval tv = {ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Starts the daemon detached from this process: a double fork so it is nobody's child here,
// in its own session, with its standard streams on /dev/null.
static bool start_daemon(char err[256]) {
    std::string exe = daemon_exe_path();
    // Checked up front so a missing executable gives a clear message here, instead of a spawn that
    // fails later.
    if (access(exe.c_str(), X_OK) != 0) {
        fprintf(stderr, "quillo: shelld not found at %s\n", exe.c_str());
        snprintf(err, 256, "shelld not found at %.200s", exe.c_str());
        return false;
    }
    const char *argv[] = {"quillo-shelld", nullptr};
    return spawn_detached(exe.c_str(), argv, err);
}

// Runs in phases. First, up to 3 probes 10 ms apart. If nobody is listening, it prepares the
// directory, starts the daemon, and waits up to 50 × 20 ms = 1 s for it to listen. Then comes the
// real connection, the peer's uid check, and the HELLO exchange under time-outs, which are cleared
// afterwards.
int daemon_connect_once(bool *never_answered, char err[256]) {
    *never_answered = false;
    std::string path;
    if (!daemon_sock_path(&path, err)) return -1;

    // Probes are closed at once; they only show that something accepts at the path.
    bool listening = false;
    for (int i = 0; i < kShelldProbeTries && !listening; i++) {
        if (i > 0) sleep_ms(kShelldProbeGapMs);
        int probe = connect_to(path);
        if (probe >= 0) {
            close(probe);
            listening = true;
        }
    }
    if (!listening) {
        // The directory is prepared and checked only on the start path, just before the daemon is
        // spawned.
        if (!daemon_sock_dir_ready(path, err) || !start_daemon(err)) return -1;
        for (int i = 0; i < kShelldStartTries && !listening; i++) {
            sleep_ms(kShelldStartGapMs);
            int probe = connect_to(path);
            if (probe >= 0) {
                close(probe);
                listening = true;
            }
        }
        if (!listening) {
            snprintf(err, 256, "quillo-shelld did not start listening at %.180s", path.c_str());
            return -1;
        }
    }

    int fd = connect_to(path);
    if (fd < 0) {
        snprintf(err, 256, "connect %.200s: %s", path.c_str(), strerror(errno));
        return -1;
    }
    // Only a daemon of our own user may see what we type.
    ucred cred = {};
    socklen_t cl = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cred.uid != geteuid()) {
        snprintf(err, 256, "the process listening at %.160s belongs to another user", path.c_str());
        close(fd);
        return -1;
    }
    // A peer that stalls makes the send or receive fail after kShelldGreetTimeoutMs instead of
    // blocking forever.
    set_timeouts(fd, kShelldGreetTimeoutMs);
    uint8_t version = kShelldProtocol;
    uint8_t type = 0;
    std::string reply;
    // Any failure of the exchange, a failed send included, counts as "never answered". That is
    // what allows daemon_connect to consider replacing the socket.
    if (!send_frame(fd, MSG_HELLO, &version, 1) || !recv_frame(fd, &type, &reply)) {
        *never_answered = true;
        snprintf(err, 256, "%.200s accepts but never answers", path.c_str());
        close(fd);
        return -1;
    }
    // An answer that is wrong, empty, or not 1 is a refusal rather than silence. never_answered
    // stays false, so daemon_connect leaves the socket alone.
    if (type != MSG_HELLO_REPLY || reply.empty() || uint8_t(reply[0]) != 1) {
        snprintf(err, 256, "quillo-shelld refused the greeting (protocol %d)", kShelldProtocol);
        close(fd);
        return -1;
    }
    set_timeouts(fd, 0);
    return fd;
}

// True when no daemon holds the socket's lock, i.e. the daemon that made the socket is gone.
// A daemon that is alive, however slow, keeps its lock until it exits.
static bool daemon_is_gone(const std::string &sock) {
    // The lock file is created if missing. Failing to open it counts as "not gone", so the socket
    // is never removed when the lock cannot be checked. The non-blocking flock succeeds only when
    // no other process holds the lock.
    int lk = open(daemon_lock_path(sock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lk < 0) return false;
    bool gone = flock(lk, LOCK_EX | LOCK_NB) == 0;
    close(lk);  // releases the lock again
    return gone;
}

// Retries at most once, and only when something accepted but stayed silent. Every other failure is
// returned as is.
int daemon_connect(char err[256]) {
    bool never_answered = false;
    int fd = daemon_connect_once(&never_answered, err);
    if (fd >= 0 || !never_answered) return fd;
    std::string path;
    if (!daemon_sock_path(&path, err)) return -1;
    if (!daemon_is_gone(path)) {
        fprintf(stderr, "quillo: %s does not answer, but its daemon is still running; leaving it alone\n",
                path.c_str());
        snprintf(err, 256, "quillo-shelld at %.180s is running but does not answer", path.c_str());
        return -1;
    }
    fprintf(stderr,
            "quillo: %s accepts but never answers (socket leaked by a dead daemon) \xe2\x80\x94 starting a fresh "
            "daemon\n",
            path.c_str());
    // With the stale path gone, the second attempt's probes fail, so it starts a fresh daemon,
    // which can bind that path again.
    unlink(path.c_str());
    return daemon_connect_once(&never_answered, err);
}

// --- The session connection ----------------------------------------------------------------

// Moves the OUTPUT frames of one read into the ring; false at EXITED, when told to stop,
// and when the stream is malformed (the daemon is out of step).
static bool consume_frames(PtyReader *r, void *user, const char *buf, size_t n) {
    // The decoder keeps partial frames between reads, and the loop drains every complete one. An
    // OUTPUT payload is a u32 id, a u32 length, then that many bytes. A malformed payload is
    // skipped, not treated as fatal. Frame types other than OUTPUT and EXITED are ignored.
    // Returning false stops the reader.
    auto *ds = static_cast<DaemonSession *>(user);
    frame_decoder_push(ds->dec, buf, n);
    uint8_t type;
    std::string_view payload;
    while (frame_decoder_next_view(ds->dec, &type, &payload)) {
        if (type == MSG_OUTPUT || type == MSG_OUTPUT_ALT) {
            FrameIn in = frame_in(payload);
            frame_get_u32(in);  // the session id; this connection carries one session
            uint32_t len = frame_get_u32(in);
            std::string_view data = frame_get_raw(in, len);
            if (!in.bad && !reader_append(r, data.data(), data.size())) return false;
        } else if (type == MSG_EXITED) {
            ds->exited = true;
            return false;
        }
    }
    return !ds->dec.bad;
}

// A connection that ended without EXITED, while nobody was closing it, lost its shell.
static void connection_ended(PtyReader *r, void *user) {
    auto *ds = static_cast<DaemonSession *>(user);
    // During close or detach the reader is stopping, so a normal teardown appends nothing. EXITED
    // also suppresses the text, because the shell ended by itself.
    if (!ds->exited && !reader_stopping(r)) reader_append(r, kShelldLostText, sizeof kShelldLostText - 1);
}

// On failure the session is freed but fd is left open; the caller owns it and closes it (open_with
// does). On success the session's reader owns the connection until teardown.
static DaemonSession *session_start(int fd, uint32_t id, bool remote, char err[256]) {
    auto *ds = new (std::nothrow) DaemonSession;
    if (!ds) {
        snprintf(err, 256, "oom");
        return nullptr;
    }
    ds->fd = fd;
    ds->id = id;
    ds->remote = remote;
    PtyReader *r = &ds->reader;
    r->fd = fd;
    r->socket = true;
    r->chunk = kRecvChunk;
    r->consume = consume_frames;
    r->on_end = connection_ended;
    r->user = ds;
    if (!reader_start(r, err)) {
        delete ds;
        return nullptr;
    }
    return ds;
}

// The request side of creating or attaching: the NEW request and its reply (when new_frame
// is not empty), then ATTACH and its reply. Returns the session id, or 0 with the reason in err.
static uint32_t new_and_attach(int fd, const std::string &new_frame, uint32_t attach_id, uint8_t flag,
                               const char *send_fail, char err[256]) {
    // When new_frame is empty, attach_id is used directly. NEW_REPLY carries a u8 status and a u32
    // id, then a message on refusal. The message is copied only when it fits err. 0 is the failure
    // value, so the caller treats a returned id of 0 as failure.
    uint8_t type = 0;
    std::string reply;
    uint32_t id = attach_id;
    if (!new_frame.empty()) {
        if (!send_all(fd, new_frame.data(), new_frame.size())) {
            snprintf(err, 256, "%s", send_fail);
            return 0;
        }
        if (!recv_frame(fd, &type, &reply) || type != MSG_NEW_REPLY) {
            snprintf(err, 256, "quillo-shelld did not answer the request");
            return 0;
        }
        FrameIn in = frame_in(reply);
        uint8_t status = frame_get_u8(in);
        id = frame_get_u32(in);
        if (in.bad || status != 1) {
            std::string msg = frame_get_str(in);
            snprintf(err, 256, "%s",
                     !msg.empty() && msg.size() < 256 ? msg.c_str() : "quillo-shelld refused the shell");
            return 0;
        }
    }
    FrameOut f;
    frame_begin(f, MSG_ATTACH);
    frame_u32(f, id);
    frame_u8(f, flag);
    const std::string &att = frame_finish(f);
    if (!send_all(fd, att.data(), att.size()) || !recv_frame(fd, &type, &reply) || type != MSG_ATTACH_REPLY ||
        reply.size() < 5 || uint8_t(reply[0]) != 1) {
        snprintf(err, 256, "quillo-shelld would not attach session %u", id);
        return 0;
    }
    return id;
}

// The detailed connection reason goes to stderr while err gets a short message. Time-outs guard
// only the request phase; they are cleared before the reader takes over the connection.
static DaemonSession *open_with(const std::string &new_frame, uint32_t attach_id, uint8_t flag, bool remote,
                                const char *send_fail, char err[256]) {
    char why[256] = "";
    int fd = daemon_connect(why);
    if (fd < 0) {
        snprintf(err, 256, "couldn't reach quillo-shelld");
        if (why[0]) fprintf(stderr, "quillo: %s\n", why);
        return nullptr;
    }
    // Replies are expected promptly; a daemon that stalls must not freeze the window.
    set_timeouts(fd, kShelldGreetTimeoutMs);
    uint32_t id = new_and_attach(fd, new_frame, attach_id, flag, send_fail, err);
    if (id == 0) {
        close(fd);
        return nullptr;
    }
    set_timeouts(fd, 0);
    DaemonSession *ds = session_start(fd, id, remote, err);
    if (!ds) close(fd);
    return ds;
}

DaemonSession *daemon_open_local_impl(int cols, int rows, const std::string &cwd, const std::vector<std::string> &env,
                                      char err[256]) {
    FrameOut f;
    frame_begin(f, MSG_NEW_LOCAL);
    frame_u16(f, uint16_t(cols));
    frame_u16(f, uint16_t(rows));
    // A cwd longer than kCwdMax is sent as an empty string.
    frame_str(f, cwd.size() <= kCwdMax ? cwd : std::string());
    std::vector<const std::string *> pairs;
    for (const std::string &e : env) {
        // Entries over kPaneEnvEntryMax are dropped silently, and only the first kPaneEnvMax that
        // fit are kept.
        if (e.size() <= kPaneEnvEntryMax && pairs.size() < size_t(kPaneEnvMax)) pairs.push_back(&e);
    }
    // The count and list are written only when there is at least one entry, so an empty list adds
    // no bytes to the frame.
    if (!pairs.empty()) {
        frame_u16(f, uint16_t(pairs.size()));
        for (const std::string *e : pairs) frame_str(f, *e);
    }
    return open_with(frame_finish(f), 0, 0, false, "send NEW_LOCAL failed", err);
}

DaemonSession *daemon_open_ssh_impl(const std::string &user, const std::string &host, int port,
                                    const std::string &key_file, const std::string &label, int cols, int rows,
                                    char err[256]) {
    FrameOut f;
    frame_begin(f, MSG_NEW_SSH);
    frame_str(f, user);
    frame_str(f, host);
    // A port of 0 or below is sent as 22; cols and rows are truncated to 16 bits.
    frame_u16(f, uint16_t(port > 0 ? port : 22));
    frame_u16(f, 0);
    frame_str(f, key_file);
    frame_u16(f, uint16_t(cols));
    frame_u16(f, uint16_t(rows));
    frame_str(f, label);
    return open_with(frame_finish(f), 0, 0, true, "send NEW_SSH failed", err);
}

DaemonSession *daemon_attach_impl(uint32_t id, bool remote, char err[256]) {
    // Flag 1 marks a reattach; the open calls above attach with flag 0.
    return open_with(std::string(), id, 1, remote, "send ATTACH failed", err);
}

// A one-shot request on its own connection: sends one frame and, when reply_type is not 0,
// reads one reply of that type.
static bool one_shot(uint8_t type, const std::string &payload, uint8_t reply_type, std::string *reply, int timeout_ms,
                     char err[256]) {
    // Each call opens its own connection through daemon_connect, which may start the daemon. When
    // timeout_ms is 0, no time-out is set.
    int fd = daemon_connect(err);
    if (fd < 0) return false;
    if (timeout_ms > 0) set_timeouts(fd, timeout_ms);
    bool ok = send_frame(fd, type, payload.data(), payload.size());
    if (!ok) snprintf(err, 256, "cannot send to quillo-shelld");
    if (ok && reply_type != 0) {
        uint8_t got = 0;
        ok = recv_frame(fd, &got, reply) && got == reply_type;
        if (!ok) snprintf(err, 256, "no answer from quillo-shelld");
    }
    close(fd);
    return ok;
}

bool daemon_list(std::vector<DaemonListEntry> *out, char err[256]) {
    out->clear();
    std::string reply;
    if (!one_shot(MSG_LIST, "", MSG_LIST_REPLY, &reply, kShelldGreetTimeoutMs, err)) return false;
    FrameIn in = frame_in(reply);
    int count = frame_get_u16(in);
    // At most kListMaxSessions entries are read whatever count claims. A truncated entry ends the
    // loop, but the entries read before it are kept and the call still returns true.
    for (int i = 0; i < count && i < kListMaxSessions; i++) {
        DaemonListEntry e;
        e.id = frame_get_u32(in);
        e.kind = frame_get_u8(in);
        e.cols = frame_get_u16(in);
        e.rows = frame_get_u16(in);
        e.reattach = frame_get_u8(in);
        e.title = frame_get_str(in, kTitleMax);
        e.cwd = frame_get_str(in, kCwdMax);
        if (in.bad) break;
        out->push_back(std::move(e));
    }
    return true;
}

bool daemon_discard(char err[256]) { return one_shot(MSG_DISCARD, "", 0, nullptr, kShelldGreetTimeoutMs, err); }

// Splits the bytes into INPUT frames of at most 1 MiB. Example: 2.5 MiB gives three frames of 1, 1
// and 0.5 MiB. All frames go to a single reader_write call. A len of 0 writes an empty string.
bool daemon_write(DaemonSession *ds, const char *bytes, size_t len) {
    std::string frames;
    while (len > 0) {
        size_t n = len < kInputFrameData ? len : kInputFrameData;
        FrameOut f;
        frame_begin(f, MSG_INPUT);
        frame_u32(f, ds->id);
        frame_u32(f, uint32_t(n));
        frame_raw(f, bytes, n);
        frames += frame_finish(f);
        bytes += n;
        len -= n;
    }
    return reader_write(&ds->reader, frames.data(), frames.size(), kSessionPendingMax);
}

void daemon_resize(DaemonSession *ds, int cols, int rows, int px_w, int px_h) {
    FrameOut f;
    frame_begin(f, MSG_RESIZE);
    frame_u32(f, ds->id);
    frame_u16(f, uint16_t(cols));
    frame_u16(f, uint16_t(rows));
    frame_u16(f, uint16_t(px_w));
    frame_u16(f, uint16_t(px_h));
    const std::string &frame = frame_finish(f);
    // The result is ignored, so a resize that exceeds the pending limit is lost without notice.
    reader_write(&ds->reader, frame.data(), frame.size(), kSessionPendingMax);
}

void daemon_flush(DaemonSession *ds) { reader_flush(&ds->reader); }

size_t daemon_take(DaemonSession *ds, char *dst, size_t max) { return reader_take(&ds->reader, dst, max); }

bool daemon_wait(DaemonSession *ds, int timeout_ms) { return reader_wait(&ds->reader, timeout_ms); }

bool daemon_ended(DaemonSession *ds) { return reader_ended(&ds->reader); }

// Sends the last frame and everything queued before it, waiting a bounded time, then stops
// the reader and frees the session.
static void teardown(DaemonSession *ds, uint8_t type) {
    // Order matters. The final frame is queued first, then the reader is joined so nothing else
    // uses the session. The queue is then flushed under wmu until it empties, fails, or the 1 s
    // deadline passes, polling for POLLOUT every 20 ms. The socket is closed and the session freed
    // last, because the reader's state lives inside it.
    FrameOut f;
    frame_begin(f, type);
    frame_u32(f, ds->id);
    // CLOSE carries an extra u8 of 0; DETACH carries only the id.
    if (type == MSG_CLOSE) frame_u8(f, 0);
    const std::string &last = frame_finish(f);
    reader_write(&ds->reader, last.data(), last.size(), kSessionPendingMax);
    reader_join(&ds->reader);
    double until = now_ms() + kTeardownFlushMs;
    for (;;) {
        std::lock_guard<std::mutex> wl(ds->reader.wmu);
        if (write_queue_flush(ds->reader.out) != WRITE_AGAIN || now_ms() >= until) break;
        pollfd p = {ds->fd, POLLOUT, 0};
        poll(&p, 1, 20);
    }
    shutdown(ds->fd, SHUT_RDWR);
    close(ds->fd);
    delete ds;
}

void daemon_close_impl(DaemonSession *ds) {
    if (ds) teardown(ds, MSG_CLOSE);
}

void daemon_detach_impl(DaemonSession *ds) {
    if (ds) teardown(ds, MSG_DETACH);
}

// --- Monitoring requests --------------------------------------------------------------------

void daemon_hud_parse(const std::string &text, DaemonHostFigures *out) {
    *out = DaemonHostFigures{};
    // Reads line by line, including a final line without a newline. Lines without '=' and unknown
    // keys are skipped, and the value starts after the first '='. Example: "LOAD=1.5\nDISK_PCT=40"
    // sets load 1.5 and disk_pct 40, leaving mem_mb at -1.
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), val = line.substr(eq + 1);
        if (key == "HOST")
            out->host = val.substr(0, 63);
        else if (key == "IP")
            out->ip = val.substr(0, 47);
        else if (key == "LOAD")
            out->load = strtod(val.c_str(), nullptr);
        else if (key == "DISK_PCT")
            out->disk_pct = atoi(val.c_str());
        else if (key == "MEM_MB")
            out->mem_mb = atoi(val.c_str());
        else if (key == "CPU_BUSY")
            out->cpu_busy = strtoull(val.c_str(), nullptr, 10);
        else if (key == "CPU_TOTAL")
            out->cpu_total = strtoull(val.c_str(), nullptr, 10);
    }
}

// The payload of a one-shot request about one session: its id alone.
static std::string session_id_payload(uint32_t id) {
    FrameOut f;
    frame_begin(f, 0);
    frame_u32(f, id);
    // A whole frame is built and its header stripped, leaving just the 4-byte id. That is why the
    // type passed to frame_begin is 0.
    return frame_finish(f).substr(kFrameHeaderBytes);
}

// The reply is a u32 id (ignored), a u8 status, then a u32 length and that many bytes of text. On
// any false return, out is left untouched, because it is reset only inside daemon_hud_parse.
bool daemon_hud_snapshot_impl(DaemonSession *ds, DaemonHostFigures *out) {
    if (!ds) return false;
    std::string payload = session_id_payload(ds->id);
    std::string reply;
    char err[256];
    if (!one_shot(MSG_HUD_SNAPSHOT, payload, MSG_HUD_SNAPSHOT_REPLY, &reply, 0, err)) return false;
    FrameIn in = frame_in(reply);
    frame_get_u32(in);
    uint8_t status = frame_get_u8(in);
    uint32_t len = frame_get_u32(in);
    std::string_view text = frame_get_raw(in, len);
    if (in.bad || status == 0) return false;
    daemon_hud_parse(std::string(text), out);
    return true;
}

std::string daemon_hud_procs_impl(DaemonSession *ds, DaemonProcsState *st) {
    double now = now_ms();
    // last_request_ms starts at -1e9, so the first call asks at once. It is updated before the
    // request, so failed requests are also spaced a second apart.
    if (ds && !g_shelld_no_procs && now - st->last_request_ms >= kHudProcsEveryMs) {
        st->last_request_ms = now;
        std::string payload = session_id_payload(ds->id);
        std::string reply;
        char err[256];
        if (!one_shot(MSG_HUD_PROCS, payload, MSG_HUD_PROCS_REPLY, &reply, kHudProcsTimeoutMs, err)) {
            // Two failures in a row disable process requests for every pane of this process. A
            // good reply resets the count.
            if (++st->timeouts >= 2) g_shelld_no_procs = true;
        } else {
            st->timeouts = 0;
            FrameIn in = frame_in(reply);
            frame_get_u32(in);
            uint8_t status = frame_get_u8(in);
            uint32_t gen = frame_get_u32(in);
            uint32_t len = frame_get_u32(in);
            std::string_view text = frame_get_raw(in, len);
            // The table is replaced only when the generation differs from the last one stored. A
            // failed or refused request keeps showing the previous table.
            if (!in.bad && status != 0 && (!st->have_generation || gen != st->generation)) {
                st->table.assign(text);
                st->generation = gen;
                st->have_generation = true;
            }
        }
    }
    if (g_shelld_no_procs) return "needs a newer quillo-shelld (restart it)";
    return st->table.empty() ? "sampling..." : st->table;
}
