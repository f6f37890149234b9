// Shared pieces of the pty tests: a private temporary HOME with its own daemon socket, and
// helpers that drain a Pty while polling for a condition.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "pty/daemon_client.h"
#include "pty/pty.h"

// Generous: the tests must pass on a loaded two-core machine.
constexpr int kWaitMs = 20000;

inline double test_now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Polls `cond` every 5 ms until it holds or kWaitMs (or `ms`) pass.
inline bool wait_for(const std::function<bool()> &cond, int ms = kWaitMs) {
    double until = test_now_ms() + ms;
    while (!cond()) {
        if (test_now_ms() > until) return false;
        usleep(5000);
    }
    return true;
}

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_script(const std::string &path, const std::string &body, const char *interp = "/bin/sh") {
    std::ofstream(path) << "#!" << interp << "\n" << body << "\n";
    chmod(path.c_str(), 0755);
}

// Every test runs in its own HOME with its own daemon socket, so nothing touches the
// user's files and tests running side by side never meet. The daemon a test started is
// stopped at the end (its pid is in the lock file).
class TempHome : public ::testing::Test {
   protected:
    std::string root, home, run_dir, sock;

    void SetUp() override {
        char tmpl[] = "/tmp/quillo-pty-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        home = root + "/home";
        run_dir = root + "/run";
        sock = run_dir + "/shelld.sock";
        mkdir(home.c_str(), 0700);
        mkdir(run_dir.c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", run_dir.c_str(), 1);
        setenv("QUILLO_SHELLD_SOCK", sock.c_str(), 1);
        setenv("SHELL", "/bin/bash", 1);
        unsetenv("QUILLO_NO_DAEMON");
        g_shelld_exe_override = QUILLO_SHELLD_BIN;
    }

    pid_t daemon_pid() {
        std::string pid = read_file(daemon_lock_path(sock));
        return pid.empty() ? -1 : pid_t(atoi(pid.c_str()));
    }

    // A daemon holds its lock exactly as long as it lives (an exited one may stay a zombie
    // for a while, so its pid proves nothing).
    bool daemon_running() {
        int fd = open(daemon_lock_path(sock).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
        return held;
    }

    void stop_daemon() {
        pid_t pid = daemon_pid();
        if (pid <= 0 || !daemon_running() || kill(pid, SIGTERM) != 0) return;
        if (!wait_for([&] { return !daemon_running(); }, 5000)) kill(pid, SIGKILL);
    }

    void TearDown() override {
        stop_daemon();
        // A shell that was just hung up may still be writing its history into HOME.
        std::string cmd = "rm -rf '" + root + "' 2>/dev/null";
        if (!wait_for([&] { return system(cmd.c_str()) == 0; }, 5000)) ADD_FAILURE() << "cannot remove " << root;
    }
};

// Drains a Pty into `out` (as the frame loop would, without a screen) until `cond` holds on
// what has arrived or the time runs out.
inline bool drain_until(Pty *p, std::string &out, const std::function<bool(const std::string &)> &cond,
                        int ms = kWaitMs) {
    static char buf[kDrainPieceBytes];
    double until = test_now_ms() + ms;
    for (;;) {
        pty_flush_input(p);
        size_t n;
        while ((n = pty_take(p, buf, sizeof buf)) > 0) out.append(buf, n);
        if (cond(out)) return true;
        if (test_now_ms() > until) return false;
        pty_wait_output(p, 50);
    }
}

inline bool contains(const std::string &hay, const std::string &needle) {
    return hay.find(needle) != std::string::npos;
}

// Drains until the output contains `needle`.
inline bool drain_for(Pty *p, std::string &out, const std::string &needle, int ms = kWaitMs) {
    return drain_until(
        p, out, [&](const std::string &o) { return contains(o, needle); }, ms);
}

// Drains until the child's output has ended.
inline bool drain_to_end(Pty *p, std::string &out, int ms = kWaitMs) {
    return drain_until(
        p, out, [&](const std::string &) { return pty_ended(p); }, ms);
}

// Removes the CRs the terminal adds before each LF.
inline std::string strip_cr(const std::string &s) {
    std::string o;
    o.reserve(s.size());
    for (char c : s)
        if (c != '\r') o.push_back(c);
    return o;
}

// True when `text` holds the lines "first".."last" of seq(1) in order, with nothing missing;
// the first one starts the text or follows a character that is not a digit.
inline ::testing::AssertionResult has_seq(const std::string &text, long first, long last) {
    std::string want = std::to_string(first) + "\n";
    size_t at = text.find(want);
    while (at != std::string::npos && at > 0 && isdigit(static_cast<unsigned char>(text[at - 1])))
        at = text.find(want, at + 1);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "line " << first << " not found";
    for (long i = first; i <= last; i++) {
        std::string line = std::to_string(i);
        if (text.compare(at, line.size(), line) != 0 || text[at + line.size()] != '\n')
            return ::testing::AssertionFailure() << "line " << i << " missing or out of order at byte " << at;
        at += line.size() + 1;
    }
    return ::testing::AssertionSuccess();
}
