// The strong generator (STRONGRNG).
#ifndef NORVA_STRONG_RNG_H
#define NORVA_STRONG_RNG_H

/* The strong generator: a subtract-with-borrow lag table (lags 37 and 24) stirred with the
 * SHA-256 of the seed bytes. Its words are never handed out; each run of 128 words is hashed
 * into a 32-byte pool from which bytes are served. Output depends only on the seed bytes and
 * the extra word. One thread at a time; nothing is allocated. */

#include <stdint.h>

#include "bignum/bignum.h"
#include "bytebuf.h"


typedef struct STRONGRNG {
    uint32_t words[37];      /* lag table */
    int index;               /* last word drawn; >= 37 refreshes the table on the next draw */
    uint32_t borrow;         /* 0 or 1 */
    int pool_pos;            /* next unread pool byte, 0..31 */
    unsigned char pool[32];  /* current SHA-256 output being served */
    unsigned fork_epoch;     /* the process's fork count when last (re)seeded; not part of the
                              * output, which it only keeps from repeating in a forked child */
} STRONGRNG;

/* (Re)initialises from len seed bytes (none when len <= 0) and a 32-bit extra word; replaces
 * the table and the pool completely. The owner creates the record zero-filled and wipes it
 * with nrv_secure_wipe before freeing. */
void srng_seed(STRONGRNG *rng, int len, const unsigned char *bytes, unsigned extra);

/* The next byte, 0..255. In a child process forked after the generator was seeded, the first
 * call stirs 32 bytes of fresh OS entropy into the table and refills the pool first, so parent
 * and child never share a byte; the parent's sequence, and any sequence without a fork, is
 * exactly the seeded one. */
int srng_byte(STRONGRNG *rng);

/* x = a random number with 0 <= x < w, for w > 0 of L words: draws L words (four bytes each,
 * the first byte most significant) and, when their value is below w, one more word on top;
 * the value is then reduced modulo w. Follows the engine's conventions: does nothing while
 * ctx->ERNUM is set; error 2 for w = 0, 3 for w longer than the capacity, 12 for a fraction.
 * Uses ws5 (x may be any number, also w). */
void srng_below(BNUMCTX *ctx, STRONGRNG *rng, const BNUM *w, BNUM *x);

/* Length min(n, capacity) (0 for n < 0), filled with successive srng_byte values. A null
 * generator or buffer does nothing. */
void bytebuf_fill_random(STRONGRNG *generator, int n, BYTEBUF *buf);

/* Reseeds the generator from the buffer's bytes in use and an extra word of 0. A null
 * generator or buffer does nothing. */
void bytebuf_seed_generator(STRONGRNG *generator, const BYTEBUF *buf);


#endif
