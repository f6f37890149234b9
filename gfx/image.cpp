/*
 * Turns files or byte buffers into RGBA8 pixel buffers through stb_image, and RGBA buffers into
 * PNG bytes or files through stb_image_write. Each decode path checks the header's size with
 * size_ok before the full decode, so an oversized picture is refused before the decoder allocates
 * for it. image_load reads the whole file with read_file and hands the bytes to image_decode.
 * image_decode_frames sends non-GIF bytes to image_decode and splits a GIF's single block of
 * frames into one GfxImage per frame. image_write_png encodes into memory through
 * image_encode_png, whose append_bytes callback grows the vector, then writes the result in one
 * call.
 */
#include "gfx/image.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Multiplies in 64 bits so a large w*h cannot wrap an int. For example, 10000 x 10000 =
// 100,000,000 is over the 67,108,864 of kImageMaxPixels and is refused, while 8192 x 8192 is
// exactly 2^26 and passes.
bool size_ok(int w, int h) { return w > 0 && h > 0 && int64_t(w) * h <= kImageMaxPixels; }

// Appends the whole file to *out in 64 KiB chunks and does not clear out first. A null path is
// reported like a failed open, with "(null)" in the message. Only a failed open or a stream error
// gives false, so an empty file gives true and no bytes.
bool read_file(const char *path, std::vector<uint8_t> *out, char err[256]) {
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        if (err) std::snprintf(err, 256, "%s: %s", path ? path : "(null)", std::strerror(errno));
        return false;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    // ferror must be read before fclose, since a closed stream cannot be queried. Reaching end of
    // file alone is not an error.
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad && err) std::snprintf(err, 256, "%s: read error", path);
    return !bad;
}

// Callback for stbi_write_png_to_func. ctx is the vector passed through, and each chunk the
// encoder emits is appended in the order it arrives.
void append_bytes(void *ctx, void *data, int size) {
    auto *out = static_cast<std::vector<uint8_t> *>(ctx);
    auto *p = static_cast<uint8_t *>(data);
    out->insert(out->end(), p, p + size);
}

}  // namespace

bool image_decode(const uint8_t *bytes, size_t len, GfxImage *out, char err[256]) {
    // stb takes the length as an int, so a buffer longer than INT_MAX is refused here rather than
    // truncated by the int(len) casts below.
    if (!bytes || len == 0 || len > size_t(std::numeric_limits<int>::max())) {
        if (err) std::snprintf(err, 256, "no picture data");
        return false;
    }
    int w = 0, h = 0, comp = 0;
    // Check the header first, so a forged size never reaches the decoder's allocation.
    if (!stbi_info_from_memory(bytes, int(len), &w, &h, &comp)) {
        if (err) std::snprintf(err, 256, "not a picture: %s", stbi_failure_reason());
        return false;
    }
    if (!size_ok(w, h)) {
        if (err) std::snprintf(err, 256, "picture too large: %dx%d", w, h);
        return false;
    }
    // The final 4 forces four channels whatever the source holds. comp reports the file's own
    // channel count, while px always holds w*h*4 bytes of RGBA.
    uint8_t *px = stbi_load_from_memory(bytes, int(len), &w, &h, &comp, 4);
    if (!px) {
        if (err) std::snprintf(err, 256, "cannot decode picture: %s", stbi_failure_reason());
        return false;
    }
    out->width = w;
    out->height = h;
    // Copied into the vector so the stb allocation can be released at once, leaving the caller
    // with only the vector to own.
    out->pixels.assign(px, px + size_t(w) * h * 4);
    stbi_image_free(px);
    return true;
}

bool image_load(const char *path, GfxImage *out, char err[256]) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes, err)) return false;
    return image_decode(bytes.data(), bytes.size(), out, err);
}

// Both vectors are cleared first, so a failure leaves no frames, though width and height keep
// whatever values they had before.
bool image_decode_frames(const uint8_t *bytes, size_t len, GfxAnimation *out, char err[256]) {
    out->frames.clear();
    out->delays_ms.clear();
    // At least 6 bytes are required before the first four are compared, so memcmp stays inside any
    // buffer that passes.
    bool gif = len >= 6 && std::memcmp(bytes, "GIF8", 4) == 0;
    if (!gif) {
        GfxImage img;
        if (!image_decode(bytes, len, &img, err)) return false;
        out->width = img.width;
        out->height = img.height;
        out->frames.push_back(std::move(img));
        out->delays_ms.push_back(0);
        return true;
    }
    int w = 0, h = 0, comp = 0;
    // Repeats image_decode's guards for the GIF path, using the size in the header, before the
    // decoder allocates room for every frame.
    if (len > size_t(std::numeric_limits<int>::max()) || !stbi_info_from_memory(bytes, int(len), &w, &h, &comp) ||
        !size_ok(w, h)) {
        if (err) std::snprintf(err, 256, "bad or oversized GIF");
        return false;
    }
    int *delays = nullptr, frames = 0;
    // Yields all frames back to back in one block of w*h*4 bytes each, plus a separate delays
    // array. The loop treats a null delays array as zero delay for every frame.
    uint8_t *px = stbi_load_gif_from_memory(bytes, int(len), &delays, &w, &h, &frames, &comp, 4);
    if (!px) {
        if (err) std::snprintf(err, 256, "cannot decode GIF: %s", stbi_failure_reason());
        return false;
    }
    // For example, a 100x50 GIF gives frame_bytes = 20,000, and frame 2 occupies bytes 40,000 up
    // to 59,999 of px.
    size_t frame_bytes = size_t(w) * h * 4;
    out->width = w;
    out->height = h;
    for (int i = 0; i < frames; i++) {
        GfxImage img;
        img.width = w;
        img.height = h;
        img.pixels.assign(px + frame_bytes * i, px + frame_bytes * (i + 1));
        out->frames.push_back(std::move(img));
        out->delays_ms.push_back(delays ? delays[i] : 0);
    }
    stbi_image_free(px);
    std::free(delays);
    // A GIF that decodes to zero frames still releases both buffers, then returns false with no
    // frames and nothing written to err.
    return frames > 0;
}

bool image_encode_png(const uint8_t *rgba, int width, int height, std::vector<uint8_t> *out) {
    out->clear();
    if (!rgba || !size_ok(width, height)) return false;
    // The stride is width*4, so rows are packed with no padding, top row first. size_ok keeps
    // width at or below 2^26, so width*4 stays under 2^28 and fits an int.
    return stbi_write_png_to_func(append_bytes, out, width, height, 4, rgba, width * 4) != 0;
}

bool image_write_png(const char *path, const uint8_t *rgba, int width, int height, char err[256]) {
    std::vector<uint8_t> png;
    if (!image_encode_png(rgba, width, height, &png)) {
        if (err) std::snprintf(err, 256, "cannot encode a %dx%d PNG", width, height);
        return false;
    }
    FILE *f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) {
        if (err) std::snprintf(err, 256, "%s: %s", path ? path : "(null)", std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose runs even when fwrite fell short, and its own failure also counts, since buffered
    // bytes may only fail to reach the disk on close.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok && err) std::snprintf(err, 256, "%s: write error", path);
    return ok;
}
