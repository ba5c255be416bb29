// The two field backends of the curve formulas: the engine's residues and the fixed-size limbs.
#ifndef EC_EC_FIELD_H
#define EC_EC_FIELD_H

// The point formulas (ec_formulas.h) are written once as templates over a field backend:
//   GeneralField: residues are BNUMs of the context, through the engine's Montgomery routines;
//   FastField:    residues are fixed 256-bit limb values (fe256.h), for eight-word moduli.
// Both backends compute the same residue for every step, so the two paths give bit-identical
// points. The fast backend cannot report an inversion failure the way the engine does (error
// 28 or 2, point at infinity); it raises `failed` instead and the caller redoes the whole
// operation on the general path from the untouched inputs.

#include <cstdint>

#include "bignum/bignum.h"
#include "bignum/bignum_internal.h"
#include "bignum/fixed_kernel.h"
#include "ct/fe256.h"
#include "ct/fe256_inverse.h"
#include "ec/ec_point.h"
#include "norvausr/secure_wipe.h"

namespace ec {

// Routine numbers in the context's trace.
enum Routine : int {
    kCurveInit = bn::R_FIRST_FREE + 64,
    kPointNew,
    kPointBlock,
    kPointSet,
    kPointGet,
    kNormalise,
    kNormaliseMany,
    kNegate,
    kDouble,
    kAdd,
    kSub,
    kMul,
};

using Trace = bn::BnumTrace;

// The curve routines keep their values in ws10..ws15: the residue operations use only ws0, and
// the inversions (ws0-ws9) take their operands from there.
constexpr int kFirstWs = 10;

// ---- General backend ----------------------------------------------------------------------

struct GeneralField {
    using Elem = BNUM *;
    using Handle = BNUM *; // how arrays of residues are passed
    using Point = ECPOINT;

    BNUMCTX *ctx;
    bool failed = false; // never set: the engine reports failures itself

    explicit GeneralField(BNUMCTX *c) : ctx(c) {}

    bool affine() const { return ctx->coord_mode == 1; }
    int a_size() const { return ctx->curve_a_size; }
    BNUM *X(Point &P) { return P.X; }
    BNUM *Y(Point &P) { return P.Y; }
    BNUM *Z(Point &P) { return P.Z; }
    BNUM *tmp(int i) { return ctx->ws[kFirstWs + i]; }
    BNUM *one() { return ctx->one; }
    BNUM *a() { return ctx->curve_a; }
    BNUM *handle(BNUM *x) { return x; }
    BNUM *at(BNUM *h) { return h; }
    void note_denominator(BNUM *) {}

    void copy(BNUM *r, const BNUM *x) { bnum_copy(x, r); }
    void mul(BNUM *r, BNUM *x, BNUM *y) { bnum_mont_mul(ctx, x, y, r); }
    void sqr(BNUM *r, BNUM *x) { bnum_mont_mul(ctx, x, x, r); }
    void add(BNUM *r, BNUM *x, BNUM *y) { bnum_mont_add(ctx, x, y, r); }
    void sub(BNUM *r, BNUM *x, BNUM *y) { bnum_mont_sub(ctx, x, y, r); }
    void neg(BNUM *r, BNUM *x) { bnum_mont_neg(ctx, x, r); }
    void half(BNUM *r, BNUM *x) { bnum_mont_half(ctx, x, r); }
    void mul_int(BNUM *r, BNUM *x, int k) { bnum_mont_mul_int(ctx, x, k, r); }
    // r = a*x: by the small size of a when it has one, else by the stored coefficient.
    void mul_a(BNUM *r, BNUM *x)
    {
        if (ctx->curve_a_size != EC_COEFF_LARGE)
            bnum_mont_mul_int(ctx, x, ctx->curve_a_size, r);
        else
            bnum_mont_mul(ctx, x, ctx->curve_a, r);
    }
    bool is_zero(const BNUM *x) const { return bnum_size(x) == 0; }
    bool equal(const BNUM *x, const BNUM *y) const { return bnum_compare(x, y) == 0; }

    // w = x / y. False, with error 28 raised, when y is not invertible.
    bool div(BNUM *w, BNUM *x, BNUM *y)
    {
        if (bnum_mont_div(ctx, x, y, w) != 1 && ctx->ERNUM == 0) {
            bnum_error(ctx, BNUM_ERR_NOTINVERTIBLE);
            return false;
        }
        return ctx->ERNUM == 0;
    }
    bool invert(BNUM *w, BNUM *y) { return div(w, ctx->one, y); }
    bool error_raised() const { return ctx->ERNUM != 0; }
    // w[i] = 1 / z[i] for i < m, one inversion for all. False when some z[i] is not
    // invertible (the engine raises error 2 only for a zero product).
    bool batch_invert(int m, BNUM *z[], BNUM *w[])
    {
        return bnum_mont_batch_inverse(ctx, m, z, w) == 1 && ctx->ERNUM == 0;
    }
};

// ---- Fast backend ------------------------------------------------------------------------

struct FastPoint {
    int marker;
    fe256::Fe X, Y, Z;
};

void load_point(const ECPOINT *P, FastPoint &F);
void store_point(const FastPoint &F, ECPOINT *P);
// m = the context's eight-word modulus; nothing to do for the constant P-256 one.
void init_modulus(fe256::Modulus &m, const BNUMCTX *ctx);
inline void init_modulus(fe256::P256 &, const BNUMCTX *) {}
// w = 1 / y by the engine's inversion (through ws10 and ws11); false unless y is invertible.
bool engine_invert(BNUMCTX *ctx, const fe256::Fe &y, fe256::Fe &w);
// R^2 mod p of the context's modulus (through ws10).
void montgomery_r2(BNUMCTX *ctx, fe256::Fe &r2);

// M: fe256::Modulus (any eight-word modulus) or fe256::P256.
template <class M> struct FastField {
    using Elem = fe256::Fe;
    using Handle = fe256::Fe *;
    using Point = FastPoint;
    static constexpr bool fixed_size = true;

    BNUMCTX *ctx;
    M m;
    fe256::Fe coeff_a;
    int size_a;
    bool affine_mode;
    bool failed = false;
    fe256::Fe t[8];
    // Affine arithmetic done in Jacobian coordinates (see fast_mul): the product of every value
    // the affine formulas would have inverted.
    bool track_denominators = false;
    fe256::Fe denominators{};
    // For the division of a run-time modulus, made on first use.
    bool have_r2 = false;
    fe256::Fe r2{};
    unsigned long long pinv62 = 0;
    static constexpr unsigned long long kP256Pinv = 0x3FFFFFFFFFFFFFFFull; // p^-1 mod 2^62

    explicit FastField(BNUMCTX *c)
        : ctx(c), size_a(c->curve_a_size), affine_mode(c->coord_mode == 1)
    {
        init_modulus(m, c);
        load_fe(c->curve_a, coeff_a);
    }
    ~FastField() { nrv_secure_wipe(t, sizeof t); }
    FastField(const FastField &) = delete;
    FastField &operator=(const FastField &) = delete;

    bool affine() const { return affine_mode; }
    int a_size() const { return size_a; }
    Elem &X(Point &P) { return P.X; }
    Elem &Y(Point &P) { return P.Y; }
    Elem &Z(Point &P) { return P.Z; }
    Elem &tmp(int i) { return t[i]; }
    const Elem &one() const { return m.one; }
    const Elem &a() const { return coeff_a; }
    Elem *handle(const Elem &x) { return const_cast<Elem *>(&x); }
    Elem &at(Elem *h) { return *h; }
    FE256_INLINE void note_denominator(const Elem &x)
    {
        if (track_denominators)
            fe256::mul(m, denominators, denominators, x);
    }

    FE256_INLINE void copy(Elem &r, const Elem &x) { r = x; }
    FE256_INLINE void mul(Elem &r, const Elem &x, const Elem &y) { fe256::mul(m, r, x, y); }
    FE256_INLINE void sqr(Elem &r, const Elem &x) { fe256::sqr(m, r, x); }
    FE256_INLINE void add(Elem &r, const Elem &x, const Elem &y) { fe256::add(m, r, x, y); }
    FE256_INLINE void sub(Elem &r, const Elem &x, const Elem &y) { fe256::sub(m, r, x, y); }
    FE256_INLINE void neg(Elem &r, const Elem &x) { fe256::neg(m, r, x); }
    FE256_INLINE void half(Elem &r, const Elem &x) { fe256::half(m, r, x); }
    // Only the small constants of the formulas reach here, each by additions as the engine
    // does it for |k| <= 6 (8 = 2 * 4).
    FE256_INLINE void mul_int(Elem &r, const Elem &x, int k)
    {
        Elem x2;
        fe256::add(m, x2, x, x);
        switch (k) {
        case 2: r = x2; break;
        case 3: fe256::add(m, r, x2, x); break;
        case 4: fe256::add(m, r, x2, x2); break;
        case 8:
            fe256::add(m, r, x2, x2);
            fe256::add(m, r, r, r);
            break;
        default: failed = true; break;
        }
    }
    // The stored coefficient is a in Montgomery form, so the product equals k*x for a small a.
    FE256_INLINE void mul_a(Elem &r, const Elem &x) { fe256::mul(m, r, x, coeff_a); }
    FE256_INLINE bool is_zero(const Elem &x) const { return fe256::is_zero(x); }
    FE256_INLINE bool equal(const Elem &x, const Elem &y) const { return fe256::equal(x, y); }

    // A y that is not invertible is left to the general path, which reports it. In Montgomery
    // form 1 / (yR) R = R^2 / (yR): the fixed-size division starts from R^2.
    bool invert(Elem &w, const Elem &y)
    {
#ifdef FE256_DIVIDE
        if constexpr (M::special) {
            if (!fe256::divide_var(w, M::r2, y, m.p, kP256Pinv))
                failed = true;
        } else {
            if (!have_r2) {
                montgomery_r2(ctx, r2);
                pinv62 = fe256::inverse_mod_2_62(m.p.v[0]);
                have_r2 = true;
            }
            if (!fe256::divide_var(w, r2, y, m.p, pinv62))
                failed = true;
        }
#else
        if (!engine_invert(ctx, y, w))
            failed = true;
#endif
        return !failed;
    }
    bool error_raised() const { return false; }
    bool div(Elem &w, const Elem &x, const Elem &y)
    {
        Elem inv;
        if (!invert(inv, y))
            return false;
        fe256::mul(m, w, x, inv);
        return true;
    }
    // Montgomery's trick: prefix products, one inversion, then the walk back.
    bool batch_invert(int n, Elem *z[], Elem *w[])
    {
        Elem prefix[EC_MAX_BATCH];
        prefix[0] = *z[0];
        for (int i = 1; i < n; i++)
            fe256::mul(m, prefix[i], prefix[i - 1], *z[i]);
        Elem inv;
        bool ok = invert(inv, prefix[n - 1]);
        if (ok) {
            for (int i = n - 1; i > 0; i--) {
                fe256::mul(m, *w[i], inv, prefix[i - 1]);
                fe256::mul(m, inv, inv, *z[i]);
            }
            *w[0] = inv;
        }
        nrv_secure_wipe(prefix, sizeof(Elem) * static_cast<unsigned>(n));
        nrv_secure_wipe(&inv, sizeof inv);
        return ok;
    }
};

// Runs fn(field) on the fast backend for the current modulus. Returns fn's result (true: done),
// or false when no fixed-size kernel serves the modulus.
template <class Fn> bool run_fast(BNUMCTX *ctx, Fn &&fn)
{
    switch (fast_kernel(ctx)) {
#ifdef FE256_ADX
    case Kernel::p256_adx: {
        FastField<fe256::P256Adx> f(ctx);
        return fn(f);
    }
#endif
    case Kernel::p256: {
        FastField<fe256::P256> f(ctx);
        return fn(f);
    }
#ifdef FE256_ADX
    case Kernel::any256_adx: {
        FastField<fe256::ModulusAdx> f(ctx);
        return fn(f);
    }
#endif
    case Kernel::any256: {
        FastField<fe256::Modulus> f(ctx);
        return fn(f);
    }
    default:
        return false;
    }
}

} // namespace ec

#endif
