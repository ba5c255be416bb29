// The current curve and the conversions between points and ordinary integers.
#include <atomic>

#include "bignum/bignum.h"
#include "bignum/ec_internal.h"
#include "bignum/limbs_adx.h"

namespace {

// See ec_curve_init: c itself when small, else -(p - c mod p) when that is small.
int coefficient_size(BNUMCTX *ctx, const BNUM *c)
{
    const int s = bnum_size(c);
    // Either sign of EC_COEFF_LARGE means that c has no small value; any other result is c itself.
    if (s != EC_COEFF_LARGE && s != -EC_COEFF_LARGE)
        return s;
    BNUM *r = ctx->ws[ec::kFirstWs];
    BNUM *d = ctx->ws[ec::kFirstWs + 1];
    bnum_copy(c, r);
    bnum_divide(ctx, r, ctx->modulus, ctx->modulus); // remainder only
    // A negative c can leave a negative remainder; adding p once brings it into range before the
    // subtraction.
    if (bnum_sign(r) < 0)
        bnum_add(ctx, r, ctx->modulus, r);
    bnum_sub(ctx, ctx->modulus, r, d);
    const int ds = bnum_size(d);
    // For a = p - 3 the remainder is p - 3 and d is 3, so the result is -3, the value that selects
    // the shorter doubling formula.
    return ds != EC_COEFF_LARGE ? -ds : EC_COEFF_LARGE;
}

} // namespace

namespace ec {

// A null x reads as zero, short values are padded with zero words, and the sign and any words past
// the eighth are ignored.
void load_fe(const BNUM *x, fe256::Fe &v)
{
    uint32_t w[8] = {};
    const int n = x ? static_cast<int>(x->len & BNUM_LEN_MASK) : 0;
    for (int i = 0; i < n && i < 8; i++)
        w[i] = x->digits[i];
    // Two 32-bit words make a limb, the lower first: words 1 and 2 give 0x0000000200000001.
    for (int i = 0; i < 4; i++)
        v.v[i] = w[2 * i] | static_cast<uint64_t>(w[2 * i + 1]) << 32;
}

// x must have room for eight digits whatever its present length; natural_kernel refuses contexts
// with a smaller capacity.
void store_fe(const fe256::Fe &v, BNUM *x)
{
    const int old = static_cast<int>(x->len & BNUM_LEN_MASK);
    for (int i = 0; i < 4; i++) {
        x->digits[2 * i] = static_cast<uint32_t>(v.v[i]);
        x->digits[2 * i + 1] = static_cast<uint32_t>(v.v[i] >> 32);
    }
    // Digits of a longer earlier value are cleared, as the new length no longer covers them.
    for (int i = 8; i < old; i++)
        x->digits[i] = 0;
    int n = 8;
    // Leading zero words are trimmed, so 5 gets length 1 and zero gets length 0. Assigning the
    // bare count also drops the old sign.
    while (n > 0 && x->digits[n - 1] == 0)
        n--;
    x->len = static_cast<uint32_t>(n);
}

namespace {

constexpr int kNotForced = -1;
// One limit for the whole process, seen by every thread. Relaxed order is enough because no other
// data is published through it.
std::atomic<int> forced{kNotForced};

Kernel natural_kernel(const BNUMCTX *ctx)
{
    const BNUM *p = ctx->modulus;
    // The whole len field is compared, so a modulus with a sign or other flag bit set is turned
    // away too.
    if (p == nullptr || p->len != 8 || ctx->capacity < 8)
        return Kernel::none;
    // One differing limb is enough to choose the kernels for arbitrary moduli; the P-256 ones need
    // all four to match.
    for (int i = 0; i < 4; i++) {
        const uint64_t limb = p->digits[2 * i] | static_cast<uint64_t>(p->digits[2 * i + 1]) << 32;
        if (limb != fe256::P256::p.v[i]) {
#if defined(FE256_ADX) && defined(BN_ADX_KERNELS)
            if (bn::adx::available)
                return Kernel::any256_adx;
#endif
            return Kernel::any256;
        }
    }
#if defined(FE256_ADX) && defined(BN_ADX_KERNELS)
    if (bn::adx::available)
        return Kernel::p256_adx;
#endif
    return Kernel::p256;
}

} // namespace

Kernel fast_kernel(const BNUMCTX *ctx)
{
    const Kernel k = natural_kernel(ctx);
    const int limit = forced.load(std::memory_order_relaxed);
    // The limit only lowers the choice and relies on the order of the enum: with any256 forced,
    // p256_adx becomes any256, while with p256 forced, an any256 modulus stays at any256.
    if (limit != kNotForced && static_cast<int>(k) > limit)
        return static_cast<Kernel>(limit);
    return k;
}

Kernel fixed_kernel_any()
{
    Kernel k = Kernel::any256;
#if defined(FE256_ADX) && defined(BN_ADX_KERNELS)
    if (bn::adx::available)
        k = Kernel::any256_adx;
#endif
    const int limit = forced.load(std::memory_order_relaxed);
    if (limit != kNotForced && static_cast<int>(k) > limit)
        return static_cast<Kernel>(limit);
    return k;
}

// Forcing Kernel::none makes run_fast return false, which sends every operation down the general
// path.
void force_kernel(Kernel k) { forced.store(static_cast<int>(k), std::memory_order_relaxed); }

void force_kernel_off() { forced.store(kNotForced, std::memory_order_relaxed); }

void init_modulus(fe256::Modulus &m, const BNUMCTX *ctx)
{
    fe256::Fe one;
    load_fe(ctx->one, one);
    // Going through load_fe pads the Montgomery one to the eight words passed to setup, even when
    // its BNUM is shorter.
    uint32_t ow[8];
    for (int i = 0; i < 4; i++) {
        ow[2 * i] = static_cast<uint32_t>(one.v[i]);
        ow[2 * i + 1] = static_cast<uint32_t>(one.v[i] >> 32);
    }
    fe256::setup(m, ctx->modulus->digits, ow);
}

// Overwrites ws10 and ws11, so no caller may keep a live value there. w is written only on
// success.
bool engine_invert(BNUMCTX *ctx, const fe256::Fe &y, fe256::Fe &w)
{
    BNUM *in = ctx->ws[kFirstWs], *out = ctx->ws[kFirstWs + 1];
    store_fe(y, in);
    if (bnum_mont_div(ctx, ctx->one, in, out) != 1 || ctx->ERNUM != 0)
        return false;
    load_fe(out, w);
    return true;
}

void montgomery_r2(BNUMCTX *ctx, fe256::Fe &r2)
{
    BNUM *t = ctx->ws[kFirstWs];
    bnum_to_mont(ctx, ctx->one, t); // R times R
    load_fe(t, r2);
}

// Z is copied whatever the marker, but it carries meaning only for EC_GENERAL: copy_point leaves
// it stale for other points and the formulas take it as one.
void load_point(const ECPOINT *P, FastPoint &F)
{
    F.marker = P->marker;
    load_fe(P->X, F.X);
    load_fe(P->Y, F.Y);
    load_fe(P->Z, F.Z);
}

void store_point(const FastPoint &F, ECPOINT *P)
{
    P->marker = F.marker;
    store_fe(F.X, P->X);
    store_fe(F.Y, P->Y);
    store_fe(F.Z, P->Z);
}

} // namespace ec

void ec_curve_init(BNUMCTX *ctx, const BNUM *a, const BNUM *b, const BNUM *p, int mode)
{
    if (ctx == nullptr || ctx->ERNUM != 0 || a == nullptr || b == nullptr || p == nullptr)
        return;
    ec::Trace trace(ctx, ec::kCurveInit);
    // Comes first because both the coefficient sizes and the conversions below depend on the
    // context's modulus.
    bnum_mont_prepare(ctx, p);
    if (ctx->ERNUM != 0)
        return;
    // Sizes are taken from the plain integers; the Montgomery form of a small coefficient is in
    // general a large number.
    ctx->curve_a_size = coefficient_size(ctx, a);
    ctx->curve_b_size = coefficient_size(ctx, b);
    bnum_to_mont(ctx, a, ctx->curve_a);
    bnum_to_mont(ctx, b, ctx->curve_b);
    ctx->coord_mode = mode == 1 ? 1 : 0;
}

int ec_point_set(BNUMCTX *ctx, const BNUM *x, const BNUM *y, int lsb, ECPOINT *P)
{
    if (ctx == nullptr || ctx->ERNUM != 0 || P == nullptr)
        return 0;
    ec::Trace trace(ctx, ec::kPointSet);
    ec::GeneralField g(ctx);
    // A missing coordinate asks for the point at infinity, which is a success.
    if (x == nullptr || y == nullptr) {
        ec::set_infinity(g, *P);
        return 1;
    }
    // x^3 + a x + b, built in P's own Z (meaningless for the normalised point made here) so no
    // workspace value has to survive the square root.
    BNUM *t = ctx->ws[ec::kFirstWs];
    bnum_to_mont(ctx, x, P->X);
    bnum_mont_mul(ctx, P->X, P->X, P->Z);
    bnum_mont_mul(ctx, P->Z, P->X, P->Z);
    g.mul_a(t, P->X);
    bnum_mont_add(ctx, P->Z, t, P->Z);
    bnum_mont_add(ctx, P->Z, ctx->curve_b, P->Z);
    // Passing the same pointer twice means that only x is known: y is then a square root of the
    // right-hand side, and lsb picks which one. With separate pointers lsb is ignored.
    if (x == y) {
        if (bnum_mont_sqrt(ctx, P->Z, P->Y) != 1)
            return 0;
        // Parity belongs to the ordinary integer, so the root leaves Montgomery form before its
        // low bit is read.
        bnum_from_mont(ctx, P->Y, t);
        // The roots y and p - y differ in parity because p is odd. With p = 23 and roots 5 and 18,
        // lsb = 1 selects 5 and lsb = 0 selects 18.
        if (bnum_test_bit(ctx, t, 0) != (lsb & 1))
            bnum_mont_neg(ctx, P->Y, P->Y);
    } else {
        bnum_to_mont(ctx, y, P->Y);
        bnum_mont_mul(ctx, P->Y, P->Y, t);
        // y^2 must equal the right-hand side, or the point is not on the curve. X, Y and Z have
        // been overwritten by then, while the marker is unchanged.
        if (bnum_compare(t, P->Z) != 0)
            return 0;
    }
    if (ctx->ERNUM != 0)
        return 0;
    // Z still holds the right-hand side and has to become one before the marker calls the point
    // normalised.
    bnum_copy(ctx->one, P->Z);
    P->marker = EC_NORMALISED;
    return 1;
}

// Returns the parity of y, which ec_point_set accepts as lsb, or -1 when normalising fails. 0 also
// stands for infinity and for a pending error, so it does not prove that y is even.
int ec_point_get(BNUMCTX *ctx, ECPOINT *P, BNUM *x, BNUM *y)
{
    if (ctx == nullptr || P == nullptr)
        return 0;
    // Tested ahead of ERNUM, so the outputs are zeroed for infinity even while an error is
    // pending.
    if (P->marker == EC_INFINITY) {
        bnum_zero(x);
        bnum_zero(y);
        return 0;
    }
    if (ctx->ERNUM != 0)
        return 0;
    ec::Trace trace(ctx, ec::kPointGet);
    // Normalises P in place: the caller's record may change its coordinates, though not the point
    // it stands for.
    if (!ec_point_normalise(ctx, P))
        return -1;
    BNUM *t = ctx->ws[ec::kFirstWs];
    bnum_from_mont(ctx, P->Y, t);
    const int parity = bnum_test_bit(ctx, t, 0);
    // y is converted even when it is not wanted, for its parity. If x and y are one number it
    // receives x alone, the compressed form.
    if (y != nullptr && y != x)
        bnum_copy(t, y);
    if (x != nullptr)
        bnum_from_mont(ctx, P->X, x);
    return ctx->ERNUM == 0 ? parity : 0;
}
