// Serves every modulus with at most one fixed-size kernel while alive (none: the general path).
#ifndef TESTS_FORCED_KERNEL_H
#define TESTS_FORCED_KERNEL_H

#include "bignum/fixed_kernel.h"

struct ForcedKernel {
    explicit ForcedKernel(ec::Kernel k) { ec::force_kernel(k); }
    ~ForcedKernel() { ec::force_kernel_off(); }
    ForcedKernel(const ForcedKernel &) = delete;
    ForcedKernel &operator=(const ForcedKernel &) = delete;
};

#endif
