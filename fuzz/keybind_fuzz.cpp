// Fuzz target for the key-binding file parser: keybindings.conf is a file the user (or a
// dotfiles tool) edits, so whatever it holds must load without a crash and leave a table
// the matcher can trust.
//
// The input is the file's text, applied on top of the defaults. The target then checks the
// table (sizes, action ids, terminated arguments and messages), that every binding's
// sequence written back as text parses to the same chords, and runs the bytes again as key
// presses through the matcher and the argument helpers.
// The same function runs in the libFuzzer build and in fuzz_keybind_replay, which replays the
// corpus in fuzz/corpus/keybind/ in every build.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/keybind.h"

namespace {

void fail(const char *what) {
    fprintf(stderr, "keybind_fuzz: %s\n", what);
    abort();
}

KeyMap g_km;  // large: one instance, reset by every load

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KeyMap *km = &g_km;
    keybind_defaults(km);
    km->error_count = 0;
    keybind_apply_text(km, reinterpret_cast<const char *>(data), size);

    if (km->count < 0 || km->count > kMaxBindings) fail("binding count");
    if (km->error_count < 0 || km->error_count > kMaxKeymapErrors) fail("error count");
    for (int i = 0; i < km->error_count; i++)
        if (!memchr(km->errors[i], 0, kKeymapErrorLen)) fail("error not terminated");
    for (int i = 0; i < km->count; i++) {
        const KeyBinding &b = km->bindings[i];
        if (b.chord_count < 1 || b.chord_count > kMaxChords) fail("chord count");
        if (b.action < 1 || b.action >= KA_COUNT) fail("action id");
        if (!memchr(b.args, 0, sizeof b.args)) fail("args not terminated");
        // Written back and read again, a sequence is the same sequence.
        const std::string text = keybind_format_seq(b.chords, b.chord_count);
        Chord again[kMaxChords];
        char err[kKeymapErrorLen];
        int n = keybind_parse_seq(text.c_str(), again, err, sizeof err);
        if (n != b.chord_count) fail("sequence text does not parse back");
        for (int k = 0; k < n; k++)
            if (!(again[k] == b.chords[k])) fail("sequence text parses to other chords");
        // Sequences in the table never clash with each other.
        for (int j = 0; j < i; j++) {
            const KeyBinding &o = km->bindings[j];
            int m = std::min(o.chord_count, b.chord_count), k = 0;
            while (k < m && o.chords[k] == b.chords[k]) k++;
            if (k == m) fail("clashing bindings");
        }
        (void)keybind_unescape(b.args);
        (void)keybind_split_words(b.args);
    }

    // The bytes as key presses: pairs of (key, modifiers).
    PendingSeq pending;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const KeyBinding *b = nullptr;
        int r = keybind_feed(km, &pending, int(data[i]) * 2, data[i + 1] & 15, &b);
        if (r < KEYFEED_UNBOUND || r > KEYFEED_CANCELLED) fail("feed result");
        if ((r == KEYFEED_MATCHED) != (b != nullptr)) fail("matched binding");
        if (pending.count < 0 || pending.count > kMaxChords) fail("pending count");
        (void)keybind_pending_text(pending);
    }
    return 0;
}
