#include "batch/hankel_memo.hpp"

#include <algorithm>
#include <cstring>

namespace hk {

namespace {

// At most this many panels and values are kept: a ray of an ordinary triple
// evaluates well under a hundred panels.
constexpr std::int32_t kMaxPanels = 1024;
constexpr std::int32_t kMaxValues = 1 << 15;
constexpr std::int32_t kTableBits = 11;  // twice kMaxPanels positions
constexpr std::int32_t kTableSize = 1 << kTableBits;
constexpr std::int32_t kFirstPanels = 64;

std::uint64_t bits_of(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

}  // namespace

void HankelMemo::reset(std::int32_t nodes) {
    nodes_ = nodes;
    capacity_ = nodes > 0 ? std::min(kMaxPanels, kMaxValues / nodes) : 0;
    used_ = 0;
    if (capacity_ == 0) return;
    // The memo only saves work: without memory for it the rays compute all.
    try {
        table_.assign(kTableSize, 0);
        key_a_.resize(std::size_t(capacity_));
        key_b_.resize(std::size_t(capacity_));
    } catch (...) {
        capacity_ = 0;
    }
}

// The values grow with the panels kept, from kFirstPanels on: an ordinary
// triple keeps a few dozen, and values allocated in full at every call (2 x
// 128 KiB per worker with the 16-point rule) were mapped and zero-filled by
// the system each time, which cost a short call as much as its work. Slots
// are handed out one panel at a time and their pointers are used before the
// next is asked for, so moving the values as they grow is safe.
bool HankelMemo::make_room(std::int32_t slots) {
    const std::size_t need = std::size_t(slots) * std::size_t(nodes_);
    if (re_.size() >= need) return true;
    const std::size_t most = std::size_t(capacity_) * std::size_t(nodes_);
    const std::size_t grown = std::max({need, 2 * re_.size(), std::size_t(kFirstPanels) * std::size_t(nodes_)});
    try {
        re_.resize(std::min(grown, most));
        im_.resize(std::min(grown, most));
    } catch (...) {
        return false;
    }
    return true;
}

std::int32_t HankelMemo::probe(double a, double b) const {
    const std::uint64_t h =
        (bits_of(a) * 0x9E3779B97F4A7C15ull) ^ (bits_of(b) * 0xC2B2AE3D27D4EB4Full);
    std::int32_t pos = std::int32_t(h >> (64 - kTableBits));
    // Never more than half full, so a free position is always found.
    for (;;) {
        const std::int32_t slot = table_[std::size_t(pos)] - 1;
        if (slot < 0) return pos;
        if (bits_of(key_a_[std::size_t(slot)]) == bits_of(a) &&
            bits_of(key_b_[std::size_t(slot)]) == bits_of(b))
            return pos;
        pos = (pos + 1) & (kTableSize - 1);
    }
}

bool HankelMemo::reserve(double a, double b, double*& re, double*& im) {
    if (used_ >= capacity_) return false;
    const std::int32_t pos = probe(a, b);
    if (table_[std::size_t(pos)] != 0 || !make_room(used_ + 1)) return false;
    const std::int32_t slot = used_++;
    table_[std::size_t(pos)] = slot + 1;
    key_a_[std::size_t(slot)] = a;
    key_b_[std::size_t(slot)] = b;
    re = re_.data() + std::size_t(slot) * std::size_t(nodes_);
    im = im_.data() + std::size_t(slot) * std::size_t(nodes_);
    return true;
}

bool HankelMemo::find(double a, double b, const double*& re, const double*& im) const {
    if (used_ == 0) return false;
    const std::int32_t slot = table_[std::size_t(probe(a, b))] - 1;
    if (slot < 0) return false;
    re = re_.data() + std::size_t(slot) * std::size_t(nodes_);
    im = im_.data() + std::size_t(slot) * std::size_t(nodes_);
    return true;
}

}  // namespace hk
