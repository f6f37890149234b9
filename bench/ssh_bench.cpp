// Child output over SSH: `cat` of the mixed corpus on a remote pseudo-terminal of a real
// OpenSSH server on loopback, taken from an SSH pane's connection as the frame loop takes it
// (piece by piece from its ring, no Screen), next to OpenSSH's own client delivering the same
// through a local pseudo-terminal to a plain read loop, in turns, in the same run. Each is timed
// from the first byte of output to the last, so the handshakes are left out. The remote
// terminal's output processing is off (stty -opost), so what arrives must be the corpus byte
// for byte: lines_ok=1 means every line arrived, in order. MB/s (10^6 bytes), best of three.
//
// The server needs root (it logs in a test user); without it the benchmark says so and stops.
//
// Usage: bench_ssh [MiB]   (default 50)

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/corpus.h"
#include "pty/pty.h"
#include "pty/ssh.h"
#include "pty/tests/sshd.h"

namespace {

constexpr int kRuns = 3;
constexpr double kTimeoutS = 300;
constexpr char kEnd[] = "@@END@@";

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// One run through quillo's connection: MB/s, and whether the bytes were the corpus.
double run_quillo(LoopbackSshd &sshd, const std::string &file, const std::string &corpus, bool *ok) {
    SshTarget t;
    t.user = kSshTestUser;
    t.host = "127.0.0.1";
    t.port = sshd.port;
    t.key_path = sshd.user_key;
    t.accept_fingerprint = sshd.host_fingerprint();
    SshOpenResult res;
    SshConn *c = ssh_open_impl(t, &res);
    if (!c) {
        fprintf(stderr, "bench_ssh: %s\n", res.error.c_str());
        exit(1);
    }
    Pty *p = pty_wrap(PTY_SSH, c, 80, 24);
    std::string out;
    static char buf[kDrainPieceBytes];
    // Let the login finish (a shell may drop what was typed before its prompt), quiet the
    // terminal, then time the cat alone.
    for (double quiet_since = now_s(); now_s() - quiet_since < 0.5;) {
        size_t n = pty_take(p, buf, sizeof buf);
        if (n > 0) quiet_since = now_s();
        if (n == 0) pty_wait_output(p, 50);
    }
    const std::string setup = "stty -opost -echo; printf '@@RE''ADY@@'\n";
    pty_write(p, setup.data(), setup.size());
    const double asked = now_s();
    while (out.find("@@READY@@") == std::string::npos) {
        if (now_s() - asked > 30) {
            fprintf(stderr, "bench_ssh: the remote shell never answered\n");
            pty_close(p);
            *ok = false;
            return 0;
        }
        size_t n = pty_take(p, buf, sizeof buf);
        out.append(buf, n);
        if (n == 0) pty_wait_output(p, 50);
    }
    out.clear();
    const std::string cmd = "cat '" + file + "'; printf '@@E''ND@@'\n";
    double t0 = now_s(), first = 0;
    pty_write(p, cmd.data(), cmd.size());
    out.reserve(corpus.size() + 4096);
    while (out.size() < corpus.size() ||
           out.find(kEnd, out.size() - std::min(out.size(), size_t(64))) == std::string::npos) {
        size_t n = pty_take(p, buf, sizeof buf);
        if (n > 0 && first == 0) first = now_s();
        out.append(buf, n);
        if (n == 0) {
            if (now_s() - t0 > kTimeoutS || pty_ended(p)) break;
            pty_wait_output(p, 50);
        }
    }
    double secs = now_s() - first;
    *ok = out.size() >= corpus.size() + sizeof kEnd - 1 && out.compare(0, corpus.size(), corpus) == 0;
    pty_close(p);
    return double(corpus.size()) / 1e6 / secs;
}

// One run through OpenSSH's client on a local pseudo-terminal.
double run_openssh(LoopbackSshd &sshd, const std::string &file, const std::string &corpus, const std::string &known,
                   bool *ok) {
    int master = -1;
    winsize ws{24, 80, 0, 0};
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        const std::string port = std::to_string(sshd.port), kh = "UserKnownHostsFile=" + known;
        const std::string dest = std::string(kSshTestUser) + "@127.0.0.1";
        const std::string cmd = "stty -opost -echo; cat '" + file + "'";
        execlp("ssh", "ssh", "-tt", "-q", "-i", sshd.user_key.c_str(), "-p", port.c_str(), "-o", kh.c_str(), "-o",
               "StrictHostKeyChecking=yes", "-o", "BatchMode=yes", dest.c_str(), cmd.c_str(), nullptr);
        _exit(127);
    }
    std::string out;
    out.reserve(corpus.size() + 4096);
    static char buf[1 << 16];
    double first = 0;
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        if (first == 0) first = now_s();
        out.append(buf, size_t(n));
    }
    double secs = now_s() - first;  // from the first byte: the handshake is not the transfer
    close(master);
    waitpid(pid, nullptr, 0);
    *ok = out.size() >= corpus.size() && out.find(corpus) != std::string::npos;
    return double(corpus.size()) / 1e6 / secs;
}

}  // namespace

int main(int argc, char **argv) {
    size_t mib = argc > 1 ? size_t(std::max(1, atoi(argv[1]))) : 50;
    signal(SIGPIPE, SIG_IGN);
    LoopbackSshd sshd;
    if (std::string why = sshd.start(); !why.empty()) {
        fprintf(stderr, "bench_ssh: %s\n", why.c_str());
        return 1;
    }
    std::string corpus = corpus_mixed(mib << 20);
    const std::string file = sshd.dir + "/corpus.txt";
    std::ofstream(file, std::ios::binary) << corpus;
    char home[] = "/tmp/quillo-bench-ssh-home.XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("HOME", home, 1);
    unsetenv("SSH_AUTH_SOCK");
    const std::string known = std::string(home) + "/known_hosts_openssh";
    {
        // OpenSSH learns the host from the key the server shows, as quillo does once accepted.
        std::ifstream pub(sshd.dir + "/host_key.pub");
        std::string type, key;
        pub >> type >> key;
        std::ofstream(known) << "[127.0.0.1]:" << sshd.port << " " << type << " " << key << "\n";
    }

    double best_q = 0, best_o = 0;
    bool ok_q = true, ok_o = true;
    for (int run = 0; run < kRuns; run++) {
        bool ok = false;
        double q = run_quillo(sshd, file, corpus, &ok);
        ok_q = ok_q && ok;
        best_q = std::max(best_q, q);
        double o = run_openssh(sshd, file, corpus, known, &ok);
        ok_o = ok_o && ok;
        best_o = std::max(best_o, o);
        fprintf(stderr, "run %d: quillo %.1f MB/s, openssh %.1f MB/s\n", run + 1, q, o);
    }
    std::string rm = std::string("rm -rf '") + home + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "bench_ssh: could not remove %s\n", home);
    printf("openssh_lines_ok=%d\n", ok_o ? 1 : 0);
    printf("ssh_mbps=%.1f openssh_mbps=%.1f ratio=%.2f lines_ok=%d\n", best_q, best_o, best_q / best_o, ok_q ? 1 : 0);
    return ok_q ? 0 : 1;
}
