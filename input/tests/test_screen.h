// A real Screen for the encoders to read their modes from, put into those modes the way a
// child would: by writing the escape sequences to it.
#pragma once

#include <memory>
#include <string>

#include "term/parser.h"
#include "term/screen.h"

struct ScreenFree {
    void operator()(Screen *s) const { screen_free(s); }
};
using ScreenPtr = std::unique_ptr<Screen, ScreenFree>;

inline ScreenPtr screen_with(const std::string &child_output, int cols = 300, int rows = 300) {
    ScreenPtr s(screen_new(cols, rows, 1000, ScreenHost{}));
    screen_feed(s.get(), child_output.data(), child_output.size());
    return s;
}

// Shows control bytes readably in failure messages.
inline std::string visible(const std::string &bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string o;
    for (unsigned char c : bytes) {
        if (c == 0x1b) {
            o += "\\e";
        } else if (c < 0x20 || c >= 0x7f) {
            o += "\\x";
            o += hex[c >> 4];
            o += hex[c & 15];
        } else {
            o += char(c);
        }
    }
    return o;
}
