// The client side of the shell daemon quillo-shelld: where its socket is, how it is found or
// started, the per-session connection with its reader thread and ring, and the short-lived
// requests (list, discard, monitoring figures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pty/frame.h"
#include "pty/reader.h"

// Path of the daemon executable to start; empty means "quillo-shelld" beside this program
// (the directory of /proc/self/exe). Tests and benchmarks point it at the build tree. A
// process-wide fact, like the socket path it goes with (QUILLO_SHELLD_SOCK, else HOME): every
// connection this process makes reaches the one daemon at that socket, so there is one
// executable to start it from.
extern std::string g_shelld_exe_override;

// Greeting and request time-outs on a fresh connection, and the daemon start-up wait.
constexpr int kShelldGreetTimeoutMs = 3000;
constexpr int kShelldProbeTries = 3;
constexpr int kShelldProbeGapMs = 10;
constexpr int kShelldStartTries = 50;
constexpr int kShelldStartGapMs = 20;
constexpr int kHudProcsTimeoutMs = 300;
constexpr double kHudProcsEveryMs = 1000.0;  // at most one process request a second per pane
// Frames not yet taken by the daemon are kept up to this much; beyond it writes fail.
constexpr size_t kSessionPendingMax = 64u << 20;

// What the reader appends when the daemon goes away under a running shell.
constexpr char kShelldLostText[] = "\r\n\033[31;1m[quillo-shelld disconnected \xe2\x80\x94 session lost]\033[0m\r\n";

struct DaemonSession {
    int fd = -1;  // this session's own connection, non-blocking once attached
    uint32_t id = 0;
    bool remote = false;  // an SSH session (the monitoring overlay asks the daemon)
    // Reads the connection's OUTPUT frames into its ring and writes the queued frames
    // (INPUT, RESIZE).
    PtyReader reader;
    bool exited = false;  // the daemon said the shell ended (reader thread only)
    FrameDecoder dec;     // reader thread only
};

// One shell as LIST reports it.
struct DaemonListEntry {
    uint32_t id = 0;
    uint8_t kind = 0;  // kSessionKindSsh or local
    uint16_t cols = 0, rows = 0;
    uint8_t reattach = 0;  // non-zero: offered for reattaching
    std::string title, cwd;
};

// The socket path: QUILLO_SHELLD_SOCK when set and not empty, else
// $HOME/Library/Caches/quillo/shelld.sock (HOME, else the password entry). False with a
// message when there is no home or the path does not fit a socket address; a path is never
// cut to another one.
bool daemon_sock_path(std::string *path, char err[256]);
// The lock file the running daemon holds for its whole life: the socket path + ".lock".
std::string daemon_lock_path(const std::string &sock);
// Creates the socket's directory (mode 0700) if missing and checks that it belongs to this
// user and is closed to everyone else.
bool daemon_sock_dir_ready(const std::string &sock, char err[256]);
// The daemon executable that would be started.
std::string daemon_exe_path();

// Connects and greets; starts the daemon when nobody listens. *never_answered is set when
// something accepted the connection but sent nothing back.
int daemon_connect_once(bool *never_answered, char err[256]);
// As above, and when the socket accepts but never answers, removes it and starts a fresh
// daemon, but only after proving the old daemon is gone (its lock is free).
int daemon_connect(char err[256]);

// NEW_LOCAL then ATTACH; the session's reader is running on success. env is the pane
// environment list (at most 32 entries of at most 512 bytes).
DaemonSession *daemon_open_local_impl(int cols, int rows, const std::string &cwd, const std::vector<std::string> &env,
                                      char err[256]);
// NEW_SSH then ATTACH.
DaemonSession *daemon_open_ssh_impl(const std::string &user, const std::string &host, int port,
                                    const std::string &key_file, const std::string &label, int cols, int rows,
                                    char err[256]);
// ATTACH to a session that existed before (reattach flag 1), as start-up does.
DaemonSession *daemon_attach_impl(uint32_t id, bool remote, char err[256]);
bool daemon_list(std::vector<DaemonListEntry> *out, char err[256]);
// Tells the daemon the sessions of earlier runs will not be reattached.
bool daemon_discard(char err[256]);

bool daemon_write(DaemonSession *ds, const char *bytes, size_t len);
void daemon_resize(DaemonSession *ds, int cols, int rows, int px_w, int px_h);
void daemon_flush(DaemonSession *ds);
size_t daemon_take(DaemonSession *ds, char *dst, size_t max);
bool daemon_wait(DaemonSession *ds, int timeout_ms);
bool daemon_ended(DaemonSession *ds);
// CLOSE (the daemon ends the shell) or DETACH (it keeps it), then tear down and free.
void daemon_close_impl(DaemonSession *ds);
void daemon_detach_impl(DaemonSession *ds);

// Host figures of a remote session, as the monitoring overlay reads them.
struct DaemonHostFigures {
    std::string host, ip;
    double load = -1;
    int disk_pct = -1, mem_mb = -1;
    uint64_t cpu_busy = 0, cpu_total = 0;
};
// False when the daemon has no figures for the session.
bool daemon_hud_snapshot_impl(DaemonSession *ds, DaemonHostFigures *out);
// Parses the KEY=VALUE lines of a snapshot reply.
void daemon_hud_parse(const std::string &text, DaemonHostFigures *out);

// The process table of one pane, refreshed at most once a second.
struct DaemonProcsState {
    double last_request_ms = -1e9;
    bool have_generation = false;
    uint32_t generation = 0;
    std::string table;  // the last process text received; "" until one arrived
    int timeouts = 0;   // since the last good reply
};
// Asks for a new table when a second has passed; returns the text to show: the table,
// "sampling..." until one arrived, or the "needs a newer" line once the daemon has twice
// failed to answer in time.
std::string daemon_hud_procs_impl(DaemonSession *ds, DaemonProcsState *st);
// Set once a daemon has twice failed to answer a process request in time. A process-wide
// fact for the same reason: every pane of this process talks to that one daemon, so one that
// cannot answer is asked no more for any of them. Main thread only.
extern bool g_shelld_no_procs;
