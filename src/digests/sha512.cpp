// SHA-512: the 80-round compression on 64-bit words, whole blocks straight from the input.
#include "digests/sha512.h"

#include <cstring>

#include "norvausr/secure_wipe.h"

namespace {

constexpr std::uint64_t k_round[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

constexpr std::uint64_t k_initial[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

constexpr std::uint64_t rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

#if defined(__GNUC__) || defined(__clang__)
#define SHA512_INLINE inline __attribute__((always_inline))
#else
#define SHA512_INLINE inline
#endif

SHA512_INLINE std::uint64_t load64_be(const unsigned char *p)
{
#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
#else
    std::uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = (v << 8) | p[i];
    return v;
#endif
}

inline void store64_be(unsigned char *p, std::uint64_t v)
{
    for (int i = 7; i >= 0; i--, v >>= 8)
        p[i] = static_cast<unsigned char>(v);
}

// One round with the working variables in place: d and h change, the caller rotates the roles.
SHA512_INLINE void round(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t &d, std::uint64_t e,
                  std::uint64_t f, std::uint64_t g, std::uint64_t &h, std::uint64_t kw)
{
    const std::uint64_t t1 = h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + (g ^ (e & (f ^ g))) + kw;
    const std::uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) | (c & (a | b)));
    d += t1;
    h = t1 + t2;
}

// The schedule is kept as a 16-word ring; eight rounds per pass, so the roles of the eight
// working variables come back to where they started and no value is moved between them.
void compress(std::uint64_t h[8], const unsigned char *blocks, std::size_t count)
{
    std::uint64_t w[16];
    for (; count > 0; count--, blocks += 128) {
        for (int i = 0; i < 16; i++)
            w[i] = load64_be(blocks + 8 * i);
        std::uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 80; i += 8) {
            if (i >= 16) {
                for (int j = 0; j < 8; j++) {
                    const int t = i + j;
                    const std::uint64_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
                    w[t & 15] += (rotr(w15, 1) ^ rotr(w15, 8) ^ (w15 >> 7)) + w[(t - 7) & 15] +
                                 (rotr(w2, 19) ^ rotr(w2, 61) ^ (w2 >> 6));
                }
            }
            const std::uint64_t *kw = k_round + i;
            const std::uint64_t *ws = w + (i & 15);
            round(a, b, c, d, e, f, g, hh, kw[0] + ws[0]);
            round(hh, a, b, c, d, e, f, g, kw[1] + ws[1]);
            round(g, hh, a, b, c, d, e, f, kw[2] + ws[2]);
            round(f, g, hh, a, b, c, d, e, kw[3] + ws[3]);
            round(e, f, g, hh, a, b, c, d, kw[4] + ws[4]);
            round(d, e, f, g, hh, a, b, c, kw[5] + ws[5]);
            round(c, d, e, f, g, hh, a, b, kw[6] + ws[6]);
            round(b, c, d, e, f, g, hh, a, kw[7] + ws[7]);
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
    nrv_secure_wipe(w, sizeof w);
}

} // namespace

void sha512_start(SHA512STATE *s)
{
    std::memcpy(s->h, k_initial, sizeof s->h);
    s->block_bytes = 0;
    s->pos = 0;
}

void sha512_add(SHA512STATE *s, const unsigned char *data, std::size_t len)
{
    if (len == 0)
        return;
    if (s->pos > 0) {
        std::size_t take = 128 - s->pos < len ? 128 - s->pos : len;
        std::memcpy(s->block + s->pos, data, take);
        s->pos += static_cast<unsigned>(take);
        data += take;
        len -= take;
        if (s->pos < 128)
            return;
        compress(s->h, s->block, 1);
        s->block_bytes += 128;
        s->pos = 0;
    }
    std::size_t whole = len / 128;
    compress(s->h, data, whole);
    s->block_bytes += 128 * static_cast<std::uint64_t>(whole);
    std::memcpy(s->block, data + 128 * whole, len % 128);
    s->pos = static_cast<unsigned>(len % 128);
}

void sha512_finish(SHA512STATE *s, unsigned char out[64])
{
    // The length field is 128 bits; messages below 2^61 bytes fill only its low word.
    std::uint64_t bits = (s->block_bytes + s->pos) << 3;
    s->block[s->pos++] = 0x80;
    if (s->pos > 112) {
        std::memset(s->block + s->pos, 0, 128 - s->pos);
        compress(s->h, s->block, 1);
        s->pos = 0;
    }
    std::memset(s->block + s->pos, 0, 120 - s->pos);
    store64_be(s->block + 120, bits);
    compress(s->h, s->block, 1);
    for (int i = 0; i < 8; i++)
        store64_be(out + 8 * i, s->h[i]);
    nrv_secure_wipe(s, sizeof *s);
}

void sha512(const unsigned char *data, std::size_t len, unsigned char out[64])
{
    SHA512STATE s;
    sha512_start(&s);
    sha512_add(&s, data, len);
    sha512_finish(&s, out);
}
