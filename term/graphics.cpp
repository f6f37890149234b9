// Inline graphics: sixel images (DEC STD 070, via DCS), the kitty graphics protocol (via
// APC) and OSC 1337 inline files. Sixel and kitty images become InlineImages anchored at
// the cursor; inline files are decoded and handed to the host's `file` callback.
//
// All input here comes from the child. Sizes are checked before anything is allocated from
// them, and every failure drops the picture silently: the kitty protocol gets no error reply.
#include "term/graphics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "term/parser.h"
#include "term/screen.h"

namespace {

constexpr uint64_t kKittyFirstCap = 4096;
constexpr uint64_t kKittyBufKeepCap = 1u << 20;  // chunk buffer kept between transmissions
constexpr size_t kKittyValueMax = 15;            // characters used of one control-data value
constexpr size_t kFileArgValueMax = 399;         // bytes used of one inline-file argument
constexpr size_t kPngMinBytes = 8;               // a PNG signature alone is eight bytes
constexpr int kDefaultCellPxH = 20;
constexpr int64_t kNumberCap = 0x7fffffff;  // numbers from the child saturate here

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Cursor placement after an image (sixel always, kitty unless C=1): column 0, then down as
// many lines as the image is tall, scrolling the region at its bottom margin, so that
// following output starts below the picture as it does in xterm.
void advance_past_image(Screen *s, int64_t height_px) {
    const int64_t cell_h = s->cell_px_h > 0 ? s->cell_px_h : kDefaultCellPxH;
    int64_t lines = height_px > 0 ? (height_px + cell_h - 1) / cell_h : 1;
    if (lines < 1) lines = 1;
    s->cur_x = 0;
    for (int64_t i = 0; i < lines; i++) {
        if (s->cur_y < s->scroll_bottom)
            s->cur_y++;
        else if (s->rows > 0 && s->scroll_top >= 0 && s->scroll_top <= s->scroll_bottom)
            scroll_up_region(s, s->scroll_top, s->scroll_bottom, 1);
    }
    s->wrap_pending = 0;
}

// --- Kitty graphics --------------------------------------------------------------------------

// The control data of one APC chunk: "k=v,k=v,...", keys one letter long.
struct KittyControl {
    const uint8_t *p = nullptr;
    size_t n = 0;

    // Value of the first field with this key, cut to kKittyValueMax characters.
    bool get(char key, char out[kKittyValueMax + 1]) const {
        for (size_t i = 0; i < n;) {
            size_t end = i;
            while (end < n && p[end] != ',') end++;
            if (end - i >= 2 && p[i] == uint8_t(key) && p[i + 1] == '=') {
                size_t vlen = std::min(end - i - 2, kKittyValueMax);
                memcpy(out, p + i + 2, vlen);
                out[vlen] = 0;
                return true;
            }
            i = end + 1;
        }
        out[0] = 0;
        return false;
    }
    // Leading decimal digits of a value; 0 when absent or not a number.
    int64_t number(char key) const {
        char v[kKittyValueMax + 1];
        get(key, v);
        int64_t n = 0;
        for (const char *c = v; is_digit(uint8_t(*c)); c++) n = std::min(n * 10 + (*c - '0'), kNumberCap);
        return n;
    }
    // A whole value that is a decimal number from 1 to 2^32-1, as image ids are; false for
    // anything else (absent, empty, signs, letters, control bytes, too large).
    bool id(char key, uint32_t *out) const {
        for (size_t i = 0; i < n;) {
            size_t end = i;
            while (end < n && p[end] != ',') end++;
            if (end - i >= 2 && p[i] == uint8_t(key) && p[i + 1] == '=') {
                uint64_t v = 0;
                if (end - i - 2 == 0 || end - i - 2 > 10) return false;
                for (size_t k = i + 2; k < end; k++) {
                    if (!is_digit(p[k])) return false;
                    v = v * 10 + (p[k] - '0');
                }
                if (v == 0 || v > 0xffffffffu) return false;
                *out = uint32_t(v);
                return true;
            }
            i = end + 1;
        }
        return false;
    }
    char letter(char key) const {
        char v[kKittyValueMax + 1];
        get(key, v);
        return v[0];
    }
};

// Splits "G<control>[;<payload>]".
void kitty_split(const uint8_t *text, size_t len, KittyControl *ctl, const uint8_t **data, size_t *data_len) {
    const uint8_t *start = text + 1;
    const uint8_t *semi = static_cast<const uint8_t *>(memchr(start, ';', len - 1));
    ctl->p = start;
    ctl->n = semi ? size_t(semi - start) : len - 1;
    *data = semi ? semi + 1 : text + len;
    *data_len = semi ? len - size_t(semi + 1 - text) : 0;
}

void kitty_reset(Screen *s) {
    KittyChunks &k = s->kitty;
    k.len = 0;
    k.active = 0;
    k.keep_cursor = 0;
    k.image_id = 0;
    k.display_cols = k.display_rows = 0;
    if (k.cap > kKittyBufKeepCap) {
        free(k.buf);
        k.buf = nullptr;
        k.cap = 0;
    }
}

// Appends to the transmission buffer; what would pass kKittyChunkMaxBytes, or does not fit
// after a failed allocation, is dropped.
void kitty_append(Screen *s, const uint8_t *bytes, size_t n) {
    KittyChunks &k = s->kitty;
    if (k.len >= kKittyChunkMaxBytes) return;
    if (n > kKittyChunkMaxBytes - k.len) n = size_t(kKittyChunkMaxBytes - k.len);
    if (k.len + n > k.cap) {
        uint64_t cap = k.cap ? k.cap : kKittyFirstCap;
        while (cap < k.len + n) cap *= 2;
        auto *grown = static_cast<uint8_t *>(realloc(k.buf, size_t(cap)));
        if (grown) {
            k.buf = grown;
            k.cap = cap;
        } else {
            n = size_t(k.cap - k.len);
        }
    }
    if (n) memcpy(k.buf + k.len, bytes, n);
    k.len += n;
}

// The size a PNG declares in its header (the IHDR chunk right after the signature), so that
// the picture budgets can refuse it before the decoder allocates anything; false when the
// data does not start that way (the signature itself is the decoder's to check).
bool png_declared_size(const uint8_t *png, size_t len, int64_t *w, int64_t *h) {
    static constexpr uint8_t kIhdr[] = {'I', 'H', 'D', 'R'};
    if (len < 24 || memcmp(png + 12, kIhdr, 4) != 0) return false;
    auto be32 = [](const uint8_t *p) { return int64_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; };
    *w = be32(png + 16);
    *h = be32(png + 20);
    return true;
}

// Turns the buffered transmission into RGBA pixels; null when a check fails. The picture's
// size is admitted to the budgets (image_admit) before its pixels are allocated.
uint8_t *kitty_decode(Screen *s, const KittyControl &ctl, const uint8_t *data, size_t data_len, int *w, int *h) {
    char f[kKittyValueMax + 1];
    ctl.get('f', f);
    const int bpp = strcmp(f, "32") == 0 ? 4 : strcmp(f, "24") == 0 ? 3 : 0;
    const bool png = strcmp(f, "100") == 0;
    if (!bpp && !png) return nullptr;
    size_t raw_len = 0;
    uint8_t *raw = b64_decode(reinterpret_cast<const char *>(data), data_len, &raw_len);
    if (!raw) return nullptr;
    uint8_t *rgba = nullptr;
    if (png) {
        // Compressed (o=z) or file-based (t=f) data is not supported and fails here.
        // Data without the header fails in any real decoder; its result is admitted anyway.
        int64_t pw = 0, ph = 0;
        const bool declared = png_declared_size(raw, raw_len, &pw, &ph);
        if (raw_len >= kPngMinBytes && s->host.decode_png &&
            (!declared || (pw <= kKittyMaxSidePx && ph <= kKittyMaxSidePx && image_admit(s, pw, ph)))) {
            rgba = s->host.decode_png(raw, raw_len, w, h);
            // The same bounds as raw pixel data, whatever the decoder itself allows.
            if (rgba && (*w <= 0 || *h <= 0 || *w > kKittyMaxSidePx || *h > kKittyMaxSidePx)) {
                free(rgba);
                rgba = nullptr;
            }
        }
    } else {
        const int64_t width = ctl.number('s'), height = ctl.number('v');
        const uint64_t need = uint64_t(width) * uint64_t(height) * uint64_t(bpp);
        if (width >= 1 && width <= kKittyMaxSidePx && height >= 1 && height <= kKittyMaxSidePx && raw_len >= need &&
            image_admit(s, width, height)) {
            const size_t npx = size_t(width) * size_t(height);
            rgba = static_cast<uint8_t *>(malloc(npx * 4));
            if (rgba) {
                for (size_t i = 0; i < npx; i++) {
                    const uint8_t *src = raw + i * size_t(bpp);
                    rgba[i * 4 + 0] = src[0];
                    rgba[i * 4 + 1] = src[1];
                    rgba[i * 4 + 2] = src[2];
                    rgba[i * 4 + 3] = bpp == 4 ? src[3] : 255;
                }
                *w = int(width);
                *h = int(height);
            }
        }
    }
    free(raw);
    return rgba;
}

// The last chunk has arrived: decode, forget the transmission, and place the picture at the
// cursor with the placement keys of the first chunk (kept in s->kitty).
void kitty_finish(Screen *s, const KittyControl &ctl, const uint8_t *data, size_t data_len) {
    int w = 0, h = 0;
    uint8_t *pixels = kitty_decode(s, ctl, data, data_len, &w, &h);
    const KittyChunks first = s->kitty;
    kitty_reset(s);
    if (!pixels) return;
    InlineImage *img = image_append(s, pixels, w, h, s->cur_y, s->cur_x);
    if (!img) return;
    img->image_id = first.image_id;
    img->display_cols = first.display_cols;
    img->display_rows = first.display_rows;
    if (first.keep_cursor) return;
    const int64_t cell_h = s->cell_px_h;
    advance_past_image(s, first.display_rows > 0 ? int64_t(first.display_rows) * cell_h : int64_t(h));
}

void kitty_query(Screen *s, const KittyControl &ctl) {
    if (ctl.letter('q') == '2') return;  // q=2: the client asked for silence
    if (!s->host.write) return;
    // The reply is built from the parsed number alone: whatever else the request held never
    // reaches the shell's input.
    uint32_t id = 0;
    if (!ctl.id('i', &id)) return;
    char reply[48];
    int n = snprintf(reply, sizeof reply, "\033_Gi=%u;OK\033\\", unsigned(id));
    s->host.write(s->host.user, reply, size_t(n));
}

void kitty_delete(Screen *s, const KittyControl &ctl) {
    char what = ctl.letter('d');
    if (what >= 'A' && what <= 'Z') what = char(what - 'A' + 'a');
    if (what == 0 || what == 'a') {
        screen_remove_images(s, -1);
        return;
    }
    const uint32_t id = uint32_t(ctl.number('i'));
    if (what != 'i' || id == 0) return;
    int32_t kept = 0;
    for (int32_t i = 0; i < s->image_count; i++) {
        InlineImage *img = s->images[i];
        if (img && img->image_id == id) {
            image_release(s, img);
        } else {
            s->images[kept++] = img;
        }
    }
    for (int32_t i = kept; i < s->image_count; i++) s->images[i] = nullptr;
    s->image_count = kept;
}

// --- Sixel -----------------------------------------------------------------------------------

// The VT340's sixel colour registers 0-15 at power-up; the rest start black.
constexpr uint32_t kSixelDefaultColours[16] = {
    0x000000, 0x202080, 0x802020, 0x208020, 0x802080, 0x208080, 0x808020, 0x808080,
    0x404040, 0x4060c0, 0xc04040, 0x40c040, 0xc040c0, 0x40c0c0, 0xc0c040, 0xffffff,
};

bool is_sixel_char(uint8_t c) { return c >= '?' && c <= '~'; }

int64_t read_number(const uint8_t **p, const uint8_t *end) {
    int64_t v = 0;
    while (*p < end && is_digit(**p)) {
        v = std::min(v * 10 + (**p - '0'), kNumberCap);
        (*p)++;
    }
    return v;
}

// Reads up to `max` ';'-separated numbers; returns how many were given.
int read_numbers(const uint8_t **p, const uint8_t *end, int64_t *out, int max) {
    int n = 0;
    while (n < max) {
        out[n++] = read_number(p, end);
        if (*p < end && **p == ';')
            (*p)++;
        else
            break;
    }
    return n;
}

void skip_arguments(const uint8_t **p, const uint8_t *end) {
    while (*p < end && (is_digit(**p) || **p == ';')) (*p)++;
}

// DEC HLS puts blue at 0 degrees, red at 120 and green at 240; the usual HSL wheel starts
// at red, so the hue is turned by 240 degrees before the standard conversion.
uint32_t sixel_hls_to_rgb(int64_t hue_deg, int64_t light_pct, int64_t sat_pct) {
    const double hue = double((hue_deg % 360 + 240) % 360);
    const double l = double(std::min<int64_t>(light_pct, 100)) / 100.0;
    const double sat = double(std::min<int64_t>(sat_pct, 100)) / 100.0;
    const double q = l < 0.5 ? l * (1 + sat) : l + sat - l * sat;
    const double p = 2 * l - q;
    auto channel = [&](double t) {
        t = std::fmod(t + 360.0, 360.0);
        double v;
        if (t < 60)
            v = p + (q - p) * t / 60;
        else if (t < 180)
            v = q;
        else if (t < 240)
            v = p + (q - p) * (240 - t) / 60;
        else
            v = p;
        return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    return (channel(hue + 120) << 16) | (channel(hue) << 8) | channel(hue - 120);
}

}  // namespace

// --- Public entry points -------------------------------------------------------------------

uint8_t *b64_decode(const char *text, size_t len, size_t *out_len) {
    if (out_len) *out_len = 0;
    auto *out = static_cast<uint8_t *>(malloc(len / 4 * 3 + 4));
    if (!out) return nullptr;
    size_t n = base64_decode(text, len, out);
    if (out_len) *out_len = n;
    return out;
}

void inline_file_reset(Screen *s) {
    s->file_len = 0;
    s->file_overflow = 0;
    if (s->file_cap > kFileBufKeepCap) {
        free(s->file_data);
        s->file_data = nullptr;
        s->file_cap = 0;
    }
}

void dispatch_file(Screen *s) {
    InlineFile f{};
    // Arguments: "key=value;key=value", keys recognised at the start or after a ';'.
    auto arg = [&](const char *key, char *out, size_t cap) {
        const size_t klen = strlen(key);
        for (const char *p = s->file_args; *p;) {
            if (strncmp(p, key, klen) == 0 && p[klen] == '=') {
                const char *v = p + klen + 1;
                size_t n = strcspn(v, ";");
                n = std::min(n, cap - 1);
                memcpy(out, v, n);
                out[n] = 0;
                return true;
            }
            const char *semi = strchr(p, ';');
            if (!semi) break;
            p = semi + 1;
        }
        return false;
    };
    char value[kFileArgValueMax + 1];
    if (arg("name", value, sizeof value)) {
        size_t n = 0;
        uint8_t *name = b64_decode(value, strlen(value), &n);
        size_t out = 0;
        for (size_t i = 0; name && i < n && out < sizeof f.name - 1; i++)
            if (name[i] >= 0x20 && name[i] != 0x7f) f.name[out++] = char(name[i]);
        f.name[out] = 0;
        free(name);
    }
    if (arg("size", value, sizeof value)) {
        uint64_t v = 0;
        for (const char *c = value; is_digit(uint8_t(*c)); c++) {
            const uint64_t d = uint64_t(*c - '0');
            v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
        }
        f.size = v;
    }
    if (arg("inline", value, sizeof value)) {
        const auto *c = reinterpret_cast<const uint8_t *>(value);
        f.is_inline = read_number(&c, c + strlen(value)) != 0;
    }
    if (s->file_overflow) {
        f.too_large = 1;
    } else if (s->file_len > 0 && s->file_data) {
        size_t n = 0;
        f.data = b64_decode(reinterpret_cast<const char *>(s->file_data), size_t(s->file_len), &n);
        f.length = f.data ? n : 0;
    }
    inline_file_reset(s);
    if (s->host.file)
        s->host.file(s->host.user, &f);
    else
        free(f.data);
}

void dispatch_apc(Screen *s, const uint8_t *payload, size_t len) {
    if (!s || !payload || len == 0 || payload[0] != 'G') return;
    KittyControl ctl;
    const uint8_t *data;
    size_t data_len;
    kitty_split(payload, len, &ctl, &data, &data_len);
    switch (ctl.letter('a')) {
        case 'q':  // query: does the terminal speak the protocol?
            kitty_reset(s);
            kitty_query(s, ctl);
            return;
        case 'd':  // delete
            kitty_delete(s, ctl);
            kitty_reset(s);
            return;
        default:  // transmit (and display): a=t, a=T, a=p and no action alike
            break;
    }
    KittyChunks &k = s->kitty;
    const bool more = ctl.letter('m') == '1';  // m=1: more chunks follow
    if (!k.active) {
        k.keep_cursor = ctl.letter('C') == '1';
        k.image_id = uint32_t(ctl.number('i'));
        k.display_cols = int32_t(std::min<int64_t>(ctl.number('c'), kKittyMaxDisplayCells));
        k.display_rows = int32_t(std::min<int64_t>(ctl.number('r'), kKittyMaxDisplayCells));
        if (!more) {  // a whole image in one chunk is decoded where it lies
            kitty_finish(s, ctl, data, data_len);
            return;
        }
        k.active = 1;
        kitty_append(s, payload, ctl.n + 1);  // "G" and the control data
        kitty_append(s, reinterpret_cast<const uint8_t *>(";"), 1);
    }
    kitty_append(s, data, data_len);
    if (more) return;
    KittyControl first;
    const uint8_t *all = nullptr;
    size_t all_len = 0;
    if (k.len > 0) kitty_split(k.buf, size_t(k.len), &first, &all, &all_len);
    kitty_finish(s, first, all, all_len);
}

namespace {

// A sixel picture's size from its raster attributes and a measuring pass over its data.
struct SixelSize {
    const uint8_t *start = nullptr, *end = nullptr;  // the data after 'q'
    int64_t width = 0, height = 0;
};

bool sixel_measure(const uint8_t *payload, size_t len, SixelSize *out) {
    if (!payload) return false;
    const uint8_t *q = static_cast<const uint8_t *>(memchr(payload, 'q', len));
    if (!q) return false;
    const uint8_t *start = q + 1, *end = payload + len;

    // Raster attributes (" Pan;Pad;Ph;Pv) declare the picture size; drawing may exceed it.
    int64_t raster[4] = {0, 0, 0, 0};
    if (start < end && *start == '"') {
        const uint8_t *p = start + 1;
        read_numbers(&p, end, raster, 4);
    }
    int64_t x = 0, widest = 0, breaks = 0, repeat = 1;
    bool band_has_data = false;
    for (const uint8_t *p = start; p < end;) {
        const uint8_t c = *p++;
        if (c == '!') {
            int64_t n = read_number(&p, end);
            repeat = n <= 0 ? 1 : std::min<int64_t>(n, kSixelMaxSidePx);
        } else if (is_sixel_char(c)) {
            x += repeat;
            repeat = 1;
            widest = std::max(widest, x);
            band_has_data = true;
        } else if (c == '$') {
            x = 0;
        } else if (c == '-') {
            breaks++;
            x = 0;
            band_has_data = false;
        } else if (c == '"' || c == '#') {
            skip_arguments(&p, end);
        }
    }
    const int64_t bands = breaks + (band_has_data || breaks == 0 ? 1 : 0);
    out->start = start;
    out->end = end;
    out->width = std::min<int64_t>(std::max(raster[2], widest), kSixelMaxSidePx);
    out->height = std::min<int64_t>(std::max(raster[3], 6 * bands), kSixelMaxSidePx);
    return out->width > 0 && out->height > 0;
}

// Paints the data into a fresh picture of the measured size. At most `allowance` pixels are
// painted; where the data asks for more, the rest of it is dropped and the picture is left as
// far as it got. Returns the pixels painted through *painted.
uint8_t *sixel_paint(const SixelSize &size, uint64_t allowance, uint64_t *painted) {
    *painted = 0;
    const int64_t width = size.width, height = size.height;
    auto *px = static_cast<uint8_t *>(calloc(size_t(width) * size_t(height), 4));
    if (!px) return nullptr;
    uint32_t regs[256] = {};
    memcpy(regs, kSixelDefaultColours, sizeof kSixelDefaultColours);
    uint32_t pixel = 0;  // the selected colour as an RGBA pixel in memory order
    auto select = [&](uint32_t rgb) {
        const uint8_t bytes[4] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
        memcpy(&pixel, bytes, 4);
    };
    select(regs[0]);
    uint64_t spent = 0;
    int64_t band = 0, x = 0, repeat = 1;
    for (const uint8_t *p = size.start; p < size.end;) {
        const uint8_t c = *p++;
        if (c == '#') {
            int64_t a[5] = {0, 0, 0, 0, 0};
            const int given = read_numbers(&p, size.end, a, 5);
            const int reg = int(std::min<int64_t>(a[0], 255));
            if (given == 5) {
                if (a[1] == 2) {  // RGB, each 0-100 %
                    auto pct = [](int64_t v) { return uint32_t(std::min<int64_t>(v, 100) * 255 / 100); };
                    regs[reg] = (pct(a[2]) << 16) | (pct(a[3]) << 8) | pct(a[4]);
                } else if (a[1] == 1) {  // HLS
                    regs[reg] = sixel_hls_to_rgb(a[2], a[3], a[4]);
                }
            }
            select(regs[reg]);
        } else if (c == '!') {
            // A count past the picture's width paints nothing more than the width does.
            int64_t n = read_number(&p, size.end);
            repeat = n <= 0 ? 1 : std::min(n, width);
        } else if (c == '$') {
            x = 0;
        } else if (c == '-') {
            band++;
            x = 0;
        } else if (c == '"') {
            skip_arguments(&p, size.end);
        } else if (is_sixel_char(c)) {
            const int bits = c - '?';
            const int64_t x1 = std::min(x + repeat, width);
            if (bits && x < x1 && band * 6 < height) {
                const int rows = std::min<int64_t>(6, height - band * 6);
                const uint64_t cost = uint64_t(x1 - x) * uint64_t(std::popcount(unsigned(bits) & ((1u << rows) - 1)));
                if (spent + cost > allowance) break;  // cut: the work this input pays for is done
                spent += cost;
                for (int k = 0; k < rows; k++) {
                    if (!(bits & (1 << k))) continue;
                    auto *row = reinterpret_cast<uint32_t *>(px + (size_t(band * 6 + k) * size_t(width)) * 4);
                    std::fill(row + x, row + x1, pixel);
                }
            }
            x += repeat;
            repeat = 1;
        }
    }
    *painted = spent;
    return px;
}

}  // namespace

uint8_t *sixel_decode(const uint8_t *payload, size_t len, int *w, int *h) {
    if (w) *w = 0;
    if (h) *h = 0;
    SixelSize size;
    if (!sixel_measure(payload, len, &size)) return nullptr;
    uint64_t painted = 0;
    const uint64_t area = uint64_t(size.width) * uint64_t(size.height);
    const uint64_t paid = std::min(kSixelPaintPerByte * len, kSixelPaintOverdraw * area);
    uint8_t *px = sixel_paint(size, paid + kSixelPaintCreditMax, &painted);
    if (!px) return nullptr;
    if (w) *w = int(size.width);
    if (h) *h = int(size.height);
    return px;
}

void dispatch_sixel(Screen *s, const uint8_t *payload, size_t len) {
    SixelSize size;
    if (!sixel_measure(payload, len, &size)) return;
    // The size is known before anything is allocated: a picture the budgets cannot hold is
    // dropped here, and older pictures make room for one they can.
    if (!image_admit(s, size.width, size.height)) return;
    // Painting is paid for by the input: kSixelPaintPerByte pixels for each byte, up to a few
    // coats of the picture's area, and beyond that from a credit that fills up again with
    // time, so a picture that paints large areas from a few bytes still shows whole while a
    // flood of them cannot hold up the pane.
    const double now = screen_now_ms(s);
    if (s->sixel_credit_ms < 0 || now < s->sixel_credit_ms) {
        s->sixel_credit_px = kSixelPaintCreditMax;
    } else {
        const double refill = (now - s->sixel_credit_ms) * double(kSixelCreditPerMs);
        s->sixel_credit_px = uint64_t(std::min(double(s->sixel_credit_px) + refill, double(kSixelPaintCreditMax)));
    }
    s->sixel_credit_ms = now;
    const uint64_t area = uint64_t(size.width) * uint64_t(size.height);
    const uint64_t paid = std::min(kSixelPaintPerByte * len, kSixelPaintOverdraw * area);
    uint64_t painted = 0;
    uint8_t *px = sixel_paint(size, paid + s->sixel_credit_px, &painted);
    if (painted > paid) s->sixel_credit_px -= std::min(s->sixel_credit_px, painted - paid);
    if (!px) return;
    const int w = int(size.width), h = int(size.height);
    if (!image_append(s, px, w, h, s->cur_y, s->cur_x)) return;
    advance_past_image(s, h);
}
