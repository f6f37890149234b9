// Real shells on pseudo-terminals of the test process, in a temporary HOME: /bin/sh, started
// without the shell daemon.
#pragma once

#include <cstdlib>
#include <string>

struct ShellEnv {
    std::string home;
    ShellEnv() {
        char tmpl[] = "/tmp/quillo-ui-XXXXXX";
        home = mkdtemp(tmpl);
        setenv("HOME", home.c_str(), 1);
        setenv("QUILLO_NO_DAEMON", "1", 1);
        setenv("SHELL", "/bin/sh", 1);
    }
    ~ShellEnv() { std::system(("rm -rf '" + home + "'").c_str()); }
};
