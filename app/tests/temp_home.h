// Every test that touches files runs in its own fresh HOME (with its own XDG directories), so
// nothing reads or writes the user's files and tests never meet.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// read_file, write_file, file_mode, run_in_child, run_without_home.
#include "base/tests/temp_dir.h"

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
