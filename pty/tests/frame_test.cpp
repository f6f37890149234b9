// Daemon wire frames: building, reading with bounds checks, and splitting a byte stream.
#include "pty/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Builds three frames back to back: one with numbers and strings, one with no payload at all, and
// one carrying raw bytes, so the decoder sees each kind of body.
static std::string sample_frames() {
    std::string all;
    FrameOut f;
    frame_begin(f, MSG_NEW_LOCAL);
    frame_u16(f, 120);
    frame_u16(f, 40);
    frame_str(f, "/home/u/dir");
    frame_u16(f, 1);
    frame_str(f, "QUILLO_PANE_ID=7");
    all += frame_finish(f);
    frame_begin(f, MSG_LIST);
    all += frame_finish(f);
    frame_begin(f, MSG_INPUT);
    frame_u32(f, 0xdeadbeef);
    frame_u32(f, 3);
    frame_raw(f, "ls\n", 3);
    all += frame_finish(f);
    return all;
}

TEST(Frame, LayoutIsBigEndianWithTypeAfterLength) {
    FrameOut f;
    frame_begin(f, MSG_RESIZE);
    frame_u32(f, 0x01020304);
    frame_u16(f, 0x0506);
    const std::string &b = frame_finish(f);
    // The length counts the type byte plus the payload, 1 + 4 + 2 = 7, and the four length bytes
    // come before it, giving 11 bytes in all.
    EXPECT_EQ(b, std::string("\x00\x00\x00\x07\x12\x01\x02\x03\x04\x05\x06", 11));
}

// The same stream fed whole, byte by byte, and split at every point gives the same frames.
TEST(Frame, DecoderGivesTheSameFramesHoweverTheStreamIsSplit) {
    std::string all = sample_frames();
    // Pushes the stream in pieces ending at each cut and drains every complete frame after each
    // push, so frames must survive arriving in parts.
    auto decode = [&](const std::vector<size_t> &cuts) {
        FrameDecoder d;
        std::vector<std::pair<int, std::string>> got;
        size_t prev = 0;
        std::vector<size_t> ends = cuts;
        // The end of the stream is added as a final cut so the last piece is always pushed.
        ends.push_back(all.size());
        for (size_t end : ends) {
            frame_decoder_push(d, all.data() + prev, end - prev);
            prev = end;
            uint8_t t;
            std::string p;
            while (frame_decoder_next(d, &t, &p)) got.emplace_back(t, p);
        }
        EXPECT_FALSE(d.bad);
        return got;
    };
    auto whole = decode({});
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole[0].first, MSG_NEW_LOCAL);
    // The list frame is type only, so its payload is empty.
    EXPECT_EQ(whole[1].second, "");
    std::vector<size_t> every;
    for (size_t i = 1; i < all.size(); i++) every.push_back(i);
    EXPECT_EQ(decode(every), whole);
    for (size_t i = 1; i < all.size(); i++) EXPECT_EQ(decode({i}), whole) << "split at " << i;

    FrameIn in = frame_in(whole[0].second);
    EXPECT_EQ(frame_get_u16(in), 120);
    EXPECT_EQ(frame_get_u16(in), 40);
    EXPECT_EQ(frame_get_str(in), "/home/u/dir");
    EXPECT_EQ(frame_get_u16(in), 1);
    EXPECT_EQ(frame_get_str(in, 6), "QUILLO");  // kept to 6 bytes, the rest skipped
    // Nothing is left, so the skipped tail of the string was still consumed.
    EXPECT_EQ(frame_left(in), 0u);
    EXPECT_FALSE(in.bad);
}

TEST(Frame, DecoderRefusesLengthsOutsideTheAcceptedRange) {
    struct Case {
        const char *name;
        std::string bytes;
        bool bad;
    } cases[] = {
        {"zero length", std::string("\0\0\0\0\x04", 5), true},
        {"one past the limit", std::string("\x01\x00\x00\x01\x04", 5), true},
        {"huge", std::string("\xff\xff\xff\xff\x04", 5), true},
        {"exactly the limit, incomplete", std::string("\x01\x00\x00\x00\x04", 5), false},
        {"type only", std::string("\0\0\0\1\x04", 5), false},
    };
    for (const Case &c : cases) {
        FrameDecoder d;
        frame_decoder_push(d, c.bytes.data(), c.bytes.size());
        uint8_t t;
        std::string p;
        // Only the bad flag is checked here; whether a frame came out is not.
        frame_decoder_next(d, &t, &p);
        EXPECT_EQ(d.bad, c.bad) << c.name;
        // A bad stream stays bad: nothing after it is trusted.
        std::string more = sample_frames();
        frame_decoder_push(d, more.data(), more.size());
        // The accepted cases still wait for the rest of a frame, so the appended bytes would be
        // read as its body; only the bad cases are checked for staying shut.
        if (c.bad) {
            EXPECT_FALSE(frame_decoder_next(d, &t, &p)) << c.name;
        }
    }
}

TEST(Frame, ReadingPastThePayloadMarksItBadAndYieldsNothing) {
    // A two-byte length of 5 followed by only 3 bytes.
    std::string payload(
        "\x00\x05"
        "abc",
        5);  // a string that claims 5 bytes but has 3
    FrameIn in = frame_in(payload);
    EXPECT_EQ(frame_get_str(in), "");
    EXPECT_TRUE(in.bad);
    // Once the reader is bad, later reads give zero.
    EXPECT_EQ(frame_get_u32(in), 0u);

    std::string four("\x00\x00\x00\x09", 4);
    FrameIn in2 = frame_in(four);
    EXPECT_EQ(frame_get_u32(in2), 9u);
    EXPECT_FALSE(in2.bad);
    // The u32 consumed all four bytes, so even one raw byte runs past the end.
    EXPECT_TRUE(frame_get_raw(in2, 1).empty());
    EXPECT_TRUE(in2.bad);
}
