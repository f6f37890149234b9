// The frame loop's paint and sleep decisions, driven by a clock the test moves: a small loop
// that does what the frame loop does (report the turn's events, paint when due, sleep as long
// as it is told or until the next event) over scripted output and keys.
#include "app/frame_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

enum EventKind { OUTPUT, KEY_TO_CHILD, WINDOW_INPUT, CHANGE };

struct Event {
    double at;
    EventKind kind;
};

struct Trace {
    std::vector<double> paints;  // when the window was painted
    std::vector<double> wakes;   // when the loop ran a turn
};

// Runs the loop from `start` to `end`: each turn takes the events that have come by then,
// paints when the scheduler says so, and sleeps until what it says or the next event (an
// event wakes the loop, as the reader threads' posted event does). `timer` is one timer of
// the loop's, at that time.
Trace simulate(FrameScheduler s, std::vector<Event> events, double start, double end, bool focused = true,
               double timer = kNever) {
    std::sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.at < b.at; });
    Trace run;
    size_t next = 0;
    double now = start;
    for (int turns = 0; turns < 100000 && now <= end; turns++) {
        run.wakes.push_back(now);
        for (; next < events.size() && events[next].at <= now; next++) {
            switch (events[next].kind) {
                case OUTPUT: sched_output(s, now); break;
                case KEY_TO_CHILD: sched_input(s, now, true); break;
                case WINDOW_INPUT: sched_input(s, now, false); break;
                case CHANGE: sched_changed(s, now); break;
            }
        }
        if (sched_paint_due(s, now, focused)) {
            sched_painted(s, now);
            run.paints.push_back(now);
        }
        if (timer <= now) timer = kNever;  // a timer fires once
        double wait = sched_wait(s, now, focused, timer, false);
        EXPECT_GE(wait, 0);
        double wake = now + wait;
        if (next < events.size()) wake = std::min(wake, events[next].at);
        if (wake == kNever) break;
        now = wake;
    }
    return run;
}

// A window painted long ago with nothing left to show.
FrameScheduler settled() {
    FrameScheduler s;
    sched_painted(s, 0);
    return s;
}

std::vector<Event> every(double from, double to, double step, EventKind kind) {
    std::vector<Event> v;
    for (int i = 0; from + i * step < to - 1e-9; i++) v.push_back({from + i * step, kind});
    return v;
}

TEST(FrameScheduler, AnIdleWindowNeitherPaintsNorWakes) {
    FrameScheduler s = settled();
    EXPECT_EQ(sched_paint_at(s, true), kNever);
    EXPECT_EQ(sched_wait(s, 5, true, kNever, false), kNever);
    // Only its timers wake it, and a timer alone paints nothing.
    EXPECT_DOUBLE_EQ(sched_wait(s, 5, true, 5.25, false), 0.25);
    Trace r = simulate(s, {}, 1, 10, true, 3.0);
    EXPECT_TRUE(r.paints.empty());
    EXPECT_EQ(r.wakes, (std::vector<double>{1, 3}));
}

TEST(FrameScheduler, OutputIsShownWhenItPauses) {
    const FramePacing p;
    // One burst of output in pieces 0.2 ms apart: a single paint once it has been quiet for
    // the coalescing time, not one per piece.
    Trace r = simulate(settled(), every(1.0, 1.003, 0.0002, OUTPUT), 1.0, 2.0);
    ASSERT_EQ(r.paints.size(), 1u);
    EXPECT_NEAR(r.paints[0], 1.0028 + p.coalesce_s, 1e-9);
}

TEST(FrameScheduler, OutputThatPausesIsShownAtEachPause) {
    const FramePacing p;
    // A line every 5 or 40 ms, quiet in between: each line is shown once it has been quiet for
    // the coalescing time, even when that is sooner than a refresh after the last paint.
    for (double step : {0.005, 0.040}) {
        std::vector<Event> lines = every(1.0, 2.0, step, OUTPUT);
        Trace r = simulate(settled(), lines, 1.0, 2.5);
        ASSERT_EQ(r.paints.size(), lines.size()) << step;
        for (size_t i = 0; i < lines.size(); i++) EXPECT_NEAR(r.paints[i], lines[i].at + p.coalesce_s, 1e-9) << i;
    }
}

TEST(FrameScheduler, OutputThatNeverPausesPaintsOncePerRefresh) {
    const FramePacing p;
    // Output closer together than the coalescing time: the frame deadline shows it, one
    // refresh after the first unshown change, and never more often than once a refresh.
    for (double step : {0.0001, 0.0003}) {
        Trace r = simulate(settled(), every(1.0, 2.0, step, OUTPUT), 1.0, 2.5);
        ASSERT_GE(r.paints.size(), 2u) << step;
        EXPECT_NEAR(r.paints[0], 1.0 + p.frame_s, 1e-9) << step;
        // While it streams (the last paint comes after it stopped).
        for (size_t i = 1; i + 1 < r.paints.size(); i++)
            EXPECT_GE(r.paints[i] - r.paints[i - 1], p.frame_s - 1e-9) << step << " paint " << i;
        EXPECT_NEAR(double(r.paints.size()), 1.0 / p.frame_s, 2) << step;
        // The last of it is shown once it stops.
        EXPECT_NEAR(r.paints.back(), 1.0 + (std::ceil((1.0 - 1e-9) / step) - 1) * step + p.coalesce_s, 1e-6) << step;
    }
}

TEST(FrameScheduler, AKeysEchoPaintsInTheTurnItArrives) {
    const FramePacing p;
    struct Case {
        const char *name;
        double last_paint;  // just before the key: the rate cap must not hold the echo back
        double echo_after;
    } cases[] = {
        {"idle window, quick echo", 0.0, 0.0004},
        {"painted 1 ms before the key", 0.999, 0.0004},
        {"echo just inside the wait", 0.0, 0.0095},
    };
    for (const Case &c : cases) {
        FrameScheduler s;
        sched_painted(s, c.last_paint);
        Trace r = simulate(s, {{1.0, KEY_TO_CHILD}, {1.0 + c.echo_after, OUTPUT}}, 1.0, 2.0);
        // One paint, in the turn the echo came in: nothing was painted for the key alone.
        ASSERT_EQ(r.paints.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(r.paints[0], 1.0 + c.echo_after) << c.name;
        EXPECT_LT(c.echo_after, p.echo_wait_s);
    }
}

TEST(FrameScheduler, AKeyWithoutEchoPaintsAfterTheWait) {
    const FramePacing p;
    Trace r = simulate(settled(), {{1.0, KEY_TO_CHILD}}, 1.0, 2.0);
    ASSERT_EQ(r.paints.size(), 1u);
    EXPECT_DOUBLE_EQ(r.paints[0], 1.0 + p.echo_wait_s);
    // Typing on before the echo does not put the paint off.
    r = simulate(settled(), every(1.0, 1.05, 0.004, KEY_TO_CHILD), 1.0, 2.0);
    ASSERT_FALSE(r.paints.empty());
    EXPECT_DOUBLE_EQ(r.paints[0], 1.0 + p.echo_wait_s);
}

TEST(FrameScheduler, InputForTheWindowItselfPaintsAtOnce) {
    FrameScheduler s;
    sched_painted(s, 0.999);
    Trace r = simulate(s, {{1.0, WINDOW_INPUT}}, 1.0, 2.0);
    EXPECT_EQ(r.paints, (std::vector<double>{1.0}));
}

TEST(FrameScheduler, OtherChangesSettleLikeOutput) {
    const FramePacing p;
    Trace r = simulate(settled(), {{1.0, CHANGE}}, 1.0, 2.0);
    EXPECT_EQ(r.paints, (std::vector<double>{1.0 + p.coalesce_s}));
}

TEST(FrameScheduler, AnUnfocusedWindowPaintsAtItsLowerRate) {
    const FramePacing p;
    Trace r = simulate(settled(), every(1.0, 3.0, 0.005, OUTPUT), 1.0, 4.0, false);
    ASSERT_GE(r.paints.size(), 4u);
    for (size_t i = 1; i < r.paints.size(); i++) EXPECT_GE(r.paints[i] - r.paints[i - 1], p.unfocused_s - 1e-9);
    EXPECT_LE(r.paints.size(), size_t(2.0 / p.unfocused_s) + 2);
    EXPECT_GE(r.paints.back(), 3.0 - 0.005);  // the last output is shown too
    // Keys do not bypass it: an unfocused window gets none from the user.
    FrameScheduler s;
    sched_painted(s, 1.0);
    sched_input(s, 1.1, false);
    EXPECT_DOUBLE_EQ(sched_paint_at(s, false), 1.0 + p.unfocused_s);
}

TEST(FrameScheduler, WaitsAreNeverNegativeAndBacklogDoesNotSleep) {
    FrameScheduler s = settled();
    sched_output(s, 1.0);
    EXPECT_EQ(sched_wait(s, 1.0, true, kNever, true), 0);   // output left in a ring
    EXPECT_EQ(sched_wait(s, 5.0, true, kNever, false), 0);  // overdue: paint now, no sleep
    EXPECT_EQ(sched_wait(s, 5.0, true, 4.0, false), 0);     // an overdue timer likewise
    // The earlier of the paint and the timer.
    const FramePacing p;
    EXPECT_NEAR(sched_wait(s, 1.0, true, 1.0005, false), 0.0005, 1e-12);
    EXPECT_NEAR(sched_wait(s, 1.0, true, 9.0, false), p.coalesce_s, 1e-12);
}

}  // namespace
