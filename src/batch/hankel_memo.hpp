// The H0 values of the first tail ray, kept for the second. The two rays are
// mirror images in the real axis, and for real rho H0^(2)(conj w) equals
// conj H0^(1)(w), so wherever the second ray splits its panels as the first
// did it takes the first ray's values instead of computing them again.
#pragma once

#include <cstdint>
#include <vector>

namespace hk {

class HankelMemo {
public:
    // Forgets every panel; from now on panels hold `nodes` values each.
    void reset(std::int32_t nodes);

    // Room for the values of panel [a, b] (`nodes` real and imaginary parts),
    // or false when the memo is full or already holds that panel.
    bool reserve(double a, double b, double*& re, double*& im);

    // The values kept for panel [a, b], or false.
    bool find(double a, double b, const double*& re, const double*& im) const;

private:
    std::int32_t probe(double a, double b) const;  // table position of [a, b] or of a free entry
    bool make_room(std::int32_t slots);            // values for that many panels, or false

    std::int32_t nodes_ = 0;
    std::int32_t capacity_ = 0;  // panels
    std::int32_t used_ = 0;
    std::vector<double> key_a_, key_b_;
    std::vector<std::int32_t> table_;  // slot + 1 per position, 0 when free
    std::vector<double> re_, im_;
};

}  // namespace hk
