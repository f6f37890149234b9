// Key repeat with the time given explicitly: a key held over a run of frames, as the frame
// loop would see it.
#include "input/repeat.h"

#include <gtest/gtest.h>

#include <vector>

#include "input/encode.h"
#include "test_screen.h"

namespace {

struct Hold {
    int key;
    double from_ms, until_ms;  // pressed on the first frame at or after from_ms; released at until_ms
};

// Runs frames every step_ms from 0 to end_ms through the keyboard encoder and returns the
// time of each frame that sent something, one entry per sequence sent.
std::vector<double> run(const std::vector<Hold> &holds, double step_ms, double end_ms, int delay_ms, int interval_ms,
                        RepeatState *rs, size_t seq_len = 3) {
    ScreenPtr s = screen_with("");
    std::vector<double> fired;
    std::vector<bool> was_down(holds.size(), false);
    for (double t = 0; t <= end_ms; t += step_ms) {
        KeyInput in;
        for (size_t i = 0; i < holds.size(); i++) {
            bool down = t >= holds[i].from_ms && t < holds[i].until_ms;
            if (down) in.down.set(size_t(holds[i].key));
            if (down && !was_down[i]) in.strokes.push_back(KeyStroke{holds[i].key, 0});
            was_down[i] = down;
        }
        char buf[kInputFrameBytes];
        InputBuf out = inbuf(buf, sizeof buf);
        encode_keys(in, *s, *rs, t, delay_ms, interval_ms, &out);
        for (size_t n = 0; n < out.len / seq_len; n++) fired.push_back(t);
    }
    return fired;
}

TEST(Repeat, HeldArrowSendsAtOnceThenEveryIntervalAfterTheDelay) {
    RepeatState rs;
    // Frames every 10 ms: the first repeat lands exactly on 400 ms, then every 30 ms.
    std::vector<double> fired = run({{KEY_UP, 0, 1e9}}, 10, 1000, 400, 30, &rs);
    std::vector<double> want = {0};
    for (double t = 400; t <= 1000; t += 30) want.push_back(t);
    EXPECT_EQ(fired, want);

    // At 60 frames a second the repeats fall on the first frame past each due time, never
    // sooner than the interval after the previous one.
    RepeatState rs60;
    fired = run({{KEY_DOWN, 0, 1e9}}, 16, 1000, 400, 30, &rs60);
    ASSERT_GE(fired.size(), 3u);
    EXPECT_EQ(fired[0], 0);
    EXPECT_EQ(fired[1], 400);
    for (size_t i = 2; i < fired.size(); i++) EXPECT_GE(fired[i] - fired[i - 1], 30);
    EXPECT_EQ(fired.size(), 20u);  // 0, then 400, 432, ... 976: every second frame
}

TEST(Repeat, ZeroOrNegativeTimingMeansOneSequenceOnly) {
    const struct { int delay, interval; } cases[] = {{400, 0}, {0, 30}, {-5, 30}, {400, -1}};
    for (const auto &c : cases) {
        RepeatState rs;
        EXPECT_EQ(run({{KEY_UP, 0, 1e9}}, 10, 2000, c.delay, c.interval, &rs).size(), 1u)
            << c.delay << "/" << c.interval;
    }
}

TEST(Repeat, BackspaceRepeatsAndEnterDoesNot) {
    RepeatState rs;
    EXPECT_EQ(run({{KEY_BACKSPACE, 0, 1e9}}, 10, 500, 400, 50, &rs, 1).size(), 4u);  // 0, 400, 450, 500
    RepeatState rs2;
    EXPECT_EQ(run({{KEY_ENTER, 0, 1e9}}, 10, 1000, 400, 50, &rs2, 1).size(), 1u);
}

TEST(Repeat, ReleaseFreesTheSlotAndANewPressStartsAfresh) {
    RepeatState rs;
    KeyBits down;
    down.set(KEY_UP);
    EXPECT_TRUE(repeat_fire_at(rs, KEY_UP, true, down, 0, 400, 30));
    EXPECT_FALSE(repeat_fire_at(rs, KEY_UP, false, down, 399, 400, 30));
    EXPECT_TRUE(repeat_fire_at(rs, KEY_UP, false, down, 400, 400, 30));
    EXPECT_FALSE(repeat_fire_at(rs, KEY_UP, false, KeyBits{}, 410, 400, 30));  // released
    for (const RepeatSlot &s : rs.slots) EXPECT_EQ(s.key, -1);
    // Pressed again late: fires at once, and the delay counts from this press.
    EXPECT_TRUE(repeat_fire_at(rs, KEY_UP, true, down, 5000, 400, 30));
    EXPECT_FALSE(repeat_fire_at(rs, KEY_UP, false, down, 5399, 400, 30));
    EXPECT_TRUE(repeat_fire_at(rs, KEY_UP, false, down, 5400, 400, 30));
}

TEST(Repeat, SixteenSlotsThenReuseOfASlotWhoseKeyIsUp) {
    RepeatState rs;
    KeyBits down;
    for (int i = 0; i < kRepeatSlots; i++) {
        down.set(size_t(KEY_F1 + i));
        EXPECT_TRUE(repeat_fire_at(rs, KEY_F1 + i, true, down, 0, 100, 10));
    }
    // A seventeenth key fires on its press but has no slot to repeat from.
    down.set(KEY_UP);
    EXPECT_TRUE(repeat_fire_at(rs, KEY_UP, true, down, 0, 100, 10));
    EXPECT_FALSE(repeat_fire_at(rs, KEY_UP, false, down, 200, 100, 10));
    EXPECT_TRUE(repeat_fire_at(rs, KEY_F1, false, down, 200, 100, 10));

    // F3 was let go on a frame nobody polled it; the next press takes its slot.
    down.reset(KEY_F3);
    down.set(KEY_DOWN);
    EXPECT_TRUE(repeat_fire_at(rs, KEY_DOWN, true, down, 300, 100, 10));
    EXPECT_EQ(rs.slots[2].key, KEY_DOWN);
    EXPECT_TRUE(repeat_fire_at(rs, KEY_DOWN, false, down, 400, 100, 10));
}

TEST(Repeat, TapWithinOneFrameFiresOnceAndLeavesNoRepeat) {
    RepeatState rs;
    EXPECT_TRUE(repeat_fire_at(rs, KEY_LEFT, true, KeyBits{}, 0, 100, 10));
    EXPECT_FALSE(repeat_fire_at(rs, KEY_LEFT, false, KeyBits{}, 500, 100, 10));
    EXPECT_FALSE(repeat_fire_at(rs, -1, true, KeyBits{}, 0, 100, 10));
    EXPECT_FALSE(repeat_fire_at(rs, kGfxKeyCount, true, KeyBits{}, 0, 100, 10));
}

}  // namespace
