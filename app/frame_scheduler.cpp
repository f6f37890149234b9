// The frame loop's paint and sleep decisions.
#include "app/frame_scheduler.h"

#include <algorithm>

void sched_changed(FrameScheduler &s, double now) {
    if (!s.dirty) {
        s.dirty = true;
        s.dirty_since = now;
    }
    s.last_change = now;
}

void sched_output(FrameScheduler &s, double now) {
    sched_changed(s, now);
    if (s.key_waiting) s.echoed = true;
}

void sched_input(FrameScheduler &s, double now, bool to_child) {
    sched_changed(s, now);
    if (!to_child) {
        s.urgent = true;
    } else if (!s.key_waiting) {
        // The first unshown key starts the wait: further keys before its echo do not put the
        // paint off again.
        s.key_waiting = true;
        s.key_at = now;
        s.echoed = false;
    }
}

void sched_painted(FrameScheduler &s, double now) {
    s.dirty = false;
    s.urgent = false;
    s.key_waiting = false;
    s.echoed = false;
    s.last_paint = now;
}

double sched_paint_at(const FrameScheduler &s, bool focused) {
    if (!s.dirty) return kNever;
    const FramePacing &p = s.pacing;
    if (!focused) {
        // Whatever changed waits for the unfocused rate; nobody is typing into this window.
        return std::max(s.last_change, s.last_paint + p.unfocused_s);
    }
    // Input is shown as soon as what it caused is there: at once for the window's own
    // changes, when the echo arrives for a key, and at the latest after the echo wait.
    if (s.urgent) return s.last_change;
    if (s.key_waiting) return s.echoed ? s.last_change : s.key_at + p.echo_wait_s;
    // Output: as soon as it pauses; while it streams without a pause, one refresh after the
    // first unshown change and never sooner than one refresh after the last paint.
    double deadline = std::max(s.dirty_since + p.frame_s, s.last_paint + p.frame_s);
    return std::min(s.last_change + p.coalesce_s, deadline);
}

double sched_wait(const FrameScheduler &s, double now, bool focused, double next_timer, bool backlog) {
    if (backlog) return 0;
    double until = std::min(sched_paint_at(s, focused), next_timer);
    if (until == kNever) return kNever;
    return std::max(0.0, until - now);
}
