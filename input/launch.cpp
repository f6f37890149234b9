#include "input/launch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "term/selection.h"

bool spawn_detached(const char *const argv[]) {
    if (!argv || !argv[0]) return false;
    // Fork twice: the middle child exits at once and is reaped here, so the opener is
    // adopted by init, outlives nothing of ours and never lingers as our zombie.
    pid_t mid = fork();
    if (mid < 0) return false;
    if (mid == 0) {
        setsid();
        pid_t leaf = fork();
        if (leaf == 0) {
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

bool open_terminal_link(const char *text) {
    if (!text || !*text) return false;
    std::string target;
    if (!link_open_target(text, &target)) {
        std::fprintf(stderr, "quillo: refusing to open link with unsafe scheme: %.200s\n", text);
        return false;
    }
    const char *argv[] = {kOpenProgram, target.c_str(), nullptr};
    return spawn_detached(argv);
}

bool open_url(const char *path_or_url) {
    if (!path_or_url || !*path_or_url) return false;
    // A relative path that starts with '-' would read as an option to the opener.
    std::string arg = path_or_url[0] == '-' ? std::string("./") + path_or_url : path_or_url;
    const char *argv[] = {kOpenProgram, arg.c_str(), nullptr};
    return spawn_detached(argv);
}
