// The IFMA kernel compiled on the scalar models of its intrinsics (mont_ifma_model.cpp): the
// same entry points as the library's kernel, in namespace ifma_model, serving whatever the
// machine. Only where the compiler has 128-bit integers, which the kernel's scalar part uses.
#ifndef TESTS_MONT_IFMA_MODEL_H
#define TESTS_MONT_IFMA_MODEL_H

#include "ct/mont_pow_ct.h"

#if defined(__SIZEOF_INT128__) && (defined(__GNUC__) || defined(__clang__))
#define MONT_IFMA_MODEL_BUILT 1
namespace ifma_model {
bool mont_ifma_serves(int n);
bool mont_ifma_pow2(const CtModulus *mp, const CtModulus *mq, uint64_t *m1, const uint64_t *x1,
                    const uint64_t *d1, uint64_t *m2, const uint64_t *x2, const uint64_t *d2, int dn);
bool mont_ifma_pow_public(const CtModulus *m, uint64_t *r, const uint64_t *x, uint32_t e);
bool mont_ifma_pow_public2(const CtModulus *mp, const CtModulus *mq, uint64_t *rp, const uint64_t *xp, uint64_t *rq,
                           const uint64_t *xq, uint32_t e);
} // namespace ifma_model
#else
#define MONT_IFMA_MODEL_BUILT 0
#endif

#endif
