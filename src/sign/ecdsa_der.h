// ECDSA-Sig-Value (SEQUENCE of the INTEGERs r and s) in strict DER, for 32-byte r and s.
#ifndef SIGN_ECDSA_DER_H
#define SIGN_ECDSA_DER_H

#include <cstddef>

inline constexpr int kEcdsaDerMax = 72;

/* Writes r || s (each 32 big-endian bytes) as DER into out (kEcdsaDerMax bytes); returns the
 * length. Integers are minimal and positive. */
int ecdsa_der_encode(const unsigned char rs[64], unsigned char out[kEcdsaDerMax]);

/* Reads strict DER: one SEQUENCE, definite short lengths, exactly two INTEGERs, each minimal
 * (no needless leading zero), positive, at most 32 bytes of magnitude, nothing after. Writes r || s
 * padded to 32 bytes each. False for anything else (the range of r and s is checked later). */
bool ecdsa_der_decode(const unsigned char *der, std::size_t len, unsigned char rs[64]);

#endif
