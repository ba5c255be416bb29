// P-256 residue arithmetic in MULX/ADX assembly.
#ifndef CT_FE256_ADX_H
#define CT_FE256_ADX_H

// P-256 residue arithmetic in x86-64 assembly: the Montgomery product and square with MULX
// (BMI2) and the two carry chains of ADCX/ADOX (ADX), and the additive operations with the
// final correction by conditional moves. The compiler's own code for these carry chains is
// about half as fast. Only for CPUs that have BMI2 and ADX (bn::adx::available); every routine
// gives the same result as its portable counterpart in fe256.h.
//
// The reduction uses the form of p = 2^256 - 2^224 + 2^192 + 2^96 - 1: with -p^-1 mod 2^64 = 1
// the quotient digit q is the low limb t0 itself, and t0 + q (2^64 - 1) + q p1 2^64 (p1 =
// 2^32 - 1, p2 = 0) is exactly q 2^96, so a step adds q << 32 and q >> 32 at limbs 1 and 2 and
// one product q p3 at limb 3.

#if defined(__x86_64__) && defined(__GNUC__)
#define FE256_ADX 1

namespace fe256::adx {

using u64 = unsigned long long;

alignas(32) inline constexpr u64 kP256[4] = {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0,
                                             0xFFFFFFFF00000001ull};

// A0..A4 += a * b[off / 8] on the two chains (CF for the low halves, OF for the high ones);
// A5 receives the carries. On entry the value in A0..A4 is below 2p.
#define FE256_ROW(off, A0, A1, A2, A3, A4, A5)                                                  \
    "movq " #off "(%[b]), %%rdx\n\t"                                                            \
    "xorl %k[" #A5 "], %k[" #A5 "]\n\t"                                                         \
    "mulxq 0(%[a]), %[lo], %[hi]\n\t"                                                           \
    "adcxq %[lo], %[" #A0 "]\n\t"                                                               \
    "adoxq %[hi], %[" #A1 "]\n\t"                                                               \
    "mulxq 8(%[a]), %[lo], %[hi]\n\t"                                                           \
    "adcxq %[lo], %[" #A1 "]\n\t"                                                               \
    "adoxq %[hi], %[" #A2 "]\n\t"                                                               \
    "mulxq 16(%[a]), %[lo], %[hi]\n\t"                                                          \
    "adcxq %[lo], %[" #A2 "]\n\t"                                                               \
    "adoxq %[hi], %[" #A3 "]\n\t"                                                               \
    "mulxq 24(%[a]), %[lo], %[hi]\n\t"                                                          \
    "adcxq %[lo], %[" #A3 "]\n\t"                                                               \
    "adoxq %[hi], %[" #A4 "]\n\t"                                                               \
    "movl $0, %k[hi]\n\t"                                                                       \
    "adcxq %[hi], %[" #A4 "]\n\t"                                                               \
    "adcxq %[hi], %[" #A5 "]\n\t"                                                               \
    "adoxq %[hi], %[" #A5 "]\n\t"

// One reduction step: (A0..A5) = (A0..A5 + q p) / 2^64 with q = A0; A0 is free afterwards.
#define FE256_REDUCE(A0, A1, A2, A3, A4, A5)                                                    \
    "movq %[" #A0 "], %%rdx\n\t"                                                                \
    "movq %[" #A0 "], %[lo]\n\t"                                                                \
    "shlq $32, %[lo]\n\t"                                                                       \
    "shrq $32, %[" #A0 "]\n\t"                                                                  \
    "mulxq %[p3], %[hi], %%rdx\n\t"                                                             \
    "addq %[lo], %[" #A1 "]\n\t"                                                                \
    "adcq %[" #A0 "], %[" #A2 "]\n\t"                                                           \
    "adcq %[hi], %[" #A3 "]\n\t"                                                                \
    "adcq %%rdx, %[" #A4 "]\n\t"                                                                \
    "adcq $0, %[" #A5 "]\n\t"

// r = (R0..R3) with the carry limb TOP, less p unless that borrows; uses lo, hi, rdx and S.
#define FE256_FINAL(R0, R1, R2, R3, TOP, S)                                                     \
    "movq %[" #R0 "], %[lo]\n\t"                                                                \
    "subq $-1, %[lo]\n\t"                                                                       \
    "movq %[" #R1 "], %[hi]\n\t"                                                                \
    "sbbq %[p1], %[hi]\n\t"                                                                     \
    "movq %[" #R2 "], %%rdx\n\t"                                                                \
    "sbbq $0, %%rdx\n\t"                                                                        \
    "movq %[" #R3 "], %[" #S "]\n\t"                                                            \
    "sbbq %[p3], %[" #S "]\n\t"                                                                 \
    "sbbq $0, %[" #TOP "]\n\t"                                                                  \
    "cmovncq %[lo], %[" #R0 "]\n\t"                                                             \
    "cmovncq %[hi], %[" #R1 "]\n\t"                                                             \
    "cmovncq %%rdx, %[" #R2 "]\n\t"                                                             \
    "cmovncq %[" #S "], %[" #R3 "]\n\t"

// r = a * b / 2^256 mod p for a, b < p. r may be a or b.
inline __attribute__((always_inline)) void p256_mul(u64 r[4], const u64 a[4], const u64 b[4])
{
    u64 x0, x1, x2, x3, x4, x5, lo, hi;
    __asm__(
        // Row 0 straight into the accumulators.
        "movq 0(%[b]), %%rdx\n\t"
        "mulxq 0(%[a]), %[x0], %[x1]\n\t"
        "mulxq 8(%[a]), %[lo], %[x2]\n\t"
        "mulxq 16(%[a]), %[hi], %[x3]\n\t"
        "mulxq 24(%[a]), %[x5], %[x4]\n\t"
        "addq %[lo], %[x1]\n\t"
        "adcq %[hi], %[x2]\n\t"
        "adcq %[x5], %[x3]\n\t"
        "adcq $0, %[x4]\n\t"
        "xorl %k[x5], %k[x5]\n\t"
        FE256_REDUCE(x0, x1, x2, x3, x4, x5)
        FE256_ROW(8, x1, x2, x3, x4, x5, x0)
        FE256_REDUCE(x1, x2, x3, x4, x5, x0)
        FE256_ROW(16, x2, x3, x4, x5, x0, x1)
        FE256_REDUCE(x2, x3, x4, x5, x0, x1)
        FE256_ROW(24, x3, x4, x5, x0, x1, x2)
        FE256_REDUCE(x3, x4, x5, x0, x1, x2)
        FE256_FINAL(x4, x5, x0, x1, x2, x3)
        : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [x4] "=&r"(x4),
          [x5] "=&r"(x5), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [a] "r"(a), [b] "r"(b), [p1] "m"(kP256[1]), [p3] "m"(kP256[3]),
          "m"(*reinterpret_cast<const u64(*)[4]>(a)), "m"(*reinterpret_cast<const u64(*)[4]>(b))
        : "rdx", "cc");
    r[0] = x4;
    r[1] = x5;
    r[2] = x0;
    r[3] = x1;
}

// One reduction step of the square's low half, on a window of four limbs: (A0..A3) becomes
// (A1, A2, A3, A0') = (window + q p) / 2^64 with q = A0. The window never exceeds 2^256.
#define FE256_REDUCE4(A0, A1, A2, A3)                                                           \
    "movq %[" #A0 "], %%rdx\n\t"                                                                \
    "movq %[" #A0 "], %[lo]\n\t"                                                                \
    "shlq $32, %[lo]\n\t"                                                                       \
    "shrq $32, %[" #A0 "]\n\t"                                                                  \
    "mulxq %[p3], %[hi], %%rdx\n\t"                                                             \
    "addq %[lo], %[" #A1 "]\n\t"                                                                \
    "adcq %[" #A0 "], %[" #A2 "]\n\t"                                                           \
    "adcq %[hi], %[" #A3 "]\n\t"                                                                \
    "adcq $0, %%rdx\n\t"                                                                        \
    "movq %%rdx, %[" #A0 "]\n\t"

// r = a^2 / 2^256 mod p for a < p: the cross products once and doubled, the squares added;
// the low half reduced on its own (giving at most p), then the high half added (below 2p).
inline __attribute__((always_inline)) void p256_sqr(u64 r[4], const u64 a[4])
{
    u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    __asm__(
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq 8(%[a]), %[t1], %[t2]\n\t"   // a0 a1
        "mulxq 16(%[a]), %[lo], %[t3]\n\t"  // a0 a2
        "addq %[lo], %[t2]\n\t"
        "mulxq 24(%[a]), %[lo], %[t4]\n\t"  // a0 a3
        "adcq %[lo], %[t3]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq 24(%[a]), %[lo], %[t5]\n\t"  // a1 a3
        "adcq %[lo], %[t4]\n\t"
        "adcq $0, %[t5]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"  // a1 a2
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq 24(%[a]), %[t0], %[t6]\n\t"  // a2 a3 (t0 as a temporary)
        "addq %[lo], %[t3]\n\t"
        "adcq %[hi], %[t4]\n\t"
        "adcq %[t0], %[t5]\n\t"
        "adcq $0, %[t6]\n\t"
        // Doubled, the top bit into t7.
        "xorl %k[t7], %k[t7]\n\t"
        "addq %[t1], %[t1]\n\t"
        "adcq %[t2], %[t2]\n\t"
        "adcq %[t3], %[t3]\n\t"
        "adcq %[t4], %[t4]\n\t"
        "adcq %[t5], %[t5]\n\t"
        "adcq %[t6], %[t6]\n\t"
        "adcq $0, %[t7]\n\t"
        // The squares.
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[t0], %[hi]\n\t"
        "addq %[hi], %[t1]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t2]\n\t"
        "adcq %[hi], %[t3]\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t4]\n\t"
        "adcq %[hi], %[t5]\n\t"
        "movq 24(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t6]\n\t"
        "adcq %[hi], %[t7]\n\t"
        // The low half reduced in place: after four steps it is back in t0..t3.
        FE256_REDUCE4(t0, t1, t2, t3)
        FE256_REDUCE4(t1, t2, t3, t0)
        FE256_REDUCE4(t2, t3, t0, t1)
        FE256_REDUCE4(t3, t0, t1, t2)
        "xorl %k[hi], %k[hi]\n\t"
        "addq %[t4], %[t0]\n\t"
        "adcq %[t5], %[t1]\n\t"
        "adcq %[t6], %[t2]\n\t"
        "adcq %[t7], %[t3]\n\t"
        "adcq $0, %[hi]\n\t"
        "movq %[hi], %[t7]\n\t"
        FE256_FINAL(t0, t1, t2, t3, t7, t4)
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),
          [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [a] "r"(a), [p1] "m"(kP256[1]), [p3] "m"(kP256[3]),
          "m"(*reinterpret_cast<const u64(*)[4]>(a))
        : "rdx", "cc");
    r[0] = t0;
    r[1] = t1;
    r[2] = t2;
    r[3] = t3;
}

// r = a + b mod p for a, b < p.
inline __attribute__((always_inline)) void p256_add(u64 r[4], const u64 a[4], const u64 b[4])
{
    u64 x0 = a[0], x1 = a[1], x2 = a[2], x3 = a[3], top, lo, hi, s;
    __asm__("xorl %k[top], %k[top]\n\t"
            "addq 0(%[b]), %[x0]\n\t"
            "adcq 8(%[b]), %[x1]\n\t"
            "adcq 16(%[b]), %[x2]\n\t"
            "adcq 24(%[b]), %[x3]\n\t"
            "adcq $0, %[top]\n\t"
            FE256_FINAL(x0, x1, x2, x3, top, s)
            : [x0] "+&r"(x0), [x1] "+&r"(x1), [x2] "+&r"(x2), [x3] "+&r"(x3),
              [top] "=&r"(top), [lo] "=&r"(lo), [hi] "=&r"(hi), [s] "=&r"(s)
            : [b] "r"(b), [p1] "m"(kP256[1]), [p3] "m"(kP256[3]),
              "m"(*reinterpret_cast<const u64(*)[4]>(b))
            : "rdx", "cc");
    r[0] = x0;
    r[1] = x1;
    r[2] = x2;
    r[3] = x3;
}

// r = a - b mod p for a, b < p: p added back (masked by the borrow) when a < b.
inline __attribute__((always_inline)) void p256_sub(u64 r[4], const u64 a[4], const u64 b[4])
{
    u64 x0 = a[0], x1 = a[1], x2 = a[2], x3 = a[3], m, m1, m3;
    __asm__("subq 0(%[b]), %[x0]\n\t"
            "sbbq 8(%[b]), %[x1]\n\t"
            "sbbq 16(%[b]), %[x2]\n\t"
            "sbbq 24(%[b]), %[x3]\n\t"
            "sbbq %[m], %[m]\n\t" // all ones after a borrow
            "movq %[m], %[m1]\n\t"
            "movq %[m], %[m3]\n\t"
            "andq %[p1], %[m1]\n\t"
            "andq %[p3], %[m3]\n\t"
            "addq %[m], %[x0]\n\t"
            "adcq %[m1], %[x1]\n\t"
            "adcq $0, %[x2]\n\t"
            "adcq %[m3], %[x3]\n\t"
            : [x0] "+&r"(x0), [x1] "+&r"(x1), [x2] "+&r"(x2), [x3] "+&r"(x3), [m] "=&r"(m),
              [m1] "=&r"(m1), [m3] "=&r"(m3)
            : [b] "r"(b), [p1] "m"(kP256[1]), [p3] "m"(kP256[3]),
              "m"(*reinterpret_cast<const u64(*)[4]>(b))
            : "cc");
    r[0] = x0;
    r[1] = x1;
    r[2] = x2;
    r[3] = x3;
}


// r = a / 2 mod p for a < p: p added when a is odd (selected by a mask, no branch), the 257-bit
// sum shifted down by double shifts. The compiler's version went through memory in halves that
// stall store forwarding.
inline __attribute__((always_inline)) void p256_half(u64 r[4], const u64 a[4])
{
    u64 x0 = a[0], x1 = a[1], x2 = a[2], x3 = a[3], m, m1, m3, c;
    __asm__("movl %k[x0], %k[m]\n\t"
            "andl $1, %k[m]\n\t"
            "negq %[m]\n\t"
            "movq %[m], %[m1]\n\t"
            "movq %[m], %[m3]\n\t"
            "andq %[p1], %[m1]\n\t"
            "andq %[p3], %[m3]\n\t"
            "xorl %k[c], %k[c]\n\t"
            "addq %[m], %[x0]\n\t"
            "adcq %[m1], %[x1]\n\t"
            "adcq $0, %[x2]\n\t"
            "adcq %[m3], %[x3]\n\t"
            "adcq $0, %[c]\n\t"
            "shrdq $1, %[x1], %[x0]\n\t"
            "shrdq $1, %[x2], %[x1]\n\t"
            "shrdq $1, %[x3], %[x2]\n\t"
            "shrdq $1, %[c], %[x3]\n\t"
            : [x0] "+&r"(x0), [x1] "+&r"(x1), [x2] "+&r"(x2), [x3] "+&r"(x3), [m] "=&r"(m),
              [m1] "=&r"(m1), [m3] "=&r"(m3), [c] "=&r"(c)
            : [p1] "m"(kP256[1]), [p3] "m"(kP256[3])
            : "cc");
    r[0] = x0;
    r[1] = x1;
    r[2] = x2;
    r[3] = x3;
}


// r = p - a for a < p, and 0 for 0, without a branch: the mask comes from the borrow of
// negating the OR of the limbs. (The compiled version stalled like the halving.)
inline __attribute__((always_inline)) void p256_neg(u64 r[4], const u64 a[4])
{
    u64 t0, t1, t2, t3, m, any;
    __asm__("movq 0(%[a]), %[any]\n\t"
            "orq 8(%[a]), %[any]\n\t"
            "orq 16(%[a]), %[any]\n\t"
            "orq 24(%[a]), %[any]\n\t"
            "negq %[any]\n\t"
            "sbbq %[m], %[m]\n\t" // all ones unless a = 0
            "movq $-1, %[t0]\n\t"
            "subq 0(%[a]), %[t0]\n\t"
            "movl $0xFFFFFFFF, %k[t1]\n\t"
            "sbbq 8(%[a]), %[t1]\n\t"
            "movl $0, %k[t2]\n\t"
            "sbbq 16(%[a]), %[t2]\n\t"
            "movq %[p3], %[t3]\n\t"
            "sbbq 24(%[a]), %[t3]\n\t"
            "andq %[m], %[t0]\n\t"
            "andq %[m], %[t1]\n\t"
            "andq %[m], %[t2]\n\t"
            "andq %[m], %[t3]\n\t"
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [m] "=&r"(m),
              [any] "=&r"(any)
            : [a] "r"(a), [p3] "m"(kP256[3]), "m"(*reinterpret_cast<const u64(*)[4]>(a))
            : "cc");
    r[0] = t0;
    r[1] = t1;
    r[2] = t2;
    r[3] = t3;
}

// One generic reduction step: (A0..A5) = (A0..A5 + q p) / 2^64 with q = A0 n0 mod 2^64.
#define FE256_REDUCE_ANY(A0, A1, A2, A3, A4, A5)                                                \
    "movq %[n0], %%rdx\n\t"                                                                     \
    "imulq %[" #A0 "], %%rdx\n\t"                                                               \
    "xorl %k[lo], %k[lo]\n\t"                                                                   \
    "mulxq 0(%[p]), %[lo], %[hi]\n\t"                                                           \
    "adcxq %[lo], %[" #A0 "]\n\t"                                                               \
    "adoxq %[hi], %[" #A1 "]\n\t"                                                               \
    "mulxq 8(%[p]), %[lo], %[hi]\n\t"                                                           \
    "adcxq %[lo], %[" #A1 "]\n\t"                                                               \
    "adoxq %[hi], %[" #A2 "]\n\t"                                                               \
    "mulxq 16(%[p]), %[lo], %[hi]\n\t"                                                          \
    "adcxq %[lo], %[" #A2 "]\n\t"                                                               \
    "adoxq %[hi], %[" #A3 "]\n\t"                                                               \
    "mulxq 24(%[p]), %[lo], %[hi]\n\t"                                                          \
    "adcxq %[lo], %[" #A3 "]\n\t"                                                               \
    "adoxq %[hi], %[" #A4 "]\n\t"                                                               \
    "movl $0, %k[hi]\n\t"                                                                       \
    "adcxq %[hi], %[" #A4 "]\n\t"                                                               \
    "adcxq %[hi], %[" #A5 "]\n\t"                                                               \
    "adoxq %[hi], %[" #A5 "]\n\t"

// r = a * b / 2^256 mod p for any odd p below 2^256 with n0 = -p^-1 mod 2^64, a, b < p: four
// rows of products, each followed by a reduction step, then one conditional subtraction.
inline __attribute__((always_inline)) void mont_mul(u64 r[4], const u64 a[4], const u64 b[4],
                                                    const u64 p[4], u64 n0)
{
    u64 x0 = 0, x1 = 0, x2 = 0, x3 = 0, x4 = 0, x5, lo, hi;
    __asm__(FE256_ROW(0, x0, x1, x2, x3, x4, x5)
            FE256_REDUCE_ANY(x0, x1, x2, x3, x4, x5)
            FE256_ROW(8, x1, x2, x3, x4, x5, x0)
            FE256_REDUCE_ANY(x1, x2, x3, x4, x5, x0)
            FE256_ROW(16, x2, x3, x4, x5, x0, x1)
            FE256_REDUCE_ANY(x2, x3, x4, x5, x0, x1)
            FE256_ROW(24, x3, x4, x5, x0, x1, x2)
            FE256_REDUCE_ANY(x3, x4, x5, x0, x1, x2)
            // (x4, x5, x0, x1) with x2 above, below 2p.
            "movq %[x4], %[lo]\n\t"
            "subq 0(%[p]), %[lo]\n\t"
            "movq %[x5], %[hi]\n\t"
            "sbbq 8(%[p]), %[hi]\n\t"
            "movq %[x0], %%rdx\n\t"
            "sbbq 16(%[p]), %%rdx\n\t"
            "movq %[x1], %[x3]\n\t"
            "sbbq 24(%[p]), %[x3]\n\t"
            "sbbq $0, %[x2]\n\t"
            "cmovncq %[lo], %[x4]\n\t"
            "cmovncq %[hi], %[x5]\n\t"
            "cmovncq %%rdx, %[x0]\n\t"
            "cmovncq %[x3], %[x1]\n\t"
            : [x0] "+&r"(x0), [x1] "+&r"(x1), [x2] "+&r"(x2), [x3] "+&r"(x3), [x4] "+&r"(x4),
              [x5] "=&r"(x5), [lo] "=&r"(lo), [hi] "=&r"(hi)
            // A memory clobber rather than the three arrays as operands: unoptimised builds
            // would give each operand a register of its own, and there are none left.
            : [a] "r"(a), [b] "r"(b), [p] "r"(p), [n0] "m"(n0)
            : "rdx", "cc", "memory");
    r[0] = x4;
    r[1] = x5;
    r[2] = x0;
    r[3] = x1;
}

#undef FE256_REDUCE_ANY
#undef FE256_ROW
#undef FE256_REDUCE
#undef FE256_REDUCE4
#undef FE256_FINAL

} // namespace fe256::adx

#endif
#endif
