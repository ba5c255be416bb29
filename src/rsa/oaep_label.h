// RSAES-OAEP encoding with a label (RFC 8017, 7.1), SHA-256 and MGF1-SHA-256: the standard
// form with the leading zero byte over the full modulus length, as OpenSSH-key users of age
// expect. The specified OAEP of the stream codec (oaep.h) stays as it is.
#ifndef NORVA_OAEP_LABEL_H
#define NORVA_OAEP_LABEL_H

#include <cstddef>

/* em (k bytes, k the modulus length) = 0x00 || maskedSeed || maskedDB for message m under the
 * label, with a 32-byte seed from the operating system. Returns 1, or 0 when m is longer than
 * k - 66 bytes or no entropy could be had. */
int oaep_label_encode(const unsigned char *m, std::size_t m_len, const unsigned char *label, std::size_t label_len,
                      std::size_t k, unsigned char *em);

/* Checks em (k bytes) for a message of exactly m_len bytes under the label and writes it to m.
 * Every check is folded into one answer with no early exit and no secret-dependent index, so
 * neither the time nor the memory accessed tells which failed. Returns 1 or 0 (m zeroed). */
int oaep_label_decode(const unsigned char *em, std::size_t k, const unsigned char *label, std::size_t label_len,
                      unsigned char *m, std::size_t m_len);

#endif
