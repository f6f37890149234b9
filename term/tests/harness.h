// The screen test harness: feed bytes into a fresh Screen, record what it sends back
// through its host callbacks, and dump the grid as text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "term/graphics.h"
#include "term/parser.h"
#include "term/screen.h"

// Everything a Screen told its host.
struct HostLog {
    std::string replies;
    std::vector<std::string> titles, clipboards, cwds, notes;
    int bells = 0;
    std::vector<InlineFile> files;
    // The screen's clocks: they stand still unless a test moves them.
    double now_ms = 1000.0;
    int64_t wall_seconds = 1700000000;
};

inline void host_log_write(void *u, const char *b, size_t n) { static_cast<HostLog *>(u)->replies.append(b, n); }
inline void host_log_title(void *u, const char *t) { static_cast<HostLog *>(u)->titles.emplace_back(t); }
inline void host_log_bell(void *u) { static_cast<HostLog *>(u)->bells++; }
inline void host_log_clip(void *u, const char *t) { static_cast<HostLog *>(u)->clipboards.emplace_back(t); }
inline void host_log_cwd(void *u, const char *t) { static_cast<HostLog *>(u)->cwds.emplace_back(t); }
inline void host_log_note(void *u, const char *t) { static_cast<HostLog *>(u)->notes.emplace_back(t); }
inline void host_log_file(void *u, InlineFile *f) { static_cast<HostLog *>(u)->files.push_back(*f); }
inline double host_log_now_ms(void *u) { return static_cast<HostLog *>(u)->now_ms; }
inline int64_t host_log_wall_seconds(void *u) { return static_cast<HostLog *>(u)->wall_seconds; }

inline ScreenHost host_for(HostLog *log) {
    ScreenHost h;
    h.user = log;
    h.write = host_log_write;
    h.set_title = host_log_title;
    h.bell = host_log_bell;
    h.set_clipboard = host_log_clip;
    h.set_cwd = host_log_cwd;
    h.notify = host_log_note;
    h.file = host_log_file;
    h.now_ms = host_log_now_ms;
    h.wall_seconds = host_log_wall_seconds;
    return h;
}

// A Screen wired to a HostLog, freed at the end of the scope.
struct TestScreen {
    HostLog log;
    Screen *s;
    TestScreen(int cols, int rows, int sb = 1000) : s(screen_new(cols, rows, sb, host_for(&log))) {}
    ~TestScreen() {
        for (InlineFile &f : log.files) free(f.data);
        screen_free(s);
    }
    TestScreen(const TestScreen &) = delete;
    TestScreen &operator=(const TestScreen &) = delete;
    void feed(const std::string &b) { screen_feed(s, b.data(), b.size()); }
    Screen *operator->() { return s; }
};

// Text of a row of cells: empty cells become spaces, wide spacers vanish, trailing
// spaces are trimmed.
inline std::string cells_text(const Cell *c, int n) {
    std::string o;
    for (int x = 0; x < n; x++) {
        if (c[x].attrs & ATTR_WIDE_SPACER) continue;
        utf8_append(o, c[x].cp ? c[x].cp : ' ');
    }
    while (!o.empty() && o.back() == ' ') o.pop_back();
    return o;
}

inline std::string row_text(Screen *s, int row) { return cells_text(screen_row(s, row), s->cols); }

// The grid in use as text: rows joined by '\n' with trailing empty rows dropped, then
// "@row,col" for the cursor.
inline std::string screen_dump(Screen *s) {
    std::vector<std::string> lines;
    for (int r = 0; r < s->rows; r++) lines.push_back(row_text(s, r));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string o;
    for (const std::string &l : lines) o += l + "\n";
    o += "@" + std::to_string(s->cur_y) + "," + std::to_string(s->cur_x);
    return o;
}

// Feeds `input` whole, one byte at a time and split at every point, and runs `check` on
// each resulting screen: chunking must never change what a sequence does. `setup`, when
// given, completes each fresh screen's host first.
inline void for_each_split(int cols, int rows, const std::string &input, const std::function<void(TestScreen &)> &check,
                           const std::function<void(ScreenHost &)> &setup = {}) {
    auto run = [&](const std::vector<size_t> &cuts, const std::string &how) {
        SCOPED_TRACE(how);
        TestScreen t(cols, rows);
        if (setup) setup(t->host);
        size_t at = 0;
        for (size_t cut : cuts) {
            t.feed(input.substr(at, cut - at));
            at = cut;
        }
        t.feed(input.substr(at));
        check(t);
    };
    run({}, "whole");
    std::vector<size_t> every;
    for (size_t i = 1; i < input.size(); i++) every.push_back(i);
    run(every, "byte by byte");
    for (size_t i = 1; i < input.size(); i++) run({i}, "split at " + std::to_string(i));
}

// One row of a parser table.
struct FeedCase {
    const char *name;
    int cols, rows;
    std::string input;
    std::string dump;     // screen_dump after feeding
    std::string replies;  // everything written back to the child
};

// Feeds a case whole, one byte at a time, and split at every point; all must agree.
// Stops at the first way of feeding that fails, so one fault reads as one failure.
inline void check_feed_case(const FeedCase &c) {
    SCOPED_TRACE(c.name);
    auto run = [&](const std::vector<size_t> &cuts, const std::string &how) {
        TestScreen t(c.cols, c.rows);
        size_t at = 0;
        for (size_t cut : cuts) {
            t.feed(c.input.substr(at, cut - at));
            at = cut;
        }
        t.feed(c.input.substr(at));
        std::string dump = screen_dump(t.s);
        EXPECT_EQ(dump, c.dump) << how;
        EXPECT_EQ(t.log.replies, c.replies) << how;
        return dump == c.dump && t.log.replies == c.replies;
    };
    if (!run({}, "fed whole")) return;
    std::vector<size_t> every;
    for (size_t i = 1; i < c.input.size(); i++) every.push_back(i);
    if (!run(every, "fed byte by byte")) return;
    for (size_t i = 1; i < c.input.size(); i++)
        if (!run({i}, "split at " + std::to_string(i))) return;
}
