// Engine numbers to and from byte buffers.
#include "bytebuf_bnum.h"

void bnum_from_bytebuf(BNUMCTX *ctx, const BYTEBUF &b, BNUM *x)
{
    bnum_from_bytes(ctx, b.length, b.bytes, x);
}

void bnum_to_bytebuf(BNUMCTX *ctx, const BNUM *x, BYTEBUF *b)
{
    if (b->bytes == nullptr)
        return;
    bytebuf_clear(b);
    // bnum_to_bytes reads a bound of 0 as none at all, so an empty capacity is refused here.
    if (b->capacity <= 0) {
        if (bnum_size(x) != 0)
            bnum_error(ctx, BNUM_ERR_TOOBIG);
        return;
    }
    b->length = bnum_to_bytes(ctx, b->capacity, x, b->bytes, 0);
}
