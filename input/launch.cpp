/*
 * Starts the opener program as a detached process, either for a link from the terminal or for a
 * path or URL. Null or empty input gives false; otherwise the result of spawn_detached is
 * returned.
 */
#include "input/launch.h"

#include <cstdio>
#include <string>

#include "base/spawn.h"
#include "term/selection.h"

bool open_terminal_link(const char *text) {
    if (!text || !*text) return false;
    std::string target;
    // Only a target that link_open_target accepts is opened. On refusal the link is printed to
    // standard error, cut to 200 characters.
    if (!link_open_target(text, &target)) {
        std::fprintf(stderr, "quillo: refusing to open link with unsafe scheme: %.200s\n", text);
        return false;
    }
    const char *argv[] = {kOpenProgram, target.c_str(), nullptr};
    return spawn_detached(kOpenProgram, argv, nullptr);
}

bool open_url(const char *path_or_url) {
    if (!path_or_url || !*path_or_url) return false;
    // A relative path that starts with '-' would read as an option to the opener.
    std::string arg = path_or_url[0] == '-' ? std::string("./") + path_or_url : path_or_url;
    const char *argv[] = {kOpenProgram, arg.c_str(), nullptr};
    return spawn_detached(kOpenProgram, argv, nullptr);
}
