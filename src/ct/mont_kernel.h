// Fixed-size Montgomery kernels behind the engine's Montgomery routines.
#ifndef CT_MONT_KERNEL_H
#define CT_MONT_KERNEL_H

/* Fixed-size Montgomery kernels on little-endian word arrays, behind the engine's Montgomery
 * routines. R = 2^(32k) for a k-word odd modulus p.
 *
 * Every product computes the exact Montgomery value T = (t + m·p) / R, m = -t·p^-1 mod R, and
 * subtracts p once when T >= p: the same number as the word-by-word reduction of a BNUM,
 * whatever limb size is used inside. When k is even (on a little-endian machine) the words
 * are processed as k/2 64-bit limbs with 128-bit products; otherwise as 32-bit limbs.
 *
 * Operands live in MontLimbs buffers, which hold the value in the kernel's limb form; loops
 * (exponentiation) keep their accumulators there and skip the conversions. Every buffer and
 * kernel record holds values that may be secret: wipe them (mont_kernel_wipe) when done. */

#include <stddef.h>
#include <stdint.h>

/* Largest modulus length, in 32-bit words, served by the kernels (buffers are sized by it);
 * longer moduli take the engine's multiply-then-reduce path. */
constexpr int MONT_KERNEL_MAX_WORDS = 512;

/* One value of up to MONT_KERNEL_MAX_WORDS words; only the view of the kernel's limb size is
 * used. The double-size variant holds the 2k-word input of a reduction. */
struct MontLimbs {
    uint64_t l64[MONT_KERNEL_MAX_WORDS / 2];
    uint32_t l32[MONT_KERNEL_MAX_WORDS];
};
struct MontLimbs2 {
    uint64_t l64[MONT_KERNEL_MAX_WORDS];
    uint32_t l32[2 * MONT_KERNEL_MAX_WORDS];
};

struct MontKernel {
    int k;           /* modulus words, 1..MONT_KERNEL_MAX_WORDS */
    int wide;        /* 1: k/2 limbs of 64 bits; 0: k limbs of 32 bits */
    int portable;    /* 1: never the processor-specific kernels (set by tests after init) */
    uint32_t pinv32; /* -p^-1 mod 2^32 */
    uint64_t pinv64; /* -p^-1 mod 2^64 (wide only) */
    MontLimbs p;     /* the modulus */
};

/* Sets kr up for the odd modulus p of k words (top word non-zero) with pinv32 = -p^-1 mod
 * 2^32. Returns 0, leaving kr unusable, when k is out of range. */
int mont_kernel_init(MontKernel *kr, const uint32_t *p, int k, uint32_t pinv32);

/* d = the len words at w (len <= k), zero-padded to k words. */
void mont_limbs_load(const MontKernel *kr, MontLimbs *d, const uint32_t *w, int len);
/* Writes the k words of s to w. Returns the length without high zero words. */
int mont_limbs_store(const MontKernel *kr, uint32_t *w, const MontLimbs *s);
/* d = the len words at w (len <= 2k), zero-padded to 2k words. */
void mont_limbs2_load(const MontKernel *kr, MontLimbs2 *d, const uint32_t *w, int len);

/* r = a·b·R^-1 with one final subtraction, for any a, b below R (the result is fully
 * reduced when a·b < p·R, so always for a, b < p). r may be the same buffer as a or b. */
void mont_limbs_mul(const MontKernel *kr, MontLimbs *r, const MontLimbs *a, const MontLimbs *b);
/* r = a²·R^-1, as mont_limbs_mul(kr, r, a, a) with the cheaper squaring. */
void mont_limbs_sqr(const MontKernel *kr, MontLimbs *r, const MontLimbs *a);
/* r = t·R^-1 with one final subtraction (fully reduced when t < p·R). t is destroyed. */
void mont_limbs_redc(const MontKernel *kr, MontLimbs *r, MontLimbs2 *t);

/* The 64-bit limb kernels by kind, for the constant-time private-key path, which keeps its own
 * buffers and picks (or, in tests, forces) the kernel. Every kind is branch-free in the values:
 * products, reduction and the final subtraction by mask. */
enum MontKernelKind { MONT_KIND_AUTO = 0, MONT_KIND_PORTABLE, MONT_KIND_ADX, MONT_KIND_IFMA, MONT_KIND_SSE2 };
struct MontOps64 {
    void (*mul)(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *p, uint64_t pinv, int n);
    void (*sqr)(uint64_t *r, const uint64_t *a, const uint64_t *p, uint64_t pinv, int n);
    void (*redc)(uint64_t *r, uint64_t *t, const uint64_t *p, uint64_t pinv, int n);
};
/* The kernel of the given kind for n limbs (1..MONT_KERNEL_MAX_WORDS / 2); AUTO takes the best
 * this processor runs. False when that kind cannot serve here (no such instructions, or n out
 * of its range). MONT_KIND_IFMA has no single-modulus form: it is always false here. */
bool mont_ops64(int n, MontKernelKind kind, MontOps64 *ops);
/* What the kernel of that kind for n limbs is, as benchmarks print it ("MULX/ADX", "SSE2
 * PMULUDQ, 32-bit words", "portable 64-bit", "portable 32-bit words"), or null when
 * mont_ops64 would refuse it. */
const char *mont_ops64_name(int n, MontKernelKind kind);
/* The portable kernel computed on 2n 32-bit words with 32 x 32 -> 64 products: what
 * MONT_KIND_PORTABLE and MONT_KIND_AUTO give on targets without a 128-bit product, with the
 * same results. Available everywhere so that every build checks it. False when n is out of range. */
bool mont_ops64_words32(int n, MontOps64 *ops);

/* Zeroes the part of a buffer or kernel record that the modulus length uses. */
void mont_kernel_wipe_limbs(const MontKernel *kr, MontLimbs *b);
void mont_kernel_wipe_limbs2(const MontKernel *kr, MontLimbs2 *b);
void mont_kernel_wipe(MontKernel *kr);

#endif
