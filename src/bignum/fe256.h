#ifndef BIGNUM_FE256_H
#define BIGNUM_FE256_H

// Fixed-size residue arithmetic for an odd modulus of exactly eight 32-bit words, held as four
// 64-bit limbs, least significant first. The Montgomery radix is R = 2^256, the radix the
// engine uses for an eight-word modulus, so every value here equals the engine's residue bit
// for bit and the curve code can use these kernels in place of the general operations.
// Inputs must be fully reduced (< p) and so are all outputs; outputs may alias inputs.

#include <cstdint>


#define FE256_INLINE inline __attribute__((always_inline))

namespace fe256 {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

struct Fe {
    u64 v[4];
};

struct Modulus {
    Fe p;
    u64 n0;  // -p^-1 mod 2^64
    Fe one;  // R mod p
};

FE256_INLINE bool is_zero(const Fe &a) { return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0; }

FE256_INLINE bool equal(const Fe &a, const Fe &b)
{
    return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}

// r = t - p when the value t (with the carry bit hi above its top limb) is at least p, else t.
FE256_INLINE void reduce_once(const Modulus &m, Fe &r, const u64 t[4], u64 hi)
{
    u64 d[4];
    u64 borrow = 0;
    for (int i = 0; i < 4; i++) {
        u128 x = static_cast<u128>(t[i]) - m.p.v[i] - borrow;
        d[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
    // t < p exactly when the subtraction borrows past the carry bit.
    const u64 keep = 0 - static_cast<u64>(hi < borrow);
    for (int i = 0; i < 4; i++)
        r.v[i] = (t[i] & keep) | (d[i] & ~keep);
}

FE256_INLINE void add(const Modulus &m, Fe &r, const Fe &a, const Fe &b)
{
    u64 t[4];
    u64 c = 0;
    for (int i = 0; i < 4; i++) {
        u128 s = static_cast<u128>(a.v[i]) + b.v[i] + c;
        t[i] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
    }
    reduce_once(m, r, t, c);
}

FE256_INLINE void sub(const Modulus &m, Fe &r, const Fe &a, const Fe &b)
{
    u64 t[4];
    u64 borrow = 0;
    for (int i = 0; i < 4; i++) {
        u128 x = static_cast<u128>(a.v[i]) - b.v[i] - borrow;
        t[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
    const u64 mask = 0 - borrow; // a < b: the difference wrapped, add p back
    u64 c = 0;
    for (int i = 0; i < 4; i++) {
        u128 s = static_cast<u128>(t[i]) + (m.p.v[i] & mask) + c;
        r.v[i] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
    }
}

// p - a, and 0 for 0.
FE256_INLINE void neg(const Modulus &m, Fe &r, const Fe &a)
{
    if (is_zero(a)) {
        r = a;
        return;
    }
    u64 borrow = 0;
    for (int i = 0; i < 4; i++) {
        u128 x = static_cast<u128>(m.p.v[i]) - a.v[i] - borrow;
        r.v[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
}

// a / 2: an odd a is made even by adding p, and the 257-bit sum is shifted down.
FE256_INLINE void half(const Modulus &m, Fe &r, const Fe &a)
{
    u64 t[4];
    u64 c = 0;
    const u64 mask = 0 - (a.v[0] & 1);
    for (int i = 0; i < 4; i++) {
        u128 s = static_cast<u128>(a.v[i]) + (m.p.v[i] & mask) + c;
        t[i] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
    }
    r.v[0] = (t[0] >> 1) | (t[1] << 63);
    r.v[1] = (t[1] >> 1) | (t[2] << 63);
    r.v[2] = (t[2] >> 1) | (t[3] << 63);
    r.v[3] = (t[3] >> 1) | (c << 63);
}

// lo(a*b + c + carry), carry = hi(...): cannot overflow 128 bits.
FE256_INLINE u64 mac(u64 a, u64 b, u64 c, u64 &carry)
{
    const u128 s = static_cast<u128>(a) * b + c + carry;
    carry = static_cast<u64>(s >> 64);
    return static_cast<u64>(s);
}

FE256_INLINE u64 adc(u64 a, u64 b, u64 &carry)
{
    const u128 s = static_cast<u128>(a) + b + carry;
    carry = static_cast<u64>(s >> 64);
    return static_cast<u64>(s);
}

// One row of the word-serial Montgomery product: t += a * bi, then one reduction step that
// divides t by 2^64. t stays below 2p, so five limbs (t4 a single bit) hold it.
FE256_INLINE void mul_row(const Modulus &m, const Fe &a, u64 bi, u64 &t0, u64 &t1, u64 &t2,
                          u64 &t3, u64 &t4)
{
    u64 c = 0;
    t0 = mac(a.v[0], bi, t0, c);
    t1 = mac(a.v[1], bi, t1, c);
    t2 = mac(a.v[2], bi, t2, c);
    t3 = mac(a.v[3], bi, t3, c);
    u64 c2 = 0;
    t4 = adc(t4, c, c2);
    const u64 t5 = c2;

    const u64 q = t0 * m.n0;
    c = 0;
    mac(q, m.p.v[0], t0, c); // low limb becomes 0 by the choice of q
    t0 = mac(q, m.p.v[1], t1, c);
    t1 = mac(q, m.p.v[2], t2, c);
    t2 = mac(q, m.p.v[3], t3, c);
    c2 = 0;
    t3 = adc(t4, c, c2);
    t4 = t5 + c2;
}

// a * b / R mod p.
FE256_INLINE void mul(const Modulus &m, Fe &r, const Fe &a, const Fe &b)
{
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    mul_row(m, a, b.v[0], t0, t1, t2, t3, t4);
    mul_row(m, a, b.v[1], t0, t1, t2, t3, t4);
    mul_row(m, a, b.v[2], t0, t1, t2, t3, t4);
    mul_row(m, a, b.v[3], t0, t1, t2, t3, t4);
    const u64 t[4] = {t0, t1, t2, t3};
    reduce_once(m, r, t, t4);
}

// a^2 / R mod p: the square's cross products once and doubled, then four reduction steps on
// the eight-limb value (each clears the lowest limb; their carries collect in top).
FE256_INLINE void sqr(const Modulus &m, Fe &r, const Fe &a)
{
    u64 t[8];
    u64 c = 0;
    t[1] = mac(a.v[0], a.v[1], 0, c);
    t[2] = mac(a.v[0], a.v[2], 0, c);
    t[3] = mac(a.v[0], a.v[3], 0, c);
    t[4] = c;
    c = 0;
    t[3] = mac(a.v[1], a.v[2], t[3], c);
    t[4] = mac(a.v[1], a.v[3], t[4], c);
    t[5] = c;
    c = 0;
    t[5] = mac(a.v[2], a.v[3], t[5], c);
    t[6] = c;
    t[7] = t[6] >> 63;
    t[6] = t[6] << 1 | t[5] >> 63;
    t[5] = t[5] << 1 | t[4] >> 63;
    t[4] = t[4] << 1 | t[3] >> 63;
    t[3] = t[3] << 1 | t[2] >> 63;
    t[2] = t[2] << 1 | t[1] >> 63;
    t[1] = t[1] << 1;
    u64 hi = 0;
    t[0] = mac(a.v[0], a.v[0], 0, hi);
    c = 0;
    t[1] = adc(t[1], hi, c);
    hi = 0;
    const u64 lo1 = mac(a.v[1], a.v[1], 0, hi);
    t[2] = adc(t[2], lo1, c);
    t[3] = adc(t[3], hi, c);
    hi = 0;
    const u64 lo2 = mac(a.v[2], a.v[2], 0, hi);
    t[4] = adc(t[4], lo2, c);
    t[5] = adc(t[5], hi, c);
    hi = 0;
    const u64 lo3 = mac(a.v[3], a.v[3], 0, hi);
    t[6] = adc(t[6], lo3, c);
    t[7] = adc(t[7], hi, c);

    u64 top = 0;
    for (int i = 0; i < 4; i++) {
        const u64 q = t[i] * m.n0;
        c = 0;
        mac(q, m.p.v[0], t[i], c);
        t[i + 1] = mac(q, m.p.v[1], t[i + 1], c);
        t[i + 2] = mac(q, m.p.v[2], t[i + 2], c);
        t[i + 3] = mac(q, m.p.v[3], t[i + 3], c);
        const u128 s = static_cast<u128>(t[i + 4]) + c + top;
        t[i + 4] = static_cast<u64>(s);
        top = static_cast<u64>(s >> 64);
    }
    reduce_once(m, r, t + 4, top);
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
