// Division of residues and Montgomery's batch inversion.
//
// For a residue y = b·R, reducing twice gives b·R^-1, whose inverse b^-1·R is the residue of
// 1/b: one extended gcd and no conversion back into Montgomery form.
#include "bignum/modular_internal.h"

extern "C" {

int bnum_mont_div(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *w)
{
    using namespace bn;
    BnumTrace tr(ctx, R_MONT_DIV);
    if (!ready(ctx, {x, y, w}) || !have_modulus(ctx))
        return 0;
    if (x == y) {
        bnum_error(ctx, BNUM_ERR_SHARING);
        return 0;
    }
    BNUM *t = ws(ctx, 9);
    bnum_from_mont(ctx, y, t);
    bnum_from_mont(ctx, t, t);
    const int g = bnum_xgcd(ctx, t, ctx->modulus, t, t, t);
    if (ctx->ERNUM != 0)
        return 0;
    if (g == 1)
        bnum_mont_mul(ctx, x, t, w);
    else
        bnum_zero(w);
    bnum_zero(t);
    return g;
}

int bnum_mont_batch_inverse(BNUMCTX *ctx, int m, BNUM *const x[], BNUM *const w[])
{
    using namespace bn;
    BnumTrace tr(ctx, R_MONT_BATCH_INVERSE);
    if (ctx == nullptr || ctx->ERNUM != 0 || m < 0)
        return 0;
    if (m == 0)
        return 1;
    if (x == w) {
        bnum_error(ctx, BNUM_ERR_SHARING);
        return 0;
    }
    if (!have_modulus(ctx))
        return 0;
    if (m == 1)
        return bnum_mont_div(ctx, ctx->one, x[0], w[0]) == 1 ? 1 : 0;
    // w[i] = x[0]·…·x[i-1], the prefix products; t the product of all.
    BNUM *t = ws(ctx, 9);
    bnum_copy(ctx->one, w[0]);
    bnum_copy(x[0], w[1]);
    for (int i = 2; i < m; i++)
        bnum_mont_mul(ctx, w[i - 1], x[i - 1], w[i]);
    bnum_mont_mul(ctx, w[m - 1], x[m - 1], t);
    if (ctx->ERNUM != 0)
        return 0;
    if (num_len(t) == 0) {
        bnum_error(ctx, BNUM_ERR_DIVZERO);
        return 0;
    }
    bnum_from_mont(ctx, t, t);
    bnum_from_mont(ctx, t, t);
    if (bnum_invmod(ctx, t, ctx->modulus, t) != 1 || ctx->ERNUM != 0) {
        for (int i = 0; i < m; i++)
            bnum_zero(w[i]);
        bnum_zero(t);
        return 0;
    }
    // t = 1/(x[0]·…·x[i]) on entry to step i: times the prefix it gives 1/x[i], times x[i]
    // it becomes the inverse of the next shorter product.
    for (int i = m - 1; i >= 0; i--) {
        bnum_mont_mul(ctx, w[i], t, w[i]);
        bnum_mont_mul(ctx, t, x[i], t);
    }
    bnum_zero(t);
    return 1;
}

} // extern "C"
