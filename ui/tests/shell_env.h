// Real shells on pseudo-terminals of the test process, in a temporary HOME: /bin/sh, started
// without the shell daemon.
#pragma once

#include <cstdlib>
#include <string>

#include "ui/pane.h"

// What a window gives its panes, for tests without one: a spawn record of the test's own and
// no window calls.
struct TestWindowHooks {
    PaneSpawnConfig spawn;
    PaneWindowHooks hooks;
    TestWindowHooks() { hooks.spawn = &spawn; }
    TestWindowHooks(const TestWindowHooks &) = delete;
    TestWindowHooks &operator=(const TestWindowHooks &) = delete;
};

struct ShellEnv {
    std::string home;
    TestWindowHooks window;
    ShellEnv() {
        char tmpl[] = "/tmp/quillo-ui-XXXXXX";
        home = mkdtemp(tmpl);
        setenv("HOME", home.c_str(), 1);
        setenv("QUILLO_NO_DAEMON", "1", 1);
        setenv("SHELL", "/bin/sh", 1);
    }
    ShellEnv(const ShellEnv &) = delete;
    ShellEnv &operator=(const ShellEnv &) = delete;
    ~ShellEnv() { std::system(("rm -rf '" + home + "'").c_str()); }
};
