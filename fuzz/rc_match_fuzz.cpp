// Fuzz target for what remote control reads out of a request besides its JSON: the pane-match
// expression, send-text's escapes, send-key's key names, colour values and user variables.
// Whatever the bytes, nothing may crash or recurse without bound, and the results must keep
// their documented bounds.
//
// Input layout: the text up to the first zero byte is the match expression; the rest is used,
// whole, as send-text's text, a key name, a colour value and a user-variable entry. The same
// function runs in the libFuzzer build and in fuzz_rc_match_replay.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "rc/match.h"
#include "rc/pane_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string all(reinterpret_cast<const char *>(data), size);
    size_t zero = all.find('\0');
    std::string expr = all.substr(0, zero);
    std::string rest = zero == std::string::npos ? std::string() : all.substr(zero + 1);

    std::vector<std::string> tokens = rc_match_tokens(expr.c_str());
    if (tokens.empty() || tokens.size() > kRcMatchMaxTokens) abort();
    for (const std::string &t : tokens)
        if (t.empty() || t.size() > kRcMatchTokenMax) abort();
    std::vector<std::string> vars = {"k=v", "role=" + rest.substr(0, 40)};
    RcPaneFacts panes[3];
    panes[0] = {1, 0, 10, "/home", "vim", "", &vars, 3, true};
    panes[1] = {2, 1, -1, rest.c_str(), rest.c_str(), rest.c_str(), nullptr, 5, false};
    panes[2] = {int(size), int(size % 7), long(size), "", "", "", &vars, int(size % 6), false};
    for (const RcPaneFacts &p : panes) (void)rc_match_eval(tokens, p);

    std::string text = rest;
    size_t n = rc_unescape(&text);
    if (n != text.size() || n > rest.size()) abort();

    std::string keys;
    rc_key_bytes(rest.c_str(), &keys);
    if (keys.size() > 64 + 1) abort();  // at most the cut name and an ESC

    uint32_t colour = 0;
    if (parse_hex_colour(rest.c_str(), &colour) && colour > 0xffffff) abort();

    std::vector<std::string> uv;
    for (size_t i = 0; i < 40; i++) rc_uvar_set(&uv, (rest + std::to_string(i)).c_str());
    if (uv.size() > kRcUserVarsMax) abort();
    for (const std::string &e : uv)
        if (e.size() > kRcUserVarMax) abort();
    return 0;
}
