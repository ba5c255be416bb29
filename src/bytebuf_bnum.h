// Engine numbers to and from byte buffers, big-endian.
#ifndef NORVA_BYTEBUF_BNUM_H
#define NORVA_BYTEBUF_BNUM_H

#include "bignum/bignum.h"
#include "bytebuf.h"

// x = the unsigned big-endian value of b's bytes in use (engine error 3 when it needs more than
// the context's capacity).
void bnum_from_bytebuf(BNUMCTX *ctx, const BYTEBUF &b, BNUM *x);

// b = |x| in its shortest big-endian form (zero: length 0), replacing what b held, whose bytes
// are cleared first. When |x| does not fit b's capacity: engine error 14 and length 0. A buffer
// without storage is left as it is.
void bnum_to_bytebuf(BNUMCTX *ctx, const BNUM *x, BYTEBUF *b);

#endif
