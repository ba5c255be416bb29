// Montgomery exponentiation with AVX-512 IFMA (52-bit digits, eight per 512-bit register) for
// the two exponentiations of the Chinese-remainder private operation, run side by side in one
// loop so that each one's latency hides behind the other's work. Constant time as ct_pow: a
// fixed 5-bit window, masked scans over whole tables, products that never branch, carries by
// mask arithmetic.
//
// Products are "almost Montgomery": inputs and outputs below 2p, with R = 2^(52D) > 4p, so no
// subtraction is needed inside the loop; one masked subtraction at the end.
#ifndef CT_MONT_IFMA_H
#define CT_MONT_IFMA_H

#include <cstdint>

#include "ct/mont_pow_ct.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MONT_KERNEL_HAVE_IFMA 1
#else
#define MONT_KERNEL_HAVE_IFMA 0
#endif

// True when the processor has AVX-512 F, IFMA and VL and the operating system saves the vector
// state (XGETBV), and the primes' kernels have n limbs of 8, 16, 24 or 32 (512 to 2048 bits).
bool mont_ifma_serves(int n);

// m1 = x1^d1 mod p and m2 = x2^d2 mod q at once, for x1 < p, x2 < q in ordinary form and
// exponents of dn limbs each; mp and mq are the primes' records (same n). False when
// mont_ifma_serves(n) is not true. Everything held is wiped.
bool mont_ifma_pow2(const CtModulus *mp, const CtModulus *mq, uint64_t *m1, const uint64_t *x1,
                    const uint64_t *d1, uint64_t *m2, const uint64_t *x2, const uint64_t *d2, int dn);

// r = x^e mod m for a public e > 0 and x below the modulus, for moduli of 16, 24 or 32 limbs
// (1024, 1536, 2048 bits; the public operation of those keys). False when it cannot serve.
bool mont_ifma_pow_public(const CtModulus *m, uint64_t *r, const uint64_t *x, uint32_t e);
// rp = xp^e mod p and rq = xq^e mod q side by side, for primes of 8, 16, 24 or 32 limbs.
bool mont_ifma_pow_public2(const CtModulus *mp, const CtModulus *mq, uint64_t *rp, const uint64_t *xp, uint64_t *rq,
                           const uint64_t *xq, uint32_t e);

#endif
