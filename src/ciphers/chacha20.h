// ChaCha20 (RFC 8439): the block function and the keystream XOR.
#ifndef CIPHERS_CHACHA20_H
#define CIPHERS_CHACHA20_H

/* The key is eight little-endian 32-bit words, the nonce twelve bytes (three words), the block
 * counter 32 bits. Where the processor has AVX2 the XOR runs eight blocks at a time; the bytes
 * are the same as the portable path's (tests compare them, nrv_chacha20_force_portable set). */

#include <cstddef>
#include <cstdint>

// One 64-byte block of the key at the counter and nonce.
void chacha20_block(const std::uint32_t key[8], std::uint32_t counter, const std::uint32_t nonce[3],
                    unsigned char out[64]);

// out = in XOR the keystream from block `counter` on; in and out may be the same area (or not
// overlap at all). The counter must not wrap within the call: len ≤ (2^32 - counter)·64.
void chacha20_xor(const std::uint32_t key[8], std::uint32_t counter, const std::uint32_t nonce[3],
                  const unsigned char *in, unsigned char *out, std::size_t len);

// The 32 key bytes or 12 nonce bytes as words.
void chacha20_load_key(std::uint32_t key[8], const unsigned char bytes[32]);
void chacha20_load_nonce(std::uint32_t nonce[3], const unsigned char bytes[12]);

// "AVX2" or "portable"; tests set nrv_chacha20_force_portable to compare the two.
const char *chacha20_kernel_name(void);
extern int nrv_chacha20_force_portable;

#endif
