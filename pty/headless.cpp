/*
 * Drives one shell pane without a window. headless_open allocates the record and starts its shell
 * and screen, and headless_type writes to the child. headless_turn and headless_run_until pull
 * buffered output into the screen and refresh the working directory. headless_screen_text reads
 * the grid back as text, and headless_close frees the shell, the screen and the record.
 */
#include "pty/headless.h"

#include <chrono>
#include <thread>

#include "base/text.h"
#include "term/screen.h"

static double mono_ms() {
    using namespace std::chrono;
    // The steady clock keeps timeouts unaffected by wall-clock changes.
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

HeadlessPane *headless_open(int cols, int rows, const std::string &cwd, int pane_id, PaneSpawnConfig &spawn,
                            char err[256]) {
    auto *h = new HeadlessPane;
    h->pane.rc_id = pane_id;
    if (!pane_open_local(&h->pane, cols, rows, cwd, spawn, err)) {
        delete h;
        return nullptr;
    }
    return h;
}

void headless_type(HeadlessPane *h, const std::string &text) { pty_write(h->pane.pty, text.data(), text.size()); }

size_t headless_turn(HeadlessPane *h, int wait_ms) {
    if (wait_ms > 0) pty_wait_output(h->pane.pty, wait_ms);
    size_t n = pane_drain(&h->pane);
    h->fed += n;
    pane_refresh_cwd(&h->pane, mono_ms());
    return n;
}

bool headless_run_until(HeadlessPane *h, const std::function<bool()> &done, int timeout_ms) {
    double until = mono_ms() + timeout_ms;
    for (;;) {
        double started = mono_ms();
        headless_turn(h, 0);
        if (done()) return true;
        // Checked after done, so output that arrives right at the deadline still counts.
        if (mono_ms() > until) return false;
        pty_wait_output(h->pane.pty, 20);
        // What remains of the 4 ms turn after the wait: a turn that started at 100.0 ms with the
        // clock now at 101.5 ms sleeps 2.5 ms.
        double left = started + kHeadlessTurnMs - mono_ms();
        if (left > 0) std::this_thread::sleep_for(std::chrono::microseconds(int64_t(left * 1000)));
    }
}

std::string headless_screen_text(HeadlessPane *h) {
    Screen *s = h->pane.screen;
    std::string text;
    for (int r = 0; r < s->rows; r++) {
        const Cell *row = screen_row(s, r);
        std::string line;
        for (int c = 0; c < s->cols; c++) {
            // Spacer cells follow a double-width character and would otherwise add a stray column.
            if (row[c].attrs & ATTR_WIDE_SPACER) continue;
            // Empty cells (cp 0) become spaces so columns stay aligned before the trailing blanks
            // are trimmed.
            utf8_append(line, row[c].cp ? row[c].cp : ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (r > 0) text += '\n';
        text += line;
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void headless_close(HeadlessPane *h) {
    if (!h) return;
    pane_shell_free(&h->pane);
    delete h;
}
