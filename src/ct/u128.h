// An unsigned 128-bit value for targets without a 128-bit type (32-bit x86 and ARM): two 64-bit
// halves with just the steps the 64-bit limb loops take (a 64-bit value widened, sums with
// 64-bit values, one 64 x 64 product, the high half by a shift of 64, the low half), giving the
// same values bit for bit as unsigned __int128 does.
#ifndef CT_U128_H
#define CT_U128_H

#include <cstdint>

namespace bn {

struct U128 {
    std::uint64_t lo = 0, hi = 0;
    constexpr U128() = default;
    constexpr U128(std::uint64_t v) : lo(v) {}
    // Carries and borrows from the top bits, not comparisons: on 32-bit x86 a comparison of
    // 64-bit values becomes a branch, and these run on secret values.
    friend constexpr U128 operator+(U128 a, std::uint64_t b)
    {
        const std::uint64_t s = a.lo + b;
        a.hi += ((a.lo & b) | ((a.lo | b) & ~s)) >> 63;
        a.lo = s;
        return a;
    }
    friend constexpr U128 operator-(U128 a, std::uint64_t b)
    {
        const std::uint64_t d = a.lo - b;
        a.hi -= ((~a.lo & b) | (~(a.lo ^ b) & d)) >> 63;
        a.lo = d;
        return a;
    }
    // The full product of two 64-bit values: a must be a widened 64-bit value.
    friend constexpr U128 operator*(U128 a, std::uint64_t b)
    {
        const std::uint64_t x0 = a.lo & 0xFFFFFFFFu, x1 = a.lo >> 32, y0 = b & 0xFFFFFFFFu, y1 = b >> 32;
        const std::uint64_t p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
        const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        U128 r;
        r.lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
        r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
        return r;
    }
    // Only the high half is ever taken (a shift by 64).
    constexpr U128 operator>>(int) const { return U128(hi); }
    explicit constexpr operator std::uint64_t() const { return lo; }
    explicit constexpr operator unsigned char() const { return static_cast<unsigned char>(lo); }
};

} // namespace bn

#endif
