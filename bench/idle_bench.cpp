// CPU use of an idle quillo window that does not have focus: quillo starts with a shell
// that prints nothing, settles for 3 s, and its user plus system time over the next 10 s is
// taken from /proc. Runs under Xvfb with Mesa's software GL when no display is set.
//
// Usage: bench_idle [QUILLO_BINARY]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/display.h"

namespace {

constexpr double kSettleS = 3, kMeasureS = 10;

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double idle_pct(const std::string &quillo, bool headless) {
    char tmpl[] = "/tmp/quillo-idle-XXXXXX";
    std::string home = mkdtemp(tmpl);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("SHELL", "/bin/sh", 1);
        setenv("QUILLO_NO_DAEMON", "1", 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        if (headless) {
            execl(quillo.c_str(), quillo.c_str(), "--headless", static_cast<char *>(nullptr));
        } else {
            execl(quillo.c_str(), quillo.c_str(), static_cast<char *>(nullptr));
        }
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleS));
    // A new window takes the keyboard focus; give it to the root window so quillo's window
    // is the unfocused one being measured.
    if (std::system("xdotool windowfocus $(xwininfo -root | awk '/Window id/{print $4}') >/dev/null 2>&1") != 0)
        std::fprintf(stderr, "bench_idle: could not move the focus away\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double c0 = cpu_seconds(pid);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureS));
    double c1 = cpu_seconds(pid);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    std::system(("rm -rf '" + home + "'").c_str());
    if (c0 < 0 || c1 < 0) return -1;
    return 100.0 * (c1 - c0) / wall;
}

}  // namespace

int main(int argc, char **argv) {
    bench_ensure_display("bench_idle", argv);
    std::string quillo = argc > 1 ? argv[1] : "build-bench/app/quillo";
    if (access(quillo.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_idle: no quillo at %s\n", quillo.c_str());
        return 1;
    }
    double windowed = idle_pct(quillo, false);
    double headless = idle_pct(quillo, true);
    std::printf("idle unfocused window: %.2f%% of a core; headless: %.2f%%\n", windowed, headless);
    std::printf("cpu_pct=%.2f headless_cpu_pct=%.2f\n", windowed, headless);
    return 0;
}
