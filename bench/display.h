// Benchmarks that open windows need an X display: without one they run themselves again
// under xvfb-run, with Mesa's software OpenGL either way so figures compare across runs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// Returns when a display is there; otherwise replaces the process with xvfb-run running
// this same program with the same arguments. `name` prefixes the messages.
inline void bench_ensure_display(const char *name, char **argv) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const char *d = std::getenv("DISPLAY");
    if (d && *d) return;
    if (std::getenv("QUILLO_BENCH_UNDER_XVFB")) {
        std::fprintf(stderr, "%s: xvfb-run gave no DISPLAY\n", name);
        std::exit(1);
    }
    setenv("QUILLO_BENCH_UNDER_XVFB", "1", 1);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::exit(1);
    self[n] = 0;
    std::vector<char *> args = {const_cast<char *>("xvfb-run"), const_cast<char *>("-a"), const_cast<char *>("-s"),
                                const_cast<char *>("-screen 0 1280x800x24"), self};
    for (int i = 1; argv[i]; i++) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::fprintf(stderr, "%s: cannot run xvfb-run\n", name);
    std::exit(1);
}
