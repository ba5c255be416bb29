// Helpers shared by the modular sources: routine numbers, the current modulus and the kernel
// that serves it, and word access.
#ifndef BIGNUM_MODULAR_INTERNAL_H
#define BIGNUM_MODULAR_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "bignum/bignum.h"
#include "bignum/bignum_internal.h"
#include "ct/mont_kernel.h"

namespace bn {

// Trace numbers of the modular routines (the curve routines start at R_FIRST_FREE + 64).
enum ModRoutine : int {
    R_MONT_PREPARE = R_FIRST_FREE,
    R_MONT_RELEASE,
    R_TO_MONT,
    R_FROM_MONT,
    R_MONT_MUL,
    R_MONT_ADD,
    R_MONT_SUB,
    R_MONT_NEG,
    R_MONT_HALF,
    R_MONT_MUL_INT,
    R_MONT_DIV,
    R_MONT_BATCH_INVERSE,
    R_MONT_SQRT,
    R_MONT_POW,
    R_MONT_POW_SMALL,
    R_POWMOD,
    R_POWMOD_SMALL,
    R_POWER,
    R_ROOT,
    R_GCD,
    R_XGCD,
    R_INVMOD,
    R_JACOBI,
    R_SIEVE,
    R_SMALLPRIME_DIVIDE,
    R_IS_PRIME,
};

inline BNUM *ws(BNUMCTX *ctx, int i) { return ctx->ws[i]; }

// Word length of the current modulus (0 when none is set).
inline int mod_words(const BNUMCTX *ctx) { return static_cast<int>(num_len(ctx->modulus)); }

inline uint32_t word_at(const BNUM *x, std::size_t i) { return i < num_len(x) ? x->digits[i] : 0; }

// The kernel for the current modulus; false when the modulus is too long for the kernels (the
// caller then takes the multiply-then-reduce path) or none is set.
bool mont_kernel_for(const BNUMCTX *ctx, MontKernel *kr);

// True when x can go through a kernel as an operand: non-negative and at most k words.
inline bool kernel_operand(const BNUM *x, int k) { return !is_neg(x) && num_len(x) <= static_cast<std::size_t>(k); }

// y = |t|·R^-1 with one final subtraction (fully reduced for |t| < p·R), word by word in
// ws0 (t may be ws0 or double length). Needs a modulus set; does not check ERNUM.
void mont_reduce(BNUMCTX *ctx, const BNUM *t, BNUM *y);

// z = the kernel value r (k words, normalised; z keeps zeros beyond its length).
void store_kernel_result(const MontKernel *kr, BNUM *z, const MontLimbs *r);

// A modulus is set; error 20 otherwise.
bool have_modulus(BNUMCTX *ctx);

// Scope guard that clears the overflow check and restores it.
struct OverflowOff {
    BNUMCTX *ctx;
    int saved;
    explicit OverflowOff(BNUMCTX *c) : ctx(c), saved(c->check_overflow) { c->check_overflow = 0; }
    ~OverflowOff() { ctx->check_overflow = saved; }
    OverflowOff(const OverflowOff &) = delete;
    OverflowOff &operator=(const OverflowOff &) = delete;
};

// A kernel with three operand buffers, wiped when the scope ends.
struct KernelWork {
    MontKernel kr;
    MontLimbs a, b, r;
    KernelWork() { kr.k = 0, kr.wide = 0; } // nothing to wipe until a kernel is set up
    KernelWork(const KernelWork &) = delete;
    KernelWork &operator=(const KernelWork &) = delete;
    ~KernelWork()
    {
        mont_kernel_wipe_limbs(&kr, &a);
        mont_kernel_wipe_limbs(&kr, &b);
        mont_kernel_wipe_limbs(&kr, &r);
        mont_kernel_wipe(&kr);
    }
};

} // namespace bn

#endif
