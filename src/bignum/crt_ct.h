// The Chinese-remainder private operation in constant time: both exponentiations by
// ct_pow (or, where the processor has AVX-512 IFMA and the primes are of one length, both
// side by side in one vector pass), and the recombination y = m2 + q·(c·(m1 - m2) mod p) by
// masked subtraction and Montgomery products. Only the limb counts steer branches.
#ifndef BIGNUM_CRT_CT_H
#define BIGNUM_CRT_CT_H

#include <cstdint>

#include "bignum/mont_kernel.h"

// The key as limb arrays of n limbs each (n = the longer prime's limbs, shorter values
// zero-padded); *_used: the prime's own limb count (its top limb non-zero); the exponents
// have dn limbs (at least the prime's). All public lengths.
struct CrtCtKey {
    int n;
    const uint64_t *p, *q;
    int p_used, q_used;
    const uint64_t *dp, *dq;
    int dn;
    const uint64_t *c;
};

// y (2n limbs) = x^d mod p·q for x (2n limbs) below p·q. kind forces a kernel (tests); AUTO
// takes the best one here. False when that kernel cannot serve these lengths.
bool crt_ct(const CrtCtKey *key, const uint64_t *x, uint64_t *y, MontKernelKind kind);

// The name of the kernel crt_ct uses here for primes of n limbs, or null when kind cannot
// serve them here.
const char *crt_ct_kernel_name(int n, MontKernelKind kind);

#endif
