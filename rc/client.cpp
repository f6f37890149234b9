/*
 * Turns the command-line words into a JSON request, sends it to a quillo instance and prints the
 * reply. build_request collects the command, its arguments, the options, the target and the
 * password. rc_client_main then seals the request in an encrypted envelope when both a password
 * and QUILLO_PUBLIC_KEY are present. A socket address from --to or QUILLO_LISTEN_ON, or a
 * discovered socket, is sent a framed request. With none of those, the request goes through the
 * controlling terminal as an escape sequence. Passwords are zeroed in argv and in local buffers
 * once they have been used.
 */
#include "rc/client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rc/envelope.h"
#include "rc/frame.h"
#include "rc/json.h"
#include "rc/transport.h"

namespace {

// The request text follows this prefix and kRcDcsEnd closes it, so the terminal can tell a command
// from ordinary output.
constexpr char kDcsRequestPrefix[] = "\033P@quillo-cmd";

// Copies at most size-1 bytes and always terminates the result: size 4 with "abcdef" gives "abc".
// It does nothing for a null destination or a zero size.
void copy_cut(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Anyone on the machine can read a process's command line.
void wipe_word(char *w) { explicit_bzero(w, strlen(w)); }

// Only the first line counts, with its trailing CR and LF removed, and it is cut to
// kRcClientPasswordMax characters. The buffer has two spare bytes so that a line of maximum length
// and its newline fit. If the file cannot be opened, the password stays as it was.
void read_password_file(const char *path, char *password, size_t size) {
    FILE *f = fopen(path, "r");
    if (!f) return;
    char line[kRcClientPasswordMax + 2] = {};
    if (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
        copy_cut(password, std::min(size, kRcClientPasswordMax + 1), line);
    }
    explicit_bzero(line, sizeof line);
    fclose(f);
}

// Only a "--" prefix marks an option, so "-m" and plain words are handled elsewhere.
bool is_option(const char *w) { return w[0] == '-' && w[1] == '-'; }

// A null address gives the empty string, which callers read as "no address".
std::string strip_unix(const char *addr) {
    if (!addr) return "";
    if (!strncmp(addr, "unix:", 5)) addr += 5;
    return addr;
}

const char *env_nonempty(const char *name) {
    const char *v = getenv(name);
    return v && *v ? v : nullptr;
}

// The nanosecond part of the modification time breaks ties between sockets created within the same
// second.
struct Found {
    std::string path;
    time_t mtime;
    long mtime_ns;
};

// A match needs a name longer than 12 characters, so at least one character sits between "quillo-"
// and ".sock". It must also be a socket, found by lstat so symlinks are not followed, owned by the
// real user. The count cap applies to `out` as a whole, across every directory scanned into it.
void scan_dir(const std::string &dir, std::vector<Found> *out) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        if (int(out->size()) >= kRcDiscoverMax) break;
        size_t n = strlen(e->d_name);
        if (n <= 12 || strncmp(e->d_name, "quillo-", 7) != 0 || strcmp(e->d_name + n - 5, ".sock") != 0) continue;
        std::string p = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) continue;
        out->push_back({p, st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
    }
    closedir(d);
}

}  // namespace

// Example: words "ls --title foo bar" give {"cmd":"ls","payload":{"title":"foo","args":["bar"]}}.
// The args and self_pane members come after the options.
std::string build_request(int count, char **words, char *target, size_t target_size, char *password,
                          size_t password_size) {
    if (target && target_size) target[0] = 0;
    std::string command;
    bool have_command = false, no_response = false;
    std::vector<const char *> args;
    RcBuf members;  // the payload's members, in the order given
    auto member = [&](const char *name) {
        if (!members.s.empty()) rc_buf_putc(&members, ',');
        rc_buf_jstr(&members, name);
        rc_buf_putc(&members, ':');
    };
    for (int i = 0; i < count; i++) {
        char *w = words[i];
        // Without a following word, "-m" is not an option and ends up as the command or an
        // argument.
        if (!strcmp(w, "-m") && i + 1 < count) {
            member("match");
            rc_buf_jstr(&members, words[++i]);
            continue;
        }
        if (!is_option(w)) {
            if (!have_command) {
                command = w;
                have_command = true;
            } else {
                args.push_back(w);
            }
            continue;
        }
        const char *name = w + 2;
        // A value is taken only when the next word is not itself an option, so "--x --y" makes x
        // true.
        bool has_value = i + 1 < count && !is_option(words[i + 1]);
        // These options take the next word even when it starts with "--"; only its presence is
        // checked.
        if (!strcmp(name, "to") && i + 1 < count) {
            copy_cut(target, target_size, words[++i]);
        } else if (!strcmp(name, "no-response")) {
            no_response = true;
        } else if (!strcmp(name, "password") && i + 1 < count) {
            char *v = words[++i];
            copy_cut(password, std::min(password_size, kRcClientPasswordMax + 1), v);
            // The word is zeroed in place so the password no longer shows in this process's
            // command line.
            wipe_word(v);
        } else if (!strcmp(name, "password-file") && i + 1 < count) {
            read_password_file(words[++i], password, password_size);
        } else if (!strcmp(name, "self") || !strcmp(name, "all")) {
            member(name);
            rc_buf_raw(&members, "true");
        } else if (has_value) {
            member(name);
            rc_buf_jstr(&members, words[++i]);
        } else {
            member(name);
            rc_buf_raw(&members, "true");
        }
    }
    // ls is the command when no plain word was given.
    if (!have_command) command = "ls";
    if (!args.empty()) {
        member("args");
        rc_buf_putc(&members, '[');
        for (size_t i = 0; i < args.size(); i++) {
            if (i) rc_buf_putc(&members, ',');
            rc_buf_jstr(&members, args[i]);
        }
        rc_buf_putc(&members, ']');
    }
    if (const char *self = env_nonempty("QUILLO_PANE_ID")) {
        member("self_pane");
        rc_buf_jstr(&members, self);
    }
    RcBuf out;
    rc_buf_raw(&out, "{\"cmd\":");
    rc_buf_jstr(&out, command.c_str());
    // This sits at the top level, beside cmd; rc_client_main finds it by searching for this exact
    // text.
    if (no_response) rc_buf_raw(&out, ",\"no_response\":true");
    rc_buf_raw(&out, ",\"payload\":{");
    rc_buf_raw(&out, members.s.c_str());
    rc_buf_raw(&out, "}}");
    return out.s;
}

// The path must leave room for its terminating NUL in sun_path. errno is saved across close() so
// the caller can report why connect failed.
int socket_try_connect(const char *path) {
    sockaddr_un addr{};
    size_t n = strlen(path);
    if (n >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path, n + 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The private temporary directory is scanned first, then TMPDIR unless it names that same
// directory, then /tmp unless the private one is /tmp. Sockets are tried newest first, and the
// stable sort keeps scan order for equal times. The first one that accepts a connection wins.
int rc_discover_connect() {
    std::vector<Found> found;
    char priv[4096];
    std::string private_dir;
    if (rc_private_tmpdir(priv, sizeof priv)) {
        private_dir = priv;
        scan_dir(private_dir, &found);
    }
    const char *tmp = env_nonempty("TMPDIR");
    if (tmp && strip_unix(tmp) != private_dir) scan_dir(tmp, &found);
    if (private_dir != "/tmp") scan_dir("/tmp", &found);
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return a.mtime != b.mtime ? a.mtime > b.mtime : a.mtime_ns > b.mtime_ns;
    });
    for (const Found &f : found) {
        int fd = socket_try_connect(f.path.c_str());
        if (fd >= 0) return fd;
    }
    return -1;
}

// Returns 1 for no reply or for ok being false or 0, printing the error member. A string data
// member is printed bare, and any other reply is printed whole.
int print_reply(const std::string *reply) {
    if (!reply || reply->empty()) {
        fprintf(stderr, "quillo @: no reply\n");
        return 1;
    }
    std::unique_ptr<jp_value> v = jp_parse(*reply);
    if (v && v->type == JP_OBJ) {
        const jp_value *ok = rc_obj_get(v.get(), "ok");
        if (ok && ((ok->type == JP_BOOL && !ok->b) || (ok->type == JP_NUM && ok->num == 0))) {
            fprintf(stderr, "quillo @: %s\n", rc_str(rc_obj_get(v.get(), "error"), "error"));
            return 1;
        }
        const jp_value *data = rc_obj_get(v.get(), "data");
        if (data && data->type == JP_STR) {
            fwrite(data->str.data(), 1, data->str.size(), stdout);
            fputc('\n', stdout);
            return 0;
        }
    }
    fwrite(reply->data(), 1, reply->size(), stdout);
    fputc('\n', stdout);
    return 0;
}

int client_socket_fd(int fd, const std::string &request, bool want_reply) {
    // The receive timeout is six times the client timeout. The descriptor is closed on every path
    // out of this function.
    timeval tv{kRcClientTimeoutS * 6, 0};  // a "run" may take a while before its reply
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!rc_send_frame(fd, request.data(), request.size())) {
        fprintf(stderr, "quillo @: send: %s\n", strerror(errno));
        close(fd);
        return 1;
    }
    if (!want_reply) {
        close(fd);
        return 0;
    }
    std::string reply;
    bool got = rc_recv_frame(fd, &reply);
    close(fd);
    return print_reply(got ? &reply : nullptr);
}

// Raw mode keeps the terminal from echoing or line-buffering the reply. With VMIN and VTIME both
// 0, read returns at once with what is there. The saved settings are put back before returning,
// whatever the outcome.
int client_tty(const std::string &request, bool want_reply) {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "quillo @: no target and no controlling tty.\n");
        return 1;
    }
    termios saved{};
    bool raw = tcgetattr(fd, &saved) == 0;
    if (raw) {
        termios t = saved;
        t.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
        t.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | IXOFF);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &t);
    }
    std::string out = kDcsRequestPrefix + request + kRcDcsEnd;
    bool sent = rc_write_all(fd, out.data(), out.size());
    std::string reply;
    bool got = false;
    if (sent && want_reply) {
        std::string in;
        // The reply is waited for over at most kRcTtySteps polls of kRcTtyStepMs each. Input
        // builds up across polls until both the reply prefix and the end marker are in it. A poll
        // that times out still uses up a step.
        for (int step = 0; step < kRcTtySteps && !got; step++) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kRcTtyStepMs) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) in.append(buf, size_t(n));
            size_t start = in.find(kRcDcsReplyPrefix);
            if (start == std::string::npos) continue;
            start += strlen(kRcDcsReplyPrefix);
            size_t end = in.find(kRcDcsEnd, start);
            if (end == std::string::npos) continue;
            reply = in.substr(start, end - start);
            got = true;
        }
    }
    if (raw) tcsetattr(fd, TCSANOW, &saved);
    close(fd);
    if (!sent) {
        fprintf(stderr, "quillo @: send: %s\n", strerror(errno));
        return 1;
    }
    if (!want_reply) return 0;
    if (!got) {
        fprintf(stderr, "quillo @: no response (is remote control enabled in this quillo?)\n");
        return 1;
    }
    return print_reply(&reply);
}

int rc_client_main(int argc, char **argv) {
    char target[4096];
    char password[kRcClientPasswordMax + 1] = {};
    // The first two argv words are skipped, and the rest are parsed as the request.
    std::string request = build_request(argc - 2, argv + 2, target, sizeof target, password, sizeof password);
    bool want_reply = request.find("\"no_response\":true") == std::string::npos;
    // A password from --password or --password-file comes first, then QUILLO_RC_PASSWORD, then
    // KITTY_RC_PASSWORD.
    if (!password[0]) {
        const char *p = env_nonempty("QUILLO_RC_PASSWORD");
        if (!p) p = env_nonempty("KITTY_RC_PASSWORD");
        if (p) copy_cut(password, sizeof password, p);
    }
    const char *pk = env_nonempty("QUILLO_PUBLIC_KEY");
    bool encrypted = false;
    if (password[0] && pk) {
        std::string envelope;
        char err[256] = "unknown";
        bool ok = rc_auth_wrap(request, password, pk, &envelope, err);
        explicit_bzero(password, sizeof password);
        // The plain request is zeroed once wrapped, whether or not wrapping succeeded.
        explicit_bzero(request.data(), request.size());
        if (!ok) {
            fprintf(stderr, "quillo @: encrypt failed: %s\n", err[0] ? err : "unknown");
            return 1;
        }
        request = std::move(envelope);
        encrypted = true;
    }
    explicit_bzero(password, sizeof password);

    std::string addr = strip_unix(target);
    bool given = !addr.empty();
    if (!given) addr = strip_unix(env_nonempty("QUILLO_LISTEN_ON"));
    // An explicit --to target gets no fallback: if it cannot be connected, the client fails.
    // Discovery runs only after a QUILLO_LISTEN_ON address fails to connect.
    if (given) {
        int fd = socket_try_connect(addr.c_str());
        if (fd < 0) {
            fprintf(stderr, "quillo @: cannot connect to %s: %s\n", addr.c_str(), strerror(errno));
            fprintf(stderr, "  (is quillo running with remote control enabled?)\n");
            return 1;
        }
        return client_socket_fd(fd, request, want_reply);
    }
    if (!addr.empty()) {
        int fd = socket_try_connect(addr.c_str());
        if (fd < 0) fd = rc_discover_connect();
        if (fd >= 0) return client_socket_fd(fd, request, want_reply);
    }
    // Through the terminal: a plain request proves itself with the token this instance gave
    // the pane's shell; text merely printed in the pane cannot know it.
    if (!encrypted) request = rc_token_wrap(request, getenv("QUILLO_RC_TOKEN"));
    return client_tty(request, want_reply);
}
