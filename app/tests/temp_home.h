// Every test that touches files runs in its own fresh HOME (with its own XDG directories), so
// nothing reads or writes the user's files and tests never meet.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

inline mode_t file_mode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// Runs `body` in a child process and returns its exit status (-1 when it did not exit).
// For what must not leak into the test process: a lowered user id, resource limits.
inline int run_in_child(const std::function<int()> &body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a child with HOME unset and a user id that the password database does not
// list, so that there is no home directory at all. -2 when that cannot be arranged (only root
// may take another user id); the caller skips.
inline int run_without_home(const std::function<int()> &body) {
    if (geteuid() != 0) return -2;
    uid_t unlisted = 54321;
    while (getpwuid(unlisted) && unlisted < 54421) unlisted++;
    if (getpwuid(unlisted)) return -2;
    return run_in_child([&] {
        unsetenv("HOME");
        return setuid(unlisted) == 0 ? body() : 100;
    });
}

class TempHome : public ::testing::Test {
protected:
    std::string root, home;
    mode_t saved_umask = 0;

    void SetUp() override {
        char tmpl[] = "/tmp/quillo-app-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        home = root + "/home";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/xdg-config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/xdg-cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        saved_umask = umask(022);
    }

    void TearDown() override {
        umask(saved_umask);
        // Directories a test made read-only must not stop the clean-up.
        std::string cmd = "chmod -R u+rwx '" + root + "' 2>/dev/null; rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root;
    }

    std::string config_dir() const { return home + "/.config/quillo"; }
    std::string config_file() const { return config_dir() + "/config.ini"; }
};
