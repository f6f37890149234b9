// When a window paints and how long the frame loop may sleep. The decisions alone, over the
// events the loop reports and the times it passes in, so that they can be checked without a
// window or a clock.
//
// The rules:
// - Output is shown as soon as it pauses for a moment (coalesce_s). While it streams without
//   such a pause it is shown one display refresh after the first unshown change, and never
//   more often than once a refresh.
// - A key that went to the child waits for the child's echo: the turn that brings output after
//   the key paints at once, so the echo is on screen in the frame right after it arrives. A key
//   with no echo paints its own changes (the view back at the bottom, say) after echo_wait_s.
// - Input that changed the window itself (the tab bar, a binding) paints at once.
// - An unfocused window paints at most every unfocused_s.
// - The loop sleeps until the next paint or timer is due, and not at all while output is left
//   in a pane's ring; otherwise it wakes only for events (window events, and the reader threads
//   and the remote-control listener, which post one).
#pragma once

#include <limits>

constexpr double kNever = std::numeric_limits<double>::infinity();

struct FramePacing {
    double frame_s = 1.0 / 60;   // one display refresh (the monitor's, when known)
    double coalesce_s = 0.0005;  // output quiet this long is shown
    double echo_wait_s = 0.010;  // how long a key sent to the child waits for its echo
    double unfocused_s = 0.5;    // an unfocused window paints at most this often
};

struct FrameScheduler {
    FramePacing pacing;
    bool dirty = true;       // something shown changed since the last paint
    double dirty_since = 0;  // when the first unshown change came
    double last_change = 0;  // when the latest one came
    double last_paint = -kNever;
    bool urgent = false;       // input changed the window itself: paint in this turn
    bool key_waiting = false;  // a key went to the child and its echo is not shown yet
    double key_at = 0;
    bool echoed = false;  // output came after that key
};

// Something shown changed (a resize, another tab, a remote-control command, the blink).
void sched_changed(FrameScheduler &s, double now);
// Child output was fed into a screen that is shown.
void sched_output(FrameScheduler &s, double now);
// Input was handled: keys or text sent to the child (to_child), or anything else.
void sched_input(FrameScheduler &s, double now, bool to_child);
// The window was painted.
void sched_painted(FrameScheduler &s, double now);

// When the window should be painted next (kNever when nothing is left to show).
double sched_paint_at(const FrameScheduler &s, bool focused);
inline bool sched_paint_due(const FrameScheduler &s, double now, bool focused) {
    return sched_paint_at(s, focused) <= now;
}

// How long the loop may sleep: until the next paint or `next_timer` (an absolute time, kNever
// for none), 0 while `backlog` (output is left to drain). Never negative.
double sched_wait(const FrameScheduler &s, double now, bool focused, double next_timer, bool backlog);
