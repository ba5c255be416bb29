// ECDSA on P-256 with SHA-256 (FIPS 186-5): the signature as r || s, 32 big-endian bytes each.
#ifndef SIGN_ECDSA_P256_H
#define SIGN_ECDSA_P256_H

#include <cstddef>

/* Signs the 32-byte digest with the private scalar d (32 big-endian bytes, 1..n-1). The nonce
 * is RFC 6979's, with the extra bytes mixed into its seed (none: the plain deterministic
 * nonce); k·G runs on the constant-time base-point routine, k^-1 and the scalar arithmetic on
 * the constant-time scalars; s is given in the lower half (low-s). Returns 0,
 * NRV_INTERNAL_INVALID_KEY (d out of range), NRV_INTERNAL_FAULT (no constant-time k·G here) or a
 * mapped engine status. Every secret is wiped. */
int ecdsa_p256_sign(const unsigned char d[32], const unsigned char digest[32], const unsigned char *extra,
                    std::size_t extra_len, unsigned char rs[64]);

/* 1 when rs is a valid signature of digest for the public point (x, y) (each 32 big-endian
 * bytes), 0 when it is not (r and s must lie in 1..n-1, either half); NRV_INTERNAL_INVALID_KEY
 * when the point has a coordinate not below p or is not on the curve (checked first), or a
 * mapped engine status. */
int ecdsa_p256_verify(const unsigned char x[32], const unsigned char y[32], const unsigned char digest[32],
                      const unsigned char rs[64]);

#endif
