// Uniform numbers below a bound, drawn from a byte source the caller supplies.
#include "bignum/bignum_internal.h"
#include "bignum/modular_internal.h"

using namespace bn;

extern "C" void bnum_rand_below(BNUMCTX *ctx, BNUM_BYTE_SOURCE next_byte, void *source,
                                const BNUM *w, BNUM *x)
{
    BnumTrace tr(ctx, R_RAND_BELOW);
    if (!ready(ctx, {w, x}))
        return;
    // Double length: one word more than w may be drawn, and w may be capacity words long.
    BNUM *r = ws(ctx, 5);
    bnum_zero(r);
    const std::size_t limit = num_len(w) + 1;
    std::size_t i = 0;
    do {
        i++;
        uint32_t t = 0;
        for (int b = 0; b < 4; b++)
            t = (t << 8) | static_cast<uint32_t>(next_byte(source));
        r->digits[i - 1] = t;
        // The word count includes a zero top word, so bnum_compare ranks r by its i words.
        r->len = static_cast<uint32_t>(i);
    } while (bnum_compare(r, w) < 0 && i < limit);
    bnum_normalise(r);
    bnum_divide(ctx, r, w, const_cast<BNUM *>(w));
    if (ctx->ERNUM == 0)
        bnum_copy(r, x);
    bnum_zero(r);
}
