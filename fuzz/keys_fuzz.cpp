// Fuzz target for the keyboard encoder under whatever keyboard modes a child can set: the
// child's bytes (cursor-key and keypad modes, modifyOtherKeys, the progressive protocol's
// flag stacks on both screens) go through screen_feed, then a frame of key strokes is
// encoded. Every frame must encode without a crash, within the frame's buffer, and the same
// way twice; a small buffer must take a prefix of what a large one takes.
//
// The input: one byte n, n bytes of child output, then 8 bytes per stroke: key (2 bytes,
// taken modulo the key codes, the top value meaning a typed character), modifiers, kind
// (repeat, release), the character (4 bytes).
// The same function runs in the libFuzzer build and in fuzz_keys_replay, which replays the
// corpus in fuzz/corpus/keys/ in every build.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/encode.h"
#include "term/parser.h"
#include "term/screen.h"

namespace {

void fail(const char *what) {
    fprintf(stderr, "keys_fuzz: %s\n", what);
    abort();
}

std::string encode(const KeyInput &in, const Screen &s, size_t cap) {
    std::string buf(cap, '\0');
    InputBuf out = inbuf(buf.data(), cap);
    RepeatState rs;
    encode_keys(in, s, rs, 0, 400, 30, &out);
    if (out.len > cap) fail("wrote past the frame's buffer");
    return buf.substr(0, out.len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t n = std::min<size_t>(data[0], size - 1);
    Screen *s = screen_new(80, 24, 100, ScreenHost{});
    screen_feed(s, reinterpret_cast<const char *>(data + 1), n);

    KeyInput in;
    for (size_t at = 1 + n; at + 8 <= size && in.strokes.size() < 256; at += 8) {
        const uint8_t *p = data + at;
        KeyStroke k;
        const int code = (p[0] | p[1] << 8) % (kGfxKeyCount + 1);
        k.key = code == kGfxKeyCount ? -1 : code;
        k.mods = p[2] & 0x0f;
        k.repeat = p[3] & 1;
        k.release = p[3] & 2;
        std::memcpy(&k.cp, p + 4, 4);
        k.cp %= 0x110000;
        if (k.key >= 0) {
            if (!k.release) in.down.set(size_t(k.key));
            k.cp = 0;
        }
        in.mods = k.mods;
        in.strokes.push_back(k);
    }
    const std::string whole = encode(in, *s, kInputFrameBytes);
    if (encode(in, *s, kInputFrameBytes) != whole) fail("the same frame encoded two ways");
    const std::string part = encode(in, *s, 7);
    if (whole.compare(0, part.size(), part) != 0) fail("a small buffer took other bytes than a prefix");
    screen_free(s);
    return 0;
}
