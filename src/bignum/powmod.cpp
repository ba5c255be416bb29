// Modular exponentiation of ordinary integers: Montgomery form for odd moduli, division-based
// binary exponentiation for the others.
#include "bignum/modular_internal.h"

namespace {

using namespace bn;

bool odd(const BNUM *n) { return (word_at(n, 0) & 1) != 0; }

} // namespace

extern "C" {

void bnum_powmod(BNUMCTX *ctx, const BNUM *x, const BNUM *y, const BNUM *n, BNUM *w)
{
    BnumTrace tr(ctx, R_POWMOD);
    if (!ready(ctx, {x, y, n, w}))
        return;
    if (is_neg(y)) {
        bnum_error(ctx, BNUM_ERR_NEGARG);
        return;
    }
    if (odd(n)) {
        // The modulus stays set afterwards.
        bnum_mont_prepare(ctx, n);
        BNUM *t = ws(ctx, 1);
        bnum_to_mont(ctx, x, t);
        bnum_mont_pow(ctx, t, y, t);
        bnum_from_mont(ctx, t, w);
        bnum_zero(t);
        return;
    }
    if (n == w) {
        bnum_error(ctx, BNUM_ERR_SHARING);
        return;
    }
    if (num_len(x) == 0) {
        bnum_zero(w);
        return;
    }
    // Right to left: acc collects base^(2^i) for the set bits i of y.
    BNUM *acc = ws(ctx, 1), *base = ws(ctx, 2);
    bnum_set_int(ctx, 1, acc);
    bnum_copy(x, base);
    bnum_divide(ctx, base, n, const_cast<BNUM *>(n));
    const int bits = bnum_bits(ctx, y);
    for (int i = 0; i < bits && ctx->ERNUM == 0; i++) {
        if (bnum_test_bit(ctx, y, i))
            bnum_muladd_div(ctx, acc, base, acc, n, const_cast<BNUM *>(n), acc);
        if (i + 1 < bits)
            bnum_muladd_div(ctx, base, base, base, n, const_cast<BNUM *>(n), base);
        if (ctx->callback != nullptr)
            ctx->callback();
    }
    if (ctx->ERNUM == 0)
        bnum_copy(acc, w);
    bnum_zero(acc);
    bnum_zero(base);
}

int bnum_powmod_small(BNUMCTX *ctx, int a, const BNUM *y, const BNUM *n, BNUM *w)
{
    BnumTrace tr(ctx, R_POWMOD_SMALL);
    if (!ready(ctx, {y, n, w}))
        return 0;
    if (is_neg(y)) {
        bnum_error(ctx, BNUM_ERR_NEGARG);
        return 0;
    }
    if (odd(n)) {
        const bool none = num_len(ctx->modulus) == 0;
        if (none || bnum_compare(ctx->modulus, n) == 0) {
            if (none)
                bnum_mont_prepare(ctx, n);
            BNUM *t = ws(ctx, 2);
            bnum_mont_pow_small(ctx, a, y, t);
            bnum_from_mont(ctx, t, w);
            bnum_zero(t);
            if (none)
                bnum_mont_release(ctx);
            return bnum_size(w);
        }
    }
    if (n == w) {
        bnum_error(ctx, BNUM_ERR_SHARING);
        return 0;
    }
    BNUM *acc = ws(ctx, 1);
    BNUM *nn = const_cast<BNUM *>(n);
    bnum_set_int(ctx, 1, acc);
    const int bits = bnum_bits(ctx, y);
    if (bits > 0) {
        bnum_set_int(ctx, a, acc);
        bnum_divide(ctx, acc, n, nn);
    }
    // Left to right: square, and multiply by the small base for each set bit.
    for (int j = bits - 2; j >= 0 && ctx->ERNUM == 0; j--) {
        bnum_muladd_div(ctx, acc, acc, acc, n, nn, acc);
        if (bnum_test_bit(ctx, y, j)) {
            // The product can be a word longer than acc holds: formed in ws0.
            OverflowOff off(ctx);
            BNUM *t = ws(ctx, 0);
            bnum_mul_int(ctx, acc, a, t);
            bnum_divide(ctx, t, n, nn);
            bnum_copy(t, acc);
            bnum_zero(t);
        }
        if (ctx->callback != nullptr)
            ctx->callback();
    }
    if (ctx->ERNUM == 0)
        bnum_copy(acc, w);
    bnum_zero(acc);
    return bnum_size(w);
}

} // extern "C"
