// quillo-shelld: keeps the user's shells on its own pseudo-terminals so they outlive the
// window process. Started on demand by the first client that finds nobody listening; one
// daemon per socket, proven by the lock it holds for its whole life.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "daemon/server.h"
#include "pty/daemon_client.h"

// Connections waiting to be accepted: a window opening many panes at once.
static constexpr int kListenBacklog = 64;

int main() {
    // Whatever the starting process left open (its windows, sockets, other shells' terminals)
    // is not ours to keep alive.
    close_range(3, ~0u, 0);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);

    char err[256] = "";
    std::string path;
    if (!daemon_sock_path(&path, err) || !daemon_sock_dir_ready(path, err)) {
        fprintf(stderr, "quillo-shelld: %s\n", err);
        return 1;
    }

    // The lock says "a daemon serves this socket" for as long as this process lives; the
    // kernel drops it when the process ends, however it ends. Clients only delete a socket
    // whose lock is free.
    std::string lock_path = daemon_lock_path(path);
    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        fprintf(stderr, "quillo-shelld: %s: %s\n", lock_path.c_str(), strerror(errno));
        return 1;
    }
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "quillo-shelld: another daemon already serves %s\n", path.c_str());
        return 0;
    }
    char pid_text[32];
    int pid_len = snprintf(pid_text, sizeof pid_text, "%d\n", int(getpid()));
    if (ftruncate(lock_fd, 0) != 0 || pwrite(lock_fd, pid_text, size_t(pid_len), 0) != pid_len) {
        fprintf(stderr, "quillo-shelld: cannot write %s\n", lock_path.c_str());
    }

    // Holding the lock, any socket file here belongs to a daemon that is gone.
    unlink(path.c_str());
    int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.data(), path.size());
    mode_t old_mask = umask(0077);
    bool bound = listen_fd >= 0 && bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    umask(old_mask);
    if (!bound || listen(listen_fd, kListenBacklog) != 0) {
        fprintf(stderr, "quillo-shelld: cannot listen at %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int signal_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd < 0) {
        fprintf(stderr, "quillo-shelld: signalfd: %s\n", strerror(errno));
        return 1;
    }

    int status = shelld_serve(listen_fd, signal_fd);
    unlink(path.c_str());
    close(listen_fd);
    return status;
}
