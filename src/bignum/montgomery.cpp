// Montgomery set-up, conversions and the Montgomery product.
#include "bignum/modular_internal.h"

namespace bn {

// False when no modulus is set or the kernel refuses it; the callers then fall back to the word
// loops of mont_reduce.
bool mont_kernel_for(const BNUMCTX *ctx, MontKernel *kr)
{
    const int k = mod_words(ctx);
    return k > 0 && mont_kernel_init(kr, ctx->modulus->digits, k, ctx->mont_ndash) != 0;
}

bool have_modulus(BNUMCTX *ctx)
{
    if (num_len(ctx->modulus) != 0)
        return true;
    bnum_error(ctx, BNUM_ERR_NOMODULUS);
    return false;
}

// y = t·R^-1 mod p with R = 2^(32k), worked out in ws0: each round adds a multiple of p that
// clears the lowest remaining word, so after k rounds the value sits k words up.
void mont_reduce(BNUMCTX *ctx, const BNUM *t, BNUM *y)
{
    const std::size_t k = num_len(ctx->modulus);
    const uint32_t *p = ctx->modulus->digits;
    const uint32_t nd = ctx->mont_ndash;
    BNUM *u = ws(ctx, 0);
    if (t != u)
        bnum_copy(t, u);
    uint32_t *d = u->digits;
    const std::size_t used = num_len(u);
    // Words of u beyond its length are zero, and ws0 holds 2·capacity + 1 >= 2k + 1 words.
    uint32_t top = 0;
    for (std::size_t i = 0; i < k; i++) {
        // m makes d[i] + m·p[0] a multiple of 2^32. With p[0] = 3, nd is 0x55555555; d[i] = 1
        // gives m = 0x55555555, and 3m + 1 = 2^32 leaves a zero word and carry 1.
        const uint32_t m = d[i] * nd;
        uint32_t c = 0;
        for (std::size_t j = 0; j < k; j++) {
            // The largest sum, (2^32 - 1)² + 2(2^32 - 1), is exactly 2^64 - 1, so it cannot
            // overflow.
            uint64_t s = static_cast<uint64_t>(m) * p[j] + d[i + j] + c;
            d[i + j] = static_cast<uint32_t>(s);
            c = static_cast<uint32_t>(s >> 32);
        }
        // top is the carry into word i + k + 1, which is the word the next round finishes with; it
        // is at most 1.
        uint64_t s = static_cast<uint64_t>(d[i + k]) + c + top;
        d[i + k] = static_cast<uint32_t>(s);
        top = static_cast<uint32_t>(s >> 32);
    }
    // T = d[k..2k] (d[2k] only takes the last carry when the input was below R²).
    uint32_t *hi = d + k;
    hi[k] += top;
    bool ge = hi[k] != 0;
    if (!ge) {
        // Stays true when all k words are equal, so T = p becomes 0 and not p.
        ge = true;
        for (std::size_t j = k; j-- > 0;) {
            if (hi[j] != p[j]) {
                ge = hi[j] > p[j];
                break;
            }
        }
    }
    if (ge) {
        uint32_t borrow = 0;
        for (std::size_t j = 0; j < k; j++) {
            uint64_t s = static_cast<uint64_t>(hi[j]) - p[j] - borrow;
            hi[j] = static_cast<uint32_t>(s);
            borrow = static_cast<uint32_t>(s >> 32) & 1;
        }
        hi[k] -= borrow;
    }
    // One subtraction leaves T below R, so k words carry it. Every word the loop touched is
    // cleared again, so that ws0 keeps zeros beyond its length.
    const std::size_t clear = used > 2 * k + 1 ? used : 2 * k + 1;
    if (y == u) {
        // Source and target overlap when k words move down by k; going upwards reads d[k] before
        // it is overwritten.
        for (std::size_t j = 0; j <= k; j++)
            d[j] = hi[j];
        for (std::size_t j = k + 1; j < clear; j++)
            d[j] = 0;
        finish(u, k + 1, k + 1, false);
        return;
    }
    // hi points into ws0, so the result has to be stored before the clearing loop.
    store(y, hi, k + 1, false);
    for (std::size_t j = 0; j < clear; j++)
        d[j] = 0;
    u->len = 0;
}

void store_kernel_result(const MontKernel *kr, BNUM *z, const MontLimbs *r)
{
    const std::size_t old = used_words(z);
    mont_limbs_store(kr, z->digits, r);
    finish(z, static_cast<std::size_t>(kr->k), old, false);
}

} // namespace bn

using namespace bn;

extern "C" {

// Returns mont_ndash, or 0 for a rejected p. The two cannot be confused, as the negated inverse of
// an odd word is odd. The checks come before the first write to the modulus fields.
uint32_t bnum_mont_prepare(BNUMCTX *ctx, const BNUM *p)
{
    BnumTrace tr(ctx, R_MONT_PREPARE);
    if (!ready(ctx, {p}))
        return 0;
    if (num_len(ctx->modulus) != 0 && bnum_compare(ctx->modulus, p) == 0)
        return ctx->mont_ndash;
    if (bnum_size(p) <= 2) {
        bnum_error(ctx, BNUM_ERR_MODULUS);
        return 0;
    }
    if (num_len(p) > static_cast<std::size_t>(ctx->capacity)) {
        bnum_error(ctx, BNUM_ERR_OVERFLOW);
        return 0;
    }
    const uint32_t p0 = p->digits[0];
    if ((p0 & 1) == 0) {
        bnum_error(ctx, BNUM_ERR_MODULUS);
        return 0;
    }
    ctx->modulus_mod8 = static_cast<int>(p0 & 7);
    // Newton's iteration doubles the correct low bits of an inverse of p0 each step; p0 is its
    // own inverse modulo 8, so four steps reach 32 bits.
    uint32_t inv = p0;
    // The correct bits go 3, 6, 12, 24, 48. For p0 = 3 the first step gives -21, and 3·(-21) = -63
    // is 1 modulo 64.
    for (int i = 0; i < 4; i++)
        inv *= 2 - p0 * inv;
    ctx->mont_ndash = 0u - inv;
    const int k = static_cast<int>(num_len(p));
    bnum_copy(p, ctx->modulus);
    {
        // The shifted modulus has 2k words, which may exceed the capacity p was checked against.
        OverflowOff off(ctx);
        bnum_shift_words(ctx, p, k, ctx->shifted_modulus);
    }
    // one becomes R mod p, the Montgomery form of 1. The conversion needs the modulus already in
    // place.
    bnum_set_int(ctx, 1, ctx->one);
    bnum_to_mont(ctx, ctx->one, ctx->one);
    return ctx->mont_ndash;
}

void bnum_mont_release(BNUMCTX *ctx)
{
    BnumTrace tr(ctx, R_MONT_RELEASE);
    bnum_zero(ctx->modulus);
}

// Uses division, not a Montgomery product, so no R² is needed. For p = 7 and k = 1, x = -3 becomes
// 4, and 4·2^32 mod 7 = 2.
void bnum_to_mont(BNUMCTX *ctx, const BNUM *x, BNUM *y)
{
    BnumTrace tr(ctx, R_TO_MONT);
    if (!ready(ctx, {x, y}) || !have_modulus(ctx))
        return;
    const int k = mod_words(ctx);
    BNUM *t = ws(ctx, 0);
    BNUM *p = ctx->modulus;
    OverflowOff off(ctx);
    bnum_copy(x, t);
    bnum_divide(ctx, t, p, p);
    if (is_neg(t))
        bnum_add(ctx, t, p, t);
    bnum_shift_words(ctx, t, k, t);
    bnum_divide(ctx, t, p, p);
    bnum_copy(t, y);
    bnum_zero(t);
}

void bnum_from_mont(BNUMCTX *ctx, const BNUM *x, BNUM *y)
{
    BnumTrace tr(ctx, R_FROM_MONT);
    if (!ready(ctx, {x, y}) || !have_modulus(ctx))
        return;
    const int k = mod_words(ctx);
    MontKernel kr;
    // The kernel reduces a double-width value, so x may have up to 2k words here, such as an
    // unreduced product.
    if (!is_neg(x) && num_len(x) <= 2 * static_cast<std::size_t>(k) && mont_kernel_for(ctx, &kr)) {
        MontLimbs2 t;
        MontLimbs r;
        mont_limbs2_load(&kr, &t, x->digits, static_cast<int>(num_len(x)));
        mont_limbs_redc(&kr, &r, &t);
        store_kernel_result(&kr, y, &r);
        mont_kernel_wipe_limbs2(&kr, &t);
        mont_kernel_wipe_limbs(&kr, &r);
        mont_kernel_wipe(&kr);
        return;
    }
    mont_reduce(ctx, x, y);
}

void bnum_mont_mul(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z)
{
    // Decided before the modulus check, so a zero factor gives zero even with no modulus set.
    if (bnum_size(x) == 0 || bnum_size(y) == 0) {
        bnum_zero(z);
        return;
    }
    BnumTrace tr(ctx, R_MONT_MUL);
    if (!ready(ctx, {x, y, z}) || !have_modulus(ctx))
        return;
    const int k = mod_words(ctx);
    if (kernel_operand(x, k) && kernel_operand(y, k)) {
        KernelWork w;
        if (mont_kernel_for(ctx, &w.kr)) {
            mont_limbs_load(&w.kr, &w.a, x->digits, static_cast<int>(num_len(x)));
            // Compares addresses, not values: equal numbers held in two objects take the general
            // product.
            if (x == y) {
                mont_limbs_sqr(&w.kr, &w.r, &w.a);
            } else {
                mont_limbs_load(&w.kr, &w.b, y->digits, static_cast<int>(num_len(y)));
                mont_limbs_mul(&w.kr, &w.r, &w.a, &w.b);
            }
            // z may be x or y: both were loaded before anything is written.
            store_kernel_result(&w.kr, z, &w.r);
            return;
        }
    }
    {
        OverflowOff off(ctx);
        bnum_mul(ctx, x, y, ws(ctx, 0));
    }
    // After a failed product z is left unwritten.
    if (ctx->ERNUM == 0)
        mont_reduce(ctx, ws(ctx, 0), z);
}

} // extern "C"
