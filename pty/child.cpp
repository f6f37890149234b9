/*
 * Prepares in the parent everything a shell child needs, then forks it onto a new pseudo-terminal.
 * child_plan_build fills a ChildPlan with environment strings, candidate directories, the shell
 * path and argv, plus char pointers into those strings, so the forked child can call execve
 * without allocating. child_fork_pty opens the pseudo-terminal pair, sets its size and forks. The
 * child makes the terminal its controlling terminal and standard streams, then runs child_exec,
 * which resets signals, changes to the first usable directory, sets PWD to match and execs the
 * shell.
 */
#include "pty/child.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/paths.h"

extern char **environ;

// Returns the same empty string whether the variable is unset or set to empty, so callers cannot
// tell those apart.
static std::string env_or_empty(const char *name) {
    const char *v = getenv(name);
    return v ? v : "";
}

// The name is everything before the first '='; a string with no '=' is taken whole.
static std::string env_name(const std::string &pair) { return pair.substr(0, pair.find('=')); }

// Replaces or appends NAME=value in a list of pairs.
static void env_put(std::vector<std::string> &env, const std::string &pair) {
    // Only the first entry with the name is replaced: with A=1 and A=2 present, putting A=3 gives
    // A=3 and A=2.
    std::string name = env_name(pair);
    for (std::string &e : env) {
        if (env_name(e) == name) {
            e = pair;
            return;
        }
    }
    env.push_back(pair);
}

static void env_remove(std::vector<std::string> &env, const std::string &name) {
    for (size_t i = 0; i < env.size(); i++) {
        if (env_name(env[i]) == name) {
            env.erase(env.begin() + long(i));
            // Steps back so the entry shifted into slot i is checked too; at i = 0 the unsigned
            // value wraps and the loop's increment brings it back to 0.
            i--;
        }
    }
}

void child_plan_build(ChildPlan &plan, const std::string &cwd, const std::vector<std::string> &extra,
                      const std::vector<std::string> &unset) {
    plan = ChildPlan{};
    std::vector<std::string> &env = plan.env;
    for (char **e = environ; e && *e; e++) env.emplace_back(*e);

    // These values overwrite whatever the parent's environment had.
    env_put(env, "TERM=xterm-256color");
    env_put(env, "COLORTERM=truecolor");
    env_put(env, "TERM_PROGRAM=quillo");
    env_put(env, "TERM_PROGRAM_VERSION=0.1.0");
    env_put(env, "LC_TERMINAL=quillo");
    env_remove(env, "TERM_SESSION_ID");
    // The defaults depend on the parent's own environment, before `unset` and `extra` apply, so an
    // `extra` pair can still replace them.
    if (getenv("LC_ALL") == nullptr && getenv("LC_CTYPE") == nullptr) env_put(env, "LC_CTYPE=en_US.UTF-8");
    if (getenv("LANG") == nullptr) env_put(env, "LANG=en_US.UTF-8");
    for (const std::string &name : unset) env_remove(env, name);
    for (const std::string &pair : extra) {
        // Pairs like "FOO" or "=x" are skipped; "FOO=" is accepted and sets an empty value.
        if (pair.find('=') != std::string::npos && pair[0] != '=') env_put(env, pair);
    }
    // PWD is set only in the child, after a chdir succeeds, so it always names the directory the
    // shell actually starts in.
    env_remove(env, "PWD");

    std::string home = home_dir();
    std::string first = !cwd.empty() ? cwd : home;
    if (!first.empty()) plan.dirs.push_back(first);
    // With cwd "/nope" and home "/home/u", the child tries /nope, then /home/u; if neither works
    // it stays put and gets no PWD.
    if (!home.empty() && home != first) plan.dirs.push_back(home);
    for (const std::string &d : plan.dirs) plan.pwd_vars.push_back("PWD=" + d);

    plan.shell = env_or_empty("SHELL");
    if (plan.shell.empty()) plan.shell = "/bin/bash";
    size_t slash = plan.shell.rfind('/');
    plan.argv0.clear();
    plan.argv0.push_back('-');
    // A leading '-' on the basename marks a login shell: "/bin/zsh" gives "-zsh".
    plan.argv0.append(plan.shell, slash == std::string::npos ? 0 : slash + 1);

    // These pointers point into the strings in env, so env must not change after this point.
    for (std::string &e : env) plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);  // the PWD slot, filled in the child
    plan.envp.push_back(nullptr);
    plan.argv = {plan.argv0.data(), nullptr};
}

// Writes a message with write(2) only: nothing here may allocate after fork.
static void child_say(const char *a, const char *b) {
    ssize_t r = write(2, a, strlen(a));
    r = write(2, b, strlen(b));
    r = write(2, "\n", 1);
    (void)r;
}

void child_exec(ChildPlan &plan) {
    const int sigs[] = {SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGPIPE};
    for (int sig : sigs) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    // execve keeps the signal mask and ignored signals, so both are reset here to give the shell
    // the default state.
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // The second-to-last entry, because the last stays null to end the list.
    size_t pwd_slot = plan.envp.size() - 2;
    for (size_t i = 0; i < plan.dirs.size(); i++) {
        if (chdir(plan.dirs[i].c_str()) == 0) {
            plan.envp[pwd_slot] = plan.pwd_vars[i].data();
            break;
        }
    }
    execve(plan.shell.c_str(), plan.argv.data(), plan.envp.data());
    // Reached only if execve failed; 127 is the usual status for a command that could not be run.
    child_say("execl: ", strerror(errno));
    _exit(127);
}

pid_t child_fork_pty(int cols, int rows, ChildPlan &plan, int *master, char err[256]) {
    *master = -1;
    // O_NOCTTY keeps the master from becoming the parent's controlling terminal; O_CLOEXEC keeps
    // it out of the exec'd child.
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        snprintf(err, 256, "forkpty: %s", strerror(errno));
        if (m >= 0) close(m);
        return -1;
    }
    // The secondary side is opened before fork so that failures can still be reported through err;
    // dup2 leaves the close-on-exec flag off on the copies at 0 to 2.
    int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        snprintf(err, 256, "forkpty: %s: %s", name, strerror(errno));
        close(m);
        return -1;
    }
    struct winsize ws = {};
    // Zero or negative sizes fall back to 80 by 24.
    ws.ws_row = uint16_t(rows > 0 ? rows : 24);
    ws.ws_col = uint16_t(cols > 0 ? cols : 80);
    ioctl(m, TIOCSWINSZ, &ws);

    pid_t pid = fork();
    if (pid < 0) {
        snprintf(err, 256, "forkpty: %s", strerror(errno));
        close(s);
        close(m);
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the parent may have other threads.
        setsid();
        ioctl(s, TIOCSCTTY, 0);
        dup2(s, 0);
        dup2(s, 1);
        dup2(s, 2);
        if (s > 2) close(s);
        child_exec(plan);
    }
    // The parent drops its copy of the secondary side, so the master sees that side close once the
    // child and its descendants have exited.
    close(s);
    *master = m;
    return pid;
}
