// The small-prime table, trial division by it, and the probable-prime test.
#include "bignum/modular_internal.h"

namespace {

using namespace bn;

std::size_t table_bytes(const int *table)
{
    std::size_t n = 0;
    while (table[n] != 0)
        n++;
    return (n + 1) * sizeof(int);
}

void free_table(BNUMCTX *ctx)
{
    if (ctx->small_primes != nullptr)
        bnum_release_mem(ctx->small_primes, table_bytes(ctx->small_primes));
    ctx->small_primes = nullptr;
}

} // namespace

extern "C" {

void bnum_sieve(BNUMCTX *ctx, int bound)
{
    BnumTrace tr(ctx, R_SIEVE);
    if (ctx == nullptr || ctx->ERNUM != 0)
        return;
    if (bound <= 0) {
        free_table(ctx);
        return;
    }
    if (bound >= (1 << 30)) {
        bnum_error(ctx, BNUM_ERR_TOOBIG);
        return;
    }
    // Cell i stands for 2i + 3.
    const std::size_t cells = static_cast<std::size_t>(bound < 1000 ? 1001 : bound + 1) / 2;
    auto *marks = static_cast<unsigned char *>(bnum_alloc(ctx, cells));
    if (marks == nullptr)
        return;
    std::size_t count = 1;
    for (std::size_t i = 0; i < cells; i++)
        marks[i] = 1;
    for (std::size_t i = 0; i < cells; i++) {
        if (!marks[i])
            continue;
        count++;
        // The multiples 3p, 5p, ... of p = 2i + 3 sit at cells 3i + 3 + j·p.
        const std::size_t step = 2 * i + 3;
        for (std::size_t j = 3 * i + 3; j < cells; j += step)
            marks[j] = 0;
    }
    auto *table = static_cast<int *>(bnum_alloc(ctx, (count + 1) * sizeof(int)));
    if (table == nullptr) {
        bnum_release_mem(marks, cells);
        return;
    }
    std::size_t n = 0;
    table[n++] = 2;
    for (std::size_t i = 0; i < cells; i++)
        if (marks[i])
            table[n++] = static_cast<int>(2 * i + 3);
    table[n] = 0;
    bnum_release_mem(marks, cells);
    free_table(ctx);
    ctx->small_primes = table;
}

int bnum_smallprime_divide(BNUMCTX *ctx, const BNUM *x, BNUM *y)
{
    BnumTrace tr(ctx, R_SMALLPRIME_DIVIDE);
    if (!ready(ctx, {x, y}))
        return 0;
    const bool same = x == y;
    bnum_copy(x, y);
    if (ctx->small_primes == nullptr) {
        bnum_sieve(ctx, 1000);
        if (ctx->ERNUM != 0)
            return 0;
    }
    BNUM *quot = ws(ctx, 0);
    int result = 2;
    for (const int *q = ctx->small_primes; *q != 0 && result == 2; q++) {
        int rem;
        while ((rem = bnum_div_int(ctx, y, *q, quot)) == 0 && ctx->ERNUM == 0) {
            const bool unit = bnum_size(quot) == 1;
            if (same || unit) {
                result = unit ? 1 : 0;
                break;
            }
            bnum_copy(quot, y);
        }
        // No factor up to q is left and y / q <= q: what remains of y is 1 or a prime.
        if (result == 2 && *q >= bnum_size(quot))
            result = 1;
    }
    bnum_zero(quot);
    return result;
}

int bnum_is_prime(BNUMCTX *ctx, const BNUM *x)
{
    BnumTrace tr(ctx, R_IS_PRIME);
    if (ctx == nullptr || ctx->ERNUM != 0)
        return 1;
    if (x == nullptr || bnum_size(x) <= 1)
        return 0;
    BNUM *xx = const_cast<BNUM *>(x);
    const int sd = bnum_smallprime_divide(ctx, x, xx);
    if (ctx->ERNUM != 0)
        return 1;
    if (sd != 2)
        return sd;
    BNUM *q = ws(ctx, 8), *z = ws(ctx, 9), *xm1 = ws(ctx, 10);
    bnum_sub_int(ctx, x, 1, xm1);
    bnum_copy(xm1, q);
    int s = 0;
    while ((word_at(q, 0) & 1) == 0 && num_len(q) != 0) {
        bnum_shift_bits(ctx, q, -1, q);
        s++;
    }
    int t = ctx->prime_rounds < 100 ? ctx->prime_rounds : 100;
    const int bits = bnum_bits(ctx, x);
    if (bits > 220)
        t = 10 * t / (bits - 210) + 2;
    const int xsize = bnum_size(x);
    int result = 1;
    for (int round = 0; round < t && result == 1 && ctx->ERNUM == 0; round++) {
        int b;
        do {
            // C++ remainders keep the sign of the dividend, as the base rule wants.
            b = static_cast<int>(bnum_rand_word(ctx)) % (1 << 30);
            if (xsize < (1 << 30))
                b %= xsize;
        } while (b < 2);
        bnum_powmod_small(ctx, b, q, x, z);
        int j = 0;
        while (!(j == 0 && bnum_size(z) == 1) && bnum_compare(z, xm1) != 0 && ctx->ERNUM == 0) {
            j++;
            if ((j > 1 && bnum_size(z) == 1) || j == s) {
                result = 0;
                break;
            }
            bnum_muladd_div(ctx, z, z, z, x, xx, z);
        }
        if (result == 1 && ctx->callback != nullptr && ctx->callback() == 0)
            result = 0;
    }
    bnum_zero(q);
    bnum_zero(z);
    bnum_zero(xm1);
    return ctx->ERNUM != 0 ? 1 : result;
}

} // extern "C"
