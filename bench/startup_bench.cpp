// Start-up: seconds from exec to the first painted frame, and from exec to exit when the
// shell exits at once, for quillo and for the terminals Debian ships (xterm, alacritty,
// kitty) in the same run, under the same X display (Xvfb with Mesa's software GL when no
// display is set: the program re-runs itself under xvfb-run).
//
// The first-frame figure is quillo's own (its debug log says when it painted); the exit
// figure is comparable across all four: each runs with SHELL=/bin/true, so the window opens,
// its shell ends, and the terminal exits. Median of 5 runs.
//
// Usage: bench_startup [QUILLO_BINARY]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/display.h"

namespace {

constexpr int kRuns = 5;
constexpr double kTimeoutS = 30;

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string which(const std::string &name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char *path = getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(ss, dir, ':');) {
        std::string p = dir + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

std::string temp_dir() {
    char tmpl[] = "/tmp/quillo-bench-XXXXXX";
    char *d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

pid_t spawn(const std::string &exe, const std::vector<std::string> &env_extra) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &e : env_extra) putenv(strdup(e.c_str()));
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl(exe.c_str(), exe.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Seconds from exec until the terminal exits by itself; -1 on a time-out.
double time_to_exit(const std::string &exe) {
    std::string home = temp_dir();
    double t0 = now_s();
    pid_t pid = spawn(exe, {"SHELL=/bin/true", "HOME=" + home, "QUILLO_NO_DAEMON=1"});
    int status;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (now_s() - t0 > kTimeoutS) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    double t = now_s() - t0;
    std::system(("rm -rf '" + home + "'").c_str());
    return t;
}

// Seconds from exec until quillo's debug log reports its first painted frame.
double time_to_first_frame(const std::string &exe) {
    std::string home = temp_dir(), run = temp_dir();
    chmod(run.c_str(), 0700);
    std::string log = run + "/quillo-debug.log";
    double t0 = now_s();
    pid_t pid =
        spawn(exe, {"HOME=" + home, "XDG_RUNTIME_DIR=" + run, "QUILLO_DEBUG=1", "QUILLO_NO_DAEMON=1", "SHELL=/bin/sh"});
    double t = -1;
    while (now_s() - t0 < kTimeoutS) {
        std::ifstream f(log);
        std::stringstream ss;
        ss << f.rdbuf();
        if (ss.str().find("first frame painted") != std::string::npos) {
            t = now_s() - t0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    std::system(("rm -rf '" + home + "' '" + run + "'").c_str());
    return t;
}

double median(std::vector<double> v) {
    v.erase(std::remove(v.begin(), v.end(), -1.0), v.end());
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string fmt(double v) {
    if (v < 0) return "na";
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}

}  // namespace

int main(int argc, char **argv) {
    bench_ensure_display("bench_startup", argv);
    std::string quillo = argc > 1 ? argv[1] : "build-bench/app/quillo";
    if (which(quillo).empty()) {
        std::fprintf(stderr, "bench_startup: no quillo at %s\n", quillo.c_str());
        return 1;
    }
    std::vector<double> first;
    for (int i = 0; i < kRuns; i++) first.push_back(time_to_first_frame(quillo));
    std::printf("quillo first frame   %s s\n", fmt(median(first)).c_str());

    struct Peer {
        const char *key;
        std::string exe;
        double s = -1;
    } peers[] = {{"quillo_s", quillo},
                 {"xterm_s", which("xterm")},
                 {"alacritty_s", which("alacritty")},
                 {"kitty_s", which("kitty")}};
    for (Peer &p : peers) {
        if (p.exe.empty()) continue;
        std::vector<double> runs;
        for (int i = 0; i < kRuns; i++) runs.push_back(time_to_exit(p.exe));
        p.s = median(runs);
        std::printf("%-12s exec to exit %s s\n", p.key, fmt(p.s).c_str());
    }
    std::printf("quillo_first_frame_s=%s", fmt(median(first)).c_str());
    for (const Peer &p : peers) std::printf(" %s=%s", p.key, fmt(p.s).c_str());
    std::printf("\n");
    return 0;
}
