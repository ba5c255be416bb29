// SHA-1, with the SHA extensions where the processor has them.
#include "digests/sha1.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "norvausr/secure_wipe.h"

#if defined(__x86_64__) || defined(__i386__)
#include "norvausr/cpu_id.h"
#include <immintrin.h>
#define NORVA_SHA1_X86 1
#endif

namespace {

constexpr std::uint32_t kInit[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

constexpr std::uint32_t rotl(std::uint32_t x, unsigned k) { return (x << k) | (x >> (32 - k)); }

std::uint32_t load32_be(const unsigned char *p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

} // namespace

void sha1_compress_portable(std::uint32_t h[5], const unsigned char *p, std::size_t count)
{
    for (; count > 0; --count, p += 64) {
        std::uint32_t w[16];
        for (int t = 0; t < 16; ++t)
            w[t] = load32_be(p + 4 * t);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            // The schedule is kept as a 16-word ring.
            if (t >= 16)
                w[t & 15] = rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
            std::uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5a827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ed9eba1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8f1bbcdc;
            } else {
                f = b ^ c ^ d;
                k = 0xca62c1d6;
            }
            const std::uint32_t tmp = rotl(a, 5) + f + e + k + w[t & 15];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = tmp;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        nrv_secure_wipe(w, sizeof w);
    }
}

namespace {

#ifdef NORVA_SHA1_X86
// Four rounds per sha1rnds4. The message registers rotate through m[0..3]: group g (words
// 4g..4g+3) is finished by sha1msg2 while group g - 1 is being used, so each step prepares the
// groups one, two and three ahead.
template <int G>
[[gnu::always_inline, gnu::target("sha,sse4.1")]] inline void
quad(__m128i &abcd, __m128i &prev, __m128i (&m)[4])
{
    __m128i e;
    if constexpr (G == 0)
        e = _mm_add_epi32(prev, m[0]);
    else
        e = _mm_sha1nexte_epu32(prev, m[G % 4]);
    prev = abcd;
    if constexpr (G >= 3 && G <= 18)
        m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], m[G % 4]);
    abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
    if constexpr (G >= 1 && G <= 16)
        m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], m[G % 4]);
    if constexpr (G >= 2 && G <= 17)
        m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], m[G % 4]);
}

template <int... G>
[[gnu::always_inline, gnu::target("sha,sse4.1")]] inline void
all_quads(__m128i &abcd, __m128i &prev, __m128i (&m)[4], std::integer_sequence<int, G...>)
{
    (quad<G>(abcd, prev, m), ...);
}

[[gnu::target("sha,sse4.1")]] void compress_shani(std::uint32_t h[5], const unsigned char *p,
                                                   std::size_t count)
{
    // Words are big-endian and the instructions want word 0 in the top lane: reverse all 16 bytes.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1b);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; count > 0; --count, p += 64) {
        const __m128i abcd_in = abcd, e_in = e0;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)),
                                    reverse);
        __m128i prev = e0;
        all_quads(abcd, prev, m, std::make_integer_sequence<int, 20>{});
        e0 = _mm_sha1nexte_epu32(prev, e_in);
        abcd = _mm_add_epi32(abcd, abcd_in);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1b));
    h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}
#endif

bool have_sha_instructions()
{
#ifdef NORVA_SHA1_X86
    // Read cpuid directly: clang's __builtin_cpu_supports knows no "sha" feature.
    return (nrv_cpuid(1).c & bit_SSE4_1) && (nrv_cpuid(7, 0).b & bit_SHA);
#else
    return false;
#endif
}

} // namespace

bool sha1_compress_hardware(std::uint32_t h[5], const unsigned char *blocks, std::size_t count)
{
#ifdef NORVA_SHA1_X86
    static const bool have = have_sha_instructions();
    if (have) {
        compress_shani(h, blocks, count);
        return true;
    }
#endif
    (void)h, (void)blocks, (void)count;
    return false;
}

void sha1_compress(std::uint32_t h[5], const unsigned char *blocks, std::size_t count)
{
    if (!sha1_compress_hardware(h, blocks, count))
        sha1_compress_portable(h, blocks, count);
}

void sha1_start(SHA1STATE *s)
{
    std::memcpy(s->h, kInit, sizeof kInit);
    s->block_bits = 0;
    std::memset(s->block, 0, sizeof s->block);
    s->pos = 0;
}

void sha1_absorb_blocks(SHA1STATE *s, const unsigned char *data, std::size_t blocks)
{
    assert(s->pos == 0);
    sha1_compress(s->h, data, blocks);
    s->block_bits += 512 * static_cast<std::uint64_t>(blocks);
}

void sha1_finish(SHA1STATE *s, unsigned char *out)
{
    const std::uint64_t bits = s->block_bits + 8 * std::uint64_t{s->pos};
    sha1_add_byte(s, 0x80);
    while (s->pos != 56)
        sha1_add_byte(s, 0);
    for (int i = 7; i >= 0; --i)
        sha1_add_byte(s, static_cast<unsigned>(bits >> (8 * i)) & 0xffu);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<unsigned char>(s->h[i] >> (24 - 8 * j));
    nrv_secure_wipe(s, sizeof *s);
    sha1_start(s);
}
