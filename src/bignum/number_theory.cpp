// Jacobi symbol, integer roots and small powers.
#include <utility>

#include "bignum/modular_internal.h"

namespace {

using namespace bn;

int low_bits(const BNUM *x, unsigned mask) { return static_cast<int>(word_at(x, 0) & mask); }

// Trailing zero bits of a non-zero |x|.
int trailing_zeros(const BNUM *x)
{
    std::size_t i = 0;
    while (x->digits[i] == 0)
        i++;
    return static_cast<int>(32 * i) + __builtin_ctz(x->digits[i]);
}

// out = base^e when that is at most limit (returns true); false as soon as a partial power
// exceeds it. base >= 2, e >= 1. Left to right, so every value formed is at most limit²
// (a square) or limit·base (a product): double-length out and tmp with the overflow check off.
bool power_capped(BNUMCTX *ctx, const BNUM *base, int e, const BNUM *limit, BNUM *out, BNUM *tmp)
{
    OverflowOff off(ctx);
    bnum_copy(base, out);
    int top = 31 - __builtin_clz(static_cast<unsigned>(e));
    for (int i = top - 1; i >= 0; i--) {
        bnum_mul(ctx, out, out, tmp);
        if (bnum_compare(tmp, limit) > 0)
            return false;
        if ((e >> i) & 1) {
            bnum_mul(ctx, tmp, base, out);
            if (bnum_compare(out, limit) > 0)
                return false;
        } else {
            bnum_copy(tmp, out);
        }
    }
    return bnum_compare(out, limit) <= 0;
}

} // namespace

extern "C" {

int bnum_jacobi(BNUMCTX *ctx, const BNUM *a, const BNUM *n)
{
    BnumTrace tr(ctx, R_JACOBI);
    if (!ready(ctx, {a, n}))
        return 0;
    if (num_len(a) == 0 || num_len(n) == 0 || is_neg(n) || low_bits(n, 1) == 0)
        return 0;
    BNUM *u = ws(ctx, 1), *v = ws(ctx, 2);
    bnum_copy(a, u);
    bnum_copy(n, v);
    int t = 1;
    if (is_neg(u)) {
        // (-1/n) = -1 exactly when n = 3 mod 4.
        bnum_set_sign(1, u);
        if (low_bits(v, 3) == 3)
            t = -t;
    }
    bnum_divide(ctx, u, v, v);
    while (num_len(u) != 0 && ctx->ERNUM == 0) {
        const int z = trailing_zeros(u);
        bnum_shift_bits(ctx, u, -z, u);
        // (2/n) = -1 exactly when n = 3 or 5 mod 8.
        if ((z & 1) && (low_bits(v, 7) == 3 || low_bits(v, 7) == 5))
            t = -t;
        if (bnum_compare(u, v) < 0) {
            std::swap(u, v);
            if (low_bits(u, 3) == 3 && low_bits(v, 3) == 3)
                t = -t;
        }
        bnum_sub(ctx, u, v, u);
    }
    const int result = ctx->ERNUM == 0 && bnum_size(v) == 1 ? t : 0;
    bnum_zero(u);
    bnum_zero(v);
    return result;
}

void bnum_power(BNUMCTX *ctx, const BNUM *x, int e, const BNUM *n, BNUM *w)
{
    BnumTrace tr(ctx, R_POWER);
    if (!ready(ctx, {x, n, w}))
        return;
    if (e < 0) {
        bnum_error(ctx, BNUM_ERR_NEGARG);
        return;
    }
    if (num_len(x) == 0) {
        bnum_zero(w);
        return;
    }
    const bool reduce = n != w;
    BNUM *nn = const_cast<BNUM *>(n); // named as the quotient target, which is not stored
    BNUM *acc = ws(ctx, 14), *base = ws(ctx, 15);
    bnum_set_int(ctx, 1, acc);
    bnum_copy(x, base);
    bool acc_is_one = true;
    // Right to left; the base is squared only while higher exponent bits remain.
    for (unsigned f = static_cast<unsigned>(e); f != 0 && ctx->ERNUM == 0; f >>= 1) {
        if (f & 1) {
            if (reduce)
                bnum_muladd_div(ctx, acc, base, acc, n, nn, acc);
            else if (acc_is_one)
                bnum_copy(base, acc);
            else
                bnum_mul(ctx, acc, base, acc);
            acc_is_one = false;
        }
        if (f > 1) {
            if (reduce)
                bnum_muladd_div(ctx, base, base, base, n, nn, base);
            else
                bnum_mul(ctx, base, base, base);
        }
    }
    if (reduce)
        bnum_divide(ctx, acc, n, nn);
    if (ctx->ERNUM == 0)
        bnum_copy(acc, w);
    bnum_zero(acc);
    bnum_zero(base);
}

int bnum_root(BNUMCTX *ctx, const BNUM *x, int n, BNUM *w)
{
    BnumTrace tr(ctx, R_ROOT);
    if (!ready(ctx, {x, w}))
        return 0;
    if (n <= 0) {
        bnum_error(ctx, BNUM_ERR_ROOTORDER);
        return 0;
    }
    if (num_len(x) == 0 || n == 1) {
        bnum_copy(x, w);
        return 1;
    }
    const bool negative = is_neg(x);
    if (negative && n % 2 == 0) {
        bnum_error(ctx, BNUM_ERR_NEGROOT);
        return 0;
    }
    const int bits = bnum_bits(ctx, x);
    if (n >= bits) {
        const int exact = bnum_size(x) == 1 || bnum_size(x) == -1;
        bnum_set_int(ctx, negative ? -1 : 1, w);
        return exact;
    }
    BNUM *ax = ws(ctx, 11), *r = ws(ctx, 10), *pw = ws(ctx, 5), *q = ws(ctx, 6), *tmp = ws(ctx, 7);
    bnum_copy(x, ax);
    bnum_set_sign(1, ax);
    // 2^((bits - 1)/n + 1) is above the root; Newton's step from above decreases strictly
    // until it reaches floor(root), where it stops decreasing.
    bnum_pow2(ctx, (bits - 1) / n + 1, r);
    while (ctx->ERNUM == 0) {
        {
            OverflowOff off(ctx);
            if (n == 2)
                bnum_copy(r, pw);
            else if (!power_capped(ctx, r, n - 1, ax, pw, tmp))
                bnum_zero(pw);
            if (num_len(pw) == 0) {
                bnum_zero(q);
            } else {
                bnum_copy(ax, q);
                bnum_divide(ctx, q, pw, q);
            }
            bnum_mul_int(ctx, r, n - 1, tmp);
            bnum_add(ctx, tmp, q, tmp);
            bnum_div_int(ctx, tmp, n, tmp);
        }
        if (bnum_compare(tmp, r) >= 0)
            break;
        bnum_copy(tmp, r);
    }
    while (ctx->ERNUM == 0 && !power_capped(ctx, r, n, ax, pw, tmp))
        bnum_sub_int(ctx, r, 1, r);
    const int exact = ctx->ERNUM == 0 && bnum_compare(pw, ax) == 0;
    if (ctx->ERNUM == 0) {
        bnum_set_sign(negative ? -1 : 1, r);
        bnum_copy(r, w);
    }
    for (BNUM *t : {ax, r, pw, q, tmp})
        bnum_zero(t);
    return exact;
}

} // extern "C"
