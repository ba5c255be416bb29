// Montgomery products with SSE2 on 32-bit words, two products per PMULUDQ.
//
// A 64-bit lane holds one word product plus two words without overflow, (2^32 - 1)^2 +
// 2·(2^32 - 1) = 2^64 - 1, but not the sum of the two products a row of a Montgomery product
// needs (a_j·b_i + q_j·p_i). So the two run in separate lanes on separate accumulators, D for
// a·b and E for q·p: lane 0 takes D + a_j·b, lane 1 takes E + q_j·p, with q_j chosen so that
// the two low words agree, which makes dropping both low words exact for the difference:
// after row j, D - E = (D + a_j·b - E - q_j·p) / 2^32. After all 2n rows D - E = (a·b - q·p)/R
// with q = a·b·p^-1 mod R, in (-p, a·b/R); adding p when it is negative gives the value, fully
// reduced when a·b < p·R (the portable kernel's number then: its m = R - q).
// D < b and E < p throughout, so each stays within 2n words.
#include "ct/mont_kernel_sse2.h"

#if MONT_KERNEL_HAVE_SSE2

#include "norvausr/cpu_id.h"
#include <emmintrin.h>

#include "ct/ct_util.h"
#include "norvausr/secure_wipe.h"

namespace {

constexpr int k_max_words = 256;

// The row work for 2n words. bp[i] holds b_i and p_i in the low words of its two lanes, de[i]
// the words d_i and e_i; both are wiped before returning.
__attribute__((target("sse2"))) void mul_words(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *p,
                                               uint64_t pinv, int n)
{
    const int k = 2 * n;
    __m128i bp[k_max_words], de[k_max_words];
    for (int i = 0; i < n; i++) {
        // [b_2i, p_2i, b_2i+1, p_2i+1], then each pair spread over the two lanes.
        const __m128i w = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + i)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + i)));
        bp[2 * i] = _mm_shuffle_epi32(w, _MM_SHUFFLE(1, 1, 0, 0));
        bp[2 * i + 1] = _mm_shuffle_epi32(w, _MM_SHUFFLE(3, 3, 2, 2));
        de[2 * i] = de[2 * i + 1] = _mm_setzero_si128();
    }
    // p^-1 mod 2^32 (pinv is -p^-1 mod 2^64).
    const __m128i inv = _mm_cvtsi32_si128(static_cast<int>(0u - static_cast<uint32_t>(pinv)));
    const __m128i low_words = _mm_set_epi32(0, -1, 0, -1);
    __m128i q_any = _mm_setzero_si128(); // the OR of every q_j, in the low word
    for (int j = 0; j < k; j++) {
        const uint32_t aj = (j & 1) ? static_cast<uint32_t>(a[j >> 1] >> 32) : static_cast<uint32_t>(a[j >> 1]);
        const __m128i av = _mm_cvtsi32_si128(static_cast<int>(aj));
        // q_j = (d_0 + a_j·b_0 - e_0)·p^-1 mod 2^32, all in lane 0's low word.
        __m128i s = _mm_add_epi32(_mm_mul_epu32(av, bp[0]), de[0]);
        s = _mm_sub_epi32(s, _mm_shuffle_epi32(de[0], _MM_SHUFFLE(3, 2, 3, 2)));
        const __m128i q = _mm_mul_epu32(s, inv);
        q_any = _mm_or_si128(q_any, q);
        const __m128i m = _mm_unpacklo_epi64(av, q); // [a_j, -, q_j, -]
        // Word 0 of both lanes agrees by the choice of q_j and is dropped.
        __m128i carry = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(bp[0], m), de[0]), 32);
#pragma GCC unroll 4
        for (int i = 1; i < k; i++) {
            // The product and the old words first, so that only the carry's addition and shift
            // are serial (the empty asm keeps the compiler from reassociating the sum).
            __m128i u = _mm_add_epi64(_mm_mul_epu32(bp[i], m), de[i]);
            __asm__("" : "+x"(u));
            const __m128i t = _mm_add_epi64(u, carry);
            de[i - 1] = _mm_and_si128(t, low_words);
            carry = _mm_srli_epi64(t, 32);
        }
        de[k - 1] = carry;
    }
    // x = D - E, and whether x reaches p (x - p does not borrow), in one pass over the words;
    // then r = x + p when x was negative. When every q_j was 0 the portable kernel's value is
    // a·b/R itself with p subtracted once if it reaches p: so here too, value for value. At
    // most one of the two corrections applies, so one pass adds p, -p (as ~p + 1) or nothing.
    uint32_t x[k_max_words];
    uint32_t negative = 0, below_p = 0;
    for (int i = 0; i < n; i++) {
        for (int h = 0; h < 2; h++) {
            const __m128i v = de[2 * i + h];
            const uint32_t d = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
            const uint32_t e = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
            const uint32_t pw = static_cast<uint32_t>(p[i] >> (32 * h));
            const uint64_t t = static_cast<uint64_t>(d) - e - negative;
            x[2 * i + h] = static_cast<uint32_t>(t);
            negative = static_cast<uint32_t>(t >> 32) & 1;
            below_p = static_cast<uint32_t>((static_cast<uint64_t>(static_cast<uint32_t>(t)) - pw - below_p) >> 32) & 1;
        }
    }
    const uint32_t q_zero = static_cast<uint32_t>((static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(q_any))) - 1) >> 63);
    const uint32_t add_p = static_cast<uint32_t>(ct::bit_mask(negative));
    const uint32_t sub_p = static_cast<uint32_t>(ct::bit_mask(q_zero & (negative ^ 1) & (below_p ^ 1)));
    uint32_t carry = sub_p & 1;
    for (int i = 0; i < n; i++) {
        uint32_t half[2];
        for (int h = 0; h < 2; h++) {
            const uint32_t pw = static_cast<uint32_t>(p[i] >> (32 * h));
            const uint64_t t = static_cast<uint64_t>(x[2 * i + h]) + ((pw & add_p) | (~pw & sub_p)) + carry;
            half[h] = static_cast<uint32_t>(t);
            carry = static_cast<uint32_t>(t >> 32);
        }
        r[i] = static_cast<uint64_t>(half[1]) << 32 | half[0];
    }
    nrv_secure_wipe(x, sizeof(uint32_t) * static_cast<size_t>(k));
    nrv_secure_wipe(bp, sizeof(__m128i) * static_cast<size_t>(k));
    nrv_secure_wipe(de, sizeof(__m128i) * static_cast<size_t>(k));
}

bool have_sse2()
{
    static const bool yes = [] {
        return (nrv_cpuid(1).d & bit_SSE2) != 0;
    }();
    return yes;
}

} // namespace

bool mont_sse2_usable(int n) { return n >= 1 && 2 * n <= k_max_words && have_sse2(); }

void mont_sse2_mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *p, uint64_t pinv, int n)
{
    mul_words(r, a, b, p, pinv, n);
}

void mont_sse2_sqr(uint64_t *r, const uint64_t *a, const uint64_t *p, uint64_t pinv, int n)
{
    mul_words(r, a, a, p, pinv, n);
}

#endif
