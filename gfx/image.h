// Decoding pictures (stb_image) and writing PNG files (stb_image_write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// RGBA pixels, 4 bytes each, top row first.
struct GfxImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Decodes PNG, JPEG, BMP, GIF (first frame), TGA, PSD, HDR, PIC or PNM into RGBA. Bytes that
// are not a picture, or a picture larger than kImageMaxPixels, give false and a reason in err.
constexpr int64_t kImageMaxPixels = int64_t(1) << 26;  // 64 Mpx: 256 MiB of RGBA
bool image_decode(const uint8_t *bytes, size_t len, GfxImage *out, char err[256]);
bool image_load(const char *path, GfxImage *out, char err[256]);

// Every frame of a GIF with its delay in milliseconds (a still picture gives one frame).
struct GfxAnimation {
    int width = 0, height = 0;
    std::vector<GfxImage> frames;
    std::vector<int> delays_ms;
};
bool image_decode_frames(const uint8_t *bytes, size_t len, GfxAnimation *out, char err[256]);

// Writes RGBA pixels (top row first) as a PNG file.
bool image_write_png(const char *path, const uint8_t *rgba, int width, int height, char err[256]);
// The same into memory.
bool image_encode_png(const uint8_t *rgba, int width, int height, std::vector<uint8_t> *out);
