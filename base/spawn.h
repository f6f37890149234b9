// Starting a program that runs on its own: openers, notifiers, the shell daemon.
#pragma once

// Runs `program` (looked up in PATH when it has no '/') with the argument vector `argv`
// (argv[0] first, null-terminated), detached: a child starts a new session, forks the program
// and exits at once, and is reaped here, so the program is adopted by init, is nobody's zombie
// and outlives this process if it must. The arguments go to exec as they are, never through a
// shell. Standard input, output and error are /dev/null. Returns once the program is forked;
// a program that then cannot be executed is not reported. False with the reason in `err`
// (which may be null) when no process could be started.
bool spawn_detached(const char *program, const char *const argv[], char err[256]);
