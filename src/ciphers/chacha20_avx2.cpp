// The AVX2 ChaCha20 kernel: register i holds state word i of eight consecutive blocks, so the
// rounds are the portable ones on vectors, and a transpose turns the words back into blocks.
#include "ciphers/chacha20_avx2.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include "norvausr/secure_wipe.h"

#define AVX2_TARGET __attribute__((target("avx2")))

namespace {

AVX2_TARGET inline __m256i rotl(__m256i v, int s)
{
    return _mm256_or_si256(_mm256_slli_epi32(v, s), _mm256_srli_epi32(v, 32 - s));
}

struct Rot {
    __m256i r16, r8;
};

AVX2_TARGET inline void quarter(__m256i &a, __m256i &b, __m256i &c, __m256i &d, const Rot &rot)
{
    a = _mm256_add_epi32(a, b), d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot.r16);
    c = _mm256_add_epi32(c, d), b = rotl(_mm256_xor_si256(b, c), 12);
    a = _mm256_add_epi32(a, b), d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot.r8);
    c = _mm256_add_epi32(c, d), b = rotl(_mm256_xor_si256(b, c), 7);
}

// Four words of eight blocks (w0..w3) to rows: out[j] holds words 0..3 of blocks j and j + 4.
AVX2_TARGET inline void transpose4(__m256i &w0, __m256i &w1, __m256i &w2, __m256i &w3)
{
    const __m256i t0 = _mm256_unpacklo_epi32(w0, w1), t1 = _mm256_unpackhi_epi32(w0, w1);
    const __m256i t2 = _mm256_unpacklo_epi32(w2, w3), t3 = _mm256_unpackhi_epi32(w2, w3);
    w0 = _mm256_unpacklo_epi64(t0, t2);
    w1 = _mm256_unpackhi_epi64(t0, t2);
    w2 = _mm256_unpacklo_epi64(t1, t3);
    w3 = _mm256_unpackhi_epi64(t1, t3);
}

AVX2_TARGET inline void xor32(const unsigned char *in, unsigned char *out, __m256i k)
{
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_xor_si256(m, k));
}

} // namespace

bool chacha20_avx2_available()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

AVX2_TARGET void chacha20_xor_avx2(const std::uint32_t key[8], std::uint32_t counter, const std::uint32_t nonce[3],
                                   const unsigned char *in, unsigned char *out, std::size_t len)
{
    const Rot rot = {_mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14, 9, 8, 11,
                                     10, 5, 4, 7, 6, 1, 0, 3, 2),
                     _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12, 15, 10, 9, 8,
                                     11, 6, 5, 4, 7, 2, 1, 0, 3)};
    __m256i s[16];
    const std::uint32_t sigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 4; i++)
        s[i] = _mm256_set1_epi32(static_cast<int>(sigma[i]));
    for (int i = 0; i < 8; i++)
        s[4 + i] = _mm256_set1_epi32(static_cast<int>(key[i]));
    for (int i = 0; i < 3; i++)
        s[13 + i] = _mm256_set1_epi32(static_cast<int>(nonce[i]));
    const __m256i lanes = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i eight = _mm256_set1_epi32(8);
    s[12] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)), lanes);

    __m256i x[16];
    for (; len >= 512; len -= 512, in += 512, out += 512) {
        for (int i = 0; i < 16; i++)
            x[i] = s[i];
        for (int r = 0; r < 10; r++) {
            quarter(x[0], x[4], x[8], x[12], rot), quarter(x[1], x[5], x[9], x[13], rot);
            quarter(x[2], x[6], x[10], x[14], rot), quarter(x[3], x[7], x[11], x[15], rot);
            quarter(x[0], x[5], x[10], x[15], rot), quarter(x[1], x[6], x[11], x[12], rot);
            quarter(x[2], x[7], x[8], x[13], rot), quarter(x[3], x[4], x[9], x[14], rot);
        }
        for (int i = 0; i < 16; i++)
            x[i] = _mm256_add_epi32(x[i], s[i]);
        transpose4(x[0], x[1], x[2], x[3]);
        transpose4(x[4], x[5], x[6], x[7]);
        transpose4(x[8], x[9], x[10], x[11]);
        transpose4(x[12], x[13], x[14], x[15]);
        // Row j of each group of four holds blocks j (low half) and j + 4 (high half).
        for (int j = 0; j < 4; j++) {
            unsigned char *o = out + 64 * j;
            const unsigned char *m = in + 64 * j;
            xor32(m, o, _mm256_permute2x128_si256(x[j], x[4 + j], 0x20));
            xor32(m + 32, o + 32, _mm256_permute2x128_si256(x[8 + j], x[12 + j], 0x20));
            xor32(m + 256, o + 256, _mm256_permute2x128_si256(x[j], x[4 + j], 0x31));
            xor32(m + 288, o + 288, _mm256_permute2x128_si256(x[8 + j], x[12 + j], 0x31));
        }
        s[12] = _mm256_add_epi32(s[12], eight);
    }
    // The key words sat on the stack and in vector registers.
    nrv_secure_wipe(x, sizeof x);
    nrv_secure_wipe(s, sizeof s);
    _mm256_zeroall();
}

#else

bool chacha20_avx2_available() { return false; }

void chacha20_xor_avx2(const std::uint32_t *, std::uint32_t, const std::uint32_t *, const unsigned char *,
                       unsigned char *, std::size_t)
{
}

#endif
