// ChaCha20 eight blocks at a time in AVX2 registers (x86-64 builds only).
#ifndef CIPHERS_CHACHA20_AVX2_H
#define CIPHERS_CHACHA20_AVX2_H

#include <cstddef>
#include <cstdint>

// True when this build has the kernel and the processor and operating system run AVX2.
bool chacha20_avx2_available();

// As chacha20_xor for len a multiple of 512 (eight blocks); only called when available.
void chacha20_xor_avx2(const std::uint32_t key[8], std::uint32_t counter, const std::uint32_t nonce[3],
                       const unsigned char *in, unsigned char *out, std::size_t len);

#endif
