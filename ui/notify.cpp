#include "ui/notify.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

const char *g_notify_program = "notify-send";

bool desktop_notify(const char *text) {
    // Fork twice: the middle child exits at once and is reaped here, so the notifier is
    // adopted by init and never lingers as a zombie of ours.
    pid_t mid = fork();
    if (mid < 0) return false;
    if (mid == 0) {
        setsid();
        pid_t leaf = fork();
        if (leaf == 0) {
            const char *argv[] = {g_notify_program, "quillo", "--", text, nullptr};
            execvp(argv[0], const_cast<char *const *>(argv));
            _exit(127);
        }
        _exit(leaf < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
