#include "base/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static void set_err(char err[256], const char *what, int code) {
    if (err) snprintf(err, 256, "%s: %s", what, strerror(code));
}

bool spawn_detached(const char *program, const char *const argv[], char err[256]) {
    if (!program || !*program || !argv || !argv[0]) {
        set_err(err, "spawn", EINVAL);
        return false;
    }
    // Only calls that are safe between fork and exec in a threaded process happen in the
    // children: no allocation, no locks.
    pid_t mid = fork();
    if (mid < 0) {
        set_err(err, "fork", errno);
        return false;
    }
    if (mid == 0) {
        setsid();
        pid_t leaf = fork();
        if (leaf != 0) _exit(leaf < 0 ? 1 : 0);
        int nul = open("/dev/null", O_RDWR);
        if (nul >= 0) {
            dup2(nul, STDIN_FILENO);
            dup2(nul, STDOUT_FILENO);
            dup2(nul, STDERR_FILENO);
            if (nul > STDERR_FILENO) close(nul);
        }
        execvp(program, const_cast<char *const *>(argv));
        _exit(127);
    }
    int status = 0;
    while (waitpid(mid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        // With SIGCHLD ignored the kernel reaps the middle child itself; it was started.
        return true;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (err) snprintf(err, 256, "fork: the program could not be started");
    return false;
}
