// PBKDF2 with HMAC-SHA256 (RFC 8018), the outer layer of scrypt.
#ifndef KDF_PBKDF2_SHA256_H
#define KDF_PBKDF2_SHA256_H

#include <cstddef>
#include <cstdint>

// out_len bytes from the password and salt after `iterations` rounds (≥ 1).
void pbkdf2_sha256(const unsigned char *pass, std::size_t pass_len, const unsigned char *salt, std::size_t salt_len,
                   std::uint32_t iterations, unsigned char *out, std::size_t out_len);

#endif
