// The fixed-size 256-bit field kernels as the engine sees them: which one serves a modulus, and
// the conversion of eight-word numbers to and from their limbs.
#ifndef BIGNUM_FIXED_KERNEL_H
#define BIGNUM_FIXED_KERNEL_H

#include "bignum/bignum.h"
#include "ct/fe256.h"

namespace ec {

enum class Kernel { none, any256, any256_adx, p256, p256_adx };
// Which fixed-size kernels serve the current modulus.
Kernel fast_kernel(const BNUMCTX *ctx);
// For tests: serve every modulus with at most kernel k (none: the general path only), so each
// kernel can be checked in turn; a kernel that cannot serve the modulus falls back to the best
// one below it that can. force_kernel_off() restores the choice by the CPU.
void force_kernel(Kernel k);
void force_kernel_off();
// The kernel for any odd eight-word modulus (the prime test's): any256_adx, any256, or none
// when forced so.
Kernel fixed_kernel_any();

// v = the eight low words of x; x = v (normalised, the words above the eighth cleared).
void load_fe(const BNUM *x, fe256::Fe &v);
void store_fe(const fe256::Fe &v, BNUM *x);

} // namespace ec

#endif
