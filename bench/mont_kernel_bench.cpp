// Our Montgomery kernels alone against OpenSSL's bn_mul_mont on the same random odd modulus and
// operands, at the private operation's prime sizes: the product, and the square (bn_mul_mont
// with both operands the same takes its squaring path). Rows for information; they need the
// static libcrypto, whose bn_mul_mont the shared library does not export, and 64-bit limbs on
// both sides (x86-64: OpenSSL's BN_ULONG is 32 bits on i686).
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "ct/mont_pow_ct.h"
#include "machine.h"
#include "paired.h"

#if defined(NORVA_BENCH_STATIC_OPENSSL) && defined(__x86_64__)
#define MONT_BENCH_VS_OPENSSL 1
extern "C" int bn_mul_mont(uint64_t *rp, const uint64_t *ap, const uint64_t *bp, const uint64_t *np,
                           const uint64_t *n0, int num);
#endif

namespace {

struct Operands {
    CtModulus m{};
    uint64_t a[CT_MAX_LIMBS], b[CT_MAX_LIMBS], r[CT_MAX_LIMBS], theirs[CT_MAX_LIMBS], n0[2];
};

// kernel: MontKernelKind; clear: OpenSSL's capability bits masked around its calls.
PairedSides kernel_pair(int bits, bool square, int kernel, unsigned clear)
{
#if defined(MONT_BENCH_VS_OPENSSL)
    const int n = bits / 64;
    auto o = std::make_shared<Operands>();
    std::mt19937_64 gen(static_cast<uint64_t>(bits));
    uint64_t p[CT_MAX_LIMBS];
    for (int i = 0; i < n; i++)
        p[i] = gen(), o->a[i] = gen(), o->b[i] = gen();
    p[0] |= 1;
    p[n - 1] |= uint64_t{1} << 63;
    o->a[n - 1] >>= 1; // below p
    o->b[n - 1] >>= 1;
    if (!ct_modulus_init(&o->m, p, n, n, static_cast<MontKernelKind>(kernel)))
        return {{}, {}, "that kernel of ours does not serve this size here"};
    o->n0[0] = o->m.pinv;
    o->n0[1] = 0;
    PairedSides s;
    if (square) {
        s.ours = [o] {
            ct_mont_sqr(&o->m, o->r, o->a);
            return true;
        };
        s.reference = [o, n, clear] {
            OpenSslCapsMasked mask(clear);
            return bn_mul_mont(o->theirs, o->a, o->a, o->m.p, o->n0, n) == 1;
        };
    } else {
        s.ours = [o] {
            ct_mont_mul(&o->m, o->r, o->a, o->b);
            return true;
        };
        s.reference = [o, n, clear] {
            OpenSslCapsMasked mask(clear);
            return bn_mul_mont(o->theirs, o->a, o->b, o->m.p, o->n0, n) == 1;
        };
    }
    s.ours();
    s.reference();
    if (std::memcmp(o->r, o->theirs, 8 * static_cast<size_t>(n)) != 0)
        return {{}, {}, "our result differs from OpenSSL's"};
    return s;
#else
    (void)bits, (void)square, (void)kernel, (void)clear;
    return {{}, {}, "needs the static libcrypto (bn_mul_mont) on x86-64"};
#endif
}

} // namespace

PAIRED_ROW("mont_sqr_512", "openssl", "512-bit Montgomery square, MULX/ADX kernel vs bn_mul_mont", 0,
           [] { return kernel_pair(512, true, 2, kOsslIfma); });
PAIRED_ROW("mont_mul_512", "openssl", "512-bit Montgomery product, MULX/ADX kernel vs bn_mul_mont", 0,
           [] { return kernel_pair(512, false, 2, kOsslIfma); });
PAIRED_ROW("mont_sqr_1024", "openssl", "1024-bit Montgomery square, MULX/ADX kernel vs bn_mul_mont", 0,
           [] { return kernel_pair(1024, true, 2, kOsslIfma); });
PAIRED_ROW("mont_mul_1024", "openssl", "1024-bit Montgomery product, MULX/ADX kernel vs bn_mul_mont", 0,
           [] { return kernel_pair(1024, false, 2, kOsslIfma); });
PAIRED_ROW("mont_sqr_1536", "openssl", "1536-bit Montgomery square, MULX/ADX kernel vs bn_mul_mont", 0,
           [] { return kernel_pair(1536, true, 2, kOsslIfma); });
PAIRED_ROW("mont_sqr_2048", "openssl", "2048-bit Montgomery square, MULX/ADX kernel vs bn_mul_mont", 0,
           [] { return kernel_pair(2048, true, 2, kOsslIfma); });
PAIRED_ROW("mont_mul_2048", "openssl", "2048-bit Montgomery product, MULX/ADX kernel vs bn_mul_mont", 0,
           [] { return kernel_pair(2048, false, 2, kOsslIfma); });
PAIRED_ROW("mont_sqr_1024_portable", "openssl", "1024-bit Montgomery square, portable C vs OpenSSL's plain assembly", 0,
           [] { return kernel_pair(1024, true, 1, kOsslPlain); });
