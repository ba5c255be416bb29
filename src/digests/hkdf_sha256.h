// HKDF with HMAC-SHA256 (RFC 5869).
#ifndef DIGESTS_HKDF_SHA256_H
#define DIGESTS_HKDF_SHA256_H

#include <cstddef>

#define HKDF_SHA256_MAX_BYTES (255 * 32)

// prk = HMAC(salt, ikm); an empty salt (salt_len 0, salt may be null) stands for 32 zero bytes.
void hkdf_sha256_extract(const unsigned char *salt, std::size_t salt_len, const unsigned char *ikm,
                         std::size_t ikm_len, unsigned char prk[32]);

// out_len bytes of T(1) || T(2) || ... from prk (prk_len ≥ 32 in the RFC's use; any length is
// accepted as an HMAC key). Returns 1, or 0 with nothing written when out_len exceeds 255·32.
int hkdf_sha256_expand(const unsigned char *prk, std::size_t prk_len, const unsigned char *info,
                       std::size_t info_len, unsigned char *out, std::size_t out_len);

// Extract then expand; the pseudorandom key is wiped. Returns as hkdf_sha256_expand.
int hkdf_sha256(const unsigned char *salt, std::size_t salt_len, const unsigned char *ikm, std::size_t ikm_len,
                const unsigned char *info, std::size_t info_len, unsigned char *out, std::size_t out_len);

#endif
