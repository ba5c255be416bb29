// The current curve and the conversions between points and ordinary integers.
#include "ec/ec_point.h"
#include "ec/ec_field.h"
#include "ec/ec_formulas.h"

namespace {

// See bnum_ec_curve_init: c itself when small, else -(p - c mod p) when that is small.
int coefficient_size(BNUMCTX *ctx, const BNUM *c)
{
    const int s = bnum_size(c);
    if (s != EC_COEFF_LARGE && s != -EC_COEFF_LARGE)
        return s;
    BNUM *r = ctx->ws[ec::kFirstWs];
    BNUM *d = ctx->ws[ec::kFirstWs + 1];
    bnum_copy(c, r);
    bnum_divide(ctx, r, ctx->modulus, ctx->modulus); // remainder only
    if (bnum_sign(r) < 0)
        bnum_add(ctx, r, ctx->modulus, r);
    bnum_sub(ctx, ctx->modulus, r, d);
    const int ds = bnum_size(d);
    return ds != EC_COEFF_LARGE ? -ds : EC_COEFF_LARGE;
}

} // namespace

void bnum_ec_curve_init(BNUMCTX *ctx, const BNUM *a, const BNUM *b, const BNUM *p, int mode)
{
    if (ctx == nullptr || ctx->ERNUM != 0 || a == nullptr || b == nullptr || p == nullptr)
        return;
    ec::Trace trace(ctx, ec::kCurveInit);
    bnum_mont_prepare(ctx, p);
    if (ctx->ERNUM != 0)
        return;
    ctx->curve_a_size = coefficient_size(ctx, a);
    ctx->curve_b_size = coefficient_size(ctx, b);
    bnum_to_mont(ctx, a, ctx->curve_a);
    bnum_to_mont(ctx, b, ctx->curve_b);
    ctx->coord_mode = mode == 1 ? 1 : 0;
}

int bnum_ec_point_set(BNUMCTX *ctx, const BNUM *x, const BNUM *y, int lsb, ECPOINT *P)
{
    if (ctx == nullptr || ctx->ERNUM != 0 || P == nullptr)
        return 0;
    ec::Trace trace(ctx, ec::kPointSet);
    ec::GeneralField g(ctx);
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
    if (x == y) {
        if (bnum_mont_sqrt(ctx, P->Z, P->Y) != 1)
            return 0;
        bnum_from_mont(ctx, P->Y, t);
        if (bnum_test_bit(ctx, t, 0) != (lsb & 1))
            bnum_mont_neg(ctx, P->Y, P->Y);
    } else {
        bnum_to_mont(ctx, y, P->Y);
        bnum_mont_mul(ctx, P->Y, P->Y, t);
        if (bnum_compare(t, P->Z) != 0)
            return 0;
    }
    if (ctx->ERNUM != 0)
        return 0;
    bnum_copy(ctx->one, P->Z);
    P->marker = EC_NORMALISED;
    return 1;
}

int bnum_ec_point_get(BNUMCTX *ctx, ECPOINT *P, BNUM *x, BNUM *y)
{
    if (ctx == nullptr || P == nullptr)
        return 0;
    if (P->marker == EC_INFINITY) {
        bnum_zero(x);
        bnum_zero(y);
        return 0;
    }
    if (ctx->ERNUM != 0)
        return 0;
    ec::Trace trace(ctx, ec::kPointGet);
    if (!bnum_ec_point_normalise(ctx, P))
        return -1;
    BNUM *t = ctx->ws[ec::kFirstWs];
    bnum_from_mont(ctx, P->Y, t);
    const int parity = bnum_test_bit(ctx, t, 0);
    if (y != nullptr && y != x)
        bnum_copy(t, y);
    if (x != nullptr)
        bnum_from_mont(ctx, P->X, x);
    return ctx->ERNUM == 0 ? parity : 0;
}
