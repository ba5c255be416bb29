// Portable word loops shared by the generic kernels and the tails of the x86-64 ones.
#ifndef CT_LIMBS_GENERIC_H
#define CT_LIMBS_GENERIC_H

#include "ct/limbs.h"

namespace bn::generic {

// r = a * b + c; returns the high limb.
inline limb mul_1_generic(limb *r, const limb *a, std::size_t n, limb b, limb c)
{
    for (std::size_t i = 0; i < n; ++i) {
        dlimb t = static_cast<dlimb>(a[i]) * b + c;
        r[i] = static_cast<limb>(t);
        c = static_cast<limb>(t >> LIMB_BITS);
    }
    return c;
}

// r += a * b + c; returns the carry.
inline limb addmul_1_generic(limb *r, const limb *a, std::size_t n, limb b, limb c)
{
    std::size_t i = 0;
    // Two products per round keep two independent multiplies in flight.
    for (; i + 2 <= n; i += 2) {
        dlimb t0 = static_cast<dlimb>(a[i]) * b + r[i] + c;
        dlimb t1 = static_cast<dlimb>(a[i + 1]) * b + r[i + 1] + static_cast<limb>(t0 >> LIMB_BITS);
        r[i] = static_cast<limb>(t0);
        r[i + 1] = static_cast<limb>(t1);
        c = static_cast<limb>(t1 >> LIMB_BITS);
    }
    for (; i < n; ++i) {
        dlimb t = static_cast<dlimb>(a[i]) * b + r[i] + c;
        r[i] = static_cast<limb>(t);
        c = static_cast<limb>(t >> LIMB_BITS);
    }
    return c;
}

// r -= a * b + c; returns the borrow.
inline limb submul_1_generic(limb *r, const limb *a, std::size_t n, limb b, limb c)
{
    for (std::size_t i = 0; i < n; ++i) {
        dlimb p = static_cast<dlimb>(a[i]) * b + c;
        limb lo = static_cast<limb>(p);
        limb ri = r[i];
        r[i] = ri - lo;
        c = static_cast<limb>(p >> LIMB_BITS) + (ri < lo);
    }
    return c;
}

} // namespace bn::generic

#endif
