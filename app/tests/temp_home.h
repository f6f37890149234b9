// Every test that touches files runs in its own fresh HOME (with its own XDG directories), so
// nothing reads or writes the user's files and tests never meet.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// TempDir, read_file, write_file, file_mode, run_in_child, run_without_home.
#include "base/tests/temp_dir.h"

// A TempDir (a fresh HOME, restored after) whose XDG directories are its own too.
class TempHome : public TempDir {
   protected:
    void SetUp() override {
        TempDir::SetUp();
        setenv("XDG_CONFIG_HOME", (root + "/xdg-config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/xdg-cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    }

    std::string config_dir() const { return home + "/.config/quillo"; }
    std::string config_file() const { return config_dir() + "/config.ini"; }
};
