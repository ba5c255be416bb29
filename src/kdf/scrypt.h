// scrypt (RFC 7914): a password-based key derivation that needs N·r·128 bytes of memory.
#ifndef KDF_SCRYPT_H
#define KDF_SCRYPT_H

/* The memory-hard mix reads its table at positions that depend on the password, as scrypt
 * itself is defined; what it protects against is guessing at scale, not a local timing
 * observer. */

#include <cstddef>
#include <cstdint>

// The largest table this build allocates (log2 N ≤ 30 and N·r·128 within it), so a hostile
// header cannot ask for more.
#define SCRYPT_MAX_LOG2_N 30

/* out_len bytes with N = 2^log2_n (1 ≤ log2_n, and r·p < 2^30). Returns 1, or 0 with out
 * zeroed when the parameters are out of range or the memory cannot be had. Every table and
 * block is wiped before it is freed. */
int scrypt(const unsigned char *pass, std::size_t pass_len, const unsigned char *salt, std::size_t salt_len,
           unsigned log2_n, std::uint32_t r, std::uint32_t p, unsigned char *out, std::size_t out_len);

#endif
