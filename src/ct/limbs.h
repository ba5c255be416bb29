// Machine-word kernels of the engine. Numbers are stored in 32-bit words; the quadratic loops run
// on limbs of two words (64 bits, with 128-bit products) where the compiler has a 128-bit type,
// else on single words. Arrays are least significant limb first. Lengths are limb counts.
// Unless noted, r may equal a (or b) exactly, but the arrays must not overlap otherwise.
#ifndef CT_LIMBS_H
#define CT_LIMBS_H

#include <cstddef>
#include <cstdint>

namespace bn {

#if defined(__SIZEOF_INT128__)
using limb = std::uint64_t;
using dlimb = unsigned __int128;
#else
using limb = std::uint32_t;
using dlimb = std::uint64_t;
#endif
constexpr int LIMB_BITS = static_cast<int>(sizeof(limb) * 8);
constexpr std::size_t WORDS_PER_LIMB = sizeof(limb) / 4;

// Limbs needed for n 32-bit words.
constexpr std::size_t limbs_for(std::size_t words) { return (words + WORDS_PER_LIMB - 1) / WORDS_PER_LIMB; }

// dst[0..limbs_for(words)) = the words (a missing high half is zero). Returns the limb count.
std::size_t pack(limb *dst, const std::uint32_t *src, std::size_t words);
// dst[0..words) = the low words of src.
void unpack(std::uint32_t *dst, const limb *src, std::size_t words);

// Number of significant limbs (drops high zeros).
inline std::size_t norm(const limb *a, std::size_t n)
{
    while (n > 0 && a[n - 1] == 0)
        --n;
    return n;
}
// Number of significant 32-bit words in n limbs.
inline std::size_t word_count(const limb *a, std::size_t n)
{
    n = norm(a, n);
    if (n == 0)
        return 0;
    if constexpr (WORDS_PER_LIMB == 2)
        return 2 * n - ((a[n - 1] >> 16 >> 16) == 0 ? 1 : 0);
    else
        return n;
}
// -1, 0, 1 comparing two n-limb arrays.
int cmp(const limb *a, const limb *b, std::size_t n);

limb add_n(limb *r, const limb *a, const limb *b, std::size_t n);
limb sub_n(limb *r, const limb *a, const limb *b, std::size_t n);
// r = a + b (a of n limbs, a single limb b); returns the carry. n may be 0.
limb add_1(limb *r, const limb *a, std::size_t n, limb b);
limb sub_1(limb *r, const limb *a, std::size_t n, limb b);
// r = a * b; returns the high limb.
limb mul_1(limb *r, const limb *a, std::size_t n, limb b);
// r += a * b; returns the carry out of r[n - 1].
limb addmul_1(limb *r, const limb *a, std::size_t n, limb b);
// r -= a * b; returns the borrow out of r[n - 1].
limb submul_1(limb *r, const limb *a, std::size_t n, limb b);
// r = a << s, r = a >> s for 0 < s < LIMB_BITS; return the bits shifted out.
limb lshift(limb *r, const limb *a, std::size_t n, unsigned s);
limb rshift(limb *r, const limb *a, std::size_t n, unsigned s);

// Scratch limbs that mul and sqr need for operands of up to n limbs.
constexpr std::size_t mul_scratch(std::size_t n) { return 8 * n + 256; }
// r[0..an+bn) = a * b, an >= bn >= 1; r must not overlap a or b. tmp holds mul_scratch(an).
void mul(limb *r, const limb *a, std::size_t an, const limb *b, std::size_t bn, limb *tmp);
// r[0..2n) = a * a, n >= 1; r must not overlap a. tmp holds mul_scratch(n).
void sqr(limb *r, const limb *a, std::size_t n, limb *tmp);

// floor((B^2 - 1) / d) - B for a normalised d (top bit set), B = 2^LIMB_BITS.
limb reciprocal(limb d);
// q = (u1 * B + u0) / d, *rem = the remainder, for normalised d with u1 < d and v = reciprocal(d).
limb div21(limb u1, limb u0, limb d, limb v, limb *rem);

// q[0..n) = a / d, returns a mod d (d != 0). q may equal a.
limb divrem_1(limb *q, const limb *a, std::size_t n, limb d);
// Long division of u (un limbs) by v (vn >= 2 limbs, top limb non-zero, un >= vn):
// q[0..un - vn + 1) = the quotient, u[0..vn) = the remainder (u's higher limbs are clobbered).
// tmp holds un + vn + 1 limbs. q must not overlap u, v or tmp.
void divrem(limb *q, limb *u, std::size_t un, const limb *v, std::size_t vn, limb *tmp);

} // namespace bn

#endif
