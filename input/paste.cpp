#include "input/paste.h"

#include <cstdint>

#include "base/text.h"
#include "input/encode.h"
#include "term/screen.h"
#include "term/utf8.h"

namespace {

// Controls a terminal acts on rather than shows; TAB, LF and CR are kept as layout.
bool is_dropped_control(uint32_t cp) {
    if (cp == '\t' || cp == '\n' || cp == '\r') return false;
    return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f);
}

}  // namespace

std::string paste_clean(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    const uint8_t *end = p + text.size();
    while (p < end) {
        uint32_t cp;
        int n;
        if (*p < 0x80) {
            cp = *p, n = 1;
        } else if ((n = utf8_decode_whole(p, end, &cp)) == 0) {
            // A lone continuation byte, a cut sequence or a byte that never starts one.
            cp = 0xfffd, n = 1;
        }
        p += n;
        if (is_dropped_control(cp)) continue;
        char u[4];
        out.append(u, size_t(utf8_encode(cp, u)));
    }
    return out;
}

std::string paste_encode(const Screen &s, std::string_view text) {
    std::string clean = paste_clean(text);
    if (clean.empty()) return clean;
    if (!s.bracketed_paste) return clean;
    return "\x1b[200~" + clean + "\x1b[201~";
}
