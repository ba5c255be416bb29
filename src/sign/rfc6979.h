// ECDSA nonces from HMAC-DRBG (RFC 6979, SHA-256, 256-bit group order), hedged with extra
// entropy as its section 3.6 allows.
#ifndef SIGN_RFC6979_H
#define SIGN_RFC6979_H

#include <cstddef>

struct Rfc6979 {
    unsigned char K[32];
    unsigned char V[32];
    bool drawn; // a candidate was given: the next one first updates K and V (step h.3)
};

/* Steps a to g for the private key x and the hash reduced mod the order (both 32 big-endian
 * bytes), with extra bytes k' appended to the seed of both keyings (none: plain RFC 6979). */
void rfc6979_start(Rfc6979 *st, const unsigned char x[32], const unsigned char h[32], const unsigned char *extra,
                   std::size_t extra_len);

/* The next candidate T (step h); the caller takes it when 1 <= T < n. */
void rfc6979_next(Rfc6979 *st, unsigned char k[32]);

/* Wipes the state. */
void rfc6979_wipe(Rfc6979 *st);

#endif
