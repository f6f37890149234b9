// Inline graphics: Base64, the kitty graphics protocol, sixel images and OSC 1337 files.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/text.h"
#include "term/tests/harness.h"

namespace {

// Wraps base64_encode so payloads can be written as byte strings. A std::string built with a count
// keeps its NUL bytes, so tests can encode zero-filled pixel data.
std::string b64(const std::string &in) {
    return base64_encode(reinterpret_cast<const uint8_t *>(in.data()), in.size());
}

// Builds a kitty graphics command: the APC introducer with 'G', the comma-separated control keys,
// ';', the Base64 payload and the ST terminator (ESC backslash). Without the 'G' the APC is not
// kitty, as the "not kitty" case shows.
std::string apc(const std::string &control, const std::string &data) {
    return "\033_G" + control + ";" + data + "\033\\";
}
// Wraps a body in DCS ... ST. The body holds any parameters, then 'q', then the sixel data.
std::string sixel(const std::string &body) { return "\033P" + body + "\033\\"; }

// RGBA of one pixel as 0xRRGGBBAA.
uint32_t pixel(const uint8_t *px, int width, int x, int y) {
    // Pixels are row-major with 4 bytes each, so width 2, x = 1, y = 0 gives byte offset 4. The
    // products are computed in size_t.
    const uint8_t *p = px + (size_t(y) * size_t(width) + size_t(x)) * 4;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The explicit length keeps the string at exactly the eight signature bytes. Tests append to it to
// build inputs the stub below accepts.
const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Stands in for the image library: accepts anything that starts with the PNG signature
// and reports the number of bytes it was given as the width, 40 pixels tall.
uint8_t *png_by_length(const uint8_t *data, size_t len, int *w, int *h) {
    // Under 8 bytes, or a wrong signature, returns nullptr as a refusing decoder would. Otherwise
    // the width equals the byte count, so signature + 100 bytes gives a 108-pixel-wide picture.
    // calloc fills it with zeros, which are transparent black.
    if (len < 8 || memcmp(data, kPngSignature.data(), 8) != 0) return nullptr;
    *w = int(len);
    *h = 40;
    return static_cast<uint8_t *>(calloc(len * 40, 4));
}

// Also passed to for_each_split as its setup hook, so every split run gets the stub.
void with_png_decoder(ScreenHost &host) { host.decode_png = png_by_length; }

}  // namespace

// --- Base64 ------------------------------------------------------------------------------------

// The decoding rules are base64_decode's (base/tests); b64_decode gives them a buffer of its own
// and the length, also when nothing decodes.
TEST(Base64, DecodesIntoABufferOfItsOwn) {
    struct Case {
        const char *name;
        std::string in, out;
    };
    const Case cases[] = {
        {"padded", "aGVsbG8=", "hello"},
        {"URL-safe 62 and 63", "-_-_", "\xfb\xff\xbf"},
        {"empty", "", ""},
        {"nothing decodable", "!!!*", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The 99 shows that b64_decode writes the length even when the output is empty.
        size_t n = 99;
        uint8_t *out = b64_decode(c.in.data(), c.in.size(), &n);
        // Even empty or wholly undecodable input must yield a real buffer, never nullptr.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), c.out);
        // The buffer belongs to the caller and is released with free.
        free(out);
    }
}

// --- Kitty graphics --------------------------------------------------------------------------

TEST(Kitty, QueryReplies) {
    // In each case, the input is fed to a screen of the given size. The dump ("@row,col" for the
    // cursor) and the reply bytes are compared; an empty reply means nothing may be sent back.
    // "leading zeros" shows the id is parsed and printed again as a number. 4294967295 is the
    // largest 32-bit value, and one more is refused.
    const FeedCase cases[] = {
        {"query with id", 10, 3, apc("a=q,i=31", "AAAA"), "@0,0", "\033_Gi=31;OK\033\\"},
        {"quiet query", 10, 3, apc("a=q,i=31,q=2", "AAAA"), "@0,0", ""},
        {"q=1 still answers", 10, 3, apc("a=q,q=1,i=5", ""), "@0,0", "\033_Gi=5;OK\033\\"},
        {"leading zeros", 10, 3, apc("a=q,i=007", ""), "@0,0", "\033_Gi=7;OK\033\\"},
        {"largest id", 10, 3, apc("a=q,i=4294967295", ""), "@0,0", "\033_Gi=4294967295;OK\033\\"},
        {"first field wins", 10, 3, apc("a=q,i=1,i=2", ""), "@0,0", "\033_Gi=1;OK\033\\"},
        // No reply unless the id is a number: nothing of the request may reach the shell's input.
        {"no id", 10, 3, apc("a=q", ""), "@0,0", ""},
        {"empty id", 10, 3, apc("a=q,i=", ""), "@0,0", ""},
        {"zero id", 10, 3, apc("a=q,i=0", ""), "@0,0", ""},
        {"id past 32 bits", 10, 3, apc("a=q,i=4294967296", ""), "@0,0", ""},
        {"id of many digits", 10, 3, apc("a=q,i=12345678901234567890", ""), "@0,0", ""},
        {"carriage return and a command", 10, 3, apc("a=q,i=\rtouch PWN1\r", ""), "@0,0", ""},
        {"digits then a command", 10, 3, apc("a=q,i=1\rtouch PWN1\r", ""), "@0,0", ""},
        {"signed", 10, 3, apc("a=q,i=-1", ""), "@0,0", ""},
        {"not kitty", 10, 3, "\033_Xa=q,i=1\033\\\033_\033\\", "@0,0", ""},
    };
    for (const FeedCase &c : cases) check_feed_case(c);
}

TEST(Kitty, RawPixelsArePlacedAtTheCursor) {
    // 2 x 1 RGB, all zero: opaque black, the cursor goes to column 0 of the next line.
    for_each_split(10, 5, "\033[3;4H" + apc("a=T,f=24,s=2,v=1", "AAAAAAAA"), [&](TestScreen &t) {
        ASSERT_EQ(t->image_count, 1);
        const InlineImage *img = t->images[0];
        EXPECT_EQ(img->width, 2);
        EXPECT_EQ(img->height, 1);
        EXPECT_EQ(img->row, 2);
        EXPECT_EQ(img->col, 3);
        EXPECT_EQ(pixel(img->pixels, 2, 0, 0), 0x000000ffu);
        EXPECT_EQ(pixel(img->pixels, 2, 1, 0), 0x000000ffu);
        EXPECT_EQ(screen_dump(t.s), "@3,0");
        // Zero means no chunked transmission is left open after a command without m=1.
        EXPECT_EQ(t->kitty.active, 0);
        EXPECT_TRUE(t.log.replies.empty());
    });

    struct Case {
        const char *name;
        std::string input;
        int width, height, cols, rows;
        uint32_t id, first_pixel;
        std::string dump;
    };
    // Each case is fed to a fresh 10 x 5 screen at the home position. "display size is clamped"
    // shows c= and r= limited to 4096; C=1 keeps the cursor at 0,0. "tall image" needs 41 pixel
    // rows, one more than the 40 that make two lines, so the cursor ends on row 3.
    const Case cases[] = {
        {"RGBA keeps its alpha", apc("f=32,s=1,v=1", b64("\x01\x02\x03\x04")), 1, 1, 0, 0, 0, 0x01020304, "@1,0"},
        {"RGB gets alpha 255", apc("f=24,s=1,v=1", b64("\x0a\x0b\x0c")), 1, 1, 0, 0, 0, 0x0a0b0cff, "@1,0"},
        {"extra payload is fine", apc("f=24,s=1,v=1", b64("\x0a\x0b\x0cxyz")), 1, 1, 0, 0, 0, 0x0a0b0cff, "@1,0"},
        {"display size moves the cursor by r", apc("a=T,f=24,s=1,v=1,i=9,c=4,r=3", "AAAA"), 1, 1, 4, 3, 9, 0x000000ff,
         "@3,0"},
        {"display size is clamped", apc("f=24,s=1,v=1,C=1,c=99999999,r=99999999", "AAAA"), 1, 1, 4096, 4096, 0,
         0x000000ff, "@0,0"},
        {"C=1 keeps the cursor", "ab" + apc("f=24,s=1,v=1,C=1", "AAAA"), 1, 1, 0, 0, 0, 0x000000ff, "ab\n@0,2"},
        {"tall image moves several lines", apc("f=24,s=1,v=41", b64(std::string(41 * 3, '\0'))), 1, 41, 0, 0, 0,
         0x000000ff, "@3,0"},
        {"other keys have no effect", apc("a=p,t=d,x=5,y=5,z=-1,p=2,f=24,s=1,v=1", "AAAA"), 1, 1, 0, 0, 0, 0x000000ff,
         "@1,0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestScreen t(10, 5);
        t.feed(c.input);
        ASSERT_EQ(t->image_count, 1);
        const InlineImage *img = t->images[0];
        EXPECT_EQ(img->width, c.width);
        EXPECT_EQ(img->height, c.height);
        EXPECT_EQ(img->display_cols, c.cols);
        EXPECT_EQ(img->display_rows, c.rows);
        EXPECT_EQ(img->image_id, c.id);
        EXPECT_EQ(pixel(img->pixels, img->width, 0, 0), c.first_pixel);
        EXPECT_EQ(screen_dump(t.s), c.dump);
    }
}

TEST(Kitty, BadTransmissionsAreDroppedSilently) {
    // A real signature plus four bytes. It is used only where no decoder is installed.
    const std::string png = b64(kPngSignature + "rest");
    struct Case {
        const char *name;
        std::string input;
        bool with_png_decoder;
    };
    // Every input follows "ab" on a 10 x 3 screen. A dropped transmission must leave the cursor at
    // 0,2, send no reply, and leave neither an open transmission nor buffered text. "PNG wider
    // than the side limit" is the signature plus kKittyMaxSidePx - 7 bytes. The stub therefore
    // reports kKittyMaxSidePx + 1 pixels of width.
    const Case cases[] = {
        {"no format", apc("a=T,s=2,v=1", "AAAAAAAA"), false},
        {"unknown format", apc("a=T,f=99,s=2,v=1", "AAAAAAAA"), false},
        {"format with a suffix", apc("a=T,f=240,s=2,v=1", "AAAAAAAA"), false},
        {"zero width", apc("f=24,s=0,v=1", "AAAAAAAA"), false},
        {"width too large", apc("f=24,s=16385,v=1", "AAAAAAAA"), false},
        {"negative height", apc("f=24,s=1,v=-1", "AAAAAAAA"), false},
        {"height missing", apc("f=24,s=2", "AAAAAAAA"), false},
        {"payload short of w*h*3", apc("f=24,s=2,v=1", "AAAA"), false},
        {"payload short of w*h*4", apc("f=32,s=2,v=1", "AAAAAAAA"), false},
        {"huge size, tiny payload", apc("f=32,s=16384,v=16384", "AAAA"), false},
        {"no payload at all", "\033_Gf=24,s=1,v=1\033\\", false},
        {"malformed base64", apc("f=24,s=1,v=1", "!!!!"), false},
        {"compressed data does not decode", apc("f=24,o=z,s=4,v=4", "eJxjYAAAAAQAAQ=="), false},
        {"PNG without a decoder", apc("f=100", png), false},
        {"PNG of 7 bytes", apc("f=100", b64(kPngSignature.substr(0, 7))), true},
        {"PNG the decoder refuses", apc("f=100", b64("not a png at all")), true},
        {"PNG wider than the side limit", apc("f=100", b64(kPngSignature + std::string(kKittyMaxSidePx - 7, 'x'))),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestScreen t(10, 3);
        // Only the PNG cases that must reach a decoder install the stub. "PNG without a decoder"
        // shows that f=100 with no decoder is dropped.
        if (c.with_png_decoder) with_png_decoder(t->host);
        t.feed("ab" + c.input);
        EXPECT_EQ(t->image_count, 0);
        EXPECT_EQ(screen_dump(t.s), "ab\n@0,2");
        EXPECT_TRUE(t.log.replies.empty());
        EXPECT_EQ(t->kitty.active, 0);
        EXPECT_EQ(t->kitty.len, 0u);
    }
}

TEST(Kitty, ChunkedTransmission) {
    // 108 bytes encode to 144 Base64 characters, so the three pieces are 50, 50 and 44 characters
    // long.
    const std::string png = b64(kPngSignature + std::string(100, 'x'));  // 108 bytes
    const std::string a = png.substr(0, 50), b = png.substr(50, 50), c = png.substr(100);

    // Placed only once the last chunk arrives; the decoder sees all of it.
    {
        TestScreen t(10, 5);
        with_png_decoder(t->host);
        // ESC[2;3H puts the image at zero-based row 1, column 2. The first chunk carries every key
        // that matters; later chunks only say whether more follows.
        t.feed("\033[2;3H" + apc("a=T,f=100,i=4,c=2,r=1,m=1", a));
        EXPECT_EQ(t->image_count, 0);
        EXPECT_EQ(t->kitty.active, 1);
        t.feed(apc("m=1", b));
        EXPECT_EQ(t->image_count, 0);
        // The decoder sees the whole reassembled payload: width 108 means all 108 bytes arrived.
        t.feed(apc("m=0", c));
        ASSERT_EQ(t->image_count, 1);
        EXPECT_EQ(t->images[0]->width, 108);
        EXPECT_EQ(t->images[0]->height, 40);
        EXPECT_EQ(t->images[0]->image_id, 4u);
        EXPECT_EQ(t->images[0]->display_cols, 2);
        EXPECT_EQ(t->images[0]->display_rows, 1);
        EXPECT_EQ(t->images[0]->row, 1);
        EXPECT_EQ(t->images[0]->col, 2);
        EXPECT_EQ(screen_dump(t.s), "@2,0") << "r=1 moves one line";
        EXPECT_EQ(t->kitty.active, 0);
    }
    // C=1 in the first chunk keeps the cursor; keys of later chunks other than m= are unused.
    for_each_split(
        10, 5, "ab" + apc("f=100,C=1,m=1", a) + apc("m=1,C=0,f=24", b) + apc("", c),
        [&](TestScreen &t) {
            ASSERT_EQ(t->image_count, 1);
            EXPECT_EQ(t->images[0]->width, 108);
            EXPECT_EQ(screen_dump(t.s), "ab\n@0,2");
        },
        with_png_decoder);
    // Without r= the pixel height decides: 40 pixels are two lines.
    {
        TestScreen t(10, 5);
        with_png_decoder(t->host);
        // Starting from row 0, two lines put the cursor on row 2.
        t.feed(apc("f=100", png));
        EXPECT_EQ(screen_dump(t.s), "@2,0");
    }
    // A query or a delete in between abandons the transmission.
    for (const std::string &between : {apc("a=q,q=2", ""), apc("a=d,d=i,i=1", "")}) {
        TestScreen t(10, 5);
        with_png_decoder(t->host);
        // The quiet query (q=2) sends no reply, yet still abandons the chunked PNG.
        t.feed(apc("f=100,m=1", a) + between);
        EXPECT_EQ(t->kitty.active, 0);
        // Without f= this command is dropped like "no format", so the abandoned data is never
        // placed.
        t.feed(apc("m=0", b + c));  // now a transmission of its own, without f=
        EXPECT_EQ(t->image_count, 0);
        EXPECT_EQ(t->kitty.active, 0);
    }
}

// A decoded PNG is held to the side limit of raw pixel data: a side of kKittyMaxSidePx is
// placed, one pixel more is dropped (the failure table above).
TEST(Kitty, PngAtTheSideLimitIsPlaced) {
    TestScreen t(10, 3);
    with_png_decoder(t->host);
    // 8 signature bytes plus kKittyMaxSidePx - 8 bytes make the stub report exactly
    // kKittyMaxSidePx.
    t.feed(apc("f=100,C=1", b64(kPngSignature + std::string(kKittyMaxSidePx - 8, 'x'))));
    ASSERT_EQ(t->image_count, 1);
    EXPECT_EQ(t->images[0]->width, kKittyMaxSidePx);
}

// A picture's size meets the budgets before its pixels are allocated: raw data by its s= and
// v=, a PNG by the size its header declares, so the decoder never sees one that is too large.
TEST(Kitty, BudgetsApplyBeforeDecoding) {
    // A static counter lets the lambda stay captureless. It can then be stored where png_by_length
    // is stored.
    static int decodes;
    decodes = 0;
    auto counting = [](const uint8_t *data, size_t len, int *w, int *h) {
        decodes++;
        return png_by_length(data, len, w, h);
    };
    auto png_declaring = [](uint32_t w, uint32_t h) {
        // Signature, then the 13 as IHDR length and the chunk type, then width and height as
        // big-endian 32-bit values. The five zero bytes complete the 13 IHDR data bytes. The
        // result is 29 bytes long, so the stub reports 29 x 40.
        std::string ihdr = kPngSignature + std::string("\0\0\0\x0dIHDR", 8);
        for (uint32_t v : {w, h})
            for (int shift = 24; shift >= 0; shift -= 8) ihdr += char(v >> shift);
        return ihdr + std::string(5, '\0');
    };
    TestScreen t(10, 3);
    t->host.decode_png = counting;
    ScreenLimits limits;
    // A 50000-pixel budget, which the placed images share.
    limits.image_px = 50000;
    screen_set_limits(t.s, limits);

    // 5000 x 5000 is 25 million pixels, far over the budget, so the header alone rules it out.
    t.feed(apc("f=100,C=1", b64(png_declaring(5000, 5000))));
    EXPECT_EQ(decodes, 0) << "declared too large: not decoded";
    t.feed(apc("f=100,C=1", b64(png_declaring(10, 10))));
    EXPECT_EQ(decodes, 1);
    // 29 x 40 is 1160 pixels.
    ASSERT_EQ(t->image_count, 1) << "the stub's 29 x 40 fits";

    // 300 x 300 is 90000 pixels, over the budget even with the screen empty, so the 1160-pixel
    // picture stays.
    t.feed(apc("f=24,s=300,v=300,C=1", b64(std::string(300 * 300 * 3, 'x'))));
    EXPECT_EQ(t->image_count, 1) << "raw data over the budget is dropped";
    // 210 x 235 is 49350 pixels. It fits alone, but not beside the 1160 already placed (50510 in
    // all), so the older picture is removed.
    t.feed(apc("f=24,s=210,v=235,C=1", b64(std::string(210 * 235 * 3, 'x'))));
    ASSERT_EQ(t->image_count, 1) << "the older picture made room";
    EXPECT_EQ(t->images[0]->width, 210);
}

// A transmission never holds more than kKittyChunkMaxBytes of text.
TEST(Kitty, ChunkBufferIsCapped) {
    TestScreen t(10, 3);
    // Bodies go straight to dispatch_apc without the ESC _ introducer or ST, starting at 'G'. Each
    // carries 16 MiB of text, 80 MiB over the five calls.
    const std::string chunk = "Gm=1;" + std::string(16u << 20, 'A');
    const std::string first = "Gf=32,s=4096,v=4096,m=1;" + std::string(16u << 20, 'A');
    dispatch_apc(t.s, reinterpret_cast<const uint8_t *>(first.data()), first.size());
    for (int i = 0; i < 4; i++) dispatch_apc(t.s, reinterpret_cast<const uint8_t *>(chunk.data()), chunk.size());
    EXPECT_EQ(t->kitty.active, 1);
    // The buffer stops growing at the cap exactly, and the transmission stays open rather than
    // being abandoned.
    EXPECT_EQ(t->kitty.len, kKittyChunkMaxBytes);
    const std::string last = "Gm=0;AAAA";
    // RGBA at 4096 x 4096 needs 67108864 decoded bytes.
    dispatch_apc(t.s, reinterpret_cast<const uint8_t *>(last.data()), last.size());
    EXPECT_EQ(t->image_count, 0) << "cut short: too little data for 4096 x 4096";
    EXPECT_EQ(t->kitty.active, 0);
    EXPECT_EQ(t->kitty.len, 0u);
}

TEST(Kitty, Delete) {
    // Four 1 x 1 images that keep the cursor in place: two with id 7, one with id 8, and one
    // without an id, listed as 0.
    const std::string place = apc("f=24,s=1,v=1,C=1,i=7", "AAAA") + apc("f=24,s=1,v=1,C=1,i=7", "AAAA") +
                              apc("f=24,s=1,v=1,C=1,i=8", "AAAA") + apc("f=24,s=1,v=1,C=1", "AAAA");
    struct Case {
        const char *control;
        std::vector<uint32_t> ids_left;
    };
    const Case cases[] = {
        {"a=d", {}},
        {"a=d,d=a", {}},
        {"a=d,d=A", {}},
        {"a=d,d=i,i=7", {8, 0}},
        {"a=d,d=I,i=8", {7, 7, 0}},
        {"a=d,d=i,i=0", {7, 7, 8, 0}},
        {"a=d,d=i", {7, 7, 8, 0}},
        {"a=d,d=i,i=9", {7, 7, 8, 0}},
        {"a=d,d=x,i=7", {7, 7, 8, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control);
        TestScreen t(10, 3);
        t.feed(place);
        ASSERT_EQ(t->image_count, 4);
        t.feed(apc(c.control, ""));
        std::vector<uint32_t> ids;
        for (int i = 0; i < t->image_count; i++) ids.push_back(t->images[i]->image_id);
        EXPECT_EQ(ids, c.ids_left);
        EXPECT_TRUE(t.log.replies.empty());
    }
    // Images on both screens go with a=d.
    TestScreen t(10, 3);
    // ESC[?1049h switches to the alternate screen, so one image sits on each screen and
    // image_count counts both.
    t.feed(apc("f=24,s=1,v=1,C=1", "AAAA") + "\033[?1049h" + apc("f=24,s=1,v=1,C=1", "AAAA"));
    ASSERT_EQ(t->image_count, 2);
    t.feed(apc("a=d", ""));
    EXPECT_EQ(t->image_count, 0);
}

TEST(Kitty, ThirtyThirdImageRemovesTheOldest) {
    TestScreen t(10, 3);
    // One more than kMaxImages images, with ids from 1 up.
    for (int i = 1; i <= kMaxImages + 1; i++) t.feed(apc("f=24,s=1,v=1,C=1,i=" + std::to_string(i), "AAAA"));
    ASSERT_EQ(t->image_count, kMaxImages);
    // The oldest (id 1) was removed and the rest moved down one slot, in order.
    EXPECT_EQ(t->images[0]->image_id, 2u);
    EXPECT_EQ(t->images[kMaxImages - 1]->image_id, uint32_t(kMaxImages + 1));
}

// --- Sixel -----------------------------------------------------------------------------------

TEST(Sixel, Decode) {
    struct Px {
        int x, y;
        uint32_t rgba;
    };
    struct Case {
        const char *name;
        std::string payload;
        int width, height;  // 0: no image
        std::vector<Px> pixels;
    };
    // Pixels nobody painted stay 0, fully transparent.
    const uint32_t red = 0xff0000ff, green = 0x00ff00ff, blue = 0x0000ffff, clear = 0;
    // A sixel character minus 63 gives six bits, top pixel first. '~' paints all six pixels, '@'
    // only the top one, 'A' only the second, and '?' none. RGB values are percentages: 200 is held
    // to 255, 50 gives 0x7f. HLS here puts blue at 0 degrees, red at 120 and green at 240. #300 is
    // treated as register 255, so "#255" selects that same blue. A repeat or a raster larger than
    // 4096 is held to 4096.
    const Case cases[] = {
        {"RGB register", "q#1;2;100;0;0~~", 2, 6, {{0, 0, red}, {1, 5, red}, {0, 3, red}}},
        {"register 0 at start is black", "q~", 1, 6, {{0, 0, 0x000000ff}}},
        {"VT340 default register", "q#3~", 1, 6, {{0, 0, 0x208020ff}}},
        {"RGB percentages are limited", "q#1;2;200;50;0~", 1, 6, {{0, 0, 0xff7f00ff}}},
        {"HLS red at 120 degrees", "q#1;1;120;50;100~", 1, 6, {{0, 0, red}}},
        {"HLS green at 240 degrees", "q#1;1;240;50;100~", 1, 6, {{0, 0, green}}},
        {"HLS blue at 0 degrees", "q#1;1;0;50;100~", 1, 6, {{0, 0, blue}}},
        {"HLS magenta at 60 degrees", "q#1;1;60;50;100~", 1, 6, {{0, 0, 0xff00ffff}}},
        {"HLS hue wraps at 360", "q#1;1;480;50;100~", 1, 6, {{0, 0, red}}},
        {"HLS full lightness", "q#1;1;0;100;0~", 1, 6, {{0, 0, 0xffffffff}}},
        {"HLS lightness limited", "q#1;1;0;250;50~", 1, 6, {{0, 0, 0xffffffff}}},
        {"HLS no lightness", "q#1;1;200;0;100~", 1, 6, {{0, 0, 0x000000ff}}},
        {"HLS grey", "q#1;1;0;50;0~", 1, 6, {{0, 0, 0x808080ff}}},
        {"register number limited to 255", "q#300;2;0;0;100~#255~", 2, 6, {{0, 0, blue}, {1, 0, blue}}},
        {"unknown colour system keeps the register", "q#1;9;100;100;100~", 1, 6, {{0, 0, 0x202080ff}}},
        {"select without defining", "q#1;2;100;0;0#0~#1~", 2, 6, {{0, 0, 0x000000ff}, {1, 0, red}}},
        {"only set bits paint", "q@", 1, 6, {{0, 0, 0x000000ff}, {0, 1, clear}}},
        {"'?' paints nothing but advances", "q?@", 2, 6, {{0, 0, clear}, {1, 0, 0x000000ff}}},
        {"repeat", "q!5~", 5, 6, {{4, 5, 0x000000ff}}},
        {"repeat of 0 counts as 1", "q!0~", 1, 6, {}},
        {"huge repeat is cut", "q!999999999~", 4096, 6, {{4095, 0, 0x000000ff}}},
        {"second band", "q~-~", 1, 12, {{0, 11, 0x000000ff}}},
        {"empty band at the end does not count", "q~-", 1, 6, {}},
        {"data in the second band only", "q-@", 1, 12, {{0, 0, clear}, {0, 6, 0x000000ff}}},
        {"carriage return overlays", "q#1;2;100;0;0@$#2;2;0;100;0A", 1, 6, {{0, 0, red}, {0, 1, green}}},
        {"raster attributes set the size", "q\"1;1;10;20~", 10, 20, {{0, 0, 0x000000ff}, {5, 10, clear}}},
        {"drawing past the raster grows the image", "q\"1;1;1;6~~~", 3, 6, {{2, 0, 0x000000ff}}},
        {"raster 10000 x 10000 is cut", "q\"1;1;10000;10000~", 4096, 4096, {{0, 0, 0x000000ff}}},
        {"parameters before q", "0;1;0q~", 1, 6, {}},
        {"unknown characters are ignored", "q~ \r\n~", 2, 6, {{1, 0, 0x000000ff}}},
        {"no q", "~~", 0, 0, {}},
        {"no data", "q", 0, 0, {}},
        {"band break alone", "q-", 0, 0, {}},
        {"colour only", "q#1;2;3;4;5$$", 0, 0, {}},
        {"empty", "", 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The -1s show that sixel_decode writes both sizes, zero when there is no image.
        int w = -1, h = -1;
        // The payload is the DCS body: any parameters, 'q' and the data.
        uint8_t *px = sixel_decode(reinterpret_cast<const uint8_t *>(c.payload.data()), c.payload.size(), &w, &h);
        if (c.width == 0) {
            EXPECT_EQ(px, nullptr);
            EXPECT_EQ(w, 0);
            EXPECT_EQ(h, 0);
            continue;
        }
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        for (const Px &p : c.pixels) EXPECT_EQ(pixel(px, w, p.x, p.y), p.rgba) << p.x << "," << p.y;
        free(px);
    }
}

// Painting is paid for by the input: an overdraw that paints the same rows again and again
// is cut once the bytes and the credit are spent, the picture still placed as far as it got;
// a picture that pays its way is painted whole right after, and the credit comes back with
// time.
TEST(Sixel, OverdrawIsCut) {
    const uint32_t red = 0xff0000ff, black = 0x000000ff;
    auto overdraw = [](int times) {
        // A 4096 x 6 raster. Each "!4096~$" paints the whole band black, then '$' returns to
        // column 0 of the same band. The red layer comes only after all the black passes.
        std::string body = "q\"1;1;4096;6";
        for (int i = 0; i < times; i++) body += "!4096~$";
        return sixel(body + "#1;2;100;0;0!4096~");
    };
    TestScreen t(10, 5);
    // 1000 passes of 4096 x 6 pixels each come to 24,576,000 pixels, plus the red layer.
    t.feed(overdraw(1000));  // 24.6 million pixels asked for; 16.8 million and the bytes' own paid
    ASSERT_EQ(t->image_count, 1);
    EXPECT_EQ(t->images[0]->width, 4096);
    EXPECT_EQ(pixel(t->images[0]->pixels, 4096, 4095, 5), black) << "the cut falls before the red layer";
    // A six-pixel image takes one line, so the cursor moves from row 0 to row 1.
    EXPECT_EQ(t->cur_y, 1);

    t.feed(sixel("q#1;2;100;0;0~~"));  // a dense picture pays for itself
    ASSERT_EQ(t->image_count, 2);
    EXPECT_EQ(pixel(t->images[1]->pixels, 2, 1, 5), red);

    t.feed(overdraw(600));  // the credit is still spent
    // The first black pass is still painted, so the picture is placed, only cut short.
    EXPECT_EQ(pixel(t->images[2]->pixels, 4096, 0, 0), black);
    // Advancing the host clock by 1000 ms is what restores the credit.
    t.log.now_ms += 1000;
    t.feed(overdraw(600));  // a second later it is back
    ASSERT_EQ(t->image_count, 4);
    EXPECT_EQ(pixel(t->images[3]->pixels, 4096, 4095, 5), red);
}

// A sixel picture's size is checked against the budgets before it is decoded.
TEST(Sixel, SizeIsCheckedBeforeDecoding) {
    TestScreen t(10, 5);
    ScreenLimits limits;
    // A 10000-pixel budget.
    limits.image_px = 100 * 100;
    screen_set_limits(t.s, limits);
    t.feed(sixel("q\"1;1;100;100~"));
    ASSERT_EQ(t->image_count, 1);
    // 101 x 100 is 10100 pixels, over the budget.
    t.feed(sixel("q\"1;1;101;100~"));  // too large: dropped
    EXPECT_EQ(t->image_count, 1);
    // image_px counts only the pixels of placed pictures, so the dropped one adds nothing.
    EXPECT_EQ(t->image_px, 100u * 100u);
    // 50 x 100 adds 5000, for 15000 in all. That is over the budget, so the 100 x 100 picture is
    // removed to make room.
    t.feed(sixel("q\"1;1;50;100~"));  // the older picture makes room
    ASSERT_EQ(t->image_count, 1);
    EXPECT_EQ(t->images[0]->width, 50);
}

TEST(Sixel, PlacedThroughDcs) {
    // ESC[2;4H puts the image at zero-based row 1, column 3. The two '~' characters in register 1
    // paint a 2 x 6 red block.
    for_each_split(10, 5, "\033[2;4H" + sixel("q#1;2;100;0;0~~"), [&](TestScreen &t) {
        ASSERT_EQ(t->image_count, 1);
        const InlineImage *img = t->images[0];
        EXPECT_EQ(img->width, 2);
        EXPECT_EQ(img->height, 6);
        EXPECT_EQ(img->row, 1);
        EXPECT_EQ(img->col, 3);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 2; x++) EXPECT_EQ(pixel(img->pixels, 2, x, y), 0xff0000ffu);
        EXPECT_EQ(screen_dump(t.s), "@2,0");
    });
    // In the last case the image is drawn on row 1 of a two-row screen. Moving below it scrolls
    // once, so "a" leaves the screen.
    const FeedCase cases[] = {
        {"malformed sixel: no image, cursor stays", 10, 3, "ab" + sixel("q") + sixel("0;1q-$"), "ab\n@0,2", ""},
        {"cursor moves by the image height", 10, 5, "ab" + sixel("q\"1;1;1;41~"), "ab\n@3,0", ""},
        {"at the bottom the screen scrolls", 10, 2, "a\r\nb" + sixel("q~"), "b\n@1,0", ""},
    };
    for (const FeedCase &c : cases) check_feed_case(c);

    // 10000 x 10000 is cut to 4096 x 4096 on the way in.
    TestScreen t(10, 3);
    t.feed(sixel("q\"1;1;10000;10000~"));
    ASSERT_EQ(t->image_count, 1);
    EXPECT_EQ(t->images[0]->width, 4096);
    EXPECT_EQ(t->images[0]->height, 4096);
}

// An image three rows tall at the top of the screen leaves after three lines scroll off.
TEST(Sixel, ScrollsOffWithTheText) {
    TestScreen t(10, 6);
    // A 60-pixel-tall raster takes three lines, leaving the cursor on row 3.
    t.feed(sixel("q\"1;1;1;60~"));
    ASSERT_EQ(t->image_count, 1);
    EXPECT_EQ(screen_dump(t.s), "@3,0");
    // ESC[6;1H goes to the bottom row, and each line feed there scrolls the screen up by one. Two
    // put the image's top at row -2, with one row still showing.
    t.feed("\033[6;1H\n\n");
    ASSERT_EQ(t->image_count, 1);
    EXPECT_EQ(t->images[0]->row, -2);
    t.feed("\n");
    EXPECT_EQ(t->image_count, 0);
}

// --- Inline files ----------------------------------------------------------------------------

TEST(InlineFile, SingleTransfer) {
    // The OSC 1337 File= arguments are ';'-separated key=value pairs, then ':' and the Base64
    // content, ended here by BEL. The name value is Base64 as well. file_len back at 0 shows the
    // collection is reset after the host gets the file.
    for_each_split(10, 3, "\033]1337;File=name=YS50eHQ=;size=3;inline=1:YWJj\a", [&](TestScreen &t) {
        ASSERT_EQ(t.log.files.size(), 1u);
        const InlineFile &f = t.log.files[0];
        EXPECT_STREQ(f.name, "a.txt");
        EXPECT_EQ(std::string(reinterpret_cast<char *>(f.data), f.length), "abc");
        EXPECT_EQ(f.size, 3u);
        EXPECT_EQ(f.is_inline, 1);
        EXPECT_EQ(f.too_large, 0);
        EXPECT_EQ(t->file_len, 0u);
        EXPECT_EQ(screen_dump(t.s), "@0,0");
    });

    struct Case {
        const char *name;
        std::string args, data;
        std::string file_name;
        uint64_t size;
        uint8_t is_inline;
        std::string content;
    };
    // Every case still reports exactly one file. "no arguments" shows the defaults: empty name,
    // size 0, not inline. "keys are matched whole" shows xname= and nosize= are ignored. "long
    // names are cut" keeps 255 characters. Malformed data gives a file with no content rather than
    // no file.
    const Case cases[] = {
        {"no arguments", "", "YWJj", "", 0, 0, "abc"},
        {"inline=0", "inline=0;name=eA==", "", "x", 0, 0, ""},
        {"keys are matched whole", "xname=eA==;nosize=5;size=7", "", "", 7, 0, ""},
        {"other keys are skipped", "width=10;height=auto;preserveAspectRatio=1;name=eQ==", "", "y", 0, 0, ""},
        {"control characters leave the name", "name=" + b64("a\nb\x1b\x7f.txt"), "", "ab.txt", 0, 0, ""},
        {"long names are cut", "name=" + b64(std::string(300, 'n')), "", std::string(255, 'n'), 0, 0, ""},
        {"size saturates", "size=99999999999999999999999", "", "", UINT64_MAX, 0, ""},
        {"malformed base64 data", "", "!!!!", "", 0, 0, ""},
        {"URL-safe data", "", "-_-_", "", 0, 0, "\xfb\xff\xbf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestScreen t(10, 3);
        t.feed("\033]1337;File=" + c.args + ":" + c.data + "\a");
        ASSERT_EQ(t.log.files.size(), 1u);
        const InlineFile &f = t.log.files[0];
        EXPECT_EQ(std::string(f.name), c.file_name);
        EXPECT_EQ(f.size, c.size);
        EXPECT_EQ(f.is_inline, c.is_inline);
        EXPECT_EQ(f.length, c.content.size());
        // data is only looked at when some content was decoded.
        if (f.length) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(f.data), f.length), c.content);
        }
    }
}

TEST(InlineFile, Multipart) {
    // MultipartFile opens the transfer with its arguments. Each FilePart adds text, whether ended
    // by BEL or by ST, and FileEnd delivers the file. "YW" and "Jj" split a Base64 group in two,
    // so the parts are joined before decoding.
    const std::string transfer =
        "\033]1337;MultipartFile=name=YS50eHQ=;size=3\a\033]1337;FilePart=YW\a"
        "\033]1337;FilePart=Jj\033\\\033]1337;FileEnd\a";
    for_each_split(10, 3, transfer, [&](TestScreen &t) {
        ASSERT_EQ(t.log.files.size(), 1u);
        const InlineFile &f = t.log.files[0];
        EXPECT_STREQ(f.name, "a.txt");
        EXPECT_EQ(std::string(reinterpret_cast<char *>(f.data), f.length), "abc");
        EXPECT_EQ(f.size, 3u);
        EXPECT_EQ(t->multipart_active, 0);
        EXPECT_EQ(t->file_len, 0u);
    });
    {
        // FileEnd without a transfer, parts without a transfer: nothing.
        TestScreen t(10, 3);
        // None of these commands may create a file, the stray FilePart included.
        t.feed("\033]1337;FilePart=YWJj\a\033]1337;FileEnd\a\033]1337;FileEnd;x\a");
        EXPECT_TRUE(t.log.files.empty());
    }
    {
        // Without a file callback the data is discarded.
        HostLog log;
        ScreenHost host = host_for(&log);
        host.file = nullptr;
        // With no file callback the transfer still runs, and its state must be left reset.
        Screen *s = screen_new(10, 3, 10, host);
        screen_feed(s, transfer.data(), transfer.size());
        EXPECT_EQ(s->multipart_active, 0);
        EXPECT_EQ(s->file_len, 0u);
        screen_free(s);
    }
}

// A payload over the collection limit reaches the host flagged, without data.
TEST(InlineFile, TooLargeIsReportedWithoutData) {
    TestScreen t(10, 3);
    // Sets the state a too-long collection leaves behind, then delivers it with dispatch_file
    // directly.
    snprintf(t->file_args, sizeof t->file_args, "name=YQ==;size=99999999");
    t->file_overflow = 1;
    dispatch_file(t.s);
    ASSERT_EQ(t.log.files.size(), 1u);
    EXPECT_EQ(t.log.files[0].too_large, 1);
    EXPECT_EQ(t.log.files[0].data, nullptr);
    EXPECT_EQ(t.log.files[0].length, 0u);
    // The declared size is still parsed from the arguments and reported.
    EXPECT_EQ(t.log.files[0].size, 99999999u);
    EXPECT_STREQ(t.log.files[0].name, "a");
    // The overflow flag is cleared, so the next file starts fresh.
    EXPECT_EQ(t->file_overflow, 0);
}

// The collection buffer is kept for the next file unless one large file made it grow past
// kFileBufKeepCap.
TEST(InlineFile, BufferIsKeptOnlyWhileSmall) {
    TestScreen t(10, 3);
    t.feed("\033]1337;File=:YWJj\a");
    // A small file leaves the collection buffer allocated for reuse.
    EXPECT_NE(t->file_data, nullptr);
    EXPECT_LE(t->file_cap, kFileBufKeepCap);
    const std::string big(3u << 20, 'A');
    // 3 MiB of Base64 text forces the buffer past kFileBufKeepCap. The declared size=1 does not
    // limit what is collected.
    t.feed("\033]1337;File=size=1:" + big + "\a");
    ASSERT_EQ(t.log.files.size(), 2u);
    // Every four Base64 characters decode to three bytes, so 3145728 characters give 2359296
    // bytes.
    EXPECT_EQ(t.log.files[1].length, big.size() / 4 * 3);
    // After a large file the buffer is released and the collection state is reset.
    EXPECT_EQ(t->file_data, nullptr);
    EXPECT_EQ(t->file_cap, 0u);
    EXPECT_EQ(t->file_len, 0u);
}
