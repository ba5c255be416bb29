// The Baillie-PSW probable-prime test, for numbers that come from outside.
#ifndef BIGNUM_PRIME_BPSW_H
#define BIGNUM_PRIME_BPSW_H

#include "bignum/bignum.h"

/* 1 when x passes the Baillie-PSW test, 0 when x is composite (or below 2): division by the
 * small-prime table, a strong test to base 2, then a strong Lucas test with Selfridge's
 * parameters (the first D of 5, -7, 9, -11, ... with Jacobi symbol (D/x) = -1; P = 1,
 * Q = (1 - D) / 4). Nothing in it depends on a generator, so no choice of bases can be foreseen
 * and built against; no composite is known to pass it. bnum_is_prime, whose few rounds use
 * bases of the context's seeded generator, stays what key generation uses. Variable time.
 * While ERNUM is set (also an error arising inside) the answer is 1: test ERNUM after it.
 * Uses ws0-ws2, ws5-ws7, ws10, ws11 through the engine routines it calls; x must not be one
 * of them. */
int bnum_is_prime_bpsw(BNUMCTX *ctx, const BNUM *x);

#endif
