// Frame time of a full repaint of a dense 200x50 pane (mixed colours, attributes, box drawing
// and wide characters) into an off-screen target, with Mesa's software OpenGL.
//   bench/run frame [frames] [font size]
// Without a DISPLAY the program runs itself again under xvfb-run. The last line reads
//   ms_per_frame=... shader_ms_per_frame=... unchanged_ms_per_frame=... cold_glyph_ms=... draw_calls=...
//   quads=... cell=WxH pixels=WxH way=composed|shader
// where ms_per_frame is the median frame of the dense screen drawn the way the renderer picks
// for this GL. Frames alternate between two different dense screens, so every row changes every
// frame and nothing drawn before can be reused. shader_ms_per_frame is the same with the cell
// grid forced onto its shader way, unchanged_ms_per_frame the repaint of a screen that did not
// change. cold_glyph_ms is the first repaint of a screen of 10,000 one-cell characters none of
// which was drawn before (each looked up in the fallback fonts, rasterised and given a slot); the
// line "cold:" before gives that frame's CPU time and the median of the repaints that follow it.
// The lines before give means, fastest frames, the process CPU time per frame (the
// rasteriser's threads included), the same figures for shell-like output, and the load average.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "base/text.h"
#include "bench/display.h"
#include "gfx/cell_grid.h"
#include "gfx/draw.h"
#include "gfx/texture.h"
#include "gfx/window.h"
#include "render/caches.h"
#include "render/draw_pane.h"
#include "render/fallback.h"
#include "render/fonts.h"
#include "term/parser.h"
#include "term/screen.h"

namespace {

constexpr int kCols = 200, kRows = 50;
constexpr int kDefaultFontSize = 20;  // the program's default size
constexpr int kWarmupFrames = 10;

// CPU time of the whole process (the GL's rasteriser threads included), in milliseconds.
double process_cpu_ms() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// CPU time of this thread, in milliseconds: what a frame cost, whatever else the machine ran.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The one-minute load average, to read the figures against.
std::string load_average() {
    FILE *f = std::fopen("/proc/loadavg", "r");
    char buf[64] = "?";
    if (f) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
        std::fclose(f);
    }
    char *sp = std::strchr(buf, ' ');
    if (sp) *sp = 0;
    return buf;
}

// Every cell printable, colours and attributes changing every few cells.
std::string dense_screen(uint32_t seed) {
    static const char *kAttrs[] = {"", "1;", "2;", "4;", "7;", "9;", "4:3;", "1;4;"};
    static const char *kWide = "\xE6\xBC\xA2";
    static const char *kBox = "\xE2\x94\x80";
    std::string t;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int row = 0; row < kRows; row++) {
        t += "\033[" + std::to_string(row + 1) + ";1H";
        int col = 0;
        while (col < kCols) {
            t += "\033[0;";
            t += kAttrs[next() % 8];
            switch (next() % 3) {
                case 0: t += "38;5;" + std::to_string(next() % 256) + ";48;5;" + std::to_string(next() % 256); break;
                case 1:
                    t += "38;2;" + std::to_string(next() % 256) + ";" + std::to_string(next() % 256) + ";" +
                         std::to_string(next() % 256);
                    break;
                default: t += std::to_string(30 + next() % 8) + ";" + std::to_string(40 + next() % 8); break;
            }
            t += "m";
            int run = 1 + int(next() % 6);
            for (int i = 0; i < run && col < kCols; i++) {
                uint32_t k = next() % 40;
                if (k == 0 && col + 2 <= kCols) {
                    t += kWide;
                    col += 2;
                } else if (k == 1) {
                    t += kBox;
                    col++;
                } else {
                    t += char('!' + next() % 94);
                    col++;
                }
            }
        }
    }
    return t + "\033[0m\033[1;1H";
}

// Shell-like output for comparison: lines of 10 to 90 characters, a few coloured words, the
// rest of each row blank.
std::string typical_screen(uint32_t seed) {
    std::string t;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int row = 0; row < kRows; row++) {
        t += "\033[" + std::to_string(row + 1) + ";1H";
        int len = 10 + int(next() % 80);
        for (int col = 0; col < len; col++) {
            if (next() % 12 == 0) t += "\033[" + std::to_string(31 + next() % 6) + "m";
            if (next() % 12 == 0) t += "\033[0m";
            t += char('a' + next() % 26);
        }
        t += "\033[0m";
    }
    return t;
}

// A screen of kCols x kRows one-cell characters, each a different code point that the pane's
// font does not have and an installed font does, starting at `from`: glyphs no frame has drawn.
std::string cold_screen(Renderer *r, uint32_t from, uint32_t *next) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const std::vector<FallbackFace> &chain = fallback_chain(&r->caches->fallback);
    std::string t = "\033[H";
    uint32_t cp = from;
    for (int row = 0; row < kRows; row++) {
        t += "\033[" + std::to_string(row + 1) + ";1H";
        for (int col = 0; col < kCols && cp < 0x30000; cp++) {
            if (wcwidth(wchar_t(cp)) != 1 || cp_width(cp) != 1 || font_atlas_find(*r->font, cp)) continue;
            bool covered = false;
            for (const FallbackFace &f : chain) covered = covered || (!f.color && fallback_face_covers(f, cp));
            if (!covered) continue;
            utf8_append(t, cp);
            col++;
        }
    }
    *next = cp;
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    bench_ensure_display("bench_frame", argv);
    int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    if (frames < 1) frames = 200;
    int font_size = argc > 2 ? std::atoi(argv[2]) : kDefaultFontSize;
    if (font_size < 6 || font_size > 96) font_size = kDefaultFontSize;
    char err[256] = {};
    GfxWindow *w = window_create(64, 64, "bench frame", WINDOW_HIDDEN, nullptr, err);
    if (!w) {
        std::fprintf(stderr, "bench_frame: %s\n", err);
        return 1;
    }
    Renderer r;
    const EmbeddedFont *f = embedded_font_lookup("DejaVuSansMono");
    if (!f || !renderer_init_with_data(&r, f->data, f->size, f->format, "embedded:DejaVuSansMono", font_size)) {
        std::fprintf(stderr, "bench_frame: font\n");
        return 1;
    }
    r.pad_x = r.pad_y = 6;
    int pw = 0, ph = 0;
    renderer_pane_size(&r, kCols, kRows, &pw, &ph);
    GfxRenderTarget rt = target_create(pw, ph);
    if (!rt.fbo) {
        std::fprintf(stderr, "bench_frame: cannot make a %dx%d target\n", pw, ph);
        return 1;
    }
    struct Result {
        double median, mean, min, cpu;
        GfxDrawStats stats;
    };
    // Full repaints alternating between two screens (or of one, when both are the same): the
    // median frame, since other work on a shared machine stretches some frames but not the
    // middle one.
    auto measure = [&](const std::string &bytes_a, const std::string &bytes_b) {
        Screen *screens[2];
        for (int k = 0; k < 2; k++) {
            screens[k] = screen_new(kCols, kRows, 1000, ScreenHost{});
            const std::string &bytes = k ? bytes_b : bytes_a;
            screen_feed(screens[k], bytes.data(), bytes.size());
            screens[k]->cursor_style = 1;
        }
        Result res{};
        auto frame = [&](int i) {
            target_begin(rt);
            draw_clear({0, 0, 0, 255});
            renderer_draw(&r, screens[i % 2], {.time = i * 0.016});
            draw_flush();
            res.stats = draw_stats();
            draw_finish();
            target_end();
        };
        for (int i = 0; i < kWarmupFrames; i++) frame(i);
        std::vector<double> times;
        const double cpu0 = process_cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; i++) {
            auto a = std::chrono::steady_clock::now();
            frame(i);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
        }
        res.mean = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
        res.cpu = (process_cpu_ms() - cpu0) / frames;
        std::sort(times.begin(), times.end());
        res.median = times[times.size() / 2];
        res.min = times.front();
        for (Screen *s : screens) screen_free(s);
        return res;
    };
    const std::string dense_a = dense_screen(12345), dense_b = dense_screen(54321);
    const Result typical = measure(typical_screen(777), typical_screen(778));
    const Result dense = measure(dense_a, dense_b);
    const Result unchanged = measure(dense_a, dense_a);
    const bool composed = r.grid_way != GRID_SHADER && gfx_software_renderer();
    r.grid_way = GRID_SHADER;
    const Result shader = measure(dense_a, dense_b);
    r.grid_way = GRID_AUTO;

    // The first repaint of a screen of glyphs never drawn before (each found, rasterised and
    // placed on the way), then repaints of it once they are known.
    uint32_t next = 0;
    Screen *cold = screen_new(kCols, kRows, 1000, ScreenHost{});
    const std::string cold_bytes = cold_screen(&r, 0x100, &next);
    screen_feed(cold, cold_bytes.data(), cold_bytes.size());
    double cold_ms = 0;
    std::vector<double> warm;
    double cold_cpu_ms = 0;
    for (int i = 0; i < 21; i++) {
        auto a = std::chrono::steady_clock::now();
        const double cpu0 = thread_cpu_ms();
        target_begin(rt);
        draw_clear({0, 0, 0, 255});
        renderer_draw(&r, cold, {.time = 0});
        draw_finish();
        target_end();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
        if (i == 0)
            cold_ms = ms, cold_cpu_ms = thread_cpu_ms() - cpu0;
        else
            warm.push_back(ms);
    }
    std::sort(warm.begin(), warm.end());
    screen_free(cold);
    std::printf("cold: glyphs=%d last=U+%04X cpu_ms=%.1f warm_ms_per_frame=%.3f\n", kCols * kRows, next - 1,
                cold_cpu_ms, warm[warm.size() / 2]);

    std::printf("frames=%d font=DejaVuSansMono size=%d load=%s\n", frames, font_size, load_average().c_str());
    std::printf("typical_ms_per_frame=%.3f typical_cpu_ms=%.3f\n", typical.median, typical.cpu);
    std::printf("dense: mean_ms=%.3f min_ms=%.3f cpu_ms_per_frame=%.3f\n", dense.mean, dense.min, dense.cpu);
    std::printf("shader: mean_ms=%.3f min_ms=%.3f cpu_ms_per_frame=%.3f\n", shader.mean, shader.min, shader.cpu);
    std::printf(
        "ms_per_frame=%.3f shader_ms_per_frame=%.3f unchanged_ms_per_frame=%.3f cold_glyph_ms=%.1f draw_calls=%d "
        "quads=%d cell=%dx%d pixels=%dx%d way=%s\n",
        dense.median, shader.median, unchanged.median, cold_ms, dense.stats.draw_calls, dense.stats.quads, r.cell_w,
        r.cell_h, pw, ph, composed ? "composed" : "shader");
    target_free(&rt);
    renderer_shutdown(&r);
    window_destroy(w);
    gfx_terminate();
    return 0;
}
