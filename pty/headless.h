// A pane without a window: opens a shell, feeds its output into a Screen turn by turn and
// types into it. The tests and the pty benchmark drive shells through it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "pty/pane.h"

struct HeadlessPane {
    PaneShell pane;
    size_t fed = 0;  // bytes fed to the screen so far
};

// Opens a shell of cols x rows in cwd ("" = HOME) through pane_open_local, with `spawn`
// (which must outlive the pane). Null with the reason in err.
HeadlessPane *headless_open(int cols, int rows, const std::string &cwd, int pane_id, PaneSpawnConfig &spawn,
                            char err[256]);
void headless_type(HeadlessPane *h, const std::string &text);
// Waits up to wait_ms for output, then runs one turn of the frame loop for the pane.
// Returns the bytes fed.
size_t headless_turn(HeadlessPane *h, int wait_ms);
// The frame loop's pace while output flows: a turn at most this often.
constexpr double kHeadlessTurnMs = 4.0;

// Runs turns until `done` holds (true) or timeout_ms pass (false), at the frame loop's pace:
// after a turn it waits for output, then lets the rest of kHeadlessTurnMs pass so that a turn
// takes what arrived meanwhile in one go, as a window's loop does.
bool headless_run_until(HeadlessPane *h, const std::function<bool()> &done, int timeout_ms);
// The visible grid as text: rows joined by "\n", trailing blanks of each row and trailing
// empty rows removed.
std::string headless_screen_text(HeadlessPane *h);
void headless_close(HeadlessPane *h);
