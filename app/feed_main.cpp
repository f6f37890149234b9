// quillo-feed: a headless driver for the terminal model. It feeds a
// file, standard input or a command's output through a Screen and prints the grid with
// its colours, so the terminal model can be tried from any console.
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text.h"
#include "term/parser.h"
#include "term/screen.h"
#include "term/theme.h"

namespace {

const char kUsage[] =
    "usage: quillo-feed [--cols N] [--rows N] [--theme NAME] [--plain] [FILE | -e COMMAND]\n"
    "Feeds FILE (or standard input, or the output of COMMAND run by /bin/sh) through the\n"
    "terminal model and prints the resulting screen.\n";

const char kDemo[] =
    "\033]0;quillo demo\007"
    "\033[1mquillo\033[0m \033[2m0.3.100\033[0m: terminal model demo\r\n"
    "\033[31mred\033[0m \033[32mgreen\033[0m \033[34mblue\033[0m "
    "\033[38;5;208m256-colour\033[0m \033[38;2;255;105;180mdirect\033[0m\r\n"
    "\033[4:3mcurly\033[0m \033[9mstruck\033[0m \033[7minverse\033[0m "
    "wide: \xe4\xb8\xad\xe6\x96\x87 box: \033(0lqqk\033(B\r\n";

// Writes one cell's colours as SGR for a true-colour host terminal.
void emit_cell_style(const Screen *s, const Cell &c, std::string &out) {
    // Default colours win over indexed ones. An indexed value picks a palette entry by its low
    // byte. Anything else is taken as direct 0xRRGGBB, so 0xFF8000 prints as 255;128;0.
    auto resolve = [&](uint32_t v, bool def, bool idx, uint32_t dflt) {
        return def ? dflt : idx ? s->palette[v & 0xff] : v;
    };
    uint32_t fg = resolve(c.fg, c.attrs & ATTR_FG_DEFAULT, c.attrs & ATTR_FG_INDEXED, s->default_fg);
    uint32_t bg = resolve(c.bg, c.attrs & ATTR_BG_DEFAULT, c.attrs & ATTR_BG_INDEXED, s->default_bg);
    // The swap comes after resolving, so a cell with default colours still shows inverted.
    if (c.attrs & ATTR_INVERSE) std::swap(fg, bg);
    char buf[96];
    // The leading 0 resets the host first, so each emitted style stands alone and does not depend
    // on the one before it.
    std::snprintf(buf, sizeof buf, "\033[0%s%s%s%s;38;2;%u;%u;%u;48;2;%u;%u;%um", c.attrs & ATTR_BOLD ? ";1" : "",
                  c.attrs & ATTR_FAINT ? ";2" : "", c.attrs & ATTR_ITALIC ? ";3" : "",
                  c.attrs & ATTR_UNDERLINE ? ";4" : "", fg >> 16, fg >> 8 & 0xff, fg & 0xff, bg >> 16, bg >> 8 & 0xff,
                  bg & 0xff);
    out += buf;
}

void print_screen(Screen *s, bool plain) {
    std::string out, style, last;
    for (int r = 0; r < s->rows; r++) {
        last.clear();
        const Cell *row = screen_row(s, r);
        int n = s->cols;
        while (n > 0 && cell_is_blank(row[n - 1])) n--;
        for (int x = 0; x < n; x++) {
            // The wide character's own cell already prints the glyph that covers both columns, so
            // its spacer adds nothing.
            if (row[x].attrs & ATTR_WIDE_SPACER) continue;
            if (!plain) {
                style.clear();
                emit_cell_style(s, row[x], style);
                // The swap keeps this cell's style as the one to compare against next, reusing
                // both buffers instead of copying.
                if (style != last) out += style;  // only where the style changes
                last.swap(style);
            }
            // A cell that was never written has code point 0 and prints as a space.
            utf8_append(out, row[x].cp ? row[x].cp : ' ');
        }
        // Resetting at the row's end keeps the last colour from bleeding into the host's following
        // lines.
        if (!plain) out += "\033[0m";
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

void title_cb(void *, const char *t) { std::fprintf(stderr, "quillo-feed: title: %s\n", t); }

}  // namespace

int main(int argc, char **argv) {
    int cols = 80, rows = 24;
    bool plain = false;
    const char *file = nullptr, *command = nullptr, *theme = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument as this option's value. A flag given last, without a value,
        // exits with status 2.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "quillo-feed: %s needs a value\n%s", a.c_str(), kUsage);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--cols") {
            cols = std::atoi(value());
        } else if (a == "--rows") {
            rows = std::atoi(value());
        } else if (a == "--theme") {
            theme = value();
        } else if (a == "--plain") {
            plain = true;
        } else if (a == "-e") {
            command = value();
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "quillo-feed: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            // Every non-option replaces the file, so the last one given is read.
            file = argv[i];
        }
    }
    // atoi gives 0 for text that is not a number, which this lower bound rejects.
    if (cols < 1 || rows < 1 || cols > 4096 || rows > 4096) {
        std::fprintf(stderr, "quillo-feed: --cols and --rows take 1 to 4096\n");
        return 2;
    }
    ScreenHost host;
    host.set_title = title_cb;
    Screen *s = screen_new(cols, rows, kDefaultScrollback, host);
    if (!s) {
        std::fprintf(stderr, "quillo-feed: out of memory\n");
        return 1;
    }
    // The theme is applied before any input is fed, so palette and default colours are in place
    // when cells are printed.
    if (theme) {
        const Theme *t = theme_find(theme);
        if (!t) {
            std::fprintf(stderr, "quillo-feed: no theme named %s\n", theme);
            return 2;
        }
        screen_apply_theme(s, t);
    }

    FILE *in = nullptr;
    // Priority: command, then a named file, then "-" or piped standard input. An interactive
    // terminal with no file leaves in null, and the demo is shown.
    if (command) {
        in = popen(command, "r");
    } else if (file && std::strcmp(file, "-") != 0) {
        in = std::fopen(file, "rb");
    } else if (file || !isatty(0)) {
        in = stdin;
    }
    // errno here is whatever popen or fopen left on failure.
    if ((command || file) && !in) {
        std::fprintf(stderr, "quillo-feed: cannot open %s: %s\n", command ? command : file, std::strerror(errno));
        return 1;
    }
    if (in) {
        char buf[65536];
        size_t n, total = 0;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
            screen_feed(s, buf, n);
            total += n;
        }
        // Only empty standard input falls back to the demo; an empty file or silent command prints
        // a blank screen.
        if (total == 0 && !file && !command) screen_feed(s, kDemo, sizeof kDemo - 1);
        // Streams from popen must be closed with pclose, and standard input is left open.
        if (command) {
            pclose(in);
        } else if (in != stdin) {
            std::fclose(in);
        }
    } else {
        screen_feed(s, kDemo, sizeof kDemo - 1);
    }
    screen_sync_release(s);
    print_screen(s, plain);
    screen_free(s);
    return 0;
}
