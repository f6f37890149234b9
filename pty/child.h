// The shell a pane runs, prepared before fork so that the forked child only changes
// directory and executes: a process with other threads must not allocate, lock or touch
// its environment between fork and exec. Used by local panes and by quillo-shelld.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ChildPlan {
    std::string shell;                  // path to execute
    std::string argv0;                  // "-" + base name: a login shell
    std::vector<std::string> env;       // the whole environment, PWD last
    std::vector<std::string> dirs;      // directories to try, in order
    std::vector<std::string> pwd_vars;  // "PWD=<dir>" for each of dirs
    std::vector<char *> envp, argv;     // pointers into the strings above
};

// Builds the plan from this process's environment: the terminal's variables (TERM,
// COLORTERM, TERM_PROGRAM, ...), then `extra` pairs of the form NAME=value (the pane
// environment list), minus the names in `unset`. The directory is `cwd`, else HOME, else
// the password entry's home; HOME is the fallback when entering it fails. The shell is SHELL
// when set and not empty, else /bin/bash.
void child_plan_build(ChildPlan &plan, const std::string &cwd, const std::vector<std::string> &extra,
                      const std::vector<std::string> &unset);

// Runs in the forked child and never returns: resets the signal dispositions the parent may
// have changed, enters the first directory that works, executes the shell; on failure prints
// "execl: <reason>" and exits with status 127.
[[noreturn]] void child_exec(ChildPlan &plan);

// Opens a pseudo-terminal of rows x cols (close-on-exec on both ends, so no other child
// inherits them), forks, and runs the shell of `plan` on it as a session leader with the
// terminal as its controlling tty. Returns the child's pid and the master in *master, or -1
// with the reason in err ("forkpty: ...").
pid_t child_fork_pty(int cols, int rows, ChildPlan &plan, int *master, char err[256]);
