// Square roots of residues modulo an odd prime.
#include "bignum/modular_internal.h"

extern "C" {

int bnum_mont_sqrt(BNUMCTX *ctx, const BNUM *x, BNUM *w)
{
    using namespace bn;
    BnumTrace tr(ctx, R_MONT_SQRT);
    if (!ready(ctx, {x, w}) || !have_modulus(ctx))
        return 0;
    BNUM *p = ctx->modulus;
    BNUM *plain = ws(ctx, 11), *e = ws(ctx, 10);
    bnum_from_mont(ctx, x, plain);
    const int small = bnum_size(plain);
    if (small == 0 || small == 1 || small == 4) {
        if (small == 0)
            bnum_zero(w);
        else if (small == 1)
            bnum_copy(ctx->one, w);
        else
            bnum_mont_mul_int(ctx, ctx->one, 2, w);
        bnum_zero(plain);
        return 1;
    }
    if (bnum_jacobi(ctx, plain, p) != 1) {
        bnum_zero(w);
        bnum_zero(plain);
        return 0;
    }
    const int p_mod4 = ctx->modulus_mod8 & 3;
    if (p_mod4 == 3) {
        // x^((p+1)/4) squares to x^((p+1)/2) = x·(x/p) = x. Right to left over the exponent.
        BNUM *acc = ws(ctx, 13), *base = ws(ctx, 14);
        bnum_add_int(ctx, p, 1, e);
        bnum_shift_bits(ctx, e, -2, e);
        bnum_copy(ctx->one, acc);
        bnum_copy(x, base);
        const int bits = bnum_bits(ctx, e);
        for (int i = 0; i < bits && ctx->ERNUM == 0; i++) {
            if (bnum_test_bit(ctx, e, i))
                bnum_mont_mul(ctx, acc, base, acc);
            if (i + 1 < bits)
                bnum_mont_mul(ctx, base, base, base);
        }
        bnum_copy(acc, w);
        for (BNUM *t : {plain, e, acc, base})
            bnum_zero(t);
        return ctx->ERNUM == 0 ? 1 : 0;
    }
    // p = 1 mod 4: Lucas sequences with Q = 1. For the first i making i²x - 4 a non-residue,
    // V_k(i²x - 2, 1) with k = (p - 1)/4 equals i times a square root of x.
    BNUM *P = ws(ctx, 12), *lo = ws(ctx, 13), *hi = ws(ctx, 14), *t = ws(ctx, 15);
    bnum_mont_mul_int(ctx, ctx->one, 2, t);
    int i = 0;
    for (;;) {
        i++;
        if (i > 46340 || ctx->ERNUM != 0) { // i² must stay an int; a prime modulus never gets here
            for (BNUM *n : {plain, e, P, lo, hi, t})
                bnum_zero(n);
            bnum_zero(w);
            return 0;
        }
        bnum_mont_mul_int(ctx, x, i * i, P);
        bnum_mont_sub(ctx, P, t, P);
        bnum_mont_sub(ctx, P, t, lo); // i²x - 4
        bnum_from_mont(ctx, lo, hi);
        if (bnum_jacobi(ctx, hi, p) == p_mod4 - 2)
            break;
    }
    bnum_add_int(ctx, p, p_mod4 - 2, e);
    bnum_shift_bits(ctx, e, -2, e);
    // Ladder over (V_j, V_j+1), from (V_0, V_1) = (2, P):
    // V_2j = V_j² - 2, V_2j+1 = V_j·V_j+1 - P.
    bnum_copy(t, lo);
    bnum_copy(P, hi);
    for (int b = bnum_bits(ctx, e) - 1; b >= 0 && ctx->ERNUM == 0; b--) {
        if (bnum_test_bit(ctx, e, b)) {
            bnum_mont_mul(ctx, lo, hi, lo);
            bnum_mont_sub(ctx, lo, P, lo);
            bnum_mont_mul(ctx, hi, hi, hi);
            bnum_mont_sub(ctx, hi, t, hi);
        } else {
            bnum_mont_mul(ctx, lo, hi, hi);
            bnum_mont_sub(ctx, hi, P, hi);
            bnum_mont_mul(ctx, lo, lo, lo);
            bnum_mont_sub(ctx, lo, t, lo);
        }
    }
    bnum_mont_mul_int(ctx, ctx->one, i, t);
    bnum_mont_div(ctx, lo, t, w);
    for (BNUM *n : {plain, e, P, lo, hi, t})
        bnum_zero(n);
    return ctx->ERNUM == 0 ? 1 : 0;
}

} // extern "C"
