// `quillo @ COMMAND [words] [options]`: the remote-control client. It turns its words into a
// request, encrypts it when a password is known, finds the running instance (the socket
// given with --to, QUILLO_LISTEN_ON, or the newest live socket in the usual places) or else
// goes through the controlling terminal with the in-pane channel, and prints the reply.
#pragma once

#include <cstddef>
#include <string>

// Bytes a password may have on the client side (the server keeps fewer).
constexpr size_t kRcClientPasswordMax = 255;
// Sockets looked at while searching for a live instance.
constexpr int kRcDiscoverMax = 32;
// The terminal route waits this many steps of kRcTtyStepMs for the reply.
constexpr int kRcTtySteps = 30;
constexpr int kRcTtyStepMs = 100;

// The request for the words after "@" (count words). `target` receives a --to address (cut to
// target_size - 1, "" when none); `password` (may be null) receives a --password or the first
// line of a --password-file. The password's word is overwritten in place once copied, so it
// does not stay in the process's command line. Every word is escaped as a JSON string.
std::string build_request(int count, char **words, char *target, size_t target_size, char *password,
                          size_t password_size);

// A connected AF_UNIX stream socket, or -1 with errno set (ENAMETOOLONG for 108 bytes or more).
int socket_try_connect(const char *path);
// Sends the request and, when a reply is wanted, prints it; the exit status. Closes fd.
int client_socket_fd(int fd, const std::string &request, bool want_reply);
// The same through /dev/tty with the in-pane channel; the exit status.
int client_tty(const std::string &request, bool want_reply);
// Prints a reply (null: none came): the "data" string, or the whole reply; an error reply goes
// to standard error. The exit status.
int print_reply(const std::string *reply);

// The newest live socket of another instance: quillo-*.sock files that are sockets of ours in
// the private directory, TMPDIR and /tmp, newest first. -1 when none accepts.
int rc_discover_connect();

// The whole client: argv[0] is the program, argv[1] is "@". The exit status.
int rc_client_main(int argc, char **argv);
