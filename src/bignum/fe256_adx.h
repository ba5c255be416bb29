#ifndef BIGNUM_FE256_ADX_H
#define BIGNUM_FE256_ADX_H

// The P-256 Montgomery product in x86-64 assembly with MULX (BMI2) and the two independent
// carry chains of ADCX/ADOX (ADX); the compiler's own code for the carry chains is about half
// as fast. Only for CPUs that have both (bn::adx::available); same result as fe256::mul.

#if defined(__x86_64__) && defined(__GNUC__)
#define FE256_ADX 1

namespace fe256::adx {

alignas(32) inline constexpr unsigned long long kP256[4] = {
    0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0, 0xFFFFFFFF00000001ull};

// t0..t5 += a * b[off / 8] on the two chains (CF for the low halves, OF for the high ones).
// On entry t4 is at most 1 and t5 is 0; the sum stays below 2^322.
#define FE256_ADX_ROW(off)                                                                       \
    "movq " #off "(%[b]), %%rdx\n\t"                                                            \
    "xorl %%eax, %%eax\n\t"                                                                     \
    "mulxq 0(%[a]), %[lo], %[hi]\n\t"                                                           \
    "adcxq %[lo], %[t0]\n\t"                                                                    \
    "adoxq %[hi], %[t1]\n\t"                                                                    \
    "mulxq 8(%[a]), %[lo], %[hi]\n\t"                                                           \
    "adcxq %[lo], %[t1]\n\t"                                                                    \
    "adoxq %[hi], %[t2]\n\t"                                                                    \
    "mulxq 16(%[a]), %[lo], %[hi]\n\t"                                                          \
    "adcxq %[lo], %[t2]\n\t"                                                                    \
    "adoxq %[hi], %[t3]\n\t"                                                                    \
    "mulxq 24(%[a]), %[lo], %[hi]\n\t"                                                          \
    "adcxq %[lo], %[t3]\n\t"                                                                    \
    "adoxq %[hi], %[t4]\n\t"                                                                    \
    "adcxq %%rax, %[t4]\n\t"                                                                    \
    "adoxq %%rax, %[t5]\n\t"                                                                    \
    "adcxq %%rax, %[t5]\n\t"

// t = (t + q p) / 2^64 with q = t0: t0 + q (2^64 - 1) = q 2^64 clears the low limb and carries
// q into t1; then q p1 at limb 1 (p2 is 0) and q p3 at limb 3. The limbs then move down.
#define FE256_ADX_REDUCE                                                                         \
    "movq %[t0], %%rdx\n\t"                                                                     \
    "xorl %%eax, %%eax\n\t"                                                                     \
    "mulxq %[p1], %[lo], %[hi]\n\t"                                                             \
    "adcxq %[t0], %[t1]\n\t"                                                                    \
    "adoxq %[lo], %[t1]\n\t"                                                                    \
    "adcxq %%rax, %[t2]\n\t"                                                                    \
    "adoxq %[hi], %[t2]\n\t"                                                                    \
    "mulxq %[p3], %[lo], %[hi]\n\t"                                                             \
    "adcxq %[lo], %[t3]\n\t"                                                                    \
    "adoxq %%rax, %[t3]\n\t"                                                                    \
    "adcxq %%rax, %[t4]\n\t"                                                                    \
    "adoxq %[hi], %[t4]\n\t"                                                                    \
    "adcxq %%rax, %[t5]\n\t"                                                                    \
    "adoxq %%rax, %[t5]\n\t"                                                                    \
    "movq %[t1], %[t0]\n\t"                                                                     \
    "movq %[t2], %[t1]\n\t"                                                                     \
    "movq %[t3], %[t2]\n\t"                                                                     \
    "movq %[t4], %[t3]\n\t"                                                                     \
    "movq %[t5], %[t4]\n\t"                                                                     \
    "xorl %k[t5], %k[t5]\n\t"

// r = a * b / 2^256 mod p for a, b < p. r may be a or b.
inline __attribute__((always_inline)) void p256_mul(unsigned long long r[4],
                                                    const unsigned long long a[4],
                                                    const unsigned long long b[4])
{
    unsigned long long t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5 = 0, lo, hi;
    __asm__(FE256_ADX_ROW(0) FE256_ADX_REDUCE FE256_ADX_ROW(8) FE256_ADX_REDUCE
                FE256_ADX_ROW(16) FE256_ADX_REDUCE FE256_ADX_ROW(24) FE256_ADX_REDUCE
            // t < 2p: subtract p unless that borrows past the carry limb t4.
            "movq %[t0], %%rax\n\t"
            "subq %[p0], %%rax\n\t"
            "movq %[t1], %%rdx\n\t"
            "sbbq %[p1], %%rdx\n\t"
            "movq %[t2], %[lo]\n\t"
            "sbbq $0, %[lo]\n\t"
            "movq %[t3], %[hi]\n\t"
            "sbbq %[p3], %[hi]\n\t"
            "sbbq $0, %[t4]\n\t"
            "cmovncq %%rax, %[t0]\n\t"
            "cmovncq %%rdx, %[t1]\n\t"
            "cmovncq %[lo], %[t2]\n\t"
            "cmovncq %[hi], %[t3]\n\t"
            : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [t4] "+&r"(t4),
              [t5] "+&r"(t5), [lo] "=&r"(lo), [hi] "=&r"(hi)
            : [a] "r"(a), [b] "r"(b), [p0] "m"(kP256[0]), [p1] "m"(kP256[1]),
              [p3] "m"(kP256[3]), "m"(*reinterpret_cast<const unsigned long long(*)[4]>(a)),
              "m"(*reinterpret_cast<const unsigned long long(*)[4]>(b))
            : "rax", "rdx", "cc");
    r[0] = t0;
    r[1] = t1;
    r[2] = t2;
    r[3] = t3;
}

#undef FE256_ADX_ROW
#undef FE256_ADX_REDUCE

} // namespace fe256::adx

#endif
#endif
