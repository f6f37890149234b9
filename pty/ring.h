// A byte ring between one producer thread and one consumer, guarded by the owner's mutex.
//
// Positions are 64-bit byte counts since the ring was made and never wrap in practice; the
// slot of a position is pos mod capacity. Keeping counts instead of wrapped indexes makes
// "how much is waiting" a plain subtraction and lets a reader compare positions taken at
// different times (the cursor-position answer relies on that, see pty/local.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

// Rings of child output hold 1 MiB: a burst written while the frame loop is busy is kept.
constexpr size_t kOutputRingBytes = 1u << 20;

struct ByteRing {
    std::unique_ptr<char[]> buf;
    size_t cap = 0;     // a power of two
    uint64_t wpos = 0;  // bytes ever appended
    uint64_t rpos = 0;  // bytes ever taken (or dropped)
};

// Slot of a position: pos mod cap, with cap a power of two.
inline size_t ring_slot(const ByteRing &r, uint64_t pos) { return size_t(pos & (r.cap - 1)); }
// Bytes waiting: wpos - rpos, never more than cap.
inline size_t ring_used(const ByteRing &r) { return size_t(r.wpos - r.rpos); }

inline bool ring_init(ByteRing &r, size_t cap) {
    r.buf.reset(new (std::nothrow) char[cap]);
    r.cap = r.buf ? cap : 0;
    r.wpos = r.rpos = 0;
    return r.buf != nullptr;
}

inline size_t ring_free(const ByteRing &r) { return r.cap - ring_used(r); }

// Appends at most ring_free(r) bytes and returns how many went in; it never overwrites.
inline size_t ring_put(ByteRing &r, const char *src, size_t len) {
    size_t n = len < ring_free(r) ? len : ring_free(r);
    size_t at = ring_slot(r, r.wpos);
    size_t first = n < r.cap - at ? n : r.cap - at;
    memcpy(r.buf.get() + at, src, first);
    memcpy(r.buf.get(), src + first, n - first);
    r.wpos += n;
    return n;
}

// Appends everything, dropping the oldest bytes when there is no room: for buffers whose
// consumer may be gone for good (a daemon session nobody is attached to).
inline void ring_put_overwrite(ByteRing &r, const char *src, size_t len) {
    if (len >= r.cap) {
        // Only the last cap bytes survive; everything before them counts as dropped.
        src += len - r.cap;
        r.wpos += len - r.cap;
        r.rpos = r.wpos;
        len = r.cap;
    } else if (len > ring_free(r)) {
        r.rpos += len - ring_free(r);
    }
    ring_put(r, src, len);
}

// Copies up to max waiting bytes out without taking them.
inline size_t ring_peek(const ByteRing &r, char *dst, size_t max) {
    size_t n = max < ring_used(r) ? max : ring_used(r);
    size_t at = ring_slot(r, r.rpos);
    size_t first = n < r.cap - at ? n : r.cap - at;
    memcpy(dst, r.buf.get() + at, first);
    memcpy(dst + first, r.buf.get(), n - first);
    return n;
}

// Takes up to max bytes from the front.
inline size_t ring_take(ByteRing &r, char *dst, size_t max) {
    size_t n = ring_peek(r, dst, max);
    r.rpos += n;
    return n;
}
