// Montgomery kernels on 32-bit words with SSE2 (two 32 x 32 -> 64 products per PMULUDQ), for
// 32-bit x86 where no 64-bit product exists (see mont_kernel_sse2.cpp). Built on every x86 so
// that the 64-bit builds check it too; chosen at run time only where it is the best one here.
#ifndef BIGNUM_MONT_KERNEL_SSE2_H
#define BIGNUM_MONT_KERNEL_SSE2_H

#include <cstdint>

#if (defined(__i386__) || defined(__x86_64__)) && (defined(__GNUC__) || defined(__clang__))
#define MONT_KERNEL_HAVE_SSE2 1
#else
#define MONT_KERNEL_HAVE_SSE2 0
#endif

#if MONT_KERNEL_HAVE_SSE2

// True when the processor has SSE2 and 1 <= n <= 128 (limbs of 64 bits).
bool mont_sse2_usable(int n);

// The MontOps64 contracts on n limbs of 64 bits, read as 2n words (R = 2^(64n)), for a, b < R:
// r = a·b·R^-1, fully reduced (below p) whenever a·b < p·R, else below R and congruent; the
// same number as the portable kernels whenever a·b < p·R. r may be a or b. Branch-free and
// with the same memory accesses whatever the values.
void mont_sse2_mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *p, uint64_t pinv, int n);
void mont_sse2_sqr(uint64_t *r, const uint64_t *a, const uint64_t *p, uint64_t pinv, int n);

#endif

#endif
