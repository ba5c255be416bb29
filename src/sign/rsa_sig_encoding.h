// The message encodings of RSA signatures with SHA-256: EMSA-PSS and EMSA-PKCS1-v1_5.
#ifndef SIGN_RSA_SIG_ENCODING_H
#define SIGN_RSA_SIG_ENCODING_H

/* RFC 8017 sections 9.1 and 9.2, SHA-256 throughout, for a modulus of mod_bits bits. The
 * encoded message of PSS is em_len = ceil((mod_bits - 1) / 8) bytes (MGF1-SHA-256, 32 bytes of
 * salt, trailer 0xbc); that of v1.5 is the modulus's byte length k. Work bytes are wiped. */

#include <cstddef>

inline constexpr int kSigHashLen = 32;
inline constexpr int kPssSaltLen = 32;

/* Byte length of PSS's encoded message for a modulus of mod_bits bits. */
constexpr int pss_em_len(int mod_bits) { return (mod_bits - 1 + 7) / 8; }

/* EM = EMSA-PSS-ENCODE(digest) with the given salt into em (pss_em_len bytes). Returns false
 * when the modulus is too short for the encoding (em_len < 66). */
bool pss_encode(const unsigned char digest[kSigHashLen], const unsigned char salt[kPssSaltLen],
                int mod_bits, unsigned char *em);

/* EMSA-PSS-VERIFY: every check of the standard (trailer byte, zero top bits, zero padding and
 * the 0x01 separator, salt length, the hash of M'). em holds pss_em_len(mod_bits) bytes. */
bool pss_verify(const unsigned char digest[kSigHashLen], const unsigned char *em, int mod_bits);

/* EM = EMSA-PKCS1-v1_5-ENCODE(digest) with the DER DigestInfo of SHA-256, k bytes. Returns false
 * when k < 62 (the standard's minimum of 11 padding bytes would not fit). */
bool pkcs1_sig_encode(const unsigned char digest[kSigHashLen], int k, unsigned char *em);

#endif
