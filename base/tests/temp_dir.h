// A fresh directory per test, with HOME pointing into it; small file helpers; and ways to run a
// body in a child process for what must not leak into the test process (another user id,
// resource limits). app/tests shares the helpers.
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

// This user's home as the password database has it, read here without the code under test.
inline std::string passwd_home_of_this_user() {
    struct passwd *pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// Runs `body` in a child process and returns its exit status (-1 when it did not exit).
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

class TempDir : public ::testing::Test {
   protected:
    std::string root, home, saved_home;
    bool had_home = false;
    mode_t saved_umask = 0;

    void SetUp() override {
        if (const char *h = getenv("HOME")) had_home = true, saved_home = h;
        char tmpl[] = "/tmp/quillo-base-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        home = root + "/home";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        setenv("HOME", home.c_str(), 1);
        saved_umask = umask(022);
    }

    void TearDown() override {
        umask(saved_umask);
        if (had_home)
            setenv("HOME", saved_home.c_str(), 1);
        else
            unsetenv("HOME");
        std::string cmd = "chmod -R u+rwx '" + root + "' 2>/dev/null; rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root;
    }
};
