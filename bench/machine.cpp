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

std::string cpu_model()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

// "family F model M": the model name of a virtual machine is often only the vendor's.
std::string cpu_family_model()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line, family, model;
    while (std::getline(in, line) && (family.empty() || model.empty())) {
        if (line.rfind("cpu family", 0) == 0)
            family = line.substr(line.find(':') + 2);
        else if (line.rfind("model\t", 0) == 0)
            model = line.substr(line.find(':') + 2);
    }
    return "family " + family + " model " + model;
}

// The processor features the kernels choose by, as /proc/cpuinfo lists them, and the count.
std::string cpu_features()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line, flags;
    int cpus = 0;
    while (std::getline(in, line)) {
        if (line.rfind("processor", 0) == 0)
            cpus++;
        else if (flags.empty() && line.rfind("flags", 0) == 0)
            flags = " " + line.substr(line.find(':') + 2) + " ";
    }
    std::string out = std::to_string(cpus) + " processors;";
    for (const char *f : {"avx2", "bmi2", "adx", "sha_ni", "avx512f", "avx512ifma", "hypervisor"})
        out += flags.find(std::string(" ") + f + " ") != std::string::npos ? std::string(" ") + f : std::string(" no-") + f;
    return out;
}

} // namespace

std::string openssl_rsa_kernel(unsigned clear)
{
#if defined(NORVA_BENCH_STATIC_OPENSSL)
    const unsigned ebx = OPENSSL_ia32cap_P[2] & ~clear;
    // The conditions OpenSSL 3.0 tests: F, DQ, IFMA, BW, VL for the 2 x 1024-bit IFMA path.
    if ((ebx & kOsslAvx512) == kOsslAvx512)
        return "rsaz AVX-512 IFMA (2048-bit keys: both primes side by side), MULX/ADX otherwise";
    if ((ebx & (kOsslBmi2 | kOsslAdx)) == (kOsslBmi2 | kOsslAdx))
        return "MULX/ADX Montgomery (mulx4x, sqrx8x)";
    if (ebx & kOsslAvx2)
        return "rsaz AVX2 for 1024-bit primes, plain 64-bit Montgomery otherwise";
    return "plain 64-bit Montgomery assembly (mul4x, sqr8x)";
#else
    return clear ? "capability mask not available (shared libcrypto)" : "as it runs";
#endif
}

OpenSslCapsMasked::OpenSslCapsMasked(unsigned clear)
{
#if defined(NORVA_BENCH_STATIC_OPENSSL)
    saved = OPENSSL_ia32cap_P[2];
    OPENSSL_ia32cap_P[2] &= ~clear;
#else
    (void)clear;
    saved = 0;
#endif
}

OpenSslCapsMasked::~OpenSslCapsMasked()
{
#if defined(NORVA_BENCH_STATIC_OPENSSL)
    OPENSSL_ia32cap_P[2] = saved;
#endif
}

bool OpenSslCapsMasked::possible()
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
    std::string out = "Machine: " + cpu_model() + " (" + cpu_family_model() + "), " + u.sysname + " " + u.release + " " + u.machine + "\n";
    out += "Features: " + cpu_features() + "\n";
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
    out += "OpenSSL RSA kernel: " + openssl_rsa_kernel(0) + "\n";
    out += "OpenSSL with IFMA masked (rows *_mulx): " + openssl_rsa_kernel(kOsslIfma) + "\n";
    out += "OpenSSL plain (rows *_portable): " + openssl_rsa_kernel(kOsslPlain) + "\n";
    return out;
}
