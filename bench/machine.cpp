#include "machine.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "rsa/rsa_ops.h"
#include "digests/sha256.h"
#include "tests/unit/rsa_test_keys.h"

#if defined(NORVA_BENCH_STATIC_OPENSSL)
// OpenSSL's processor capability words: [2] is CPUID.7.0:EBX, whose bit 21 is AVX512IFMA
// (the bit OPENSSL_ia32cap=":~0x200000" clears).
extern "C" unsigned int OPENSSL_ia32cap_P[4];
#endif

namespace {

constexpr unsigned k_ifma = 1u << 21;

std::string cpu_model()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

std::string openssl_rsa_kernel(bool masked)
{
#if defined(NORVA_BENCH_STATIC_OPENSSL)
    const unsigned ebx = OPENSSL_ia32cap_P[2] & (masked ? ~k_ifma : ~0u);
    // The conditions OpenSSL 3.0 tests: F, DQ, IFMA, BW, VL for the 2 x 1024-bit IFMA path.
    const unsigned avx512 = (1u << 16) | (1u << 17) | k_ifma | (1u << 30) | (1u << 31);
    if ((ebx & avx512) == avx512)
        return "rsaz AVX-512 IFMA (2048-bit keys: both primes side by side), MULX/ADX otherwise";
    if ((ebx & ((1u << 8) | (1u << 19))) == ((1u << 8) | (1u << 19)))
        return "MULX/ADX Montgomery (bn_mul_mont)";
    return "portable Montgomery";
#else
    return masked ? "IFMA mask not available (shared libcrypto)" : "as it runs";
#endif
}

} // namespace

OpenSslIfmaMasked::OpenSslIfmaMasked()
{
#if defined(NORVA_BENCH_STATIC_OPENSSL)
    saved = OPENSSL_ia32cap_P[2];
    OPENSSL_ia32cap_P[2] &= ~k_ifma;
#else
    saved = 0;
#endif
}

OpenSslIfmaMasked::~OpenSslIfmaMasked()
{
#if defined(NORVA_BENCH_STATIC_OPENSSL)
    OPENSSL_ia32cap_P[2] = saved;
#endif
}

bool OpenSslIfmaMasked::possible()
{
#if defined(NORVA_BENCH_STATIC_OPENSSL)
    return true;
#else
    return false;
#endif
}

std::string bench_machine_text()
{
    utsname u{};
    uname(&u);
    std::string out = "Machine: " + cpu_model() + ", " + u.sysname + " " + u.release + " " + u.machine + "\n";
    out += std::string("OpenSSL: ") + OpenSSL_version(OPENSSL_VERSION) + "\n";
    // Our kernels for keys of each size with equal primes, as the private operation picks them.
    // The kernels depend on the primes' lengths only: records of that many non-zero bytes.
    static unsigned char ones[512];
    std::memset(ones, 0xff, sizeof ones);
    auto lengths = [](RSAPRIVKEY &rec, int bytes) {
        rec.p = {bytes, bytes, ones};
        rec.q = {bytes, bytes, ones};
    };
    out += "Our RSA private kernel:";
    for (int bits : {1024, 2048, 3072, 4096}) {
        RSAPRIVKEY rec{};
        lengths(rec, bits / 16);
        const char *name = rsa_private_kernel_name(&rec, 0);
        out += std::string(" ") + std::to_string(bits) + ": " + (name ? name : "none") + ";";
    }
    out += "\nOur MULX/ADX rows force: ";
    {
        RSAPRIVKEY rec{};
        lengths(rec, 128);
        const char *name = rsa_private_kernel_name(&rec, 2);
        out += name ? name : "none (no MULX/ADX here)";
    }
    out += std::string("\nOur SHA-256: ") + sha256_kernel_name() + "\n";
    out += "OpenSSL RSA kernel: " + openssl_rsa_kernel(false) + "\n";
    out += "OpenSSL with IFMA masked (rows *_noifma): " + openssl_rsa_kernel(true) + "\n";
    return out;
}
