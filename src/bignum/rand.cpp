// Seeded generator of every context: subtract-with-borrow lagged Fibonacci, lags 37 and 24.
#include "bignum/bignum_internal.h"

extern "C" {

unsigned bnum_rand_word(BNUMCTX *ctx)
{
    uint32_t *s = ctx->rand_state;
    if (++ctx->rand_index < BNUM_RAND_WORDS)
        return s[ctx->rand_index];
    // Refresh in one pass; k runs 13 places ahead of i (wrapping), so the last 13 steps read
    // words this pass has already replaced.
    ctx->rand_index = 0;
    uint32_t borrow = ctx->rand_borrow;
    int k = 13;
    for (int i = 0; i < BNUM_RAND_WORDS; ++i) {
        uint32_t t = s[k];
        uint32_t d = t - s[i] - borrow;
        if (d < t)
            borrow = 0;
        else if (d > t)
            borrow = 1;
        s[i] = d;
        if (++k == BNUM_RAND_WORDS)
            k = 0;
    }
    ctx->rand_borrow = borrow;
    return s[0];
}

void bnum_rand_seed(BNUMCTX *ctx, unsigned seed)
{
    uint32_t *s = ctx->rand_state;
    ctx->rand_borrow = 0;
    ctx->rand_index = 0;
    s[0] = seed;
    // 14 and 37 are coprime, so the 36 positions 14 i mod 37 cover S[1..36] once each.
    uint32_t m = 1, prev = seed;
    for (int i = 1; i < BNUM_RAND_WORDS; ++i) {
        s[(14 * i) % BNUM_RAND_WORDS] = m;
        uint32_t next = prev - m;
        prev = m;
        m = next;
    }
    for (int i = 0; i < 1000; ++i)
        bnum_rand_word(ctx);
}

} // extern "C"
