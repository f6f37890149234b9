// A shell on a pseudo-terminal of this process: the record behind a Pty of kind PTY_LOCAL.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "pty/child.h"
#include "pty/reader.h"

// Pieces the reader takes from the master in one read.
constexpr size_t kLocalReadChunk = 16384;
// Input not yet accepted by the child is kept up to this much; beyond it writes fail.
constexpr size_t kPendingInputMax = 64u << 20;

struct LocalPty {
    pid_t pid = -1;
    int fd = -1;           // master, non-blocking; -1 once closed (under reader.wmu)
    uint8_t alive = 0;     // 1 until the child has been reaped
    int exit_status = -1;  // waitpid status once reaped
    // Reads the master into its ring, answering cursor-position requests on the way, and
    // writes the child's queued input.
    PtyReader reader;

    // Guarded by reader.mu: what the screen looked like after the main loop fed it everything
    // up to fed_pos (a ring position): the cursor, and whether a cursor-position request
    // arriving now would be answered by the screen with exactly "\e[row+1;col+1R".
    uint64_t fed_pos = 0;
    int32_t cur_row = 0, cur_col = 0;
    bool cpr_plain = true;
};

// Forks the child on a new pseudo-terminal of rows x cols and starts the reader. On failure
// reports the reason ("forkpty: ...") in err and returns null.
LocalPty *local_open(int cols, int rows, ChildPlan &plan, char err[256]);

// Sends bytes to the child without blocking: what the child does not take now is queued
// and written as it reads. False only when the child is gone or the queue is over its limit.
bool local_write(LocalPty *lp, const char *bytes, size_t len);
// Writes queued input that the child can take now.
void local_flush(LocalPty *lp);
void local_resize(LocalPty *lp, int cols, int rows, int px_w, int px_h);

// Takes up to max bytes of output; wakes the reader if it was waiting for room.
size_t local_take(LocalPty *lp, char *dst, size_t max);
// Records what the screen has consumed; see LocalPty::fed_pos.
void local_note_screen(LocalPty *lp, int row, int col, bool cpr_plain);
// Waits until output is waiting or the reader has ended, at most timeout_ms.
bool local_wait(LocalPty *lp, int timeout_ms);
// True once the reader has ended and every byte has been taken.
bool local_ended(LocalPty *lp);
// Reaps the child if it has exited (non-blocking); true once reaped.
bool local_reap(LocalPty *lp);

// Hang-up, then kill after about 250 ms, reap, stop the reader, free everything.
void local_close_impl(LocalPty *lp);
