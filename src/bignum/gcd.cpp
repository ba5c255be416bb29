// Greatest common divisors by Lehmer's method, the extended form and the modular inverse.
//
// Both loops keep a ≥ b ≥ 0 in two workspace numbers. A round looks at the leading 62 bits of
// a and the bits of b at the same positions and runs Euclid on those single words for as long
// as the two bracketing quotients agree (the test of Knuth's Algorithm L), which guarantees
// every accepted quotient is the true one; the round's 2×2 cofactor matrix is then applied to
// the full numbers in one pass. When no quotient can be accepted, one full division step is
// made. So the sequence of quotients, and with it the cofactor, is exactly that of Euclid.
#include <algorithm>
#include <utility>

#include "bignum/modular_internal.h"

namespace {

using namespace bn;

constexpr int k_lead_bits = 62;

// Signed cofactors of one round: a' = A·a + B·b, b' = C·a + D·b; steps counts the quotients.
// Knuth's bounds keep |A|..|D| and the leading words within 2^62.
struct Matrix {
    int64_t A = 1, B = 0, C = 0, D = 1;
    int steps = 0;
};

uint64_t leading(const BNUM *x, int shift)
{
    // Bits shift .. shift + 63 of |x| (shift >= 0).
    const std::size_t w = static_cast<std::size_t>(shift) / 32;
    const int s = shift % 32;
    uint64_t lo = word_at(x, w) | static_cast<uint64_t>(word_at(x, w + 1)) << 32;
    uint64_t hi = word_at(x, w + 2);
    return s == 0 ? lo : (lo >> s) | (hi << (64 - s));
}

// Runs Algorithm L on the leading parts of a and b (bits(a) > 62).
Matrix lehmer_round(BNUMCTX *ctx, const BNUM *a, const BNUM *b)
{
    Matrix m;
    const int shift = bnum_bits(ctx, a) - k_lead_bits;
    int64_t u = static_cast<int64_t>(leading(a, shift));
    int64_t v = static_cast<int64_t>(leading(b, shift));
    while (v + m.C != 0 && v + m.D != 0) {
        const int64_t q = (u + m.A) / (v + m.C);
        if (q != (u + m.B) / (v + m.D))
            break;
        int64_t t = m.A - q * m.C;
        m.A = m.C;
        m.C = t;
        t = m.B - q * m.D;
        m.B = m.D;
        m.D = t;
        t = u - q * v;
        u = v;
        v = t;
        m.steps++;
    }
    return m;
}

// Euclid on values that fit one limb, with the matrix accumulated exactly.
Matrix small_euclid(uint64_t u, uint64_t v, uint64_t *g)
{
    Matrix m;
    while (v != 0) {
        const int64_t q = static_cast<int64_t>(u / v);
        int64_t t = m.A - q * m.C;
        m.A = m.C;
        m.C = t;
        t = m.B - q * m.D;
        m.B = m.D;
        m.D = t;
        const uint64_t r = u % v;
        u = v;
        v = r;
        m.steps++;
    }
    *g = u;
    return m;
}

uint64_t low64(const BNUM *x) { return word_at(x, 0) | static_cast<uint64_t>(word_at(x, 1)) << 32; }

#if defined(__SIZEOF_INT128__)
using Acc = __int128;
using UAcc = unsigned __int128;
#else
// A 128-bit two's complement accumulator from two 64-bit halves, for targets without a 128-bit
// type: just the steps the cofactor loops take (add a product, take the low word, shift 32).
struct UAcc {
    uint64_t lo = 0, hi = 0;
    UAcc() = default;
    UAcc(uint64_t v) : lo(v) {}
    static UAcc product(uint64_t a, uint64_t b) // the full 128-bit a·b
    {
        const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
        const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        UAcc r;
        r.lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
        r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
        return r;
    }
    UAcc &operator+=(const UAcc &o)
    {
        lo += o.lo;
        hi += o.hi + (lo < o.lo ? 1 : 0);
        return *this;
    }
    UAcc operator-() const
    {
        UAcc r;
        r.lo = 0 - lo;
        r.hi = 0 - hi - (lo != 0 ? 1 : 0);
        return r;
    }
    bool operator!=(int zero) const { return (lo | hi) != static_cast<uint64_t>(zero); }
    explicit operator uint32_t() const { return static_cast<uint32_t>(lo); }
};
// The signed form shifts arithmetically, the unsigned one logically.
struct Acc : UAcc {
    using UAcc::UAcc;
    Acc(const UAcc &u) : UAcc(u) {}
    Acc &operator>>=(int s)
    {
        lo = (lo >> s) | (hi << (64 - s));
        hi = static_cast<uint64_t>(static_cast<int64_t>(hi) >> s);
        return *this;
    }
};
UAcc &operator>>=(UAcc &a, int s)
{
    a.lo = (a.lo >> s) | (a.hi << (64 - s));
    a.hi >>= s;
    return a;
}
// Signed 64 × unsigned 32 as a 128-bit two's complement value.
Acc times(int64_t m, uint32_t x)
{
    const UAcc p = UAcc::product(static_cast<uint64_t>(m < 0 ? -static_cast<uint64_t>(m) : m), x);
    return m < 0 ? Acc(-p) : Acc(p);
}
UAcc times(uint64_t m, uint32_t x) { return UAcc::product(m, x); }
#endif

// (a, b) = (A·a + B·b, C·a + D·b) word by word in place; both results are non-negative and
// no longer than the longer input.
void apply(BNUM *a, BNUM *b, const Matrix &m)
{
    const std::size_t n = std::max(num_len(a), num_len(b));
    Acc ca = 0, cb = 0;
    for (std::size_t i = 0; i < n; i++) {
        const uint32_t x = word_at(a, i), y = word_at(b, i);
#if defined(__SIZEOF_INT128__)
        ca += m.A * static_cast<Acc>(x) + m.B * static_cast<Acc>(y);
        cb += m.C * static_cast<Acc>(x) + m.D * static_cast<Acc>(y);
#else
        ca += times(m.A, x);
        ca += times(m.B, y);
        cb += times(m.C, x);
        cb += times(m.D, y);
#endif
        a->digits[i] = static_cast<uint32_t>(ca);
        b->digits[i] = static_cast<uint32_t>(cb);
        ca >>= 32;
        cb >>= 32;
    }
    finish(a, n, n, false);
    finish(b, n, n, false);
}

// Cofactor magnitudes: (s, t) = (|A|·s + |B|·t, |C|·s + |D|·t). Euclid's cofactors alternate
// in sign, so in magnitudes every product adds.
void apply_magnitudes(BNUMCTX *ctx, BNUM *s, BNUM *t, const Matrix &m)
{
    const uint64_t A = static_cast<uint64_t>(m.A < 0 ? -m.A : m.A);
    const uint64_t B = static_cast<uint64_t>(m.B < 0 ? -m.B : m.B);
    const uint64_t C = static_cast<uint64_t>(m.C < 0 ? -m.C : m.C);
    const uint64_t D = static_cast<uint64_t>(m.D < 0 ? -m.D : m.D);
    const std::size_t n = std::max(num_len(s), num_len(t));
    const std::size_t room = static_cast<std::size_t>(ctx->capacity);
    UAcc cs = 0, ct = 0;
    std::size_t i = 0;
    for (; i < n; i++) {
        const uint32_t x = word_at(s, i), y = word_at(t, i);
#if defined(__SIZEOF_INT128__)
        cs += A * static_cast<UAcc>(x) + B * static_cast<UAcc>(y);
        ct += C * static_cast<UAcc>(x) + D * static_cast<UAcc>(y);
#else
        cs += times(A, x);
        cs += times(B, y);
        ct += times(C, x);
        ct += times(D, y);
#endif
        s->digits[i] = static_cast<uint32_t>(cs);
        t->digits[i] = static_cast<uint32_t>(ct);
        cs >>= 32;
        ct >>= 32;
    }
    // The true cofactors never exceed the second operand, so the carries fit the capacity.
    for (; (cs != 0 || ct != 0) && i < room; i++) {
        s->digits[i] = static_cast<uint32_t>(cs);
        t->digits[i] = static_cast<uint32_t>(ct);
        cs >>= 32;
        ct >>= 32;
    }
    if (cs != 0 || ct != 0)
        bnum_error(ctx, BNUM_ERR_OVERFLOW);
    finish(s, i, i, false);
    finish(t, i, i, false);
}

// Cofactor state of the extended form; null members for the plain gcd.
struct Cofactors {
    BNUM *s; // magnitude of a's cofactor of x
    BNUM *t; // magnitude of b's cofactor of x
    BNUM *q; // quotient scratch (double length)
    BNUM *w; // product scratch (double length)
    int steps;
};

// a, b = b, a mod b; s, t = t, s + q·t.
void division_step(BNUMCTX *ctx, BNUM *&a, BNUM *&b, Cofactors *cf)
{
    if (cf != nullptr) {
        bnum_divide(ctx, a, b, cf->q);
        OverflowOff off(ctx);
        bnum_mul(ctx, cf->q, cf->t, cf->w);
        bnum_add(ctx, cf->w, cf->s, cf->s);
        std::swap(cf->s, cf->t);
        cf->steps++;
    } else {
        bnum_divide(ctx, a, b, b);
    }
    std::swap(a, b);
}

// Leaves gcd(|a|, |b|) in the returned number (one of a and b, whichever ends up in front).
BNUM *euclid(BNUMCTX *ctx, BNUM *a, BNUM *b, Cofactors *cf)
{
    if (bnum_compare(a, b) < 0)
        division_step(ctx, a, b, cf);
    while (num_len(b) != 0 && ctx->ERNUM == 0) {
        if (bnum_bits(ctx, a) <= k_lead_bits) {
            uint64_t g;
            Matrix m = small_euclid(low64(a), low64(b), &g);
            if (cf != nullptr) {
                apply_magnitudes(ctx, cf->s, cf->t, m);
                cf->steps += m.steps;
            }
            bnum_zero(b);
            const uint32_t gw[2] = {static_cast<uint32_t>(g), static_cast<uint32_t>(g >> 32)};
            store(a, gw, 2, false);
            break;
        }
        Matrix m = lehmer_round(ctx, a, b);
        if (m.steps == 0 || m.B == 0) {
            division_step(ctx, a, b, cf);
            continue;
        }
        apply(a, b, m);
        if (cf != nullptr) {
            apply_magnitudes(ctx, cf->s, cf->t, m);
            cf->steps += m.steps;
        }
    }
    return a;
}

} // namespace

extern "C" {

int bnum_gcd(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z)
{
    BnumTrace tr(ctx, R_GCD);
    if (!ready(ctx, {x, y, z}))
        return 0;
    BNUM *a = ws(ctx, 1), *b = ws(ctx, 2);
    bnum_copy(x, a);
    bnum_copy(y, b);
    bnum_set_sign(1, a);
    bnum_set_sign(1, b);
    BNUM *g = euclid(ctx, a, b, nullptr);
    if (ctx->ERNUM != 0)
        return 0;
    bnum_copy(g, z);
    bnum_zero(a);
    bnum_zero(b);
    return bnum_size(z);
}

int bnum_xgcd(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *xd, BNUM *yd, BNUM *z)
{
    BnumTrace tr(ctx, R_XGCD);
    if (!ready(ctx, {x, y, xd, yd, z}))
        return 0;
    BNUM *a = ws(ctx, 1), *b = ws(ctx, 2);
    BNUM *xs = ws(ctx, 7), *ys = ws(ctx, 8);
    bnum_copy(x, xs);
    bnum_copy(y, ys);
    bnum_copy(x, a);
    bnum_copy(y, b);
    bnum_set_sign(1, a);
    bnum_set_sign(1, b);
    Cofactors cf{ws(ctx, 3), ws(ctx, 4), ws(ctx, 5), ws(ctx, 6), 0};
    bnum_set_int(ctx, 1, cf.s);
    bnum_zero(cf.t);
    BNUM *g = euclid(ctx, a, b, &cf);
    if (ctx->ERNUM != 0)
        return 0;
    // The cofactor of x has the sign (-1)^steps; a negative x flips it once more.
    const int steps = cf.steps + (is_neg(xs) ? 1 : 0);
    BNUM *cx = cf.s;
    if (steps % 2 != 0) {
        bnum_copy(ys, cf.w);
        bnum_set_sign(1, cf.w);
        bnum_sub(ctx, cf.w, cx, cx);
    }
    const int result = bnum_size(g);
    if (xd != yd) {
        // yd = (g - x·xd) / y, exact.
        bnum_negate(cx, cf.w);
        bnum_muladd_div(ctx, xs, cf.w, g, ys, cf.q, cf.t);
        bnum_copy(cf.q, yd);
    }
    if (z != xd && z != yd)
        bnum_copy(g, z);
    bnum_copy(cx, xd);
    for (BNUM *t : {a, b, xs, ys, cf.s, cf.t, cf.q, cf.w})
        bnum_zero(t);
    return result;
}

int bnum_invmod(BNUMCTX *ctx, const BNUM *x, const BNUM *n, BNUM *z)
{
    BnumTrace tr(ctx, R_INVMOD);
    return bnum_xgcd(ctx, x, n, z, z, z);
}

} // extern "C"
