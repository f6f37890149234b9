// Fuzz target for the remote-control JSON reader: a request is outside input, so whatever the
// bytes, parsing must neither crash nor recurse without bound, and whatever parses must
// survive the writer: written back and read again it gives the same text.
//
// Input layout: the whole input is one request text. The same function runs in the libFuzzer
// build and in fuzz_json_replay, which replays fuzz/corpus/json/ in every build.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rc/json.h"

namespace {

volatile uint64_t g_sink;

// Every accessor the commands use, on every member and element.
uint64_t read_all(const jp_value &v, const jp_value *parent) {
    uint64_t sum = uint64_t(rc_int(&v, 7)) + rc_bool(&v) + std::string_view(rc_str(&v, "")).size();
    if (v.type == JP_OBJ) {
        for (const std::string &k : v.keys) sum += rc_obj_get(&v, k.c_str()) != nullptr;
        sum += rc_payload_get(&v, "match") != nullptr;
    }
    if (parent) sum += rc_obj_get(parent, "cmd") != nullptr;
    for (const jp_value &item : v.items) sum += read_all(item, &v);
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);

    // Any input placed in a string comes back as that string, and only that.
    RcBuf quoted;
    rc_buf_jstrn(&quoted, text.data(), text.size());
    auto s = jp_parse(quoted.s);
    if (!s || s->type != JP_STR || s->str != text) abort();

    auto v = jp_parse(text);
    if (!v) return 0;
    uint64_t sum = read_all(*v, nullptr);
    RcBuf once;
    rc_buf_json(&once, *v);
    auto again = jp_parse(once.s);
    if (!again) abort();
    RcBuf twice;
    rc_buf_json(&twice, *again);
    if (once.s != twice.s) abort();
    g_sink = sum;
    return 0;
}
