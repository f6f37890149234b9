/*
 * Runs one shell on a pseudo-terminal and keeps its state for the server loop. session_spawn forks
 * the shell, and session_read moves terminal output into the session's ring while watching it for
 * a window title. Client keystrokes go back through a write queue fed by session_queue_input and
 * session_flush_input. session_hangup sends SIGHUP and sets the kill deadline, and session_free
 * closes the terminal once the server has reaped the shell.
 */
#include "daemon/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pty/child.h"
#include "pty/frame.h"
#include "pty/reader.h"

// Caps one session_read call so that one busy shell cannot hold the single-threaded loop for long
// on a single wake-up.
static constexpr size_t kReadPerTurn = 256u << 10;

ShellSession *session_spawn(uint32_t id, int cols, int rows, const std::string &cwd,
                            const std::vector<std::string> &env, char err[256]) {
    auto *s = new (std::nothrow) ShellSession;
    if (!s || !ring_init(s->out, kSessionRingBytes)) {
        delete s;
        snprintf(err, 256, "out of memory");
        return nullptr;
    }
    ChildPlan plan;
    child_plan_build(plan, cwd, env, {});
    s->pid = child_fork_pty(cols, rows, plan, &s->fd, err);
    if (s->pid < 0) {
        delete s;
        return nullptr;
    }
    // Non-blocking, so reads and input flushes from the poll loop return at once instead of
    // stalling every other client and shell.
    fcntl(s->fd, F_SETFL, fcntl(s->fd, F_GETFL) | O_NONBLOCK);
    s->in.fd = s->fd;
    s->id = id;
    s->cols = cols;
    s->rows = rows;
    return s;
}

bool session_read(ShellSession *s, char *buf) {
    // A terminal hands out a few KiB per read; taking what is there in one go, up to
    // kReadPerTurn, sends the client fewer and larger frames.
    for (size_t taken = 0; taken < kReadPerTurn;) {
        size_t want = kSessionReadChunk;
        // While a client is attached, a read never takes more than the ring can hold, so nothing
        // is lost. A full ring ends the turn, and the server stops polling this terminal until the
        // output drains.
        if (s->client != 0) want = std::min(want, ring_free(s->out));
        if (want == 0) return true;
        ssize_t n = reader_read_once(s->fd, false, buf, want);
        if (n == 0) return true;
        // A failed read is taken as the terminal's end: the server stops polling it for output and
        // waits to reap the shell.
        if (n < 0) {
            s->eof = true;
            return false;
        }
        title_scan_feed(s->scan, s->title, buf, size_t(n));
        if (s->client != 0) {
            ring_put(s->out, buf, size_t(n));
        } else {
            // Detached output keeps only the newest kSessionRingBytes, which a reattaching client
            // then receives.
            ring_put_overwrite(s->out, buf, size_t(n));
        }
        taken += size_t(n);
    }
    return true;
}

void session_queue_input(ShellSession *s, const char *bytes, size_t len) {
    if (s->eof || s->closing) return;
    // No limit here: the server stops reading a client whose shells' queues are long.
    write_queue_push(s->in, bytes, len, SIZE_MAX);
    write_queue_flush(s->in);
}

void session_flush_input(ShellSession *s) { write_queue_flush(s->in); }

size_t session_input_waiting(const ShellSession *s) { return write_queue_waiting(s->in); }

void session_resize(ShellSession *s, int cols, int rows, int px_w, int px_h) {
    struct winsize ws = {};
    ws.ws_col = uint16_t(cols);
    ws.ws_row = uint16_t(rows);
    ws.ws_xpixel = uint16_t(px_w);
    ws.ws_ypixel = uint16_t(px_h);
    ioctl(s->fd, TIOCSWINSZ, &ws);
    s->cols = cols;
    s->rows = rows;
}

static std::string read_small_file(const std::string &path) {
    FILE *f = fopen(path.c_str(), "re");
    if (!f) return "";
    char buf[256];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    std::string s(buf, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string session_title(const ShellSession *s) {
    if (!s->title.empty()) return s->title;
    // The foreground process group's leader names the program now running, such as an editor
    // started from the shell; if tcgetpgrp fails, the shell's own name is used.
    pid_t fg = tcgetpgrp(s->fd);
    if (fg <= 0) fg = s->pid;
    return read_small_file("/proc/" + std::to_string(fg) + "/comm");
}

std::string session_cwd(const ShellSession *s) {
    char buf[kCwdMax + 1];
    std::string link = "/proc/" + std::to_string(s->pid) + "/cwd";
    // readlink adds no terminator, so its returned length builds the string; a failure yields an
    // empty cwd.
    ssize_t n = readlink(link.c_str(), buf, kCwdMax);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

void session_hangup(ShellSession *s, double now_ms) {
    // Repeat calls keep the first deadline; the server's shutdown clears closing first so that
    // this runs again with a fresh one.
    if (s->closing) return;
    s->closing = true;
    s->kill_at = now_ms + kSessionKillAfterMs;
    if (!s->reaped && s->pid > 0) kill(s->pid, SIGHUP);
}

void session_free(ShellSession *s) {
    if (s->fd >= 0) close(s->fd);
    delete s;
}

void title_scan_feed(TitleScan &t, std::string &title, const char *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        // The states are 0 plain output, 1 after ESC, 2 reading the OSC number, 3 collecting a
        // title (OSC 0 or 2), 4 skipping any other OSC string, and 5 ESC inside a string. The
        // state lives in t, so a sequence split across reads still matches. For example, ESC ] 2 ;
        // make BEL sets the title to make.
        switch (t.state) {
            case 0:
                if (c == 0x1b) t.state = 1;
                break;
            case 1:
                t.state = c == ']' ? 2 : c == 0x1b ? 1 : 0;
                t.number = 0;
                break;
            case 2:
                if (c >= '0' && c <= '9' && t.number < 10000) {
                    t.number = t.number * 10 + (c - '0');
                } else if (c == ';') {
                    t.state = t.number == 0 || t.number == 2 ? 3 : 4;
                    t.text.clear();
                } else {
                    t.state = c == 0x1b ? 1 : 0;
                }
                break;
            case 3:
            case 4:
                if (c == 0x07) {
                    if (t.state == 3) title = t.text;
                    t.state = 0;
                } else if (c == 0x1b) {
                    t.number = t.state;  // remember which string ESC interrupted
                    t.state = 5;
                } else if (t.state == 3 && c >= 0x20 && t.text.size() < kTitleMax) {
                    t.text.push_back(char(c));
                }
                break;
            case 5:
                // ESC \ ends the string (ST); any other ESC starts something new.
                if (c == '\\' && t.number == 3) title = t.text;
                t.state = c == ']' ? 2 : 0;
                t.number = 0;
                break;
        }
    }
}
