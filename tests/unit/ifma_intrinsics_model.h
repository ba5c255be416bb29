// Scalar models of exactly the AVX-512 intrinsics the IFMA kernel uses, lane by lane as the
// intrinsics guide defines them, so that the kernel's own source can be compiled and tested on
// machines without AVX-512 (tests/unit/mont_ifma_model.cpp). Test-only: never in the library.
#ifndef TESTS_IFMA_INTRINSICS_MODEL_H
#define TESTS_IFMA_INTRINSICS_MODEL_H

#include <cstdint>
#include <cstring>

namespace ifma_model {

struct V512 {
    uint64_t l[8];
};
struct V256 {
    uint64_t l[4];
};
struct V128 {
    uint64_t l[2];
};
using Mask8 = uint8_t;

namespace lanes {
constexpr uint64_t k_low52 = (uint64_t{1} << 52) - 1;
// The 104-bit product of two lanes' low 52 bits, as the madd52 instructions form it.
inline unsigned __int128 product52(uint64_t b, uint64_t c)
{
    return static_cast<unsigned __int128>(b & k_low52) * (c & k_low52);
}
template <class V> V madd52lo(V a, V b, V c)
{
    for (unsigned j = 0; j < sizeof a.l / 8; j++)
        a.l[j] += static_cast<uint64_t>(product52(b.l[j], c.l[j])) & k_low52;
    return a;
}
template <class V> V madd52hi(V a, V b, V c)
{
    for (unsigned j = 0; j < sizeof a.l / 8; j++)
        a.l[j] += static_cast<uint64_t>(product52(b.l[j], c.l[j]) >> 52);
    return a;
}
// a:b (a the upper half) shifted right by imm elements, the low half kept; imm taken modulo the
// lane count as the instruction does.
template <class V> V alignr(V a, V b, int imm)
{
    constexpr unsigned n = sizeof a.l / 8;
    uint64_t both[2 * n];
    for (unsigned j = 0; j < n; j++)
        both[j] = b.l[j], both[n + j] = a.l[j];
    const unsigned s = static_cast<unsigned>(imm) & (n - 1);
    V r;
    for (unsigned j = 0; j < n; j++)
        r.l[j] = both[j + s];
    return r;
}
template <class V> V add(V a, V b)
{
    for (unsigned j = 0; j < sizeof a.l / 8; j++)
        a.l[j] += b.l[j];
    return a;
}
template <class V> V mask_add(V src, Mask8 k, V a, V b)
{
    for (unsigned j = 0; j < sizeof a.l / 8; j++)
        src.l[j] = (k >> j) & 1 ? a.l[j] + b.l[j] : src.l[j];
    return src;
}
template <class V> V bit_and(V a, V b)
{
    for (unsigned j = 0; j < sizeof a.l / 8; j++)
        a.l[j] &= b.l[j];
    return a;
}
// Logical right shift; counts above 63 give zero.
template <class V> V srli(V a, unsigned imm)
{
    for (unsigned j = 0; j < sizeof a.l / 8; j++)
        a.l[j] = imm > 63 ? 0 : a.l[j] >> imm;
    return a;
}
template <class V> Mask8 cmpgt(V a, V b)
{
    unsigned k = 0;
    for (unsigned j = 0; j < sizeof a.l / 8; j++)
        k |= static_cast<unsigned>(a.l[j] > b.l[j]) << j;
    return static_cast<Mask8>(k);
}
template <class V> Mask8 cmpeq(V a, V b)
{
    unsigned k = 0;
    for (unsigned j = 0; j < sizeof a.l / 8; j++)
        k |= static_cast<unsigned>(a.l[j] == b.l[j]) << j;
    return static_cast<Mask8>(k);
}
} // namespace lanes

inline V512 _mm512_setzero_si512() { return V512{}; }
inline V256 _mm256_setzero_si256() { return V256{}; }
inline V512 _mm512_loadu_si512(const void *p)
{
    V512 r;
    std::memcpy(r.l, p, sizeof r.l);
    return r;
}
inline V256 _mm256_loadu_si256(const V256 *p)
{
    V256 r;
    std::memcpy(r.l, p, sizeof r.l);
    return r;
}
inline void _mm512_storeu_si512(void *p, V512 a) { std::memcpy(p, a.l, sizeof a.l); }
inline void _mm256_storeu_si256(V256 *p, V256 a) { std::memcpy(p, a.l, sizeof a.l); }

inline V512 _mm512_set1_epi64(long long x)
{
    V512 r;
    for (uint64_t &v : r.l)
        v = static_cast<uint64_t>(x);
    return r;
}
// Lanes whose mask bit is clear are zero.
inline V512 _mm512_maskz_set1_epi64(Mask8 k, long long x)
{
    V512 r;
    for (unsigned j = 0; j < 8; j++)
        r.l[j] = (k >> j) & 1 ? static_cast<uint64_t>(x) : 0;
    return r;
}

inline V512 _mm512_madd52lo_epu64(V512 a, V512 b, V512 c) { return lanes::madd52lo(a, b, c); }
inline V512 _mm512_madd52hi_epu64(V512 a, V512 b, V512 c) { return lanes::madd52hi(a, b, c); }
inline V256 _mm256_madd52lo_epu64(V256 a, V256 b, V256 c) { return lanes::madd52lo(a, b, c); }
inline V256 _mm256_madd52hi_epu64(V256 a, V256 b, V256 c) { return lanes::madd52hi(a, b, c); }

inline V512 _mm512_alignr_epi64(V512 a, V512 b, int imm) { return lanes::alignr(a, b, imm); }
inline V256 _mm256_alignr_epi64(V256 a, V256 b, int imm) { return lanes::alignr(a, b, imm); }

inline V512 _mm512_add_epi64(V512 a, V512 b) { return lanes::add(a, b); }
inline V256 _mm256_add_epi64(V256 a, V256 b) { return lanes::add(a, b); }
inline V512 _mm512_mask_add_epi64(V512 src, Mask8 k, V512 a, V512 b) { return lanes::mask_add(src, k, a, b); }
// The 256-bit form uses mask bits 0 to 3 only.
inline V256 _mm256_mask_add_epi64(V256 src, Mask8 k, V256 a, V256 b) { return lanes::mask_add(src, k, a, b); }
inline V512 _mm512_mask_or_epi64(V512 src, Mask8 k, V512 a, V512 b)
{
    for (unsigned j = 0; j < 8; j++)
        src.l[j] = (k >> j) & 1 ? a.l[j] | b.l[j] : src.l[j];
    return src;
}
inline V512 _mm512_and_si512(V512 a, V512 b) { return lanes::bit_and(a, b); }
inline V256 _mm256_and_si256(V256 a, V256 b) { return lanes::bit_and(a, b); }
inline V512 _mm512_srli_epi64(V512 a, unsigned imm) { return lanes::srli(a, imm); }
inline V256 _mm256_srli_epi64(V256 a, unsigned imm) { return lanes::srli(a, imm); }

// Unsigned comparisons, one mask bit per lane (bits 4 to 7 clear for 256 bits).
inline Mask8 _mm512_cmpgt_epu64_mask(V512 a, V512 b) { return lanes::cmpgt(a, b); }
inline Mask8 _mm512_cmpeq_epu64_mask(V512 a, V512 b) { return lanes::cmpeq(a, b); }
inline Mask8 _mm256_cmpgt_epu64_mask(V256 a, V256 b) { return lanes::cmpgt(a, b); }
inline Mask8 _mm256_cmpeq_epu64_mask(V256 a, V256 b) { return lanes::cmpeq(a, b); }

// Casts and extractions between widths. The hardware's casts leave upper lanes undefined where
// they widen; the kernel widens only through the zero-extending form.
inline V128 _mm512_castsi512_si128(V512 a) { return V128{{a.l[0], a.l[1]}}; }
inline V256 _mm512_castsi512_si256(V512 a) { return V256{{a.l[0], a.l[1], a.l[2], a.l[3]}}; }
inline V512 _mm512_zextsi256_si512(V256 a) { return V512{{a.l[0], a.l[1], a.l[2], a.l[3], 0, 0, 0, 0}}; }
inline V256 _mm512_extracti64x4_epi64(V512 a, int imm)
{
    const unsigned h = 4 * (static_cast<unsigned>(imm) & 1);
    return V256{{a.l[h], a.l[h + 1], a.l[h + 2], a.l[h + 3]}};
}
inline long long _mm_extract_epi64(V128 a, int imm) { return static_cast<long long>(a.l[imm & 1]); }

} // namespace ifma_model

#endif
