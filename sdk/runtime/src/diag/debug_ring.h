// Reading the diagnostic rings: one set of rules for every command that
// lists records.
//
// Record k (k counts from 0 over the life of the ring) lives at slot
// k mod capacity. The ring holds records [oldest, total), where oldest is
// total - capacity once the ring has wrapped and 0 before. A slot only counts
// as record k when the sequence number stored in it is the one expected for k
// (records whose seq field is k, or k + 1 for rings that number from 1), so a
// slot being overwritten or never written is skipped instead of listed under
// the wrong number.
#ifndef BREVIAN_DEBUG_RING_H
#define BREVIAN_DEBUG_RING_H

#include <cstddef>
#include <cstdint>
#include <cstring>

struct RingSpan {
    uint64_t from;  // first record listed
    uint64_t to;    // one past the last
    uint64_t count() const { return to > from ? to - from : 0; }
};

inline uint64_t ring_oldest(uint64_t total, uint64_t capacity) {
    return total > capacity ? total - capacity : 0;
}

// The newest `count` records still held, oldest first. count 0 lists none.
inline RingSpan ring_tail(uint64_t total, uint64_t capacity, uint64_t count) {
    const uint64_t oldest = ring_oldest(total, capacity);
    const uint64_t held = total - oldest;
    if (count > held) count = held;
    return {total - count, total};
}

// Records [lo, hi) clipped to what the ring still holds.
inline RingSpan ring_range(uint64_t total, uint64_t capacity, uint64_t lo, uint64_t hi) {
    const uint64_t oldest = ring_oldest(total, capacity);
    if (lo < oldest) lo = oldest;
    if (hi > total) hi = total;
    if (hi < lo) hi = lo;
    return {lo, hi};
}

// `before` records before the anchor, the anchor and `after` records after
// it, clipped; a `before` larger than the anchor starts at record 0.
inline RingSpan ring_window(uint64_t total, uint64_t capacity, uint64_t anchor, uint64_t before, uint64_t after) {
    const uint64_t lo = before > anchor ? 0 : anchor - before;
    const uint64_t hi = after >= UINT64_MAX - anchor ? UINT64_MAX : anchor + after + 1;  // saturates
    return ring_range(total, capacity, lo, hi);
}

// Record k of a ring whose entries carry a `seq` field equal to k + base,
// or null when the ring no longer (or not yet) holds it.
template <class T>
inline const T* ring_record(const T* ring, uint64_t capacity, uint64_t total, uint64_t k, uint64_t base = 0) {
    if (k >= total || k < ring_oldest(total, capacity)) return nullptr;
    const T* r = &ring[k % capacity];
    return (uint64_t)r->seq == k + base ? r : nullptr;
}

// Empties a fixed ring: every slot zero, the count of records written 0.
template <class T, size_t N>
void ring_clear(T (&ring)[N], uint64_t& total) {
    std::memset(ring, 0, sizeof ring);
    total = 0;
}

#endif
