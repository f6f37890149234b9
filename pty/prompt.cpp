#include "pty/prompt.h"

#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "pty/pty.h"

namespace {

// Typed bytes past this many are dropped, while Enter, editing and cancel keys still act.
constexpr size_t kPromptLineMax = 1024;

// Clears a string's bytes before it lets them go: typed lines may be passwords.
void wipe(std::string &s) {
    // The bytes are zeroed in place before clear, which empties the string but keeps its buffer.
    explicit_bzero(s.data(), s.size());
    s.clear();
}

}  // namespace

struct PromptPty {
    // Starts at 1 for the Pty's reference; the worker adds its own with prompt_retain.
    std::atomic<int> refs{1};
    std::mutex mu;
    std::condition_variable cv;  // output shown, a line ended, or the pane went away
    std::string out;             // shown but not yet taken by the pane
    std::string line;            // being typed
    bool asking = false, echo = true;
    bool line_done = false, cancelled = false, closed = false;

    // A line still held when the last reference goes is zeroed too.
    ~PromptPty() { wipe(line); }
};

PromptPty *prompt_new() { return new PromptPty; }

void prompt_retain(PromptPty *p) { p->refs.fetch_add(1); }

void prompt_release(PromptPty *p) {
    // fetch_sub returns the count before the decrement, so 1 means this call dropped the last
    // reference.
    if (p && p->refs.fetch_sub(1) == 1) delete p;
}

void prompt_show(PromptPty *p, std::string_view text) {
    {
        std::lock_guard<std::mutex> lk(p->mu);
        // Once closed, text is discarded because nobody will take it.
        if (p->closed) return;
        p->out.append(text);
    }
    p->cv.notify_all();
    pty_wake_main();
}

bool prompt_read_line(PromptPty *p, std::string *line, bool echo) {
    std::unique_lock<std::mutex> lk(p->mu);
    // Each question starts from an empty line with both end flags cleared, so an Enter or Ctrl+C
    // from an earlier question cannot answer this one.
    wipe(p->line);
    p->asking = true;
    p->echo = echo;
    p->line_done = p->cancelled = false;
    p->cv.wait(lk, [p] { return p->line_done || p->cancelled || p->closed; });
    p->asking = false;
    // A close that lands together with Enter still fails the read; a cancel leaves line_done
    // false.
    const bool ok = p->line_done && !p->closed;
    if (ok) *line = p->line;
    wipe(p->line);
    return ok;
}

bool prompt_is_asking(PromptPty *p) {
    std::lock_guard<std::mutex> lk(p->mu);
    return p->asking;
}

void prompt_write(PromptPty *p, const char *bytes, size_t len) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lk(p->mu);
        // Keys typed while no question waits are dropped, not held for the next one.
        if (!p->asking) return;
        // Bytes after the Enter or cancel in the same write are ignored.
        for (size_t i = 0; i < len && !p->line_done && !p->cancelled; i++) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c == '\r' || c == '\n') {
                p->line_done = true;
                p->out += "\r\n";
            } else if (c == 0x03 || c == 0x04) {
                p->cancelled = true;
                p->out += "^C\r\n";
            } else if (c == 0x7f || c == 0x08) {
                // Backspace on an empty line echoes nothing.
                if (p->line.empty()) continue;
                // Whole UTF-8 characters go, continuation bytes with their lead.
                while (!p->line.empty() && (static_cast<unsigned char>(p->line.back()) & 0xC0) == 0x80)
                    p->line.pop_back();
                // For "é" (0xC3 0xA9) the loop pops 0xA9 and this pops the lead 0xC3, so one
                // echoed cell is erased.
                if (!p->line.empty()) p->line.pop_back();
                if (p->echo) p->out += "\b \b";
            } else if (c == 0x15) {
                if (p->echo)
                    for (size_t k = 0; k < p->line.size(); k++) p->out += "\b \b";
                // The erase echo is built before the wipe because it needs the line's length.
                wipe(p->line);
            } else if (c == 0x1b) {
                // An escape sequence (an arrow key, a paste bracket) is no part of an answer:
                // skip to its final byte.
                size_t j = i + 1;
                if (j < len && (bytes[j] == '[' || bytes[j] == 'O')) j++;
                while (j < len && static_cast<unsigned char>(bytes[j]) >= 0x20 &&
                       static_cast<unsigned char>(bytes[j]) < 0x40)
                    j++;
                // For an arrow key "\x1b[A", j steps past '[' to 'A', which lies outside
                // 0x20..0x3F, so i lands on 'A' and the loop's i++ skips it.
                i = j;
            } else if (c >= 0x20 && p->line.size() < kPromptLineMax) {
                // Other bytes below 0x20 are ignored.
                p->line += char(c);
                if (p->echo) p->out += char(c);
            }
        }
        // Set whenever a question is asking, even if no byte changed anything, so waiters recheck.
        changed = true;
    }
    if (changed) {
        p->cv.notify_all();
        pty_wake_main();
    }
}

size_t prompt_take(PromptPty *p, char *dst, size_t max) {
    std::lock_guard<std::mutex> lk(p->mu);
    size_t n = std::min(max, p->out.size());
    memcpy(dst, p->out.data(), n);
    p->out.erase(0, n);
    return n;
}

bool prompt_wait(PromptPty *p, int timeout_ms) {
    std::unique_lock<std::mutex> lk(p->mu);
    // True only once output is waiting; a cancelled or closed prompt with nothing queued waits out
    // the timeout.
    return p->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [p] { return !p->out.empty(); });
}

void prompt_close(PromptPty *p) {
    if (!p) return;
    {
        std::lock_guard<std::mutex> lk(p->mu);
        // closed makes a pending read return false and later prompt_show text be discarded; the
        // reference is dropped only after the waiter is woken.
        p->closed = true;
        wipe(p->line);
    }
    p->cv.notify_all();
    prompt_release(p);
}
