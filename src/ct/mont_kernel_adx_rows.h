// The generated BMI2/ADX Montgomery pieces (mont_kernel_adx_rows.cpp, written by
// tools/gen_mont_kernel_adx.py) that mont_kernel_adx.cpp composes. All of them run the same
// instructions whatever the values; lengths in 64-bit limbs.
#ifndef CT_MONT_KERNEL_ADX_ROWS_H
#define CT_MONT_KERNEL_ADX_ROWS_H

#include <cstdint>

#include "ct/mont_kernel_adx.h"

#if MONT_KERNEL_HAVE_ADX

namespace mont_adx_rows {

// row_L: t[0..L) += a[0..L)·q; returns the carry limb. Index L, 1..MONT_ADX_MAX_LIMBS.
using Row = uint64_t (*)(uint64_t *t, const uint64_t *a, uint64_t q);
// product_N: u[0..2N) = a·b for u[0..N) zero on entry. Index N, 2..MONT_ADX_MAX_LIMBS.
using Product = void (*)(uint64_t *u, const uint64_t *a, const uint64_t *b);
// reduce_N: the N reduction rows over u[0..2N) (m = u[i]·pinv); returns the carry out of the
// top limb. Index N, 2..MONT_ADX_MAX_LIMBS.
using Reduce = uint64_t (*)(uint64_t *u, const uint64_t *p, uint64_t pinv);
extern const Row k_rows[MONT_ADX_MAX_LIMBS + 1];
extern const Product k_products[MONT_ADX_MAX_LIMBS + 1];
extern const Reduce k_reduces[MONT_ADX_MAX_LIMBS + 1];

// cross_N: the cross products a[i]·a[j], i < j, into u[0..2N) (zero on entry); null for the
// sizes without one.
using Cross = void (*)(uint64_t *u, const uint64_t *a);
Cross cross_for(int n);

// double_N: u = 2u + the squares a[i]² at limb 2i over u[0..2N); final_N: the final subtraction
// r = u[N..2N) + top·R - p, or without p, by mask, clearing u[N..2N). Null for the sizes
// without an unrolled one.
using Double = void (*)(uint64_t *u, const uint64_t *a);
using Final = void (*)(uint64_t *r, uint64_t *u, const uint64_t *p, uint64_t top);
Double double_for(int n);
Final final_for(int n);

// column_mul_N / column_sqr_N: r = a·b·R^-1 (or a²·R^-1) with the final subtraction, for
// u[2N + 1] = pinv and u[2N + 2] = r on entry; u[0..2N + 3) is scratch, cleared on exit. Null
// for the sizes without one.
using ColumnMul = void (*)(uint64_t *u, const uint64_t *a, const uint64_t *b, const uint64_t *p);
using ColumnSqr = void (*)(uint64_t *u, const uint64_t *a, const uint64_t *p);
ColumnMul column_mul_for(int n);
ColumnSqr column_sqr_for(int n);

} // namespace mont_adx_rows

#endif

#endif
