// Fixed-size residue arithmetic for eight-word (256-bit) moduli.
#ifndef CT_FE256_H
#define CT_FE256_H

// Fixed-size residue arithmetic for an odd modulus of exactly eight 32-bit words, held as four
// 64-bit limbs, least significant first. The Montgomery radix is R = 2^256, the radix the
// engine uses for an eight-word modulus, so every value here equals the engine's residue bit
// for bit and the curve code can use these kernels in place of the general operations.
// Inputs must be fully reduced (< p) and so are all outputs; outputs may alias inputs.

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "ct/ct_util.h"
#include "ct/fe256_adx.h"

#define FE256_INLINE inline __attribute__((always_inline))

namespace fe256 {

using u64 = unsigned long long; // the limb type of the carry intrinsics
#if defined(__SIZEOF_INT128__)
#define FE256_HAVE_U128 1
using u128 = unsigned __int128;
#endif
using carry_t = unsigned char;

struct Fe {
    u64 v[4];
};

// A modulus known at run time. The kernels take any type with these three members.
struct Modulus {
    static constexpr bool special = false;
    static constexpr bool adx = false;
    static constexpr bool any_adx = false;
    Fe p;
    u64 n0; // -p^-1 mod 2^64
    Fe one; // R mod p
};

// NIST P-256, p = 2^256 - 2^224 + 2^192 + 2^96 - 1, as constants, with the reduction step
// specialised to its form (see add_qp).
struct P256 {
    static constexpr bool special = true;
    static constexpr bool adx = false;
    static constexpr bool any_adx = false;
    static constexpr Fe p = {{0xFFFFFFFFFFFFFFFFu, 0x00000000FFFFFFFFu, 0, 0xFFFFFFFF00000001u}};
    static constexpr u64 n0 = 1;
    static constexpr Fe one = {{1, 0xFFFFFFFF00000000u, 0xFFFFFFFFFFFFFFFFu, 0x00000000FFFFFFFEu}};
    static constexpr Fe r2 = {{3, 0xFFFFFFFBFFFFFFFFu, 0xFFFFFFFFFFFFFFFEu, 0x00000004FFFFFFFDu}};
};

// P-256 with the product in assembly (fe256_adx.h); only where the CPU has BMI2 and ADX.
struct P256Adx : P256 {
    static constexpr bool adx = true;
};

// A run-time modulus with the product and square in assembly; only with BMI2 and ADX.
struct ModulusAdx : Modulus {
    static constexpr bool any_adx = true;
};

// Portable carries for targets without the carry intrinsics, taken from the top bits of the
// operands and the result: a 32-bit target may compile a comparison of 64-bit values into a
// branch, and these run on secret values. Every build has them so that the tests check them.
FE256_INLINE carry_t addc_portable(carry_t c, u64 a, u64 b, u64 &r)
{
    const u64 s = a + b + c;
    r = s;
    return static_cast<carry_t>(((a & b) | ((a | b) & ~s)) >> 63);
}
FE256_INLINE carry_t subb_portable(carry_t c, u64 a, u64 b, u64 &r)
{
    const u64 d = a - b - c;
    r = d;
    return static_cast<carry_t>(((~a & b) | (~(a ^ b) & d)) >> 63);
}

// Carry chains. GCC turns the 128-bit formulation into long move sequences, so x86-64 uses the
// add-with-carry instructions directly, and 32-bit x86 two of them on each limb's halves (the
// carry stays in the flag: twice as fast as the portable form there, and as branch-free).
#if defined(__x86_64__)
FE256_INLINE carry_t addc(carry_t c, u64 a, u64 b, u64 &r) { return _addcarry_u64(c, a, b, &r); }
FE256_INLINE carry_t subb(carry_t c, u64 a, u64 b, u64 &r) { return _subborrow_u64(c, a, b, &r); }
#elif defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
FE256_INLINE carry_t addc(carry_t c, u64 a, u64 b, u64 &r)
{
    unsigned lo, hi;
    c = _addcarry_u32(c, static_cast<unsigned>(a), static_cast<unsigned>(b), &lo);
    c = _addcarry_u32(c, static_cast<unsigned>(a >> 32), static_cast<unsigned>(b >> 32), &hi);
    r = static_cast<u64>(hi) << 32 | lo;
    return c;
}
FE256_INLINE carry_t subb(carry_t c, u64 a, u64 b, u64 &r)
{
    unsigned lo, hi;
    c = _subborrow_u32(c, static_cast<unsigned>(a), static_cast<unsigned>(b), &lo);
    c = _subborrow_u32(c, static_cast<unsigned>(a >> 32), static_cast<unsigned>(b >> 32), &hi);
    r = static_cast<u64>(hi) << 32 | lo;
    return c;
}
#else
FE256_INLINE carry_t addc(carry_t c, u64 a, u64 b, u64 &r) { return addc_portable(c, a, b, r); }
FE256_INLINE carry_t subb(carry_t c, u64 a, u64 b, u64 &r) { return subb_portable(c, a, b, r); }
#endif

// a * b as lo, hi.
FE256_INLINE u64 mulw(u64 a, u64 b, u64 &hi)
{
#ifdef FE256_HAVE_U128
    const u128 s = static_cast<u128>(a) * b;
    hi = static_cast<u64>(s >> 64);
    return static_cast<u64>(s);
#else
    // Four 32 x 32 products; the middle sum cannot overflow 64 bits.
    const u64 al = a & 0xFFFFFFFFu, ah = a >> 32, bl = b & 0xFFFFFFFFu, bh = b >> 32;
    const u64 ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
    const u64 mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    return (mid << 32) | (ll & 0xFFFFFFFFu);
#endif
}

FE256_INLINE bool is_zero(const Fe &a) { return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0; }

FE256_INLINE bool equal(const Fe &a, const Fe &b)
{
    return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}

// r = t - p when the value t (with the carry bit hi above its top limb) is at least p, else t.
template <class M> FE256_INLINE void reduce_once(const M &m, Fe &r, const u64 t[4], u64 hi)
{
    u64 d[4], dummy;
    carry_t b = subb(0, t[0], m.p.v[0], d[0]);
    b = subb(b, t[1], m.p.v[1], d[1]);
    b = subb(b, t[2], m.p.v[2], d[2]);
    b = subb(b, t[3], m.p.v[3], d[3]);
    b = subb(b, hi, 0, dummy); // t < p exactly when the borrow runs past the carry bit
    const u64 keep = ct::bit_mask(static_cast<u64>(b));
    for (int i = 0; i < 4; i++)
        r.v[i] = ct::select_word(keep, t[i], d[i]);
}

template <class M> FE256_INLINE void add(const M &m, Fe &r, const Fe &a, const Fe &b)
{
#ifdef FE256_ADX
    if constexpr (M::adx) {
        adx::p256_add(r.v, a.v, b.v);
        return;
    }
#endif
    u64 t[4];
    carry_t c = addc(0, a.v[0], b.v[0], t[0]);
    c = addc(c, a.v[1], b.v[1], t[1]);
    c = addc(c, a.v[2], b.v[2], t[2]);
    c = addc(c, a.v[3], b.v[3], t[3]);
    reduce_once(m, r, t, c);
}

template <class M> FE256_INLINE void sub(const M &m, Fe &r, const Fe &a, const Fe &b)
{
#ifdef FE256_ADX
    if constexpr (M::adx) {
        adx::p256_sub(r.v, a.v, b.v);
        return;
    }
#endif
    u64 t[4];
    carry_t w = subb(0, a.v[0], b.v[0], t[0]);
    w = subb(w, a.v[1], b.v[1], t[1]);
    w = subb(w, a.v[2], b.v[2], t[2]);
    w = subb(w, a.v[3], b.v[3], t[3]);
    const u64 mask = ct::bit_mask(static_cast<u64>(w)); // a < b: the difference wrapped, add p back
    carry_t c = addc(0, t[0], m.p.v[0] & mask, r.v[0]);
    c = addc(c, t[1], m.p.v[1] & mask, r.v[1]);
    c = addc(c, t[2], m.p.v[2] & mask, r.v[2]);
    addc(c, t[3], m.p.v[3] & mask, r.v[3]);
}

// p - a, and 0 for 0.
template <class M> FE256_INLINE void neg(const M &m, Fe &r, const Fe &a)
{
#ifdef FE256_ADX
    if constexpr (M::adx) {
        adx::p256_neg(r.v, a.v);
        return;
    }
#endif
    const u64 any = a.v[0] | a.v[1] | a.v[2] | a.v[3];
    const u64 mask = ~ct::eq_mask(any, 0); // all ones unless a is 0
    u64 t[4];
    carry_t w = subb(0, m.p.v[0], a.v[0], t[0]);
    w = subb(w, m.p.v[1], a.v[1], t[1]);
    w = subb(w, m.p.v[2], a.v[2], t[2]);
    subb(w, m.p.v[3], a.v[3], t[3]);
    for (int i = 0; i < 4; i++)
        r.v[i] = t[i] & mask;
}

// a / 2: an odd a is made even by adding p, and the 257-bit sum is shifted down.
template <class M> FE256_INLINE void half(const M &m, Fe &r, const Fe &a)
{
#ifdef FE256_ADX
    if constexpr (M::adx) {
        adx::p256_half(r.v, a.v);
        return;
    }
#endif
    const u64 mask = ct::bit_mask(a.v[0] & 1);
    u64 t[4];
    carry_t c = addc(0, a.v[0], m.p.v[0] & mask, t[0]);
    c = addc(c, a.v[1], m.p.v[1] & mask, t[1]);
    c = addc(c, a.v[2], m.p.v[2] & mask, t[2]);
    c = addc(c, a.v[3], m.p.v[3] & mask, t[3]);
    r.v[0] = (t[0] >> 1) | (t[1] << 63);
    r.v[1] = (t[1] >> 1) | (t[2] << 63);
    r.v[2] = (t[2] >> 1) | (t[3] << 63);
    r.v[3] = (t[3] >> 1) | (static_cast<u64>(c) << 63);
}

// (t0..t3) += q * p with the carry into t4 and the carry out of t4 returned, where q clears t0.
// For P-256, q = t0 (n0 = 1) and t0 + q (2^64 - 1) = q 2^64: the low limb's product becomes q
// added to t1, and the zero limb of p adds nothing.
template <class M>
FE256_INLINE carry_t add_qp(const M &m, u64 q, u64 &t0, u64 &t1, u64 &t2, u64 &t3, u64 &t4,
                            u64 in4)
{
    u64 h1, h3;
    const u64 l1 = mulw(q, m.p.v[1], h1);
    const u64 l3 = mulw(q, m.p.v[3], h3);
    carry_t c, d;
    if constexpr (M::special) {
        c = addc(0, t1, l1, t1);
        c = addc(c, t2, h1, t2);
        c = addc(c, t3, l3, t3);
        c = addc(c, t4, h3, t4);
        d = addc(0, t1, q, t1);
        d = addc(d, t2, 0, t2);
        d = addc(d, t3, 0, t3);
        d = addc(d, t4, in4, t4);
        t0 = 0;
    } else {
        u64 h0, h2;
        const u64 l0 = mulw(q, m.p.v[0], h0);
        const u64 l2 = mulw(q, m.p.v[2], h2);
        c = addc(0, t0, l0, t0);
        c = addc(c, t1, l1, t1);
        c = addc(c, t2, l2, t2);
        c = addc(c, t3, l3, t3);
        c = addc(c, t4, in4, t4);
        d = addc(0, t1, h0, t1);
        d = addc(d, t2, h1, t2);
        d = addc(d, t3, h2, t3);
        d = addc(d, t4, h3, t4);
    }
    return static_cast<carry_t>(c + d);
}

// One row of the word-serial Montgomery product: t += a * bi, then t = (t + q p) / 2^64. The
// running value stays below 2p, so five limbs (t4 at most 1) hold it between rows.
template <class M>
FE256_INLINE void mont_row(const M &m, const Fe &a, u64 bi, u64 &t0, u64 &t1, u64 &t2, u64 &t3,
                           u64 &t4)
{
    u64 h0, h1, h2, h3;
    const u64 l0 = mulw(a.v[0], bi, h0);
    const u64 l1 = mulw(a.v[1], bi, h1);
    const u64 l2 = mulw(a.v[2], bi, h2);
    const u64 l3 = mulw(a.v[3], bi, h3);
    carry_t c = addc(0, t0, l0, t0);
    c = addc(c, t1, l1, t1);
    c = addc(c, t2, l2, t2);
    c = addc(c, t3, l3, t3);
    u64 t5 = addc(c, t4, 0, t4);
    c = addc(0, t1, h0, t1);
    c = addc(c, t2, h1, t2);
    c = addc(c, t3, h2, t3);
    c = addc(c, t4, h3, t4);
    t5 += c;
    t5 += add_qp(m, t0 * m.n0, t0, t1, t2, t3, t4, 0);
    t0 = t1;
    t1 = t2;
    t2 = t3;
    t3 = t4;
    t4 = t5;
}

// a * b / R mod p, one final subtraction.
template <class M> FE256_INLINE void mul(const M &m, Fe &r, const Fe &a, const Fe &b)
{
#ifdef FE256_ADX
    if constexpr (M::adx) {
        adx::p256_mul(r.v, a.v, b.v);
        return;
    }
    if constexpr (M::any_adx) {
        adx::mont_mul(r.v, a.v, b.v, m.p.v, m.n0);
        return;
    }
#endif
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    mont_row(m, a, b.v[0], t0, t1, t2, t3, t4);
    mont_row(m, a, b.v[1], t0, t1, t2, t3, t4);
    mont_row(m, a, b.v[2], t0, t1, t2, t3, t4);
    mont_row(m, a, b.v[3], t0, t1, t2, t3, t4);
    const u64 t[4] = {t0, t1, t2, t3};
    reduce_once(m, r, t, t4);
}

// a^2 / R mod p: the cross products once and doubled, the squares added, then four reduction
// steps on the eight-limb value; each step's carry out of its fifth limb (at most 2) goes into
// the next step's fifth limb, the last one's above the result.
template <class M> FE256_INLINE void sqr(const M &m, Fe &r, const Fe &a)
{
#ifdef FE256_ADX
    if constexpr (M::adx) {
        adx::p256_sqr(r.v, a.v);
        return;
    }
    if constexpr (M::any_adx) {
        adx::mont_mul(r.v, a.v, a.v, m.p.v, m.n0);
        return;
    }
#endif
    u64 t1, t2, t3, t4, t5, t6, t7, h, l;
    carry_t c;
    // Row by row the partial sums stay within their limbs: t1..t4 = a0 (a1, a2, a3), then
    // a1 (a2, a3) at limb 3 and a2 a3 at limb 5.
    t1 = mulw(a.v[0], a.v[1], t2);
    l = mulw(a.v[0], a.v[2], h);
    c = addc(0, t2, l, t2);
    t3 = h + c;
    l = mulw(a.v[0], a.v[3], h);
    c = addc(0, t3, l, t3);
    t4 = h + c;
    l = mulw(a.v[1], a.v[2], h);
    c = addc(0, t3, l, t3);
    c = addc(c, t4, h, t4);
    t5 = c;
    l = mulw(a.v[1], a.v[3], h);
    c = addc(0, t4, l, t4);
    addc(c, t5, h, t5);
    l = mulw(a.v[2], a.v[3], h);
    c = addc(0, t5, l, t5);
    t6 = h + c;
    t7 = t6 >> 63;
    t6 = t6 << 1 | t5 >> 63;
    t5 = t5 << 1 | t4 >> 63;
    t4 = t4 << 1 | t3 >> 63;
    t3 = t3 << 1 | t2 >> 63;
    t2 = t2 << 1 | t1 >> 63;
    t1 = t1 << 1;
    u64 s1, s3, s5, s7;
    u64 t0 = mulw(a.v[0], a.v[0], s1);
    const u64 s2 = mulw(a.v[1], a.v[1], s3);
    const u64 s4 = mulw(a.v[2], a.v[2], s5);
    const u64 s6 = mulw(a.v[3], a.v[3], s7);
    c = addc(0, t1, s1, t1);
    c = addc(c, t2, s2, t2);
    c = addc(c, t3, s3, t3);
    c = addc(c, t4, s4, t4);
    c = addc(c, t5, s5, t5);
    c = addc(c, t6, s6, t6);
    addc(c, t7, s7, t7);

    u64 pend = add_qp(m, t0 * m.n0, t0, t1, t2, t3, t4, 0);
    pend = add_qp(m, t1 * m.n0, t1, t2, t3, t4, t5, pend);
    pend = add_qp(m, t2 * m.n0, t2, t3, t4, t5, t6, pend);
    pend = add_qp(m, t3 * m.n0, t3, t4, t5, t6, t7, pend);
    const u64 t[4] = {t4, t5, t6, t7};
    reduce_once(m, r, t, pend);
}

// -p0^-1 mod 2^64 by Newton's iteration: an odd p0 is its own inverse to 3 bits, and each
// step doubles the correct bits (3, 6, 12, 24, 48, 96).
inline u64 neg_inverse(u64 p0)
{
    u64 x = p0;
    for (int i = 0; i < 5; i++)
        x *= 2 - p0 * x;
    return 0 - x;
}

// Sets m up from the eight words of p (odd) and R mod p in the same form.
inline void setup(Modulus &m, const std::uint32_t p[8], const std::uint32_t one[8])
{
    for (int i = 0; i < 4; i++) {
        m.p.v[i] = p[2 * i] | static_cast<u64>(p[2 * i + 1]) << 32;
        m.one.v[i] = one[2 * i] | static_cast<u64>(one[2 * i + 1]) << 32;
    }
    m.n0 = neg_inverse(m.p.v[0]);
}

} // namespace fe256

#endif
