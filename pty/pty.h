// The Pty handle: one pane's child connection, whatever kind it is, and the operations
// that dispatch on the kind. Everything here runs on the main thread; each kind's reader
// thread fills a ring that the main loop drains with pty_take.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct PaneSpawnConfig;

enum PtyKind : int32_t {
    PTY_LOCAL = 0,   // impl is a LocalPty (pty/local.h)
    PTY_SSH = 1,     // impl is the in-process SSH connection
    PTY_DAEMON = 2,  // impl is a DaemonSession (pty/daemon_client.h)
    PTY_PROMPT = 3,  // impl is a PromptPty (pty/prompt.h): a stand-in while a connection is made
};

struct Pty {
    int32_t kind = PTY_LOCAL;
    void *impl = nullptr;
    int32_t cols = 0, rows = 0;      // grid size last sent to the child
    int32_t cell_w = 0, cell_h = 0;  // cell size in pixels
};

// The main loop takes child output in pieces of this size, and at most this much per pane
// per turn, so a flooding child neither holds a ring's lock during parsing nor starves the
// other panes.
constexpr size_t kDrainPieceBytes = 64u << 10;
constexpr size_t kDrainTurnBytes = 2u << 20;

// Sends bytes to the child; a null handle or zero length does nothing. Never blocks: input
// the child does not take at once is queued and written as it reads.
void pty_write(Pty *pty, const char *bytes, size_t len);
// Tells the child the window size from cols, rows, cell_w and cell_h.
void pty_apply_winsize(Pty *pty);
// Ends the child (local: hang-up then kill; daemon: the daemon ends the shell) and frees the
// handle. Null is ignored.
void pty_close(Pty *pty);
// Daemon sessions only: lets go of the session, the daemon keeps the shell; frees the handle.
// Other kinds are closed.
void pty_detach(Pty *pty);
pid_t pty_child_pid(const Pty *pty);
bool pty_hud_is_remote(const Pty *pty);
// Wakes the frame loop from any thread: reader threads call it when output lands in an empty
// ring, and so does whatever else hands the loop work (the remote-control listener, workers).
// It calls the hook the application set; without one it does nothing.
void pty_wake_main();
// Sets (or with null clears) that hook. The program clears it before the window system stops,
// after the threads that call it have been joined.
void pty_set_wake_hook(void (*hook)());

// Takes up to max bytes of buffered child output.
size_t pty_take(Pty *pty, char *dst, size_t max);
// Tells the local reader what the screen has consumed and where its cursor is, so that it
// may answer cursor-position requests itself (pty/local.cpp). Other kinds ignore it.
void pty_note_screen(Pty *pty, int row, int col, bool cpr_plain);
// Writes queued input the child can take now (called once per turn).
void pty_flush_input(Pty *pty);
// Waits until output is buffered or the child has ended, at most timeout_ms; true if so.
bool pty_wait_output(Pty *pty, int timeout_ms);
// True when the child's output has ended and every byte has been taken: the pane is dead.
// A local child is reaped here (without blocking) once its output has ended.
bool pty_ended(Pty *pty);

// Starts a shell for a pane: through quillo-shelld unless QUILLO_NO_DAEMON is set, else (or
// when the daemon cannot be reached or refuses) on a pseudo-terminal of this process. An
// empty cwd means HOME. The shell gets the pane environment list of `spawn` with
// QUILLO_PANE_ID when pane_id > 0, and a daemon session's id is recorded in its pane-id map.
// Null with the reason in err when no shell could be started.
Pty *pty_open_shell(int cols, int rows, const std::string &cwd, int pane_id, PaneSpawnConfig &spawn, char err[256]);
// The working directory of a local child ("/proc/<pid>/cwd"), or "" when it cannot be read.
std::string pty_child_cwd(const Pty *pty);

// Wraps a kind's record in a new handle (null when out of memory).
Pty *pty_wrap(int32_t kind, void *impl, int cols, int rows);
