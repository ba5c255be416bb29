// The Baillie-PSW probable-prime test: strong base 2, then strong Lucas (Selfridge's method A).
#include "bignum/prime_bpsw.h"

namespace {

// The test's own numbers, freed (wiped) however it ends.
struct Nums {
    static constexpr int k_count = 10;
    BNUM *v[k_count] = {};
    explicit Nums(BNUMCTX *ctx)
    {
        for (auto &x : v)
            x = bnum_new(ctx, 0);
    }
    ~Nums()
    {
        for (auto *x : v)
            bnum_free(x);
    }
    bool ok() const
    {
        for (auto *x : v)
            if (x == nullptr)
                return false;
        return true;
    }
};

// r = a·b mod n for 0 <= a, b < n.
void mul_mod(BNUMCTX *ctx, const BNUM *a, const BNUM *b, const BNUM *n, BNUM *r)
{
    bnum_muladd_div(ctx, a, b, a, n, const_cast<BNUM *>(n), r);
}

// x = x mod n, made non-negative.
void reduce(BNUMCTX *ctx, BNUM *x, const BNUM *n)
{
    bnum_divide(ctx, x, n, const_cast<BNUM *>(n));
    if (bnum_sign(x) < 0)
        bnum_add(ctx, x, n, x);
}

// x = x / 2 mod n for 0 <= x < n and odd n.
void half_mod(BNUMCTX *ctx, BNUM *x, const BNUM *n)
{
    if (bnum_test_bit(ctx, x, 0))
        bnum_add(ctx, x, n, x);
    bnum_shift_bits(ctx, x, -1, x);
}

// The strong test to base 2 for odd n > 2.
bool strong_base_two(BNUMCTX *ctx, const BNUM *n, BNUM *d, BNUM *z, BNUM *nm1)
{
    bnum_sub_int(ctx, n, 1, nm1);
    bnum_copy(nm1, d);
    int s = 0;
    while (!bnum_test_bit(ctx, d, 0) && ctx->ERNUM == 0) {
        bnum_shift_bits(ctx, d, -1, d);
        s++;
    }
    bnum_powmod_small(ctx, 2, d, n, z);
    if (bnum_size(z) == 1 || bnum_compare(z, nm1) == 0)
        return true;
    for (int r = 1; r < s && ctx->ERNUM == 0; r++) {
        mul_mod(ctx, z, z, n, z);
        if (bnum_compare(z, nm1) == 0)
            return true;
        if (bnum_size(z) == 1)
            return false;
    }
    return false;
}

} // namespace

int bnum_is_prime_bpsw(BNUMCTX *ctx, const BNUM *x)
{
    if (ctx == nullptr || ctx->ERNUM != 0)
        return 1;
    if (x == nullptr || bnum_sign(x) <= 0 || bnum_size(x) == 1)
        return 0;
    const int sd = bnum_smallprime_divide(ctx, x, const_cast<BNUM *>(x));
    if (ctx->ERNUM != 0)
        return 1;
    if (sd != 2)
        return sd;
    Nums t(ctx);
    if (!t.ok())
        return 1; // ERNUM is set
    BNUM *d = t.v[0], *z = t.v[1], *nm1 = t.v[2], *dn = t.v[3], *qn = t.v[4];
    BNUM *u = t.v[5], *v = t.v[6], *qk = t.v[7], *a = t.v[8], *b = t.v[9];
    if (!strong_base_two(ctx, x, d, z, nm1))
        return ctx->ERNUM != 0 ? 1 : 0;

    // A square has no D with (D/x) = -1; it is composite (the odd primes were divided out).
    if (bnum_root(ctx, x, 2, z) == 1)
        return ctx->ERNUM != 0 ? 1 : 0;
    int D = 5;
    for (;; D = D > 0 ? -(D + 2) : -D + 2) {
        bnum_set_int(ctx, D, dn);
        reduce(ctx, dn, x);
        const int j = bnum_jacobi(ctx, dn, x);
        if (ctx->ERNUM != 0)
            return 1;
        if (j == -1)
            break;
        if (j == 0) // x shares a factor with |D|, which is below x (x is above the table's primes)
            return 0;
        if (D > 1000000 || D < -1000000)
            return 1; // not reached for a non-square x
    }
    bnum_set_int(ctx, (1 - D) / 4, qn);
    reduce(ctx, qn, x);

    // x + 1 = d·2^s with d odd; U_d and V_d by the bits of d, Q^k beside them.
    bnum_add_int(ctx, x, 1, d);
    int s = 0;
    while (!bnum_test_bit(ctx, d, 0) && ctx->ERNUM == 0) {
        bnum_shift_bits(ctx, d, -1, d);
        s++;
    }
    bnum_set_int(ctx, 1, u);
    bnum_set_int(ctx, 1, v);
    bnum_copy(qn, qk);
    for (int bit = bnum_bits(ctx, d) - 2; bit >= 0 && ctx->ERNUM == 0; bit--) {
        mul_mod(ctx, u, v, x, u); // U_2k = U_k·V_k
        mul_mod(ctx, v, v, x, a); // V_2k = V_k² - 2Q^k
        bnum_add(ctx, qk, qk, b);
        bnum_sub(ctx, a, b, v);
        reduce(ctx, v, x);
        mul_mod(ctx, qk, qk, x, qk);
        if (bnum_test_bit(ctx, d, bit)) {
            // U_k+1 = (U + V) / 2, V_k+1 = (D·U + V) / 2 (P = 1)
            bnum_add(ctx, u, v, a);
            reduce(ctx, a, x);
            half_mod(ctx, a, x);
            mul_mod(ctx, dn, u, x, b);
            bnum_add(ctx, b, v, b);
            reduce(ctx, b, x);
            half_mod(ctx, b, x);
            bnum_copy(a, u);
            bnum_copy(b, v);
            mul_mod(ctx, qk, qn, x, qk);
        }
    }
    bool probable = bnum_size(u) == 0 || bnum_size(v) == 0;
    for (int r = 1; r < s && !probable && ctx->ERNUM == 0; r++) {
        mul_mod(ctx, v, v, x, a); // V_2k = V_k² - 2Q^k
        bnum_add(ctx, qk, qk, b);
        bnum_sub(ctx, a, b, v);
        reduce(ctx, v, x);
        mul_mod(ctx, qk, qk, x, qk);
        probable = bnum_size(v) == 0;
    }
    return ctx->ERNUM != 0 || probable ? 1 : 0;
}
