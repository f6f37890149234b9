// A real OpenSSH server on 127.0.0.1 for the SSH tests: its own configuration, host key,
// authorised key and log in a temporary directory, a test user with a password made up for
// this run, and nothing listening beyond loopback. It needs root (sshd drops privileges to
// the logged-in user, and the test user's password is set with chpasswd); tests skip without.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

constexpr const char *kSshdBin = "/usr/sbin/sshd";
constexpr const char *kSshTestUser = "quillo-sshtest";

inline int run_cmd(const std::string &cmd) { return system(cmd.c_str()); }

namespace sshd_detail {

inline bool wait_ms(const std::function<bool()> &cond, int ms) {
    for (int waited = 0; !cond(); waited += 20) {
        if (waited >= ms) return false;
        usleep(20 * 1000);
    }
    return true;
}

inline std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace sshd_detail

// A port nobody listens on now (the kernel's choice for a socket bound to port 0).
inline int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

inline bool loopback_accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

struct LoopbackSshd {
    std::string dir;       // configuration, keys and log; readable by the test user
    std::string password;  // the test user's, made up for this run
    std::string user_key;  // a private key whose public half is authorised
    int port = -1;
    pid_t pid = -1;

    // Empty when the server runs; else why it could not (the caller skips).
    std::string start(const std::string &extra_config = "") {
        if (geteuid() != 0) return "the loopback sshd needs root";
        if (access(kSshdBin, X_OK) != 0) return "no sshd (openssh-server)";
        char tmpl[] = "/tmp/quillo-sshd.XXXXXX";
        if (!mkdtemp(tmpl)) return "mkdtemp";
        dir = tmpl;
        chmod(dir.c_str(), 0755);
        mkdir("/run/sshd", 0755);  // sshd's privilege-separation directory
        if (!getpwnam(kSshTestUser) &&
            run_cmd(std::string("useradd -m -s /bin/bash ") + kSshTestUser + " >/dev/null 2>&1") != 0)
            return "can't create the test user";
        if (!set_password()) return "chpasswd";
        user_key = dir + "/user_key";
        if (run_cmd("ssh-keygen -q -t ed25519 -N '' -f " + dir + "/host_key && ssh-keygen -q -t ed25519 -N '' -f " +
                    user_key + " && cp " + user_key + ".pub " + dir + "/authorized_keys && chmod 644 " + dir +
                    "/authorized_keys") != 0)
            return "ssh-keygen";
        port = free_loopback_port();
        // sshd takes the first value it reads for a keyword, so the test's own lines go first.
        std::ofstream(dir + "/sshd_config") << extra_config << "Port " << port << "\nListenAddress 127.0.0.1\n"
                                            << "HostKey " << dir << "/host_key\nPidFile " << dir << "/sshd.pid\n"
                                            << "AuthorizedKeysFile " << dir << "/authorized_keys\n"
                                            << "StrictModes no\nUsePAM yes\nPasswordAuthentication yes\n"
                                            << "KbdInteractiveAuthentication yes\nPubkeyAuthentication yes\n"
                                            << "AcceptEnv LANG LC_* COLORTERM TERM_PROGRAM TERM_PROGRAM_VERSION\n"
                                            << "LogLevel ERROR\n";
        spawn();
        if (!sshd_detail::wait_ms([&] { return loopback_accepts(port); }, 10000)) return "sshd did not start: " + log();
        return "";
    }

    // In a session of its own, so that stop() ends every connection's process too.
    void spawn() {
        pid = fork();
        if (pid == 0) {
            setsid();
            FILE *log = fopen((dir + "/sshd.log").c_str(), "a");
            // Never the caller's output: a server left behind must not hold its pipe open.
            if (log) dup2(fileno(log), 1), dup2(fileno(log), 2);
            execl(kSshdBin, kSshdBin, "-D", "-e", "-f", (dir + "/sshd_config").c_str(), nullptr);
            _exit(127);
        }
    }

    // The test user's password is made up once per machine and kept where only root reads it;
    // tests running side by side take it under a lock, so none changes another's password.
    bool set_password() {
        mkdir("/var/lib/quillo-sshtest", 0700);
        int lock = open("/var/lib/quillo-sshtest/lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) return false;
        const std::string file = "/var/lib/quillo-sshtest/password";
        password = sshd_detail::slurp(file);
        if (password.empty()) {
            std::random_device rd;
            password = "pw-" + std::to_string(rd()) + "-" + std::to_string(rd());
            int fd = open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            bool ok = fd >= 0 && write(fd, password.data(), password.size()) == ssize_t(password.size());
            if (fd >= 0) close(fd);
            if (!ok) password.clear();
        }
        bool ok =
            !password.empty() && run_cmd("echo '" + std::string(kSshTestUser) + ":" + password + "' | chpasswd") == 0;
        close(lock);
        return ok;
    }

    std::string log() { return sshd_detail::slurp(dir + "/sshd.log"); }

    // The host key's fingerprint as ssh-keygen prints it ("SHA256:...").
    std::string host_fingerprint(const std::string &key = "host_key") {
        std::string out;
        FILE *p = popen(("ssh-keygen -lf " + dir + "/" + key + ".pub").c_str(), "r");
        char buf[512];
        while (p && fgets(buf, sizeof buf, p)) out += buf;
        if (p) pclose(p);
        size_t a = out.find("SHA256:");
        return a == std::string::npos ? "" : out.substr(a, out.find(' ', a) - a);
    }

    // Gives the server a new host key of `type` ("ed25519", "ecdsa") and restarts it.
    void replace_host_key(const std::string &type) {
        stop();
        run_cmd("rm -f " + dir + "/host_key " + dir + "/host_key.pub && ssh-keygen -q -t " + type + " -N '' -f " + dir +
                "/host_key");
        spawn();
        sshd_detail::wait_ms([&] { return loopback_accepts(port); }, 10000);
    }

    // Kills the server and every connection it serves (each runs in a session of its own),
    // so clients see the far side vanish.
    void stop() {
        if (pid <= 0) return;
        kill_tree(pid);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    static void kill_tree(pid_t root) {
        kill(root, SIGSTOP);  // no new children while we look
        FILE *p = popen(("ps -o pid= --ppid " + std::to_string(root)).c_str(), "r");
        int child;
        while (p && fscanf(p, "%d", &child) == 1) kill_tree(child);
        if (p) pclose(p);
        kill(root, SIGKILL);
    }

    ~LoopbackSshd() {
        stop();
        if (!dir.empty()) run_cmd("rm -rf '" + dir + "'");
    }
};
