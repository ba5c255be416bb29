// What the benchmark runs on: the machine, and the kernel each side uses for the RSA rows.
#ifndef BENCH_MACHINE_H
#define BENCH_MACHINE_H

#include <string>

// Processor model, operating-system kernel, and the kernels of our library and of OpenSSL.
std::string bench_machine_text();

// OpenSSL's processor capability bits (the word CPUID.7.0:EBX of OPENSSL_ia32cap) that select
// its big-number paths. A mask names the bits to clear.
constexpr unsigned kOsslBmi2 = 1u << 8, kOsslAdx = 1u << 19, kOsslAvx2 = 1u << 5;
constexpr unsigned kOsslAvx512 = (1u << 16) | (1u << 17) | (1u << 21) | (1u << 30) | (1u << 31);
constexpr unsigned kOsslIfma = 1u << 21;
// OpenSSL down to its plain 64-bit assembly (no MULX/ADX, no AVX2 or AVX-512 RSA paths).
constexpr unsigned kOsslPlain = kOsslBmi2 | kOsslAdx | kOsslAvx2 | kOsslAvx512;

// Those bits cleared while an object lives (nothing happens when the benchmark is linked to the
// shared libcrypto, which does not export the capability vector: see possible()).
struct OpenSslCapsMasked {
    explicit OpenSslCapsMasked(unsigned clear);
    ~OpenSslCapsMasked();
    OpenSslCapsMasked(const OpenSslCapsMasked &) = delete;
    OpenSslCapsMasked &operator=(const OpenSslCapsMasked &) = delete;
    static bool possible();
    unsigned saved;
};

// The name of OpenSSL's RSA private-key path with those bits cleared.
std::string openssl_rsa_kernel(unsigned clear);

#endif
