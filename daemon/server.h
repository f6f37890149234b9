// The event loop of quillo-shelld: one thread, poll(2) over the listening socket, every
// client connection and every shell's terminal.
#pragma once

#include <string>

// Serves until SIGTERM or SIGINT arrives (through signal_fd, a signalfd), or until it has had
// neither shells nor clients for kShelldIdleExitMs. Returns the exit status.
int shelld_serve(int listen_fd, int signal_fd);

// A daemon with nothing to keep and nobody to serve goes away after this long.
constexpr double kShelldIdleExitMs = 10 * 60 * 1000.0;
