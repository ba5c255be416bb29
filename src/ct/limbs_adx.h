// x86-64 kernels with MULX (BMI2) and ADCX/ADOX (ADX), chosen at run time by the CPU.
#ifndef CT_LIMBS_ADX_H
#define CT_LIMBS_ADX_H

#include "ct/limbs.h"

#if defined(__x86_64__) && defined(__GNUC__) && defined(__SIZEOF_INT128__)
#define BN_ADX_KERNELS 1

namespace bn::adx {

// True when the running CPU has BMI2 and ADX; nothing below may be called otherwise.
extern const bool available;

// As bn::mul_1, bn::addmul_1, bn::submul_1.
limb mul_1(limb *r, const limb *a, std::size_t n, limb b);
limb addmul_1(limb *r, const limb *a, std::size_t n, limb b);
limb submul_1(limb *r, const limb *a, std::size_t n, limb b);
// r[0..an+bn) = a * b, an >= bn >= 1, r not overlapping a or b.
void mul_basecase(limb *r, const limb *a, std::size_t an, const limb *b, std::size_t bn);
// r[1..2n-1) = the cross products a[i]*a[k] (i < k) of n >= 2 limbs, r[0] = 0.
void sqr_cross(limb *r, const limb *a, std::size_t n);

} // namespace bn::adx

#endif
#endif
