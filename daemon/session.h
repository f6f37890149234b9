// One shell kept by quillo-shelld: its pseudo-terminal, the output not yet handed to a
// client, input not yet taken by the shell, and what LIST reports about it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pty/ring.h"
#include "pty/write_queue.h"

// Output held per session: while a client is attached the shell is held back when this is
// full (nothing is lost); while none is, the oldest output gives way to the newest.
constexpr size_t kSessionRingBytes = 1u << 20;
// One read from a shell's terminal takes at most this much.
constexpr size_t kSessionReadChunk = 64u << 10;
// Input queued for a shell beyond which its client is not read until the shell catches up.
constexpr size_t kSessionInputHigh = 1u << 20;
// A closed session's shell is killed when the hang-up has not ended it within this time.
constexpr double kSessionKillAfterMs = 250.0;

// Follows OSC 0 and OSC 2 (set title) in the output so LIST can name the shell.
struct TitleScan {
    int state = 0;  // 0 text, 1 after ESC, 2 in OSC number, 3 in title, 4 in other OSC, 5 ESC inside OSC
    int number = 0;
    std::string text;
};

struct ShellSession {
    uint32_t id = 0;
    pid_t pid = -1;
    int fd = -1;  // master, non-blocking
    int cols = 80, rows = 24;
    ByteRing out;
    uint64_t client = 0;  // attached connection, 0 = none
    bool eof = false;
    bool reaped = false;
    bool closing = false;  // CLOSE received: hung up, killed at kill_at
    double kill_at = 0;
    WriteQueue in;  // input the shell has not taken yet
    TitleScan scan;
    std::string title;
};

// Starts a login shell on a new pseudo-terminal with the pane environment `env`.
ShellSession *session_spawn(uint32_t id, int cols, int rows, const std::string &cwd,
                            const std::vector<std::string> &env, char err[256]);
// Reads what the ring has room for (or everything, dropping the oldest, when detached),
// through the server's scratch buffer of kSessionReadChunk bytes. Returns false at end of
// output.
bool session_read(ShellSession *s, char *scratch);
void session_queue_input(ShellSession *s, const char *bytes, size_t len);
void session_flush_input(ShellSession *s);
void session_resize(ShellSession *s, int cols, int rows, int px_w, int px_h);
size_t session_input_waiting(const ShellSession *s);
// The title set by the shell, else the name of the terminal's foreground process.
std::string session_title(const ShellSession *s);
std::string session_cwd(const ShellSession *s);
void session_hangup(ShellSession *s, double now_ms);
// Closes the terminal and frees the record (the shell has been reaped or is being killed).
void session_free(ShellSession *s);

void title_scan_feed(TitleScan &t, std::string &title, const char *p, size_t n);
