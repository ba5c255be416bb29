// Residue addition, subtraction, negation, halving and small multiples modulo the current
// modulus. Residues are below p, hence at most k words: the word loops below read every
// operand over k words (words beyond a number's length are zero) and write k words of the
// result in place, so a result may be the same number as an operand.
#include <cstring>

#include "bignum/modular_internal.h"
#include "norvausr/secure_wipe.h"

namespace {

using namespace bn;

// r = a + b over k words; returns the carry out.
uint32_t add_words(uint32_t *r, const uint32_t *a, const uint32_t *b, std::size_t k)
{
    uint32_t c = 0;
    for (std::size_t i = 0; i < k; i++) {
        uint64_t s = static_cast<uint64_t>(a[i]) + b[i] + c;
        r[i] = static_cast<uint32_t>(s);
        c = static_cast<uint32_t>(s >> 32);
    }
    return c;
}

// r = a - b over k words; returns the borrow out.
uint32_t sub_words(uint32_t *r, const uint32_t *a, const uint32_t *b, std::size_t k)
{
    uint32_t borrow = 0;
    for (std::size_t i = 0; i < k; i++) {
        uint64_t s = static_cast<uint64_t>(a[i]) - b[i] - borrow;
        r[i] = static_cast<uint32_t>(s);
        borrow = static_cast<uint32_t>(s >> 32) & 1;
    }
    return borrow;
}

bool below(const uint32_t *a, const uint32_t *b, std::size_t k)
{
    for (std::size_t i = k; i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i];
    return false;
}

// r = a + b mod p for a, b < p.
void add_mod(uint32_t *r, const uint32_t *a, const uint32_t *b, const uint32_t *p, std::size_t k)
{
    uint32_t c = add_words(r, a, b, k);
    if (c != 0 || !below(r, p, k))
        sub_words(r, r, p, k);
}

// The operands of the word loops: residues of the current modulus.
bool residue(const BNUM *x, std::size_t k) { return !is_neg(x) && num_len(x) <= k; }

// z = the k words just written into z->digits.
void settle(BNUM *z, std::size_t k, std::size_t old) { finish(z, k, old, false); }

// Operands that are not residues (negative or longer than the modulus): the integer result
// reduced into [0, p) in ws0 and copied out.
void reduce_into(BNUMCTX *ctx, BNUM *t, BNUM *z)
{
    BNUM *p = ctx->modulus;
    bnum_divide(ctx, t, p, p);
    if (is_neg(t))
        bnum_add(ctx, t, p, t);
    bnum_copy(t, z);
    bnum_zero(t);
}

} // namespace

extern "C" {

void bnum_mont_add(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z)
{
    BnumTrace tr(ctx, R_MONT_ADD);
    if (!ready(ctx, {x, y, z}) || !have_modulus(ctx))
        return;
    const std::size_t k = num_len(ctx->modulus);
    if (residue(x, k) && residue(y, k)) {
        const std::size_t old = used_words(z);
        add_mod(z->digits, x->digits, y->digits, ctx->modulus->digits, k);
        settle(z, k, old);
        return;
    }
    OverflowOff off(ctx);
    bnum_add(ctx, x, y, ws(ctx, 0));
    reduce_into(ctx, ws(ctx, 0), z);
}

void bnum_mont_sub(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z)
{
    BnumTrace tr(ctx, R_MONT_SUB);
    if (!ready(ctx, {x, y, z}) || !have_modulus(ctx))
        return;
    const std::size_t k = num_len(ctx->modulus);
    if (residue(x, k) && residue(y, k)) {
        const std::size_t old = used_words(z);
        // x - y + p when x < y: the same as p - (y - x).
        if (sub_words(z->digits, x->digits, y->digits, k) != 0)
            add_words(z->digits, z->digits, ctx->modulus->digits, k);
        settle(z, k, old);
        return;
    }
    OverflowOff off(ctx);
    bnum_sub(ctx, x, y, ws(ctx, 0));
    reduce_into(ctx, ws(ctx, 0), z);
}

void bnum_mont_neg(BNUMCTX *ctx, const BNUM *x, BNUM *y)
{
    BnumTrace tr(ctx, R_MONT_NEG);
    if (!ready(ctx, {x, y}) || !have_modulus(ctx))
        return;
    if (bnum_size(x) == 0) {
        bnum_zero(y);
        return;
    }
    if (residue(x, num_len(ctx->modulus)) && bnum_compare(x, ctx->modulus) <= 0) {
        bnum_sub(ctx, ctx->modulus, x, y);
        return;
    }
    OverflowOff off(ctx);
    bnum_sub(ctx, ctx->modulus, x, ws(ctx, 0));
    reduce_into(ctx, ws(ctx, 0), y);
}

void bnum_mont_half(BNUMCTX *ctx, const BNUM *x, BNUM *y)
{
    BnumTrace tr(ctx, R_MONT_HALF);
    if (!ready(ctx, {x, y}) || !have_modulus(ctx))
        return;
    const std::size_t k = num_len(ctx->modulus);
    if (!residue(x, k)) {
        OverflowOff off(ctx);
        bnum_copy(x, ws(ctx, 0));
        reduce_into(ctx, ws(ctx, 0), y);
        x = y;
    }
    const std::size_t old = used_words(y);
    uint32_t *d = y->digits;
    uint32_t top = 0;
    if (x->digits[0] & 1)
        top = add_words(d, x->digits, ctx->modulus->digits, k);
    else if (d != x->digits)
        std::memcpy(d, x->digits, 4 * k);
    for (std::size_t i = 0; i + 1 < k; i++)
        d[i] = (d[i] >> 1) | (d[i + 1] << 31);
    d[k - 1] = (d[k - 1] >> 1) | (top << 31);
    settle(y, k, old);
}

void bnum_mont_mul_int(BNUMCTX *ctx, const BNUM *x, int n, BNUM *z)
{
    BnumTrace tr(ctx, R_MONT_MUL_INT);
    if (!ready(ctx, {x, z}) || !have_modulus(ctx))
        return;
    const std::size_t k = num_len(ctx->modulus);
    if (n == 0 || bnum_size(x) == 0) {
        bnum_zero(z);
        return;
    }
    const long long mag = n < 0 ? -static_cast<long long>(n) : n;
    if (mag > 6 || !residue(x, k) || k > static_cast<std::size_t>(MONT_KERNEL_MAX_WORDS)) {
        // One integer product and one reduction; a negative n gives the negated residue.
        OverflowOff off(ctx);
        bnum_mul_int(ctx, x, n, ws(ctx, 0));
        reduce_into(ctx, ws(ctx, 0), z);
        return;
    }
    const uint32_t *p = ctx->modulus->digits;
    const uint32_t *a = x->digits;
    uint32_t two[MONT_KERNEL_MAX_WORDS], r[MONT_KERNEL_MAX_WORDS];
    switch (mag) {
    case 1: std::memcpy(r, a, 4 * k); break;
    case 2: add_mod(r, a, a, p, k); break;
    case 3:
        add_mod(two, a, a, p, k);
        add_mod(r, two, a, p, k);
        break;
    case 4:
        add_mod(two, a, a, p, k);
        add_mod(r, two, two, p, k);
        break;
    case 5:
        add_mod(two, a, a, p, k);
        add_mod(two, two, two, p, k);
        add_mod(r, two, a, p, k);
        break;
    default: // 6x = 2(2x + x)
        add_mod(two, a, a, p, k);
        add_mod(two, two, a, p, k);
        add_mod(r, two, two, p, k);
        break;
    }
    const std::size_t old = used_words(z);
    std::memcpy(z->digits, r, 4 * k);
    settle(z, k, old);
    nrv_secure_wipe(two, 4 * k);
    nrv_secure_wipe(r, 4 * k);
    if (n < 0)
        bnum_mont_neg(ctx, z, z);
}

} // extern "C"
