// Blinding pairs (r, r^-1 mod n) for the RSA private operation, made a batch at a time.
#ifndef NORVA_RSA_BLIND_POOL_H
#define NORVA_RSA_BLIND_POOL_H

/* Blinding pairs for the RSA private operation: a fresh random r below the modulus n, and
 * r^-1 mod n. Each pair is used once. The inversion is what costs: it is made for a batch of
 * pairs at a time (Montgomery's trick: one inversion and three products per pair), and of the
 * batch's product times one more random factor, so the variable-time inversion sees nothing
 * that leads to any r. The random values come from rsa_blind_random.
 *
 * The batch is kept per thread and per modulus (the last one asked for), wiped when the thread
 * ends, when another modulus is asked for, and never used across fork. */

#include <stdint.h>


enum { RSA_BLIND_OK = 0, RSA_BLIND_NO_ENTROPY = -1, RSA_BLIND_NO_INVERSE = -2, RSA_BLIND_NO_MEMORY = -3 };

/* r and ri (nn limbs each, nn <= 128) = the next pair for the odd modulus n of nn 64-bit limbs
 * (highest non-zero limb: used - 1). */
int rsa_blind_pair(const uint64_t *n, int nn, int used, uint64_t *r, uint64_t *ri);


#endif
