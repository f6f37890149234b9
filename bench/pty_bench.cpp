// Child output through a pane, end to end: `cat` of the mixed corpus on a pseudo-terminal,
// read by the pane's reader thread, drained turn by turn and fed to the pane's Screen, once
// with a local shell and once through quillo-shelld, next to the raw rate at which this
// machine's ptys deliver the same bytes to a plain read loop. Every piece that reaches the
// screen is checked against the corpus, so lines_ok=1 means every line arrived, in order.
// Figures are MB/s (10^6 bytes), best of three runs; the raw read and the two panes run in
// turns. A line before the last gives the same panes' transport alone (output taken from the
// Pty, no Screen), to tell the pty and daemon path's share of the time from the parser's.
//
// Usage: bench_pty [MiB]   (default 50)

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "pty/child.h"
#include "pty/daemon_client.h"
#include "pty/headless.h"

namespace {

constexpr int kCols = 80, kRows = 24;
constexpr int kRuns = 3;
constexpr int kTimeoutMs = 120000;

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Compares each piece of output with the corpus at the same offset.
struct Check {
    const std::string *corpus;
    size_t at = 0;
    bool ok = true;
};

void check_piece(void *user, const char *bytes, size_t len) {
    auto *c = static_cast<Check *>(user);
    if (c->at + len > c->corpus->size() || memcmp(c->corpus->data() + c->at, bytes, len) != 0) c->ok = false;
    c->at += len;
}

// The raw rate: the same child, read by a plain loop that keeps nothing.
double run_raw(size_t expect) {
    ChildPlan plan;
    child_plan_build(plan, "", {}, {});
    int master = -1;
    char err[256];
    pid_t pid = child_fork_pty(kCols, kRows, plan, &master, err);
    if (pid < 0) {
        fprintf(stderr, "bench_pty: %s\n", err);
        exit(1);
    }
    static char buf[1 << 16];
    size_t got = 0;
    double t0 = now_s();
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            got += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    double secs = now_s() - t0;
    close(master);
    waitpid(pid, nullptr, 0);
    if (got != expect) fprintf(stderr, "bench_pty: raw read %zu of %zu bytes\n", got, expect);
    return secs;
}

// One pane from open until its shell's output has all reached the screen.
double run_pane(const std::string &corpus, bool *ok) {
    char err[256] = "";
    double t0 = now_s();
    PaneSpawnConfig spawn;
    HeadlessPane *h = headless_open(kCols, kRows, "", 0, spawn, err);
    if (!h) {
        fprintf(stderr, "bench_pty: %s\n", err);
        exit(1);
    }
    Check check{&corpus};
    h->pane.output_hook = check_piece;
    h->pane.output_user = &check;
    bool done = headless_run_until(
        h, [&] { return pane_is_dead(&h->pane); }, kTimeoutMs);
    double secs = now_s() - t0;
    *ok = *ok && done && check.ok && check.at == corpus.size();
    if (!check.ok || check.at != corpus.size())
        fprintf(stderr, "bench_pty: %s pane: %zu of %zu bytes matched the corpus\n",
                h->pane.pty->kind == PTY_DAEMON ? "daemon" : "local", check.ok ? check.at : 0, corpus.size());
    headless_close(h);
    return secs;
}

// The same pane's transport alone: the shell's output taken from its Pty and checked, no
// Screen. Shows how much of the pane's time is the parser's.
double run_transport(const std::string &corpus, bool *ok) {
    char err[256] = "";
    double t0 = now_s();
    PaneSpawnConfig spawn;
    Pty *p = pty_open_shell(kCols, kRows, "", 0, spawn, err);
    if (!p) {
        fprintf(stderr, "bench_pty: %s\n", err);
        exit(1);
    }
    Check check{&corpus};
    static char piece[kDrainPieceBytes];
    double until = now_s() + kTimeoutMs / 1000.0;
    // The same turns as the pane's: at most 2 MiB, then wait for output, at most one turn
    // per kHeadlessTurnMs.
    while (!pty_ended(p) && now_s() < until) {
        double started = now_s();
        size_t n, turn = 0;
        while (turn < kDrainTurnBytes && (n = pty_take(p, piece, sizeof piece)) > 0) {
            check_piece(&check, piece, n);
            turn += n;
        }
        pty_wait_output(p, 20);
        double left = started + kHeadlessTurnMs / 1000.0 - now_s();
        if (left > 0) usleep(useconds_t(left * 1e6));
    }
    double secs = now_s() - t0;
    *ok = *ok && check.ok && check.at == corpus.size();
    pty_close(p);
    return secs;
}

std::string self_dir() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = 0;
    std::string s(self);
    return s.substr(0, s.rfind('/'));
}

}  // namespace

int main(int argc, char **argv) {
    size_t mib = argc > 1 ? size_t(atol(argv[1])) : 50;
    std::string corpus = corpus_mixed(mib << 20);

    // A private home, socket and daemon, so nothing here meets the user's own shells.
    char tmpl[] = "/tmp/quillo-bench-pty.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl, data = root + "/corpus.txt", shell = root + "/cat.sh";
    std::ofstream(data, std::ios::binary) << corpus;
    // The shell is a script that makes the terminal pass bytes unchanged and cats the corpus.
    std::ofstream(shell) << "#!/bin/sh\nstty -opost -echo\nexec cat '" << data << "'\n";
    chmod(shell.c_str(), 0755);
    setenv("HOME", root.c_str(), 1);
    setenv("SHELL", shell.c_str(), 1);
    setenv("QUILLO_SHELLD_SOCK", (root + "/run/shelld.sock").c_str(), 1);
    std::string beside = self_dir() + "/../app/quillo-shelld";
    if (access(beside.c_str(), X_OK) == 0) g_shelld_exe_override = beside;

    // Start the daemon outside the timing.
    std::vector<DaemonListEntry> none;
    char err[256] = "";
    if (!daemon_list(&none, err)) fprintf(stderr, "bench_pty: daemon: %s\n", err);

    // The raw read, the local pane and the daemon pane take turns, so that load from elsewhere
    // on the machine falls on all three rather than on one side of a ratio.
    bool ok = true;
    double pty_mbps = 0, local_mbps = 0, local_transport = 0, daemon_mbps = 0, daemon_transport = 0;
    auto mbps = [&](double secs) { return double(corpus.size()) / 1e6 / secs; };
    for (int i = 0; i < kRuns; i++) {
        pty_mbps = std::max(pty_mbps, mbps(run_raw(corpus.size())));
        setenv("QUILLO_NO_DAEMON", "1", 1);
        local_mbps = std::max(local_mbps, mbps(run_pane(corpus, &ok)));
        local_transport = std::max(local_transport, mbps(run_transport(corpus, &ok)));
        unsetenv("QUILLO_NO_DAEMON");
        daemon_mbps = std::max(daemon_mbps, mbps(run_pane(corpus, &ok)));
        daemon_transport = std::max(daemon_transport, mbps(run_transport(corpus, &ok)));
    }

    // Stop the private daemon (its pid is in its lock file) and clean up.
    std::ifstream lock(daemon_lock_path(root + "/run/shelld.sock"));
    int daemon_pid = 0;
    if (lock >> daemon_pid && daemon_pid > 0) kill(daemon_pid, SIGTERM);
    std::string rm = "rm -rf '" + root + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "bench_pty: cannot remove %s\n", root.c_str());

    printf("corpus: %zu bytes of mixed text, %d x %d pane, best of %d runs\n", corpus.size(), kCols, kRows, kRuns);
    printf("transport alone, without the screen: local %.1f MB/s, daemon %.1f MB/s\n", local_transport,
           daemon_transport);
    printf("local / raw = %.0f%%, daemon / raw = %.0f%%\n", 100 * local_mbps / pty_mbps, 100 * daemon_mbps / pty_mbps);
    printf("pty_mbps=%.1f local_mbps=%.1f daemon_mbps=%.1f lines_ok=%d\n", pty_mbps, local_mbps, daemon_mbps,
           ok ? 1 : 0);
    return ok ? 0 : 1;
}
