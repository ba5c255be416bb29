// The RSA private operation's own source of blinding values.
#ifndef NORVA_RSA_BLIND_RNG_H
#define NORVA_RSA_BLIND_RNG_H

/* The blinding values of the RSA private operation come from this source of their own, never
 * from an environment's strong generator (whose output, OAEP seeds and key draws, must not
 * change). It is a ChaCha20 generator per thread, seeded from the operating system's entropy on
 * first use and again in a child after fork, and rekeyed from its own output after every
 * request, so earlier values cannot be recomputed from a later state. */

#include <stddef.h>


/* Fills n bytes at out. Returns 1, or 0 (out zeroed) when no entropy could be had. */
int rsa_blind_random(unsigned char *out, size_t n);


#endif
