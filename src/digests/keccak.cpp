// Keccak (as submitted) over Keccak-f[1600], byte at a time and in blocks.
#include "digests/keccak.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "norvausr/secure_wipe.h"

namespace {

// Round constants from the degree-8 LFSR x^8 + x^6 + x^5 + x^4 + 1: bit 2^j - 1 of constant i
// is output 7i + j of the register.
constexpr auto kRoundConstants = [] {
    struct Table {
        std::uint64_t v[24];
    } t{};
    unsigned lfsr = 1;
    for (int i = 0; i < 24; ++i) {
        for (int j = 0; j < 7; ++j) {
            if (lfsr & 1)
                t.v[i] |= std::uint64_t{1} << ((1u << j) - 1);
            lfsr = (lfsr & 0x80) ? ((lfsr << 1) ^ 0x71) & 0xff : lfsr << 1;
        }
    }
    return t;
}();
static_assert(kRoundConstants.v[0] == 0x1 && kRoundConstants.v[1] == 0x8082 &&
              kRoundConstants.v[23] == 0x8000000080008008);

constexpr std::uint64_t rotl(std::uint64_t x, unsigned k) { return (x << k) | (x >> (64 - k)); }

[[gnu::always_inline]] inline void chi_row(std::uint64_t *e, std::uint64_t b0, std::uint64_t b1,
                                           std::uint64_t b2, std::uint64_t b3, std::uint64_t b4)
{
    e[0] = b0 ^ (~b1 & b2);
    e[1] = b1 ^ (~b2 & b3);
    e[2] = b2 ^ (~b3 & b4);
    e[3] = b3 ^ (~b4 & b0);
    e[4] = b4 ^ (~b0 & b1);
}

// One round from a into e. Row y of e takes, after theta, the lanes that rho-pi moves there:
// B[X][Y] = rot(A[(X + 3Y) % 5][X], r[(X + 3Y) % 5][X]).
[[gnu::always_inline]] inline void round(const std::uint64_t *a, std::uint64_t *e, std::uint64_t rc)
{
    const std::uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
    const std::uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
    const std::uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
    const std::uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
    const std::uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
    const std::uint64_t d0 = c4 ^ rotl(c1, 1);
    const std::uint64_t d1 = c0 ^ rotl(c2, 1);
    const std::uint64_t d2 = c1 ^ rotl(c3, 1);
    const std::uint64_t d3 = c2 ^ rotl(c4, 1);
    const std::uint64_t d4 = c3 ^ rotl(c0, 1);
    chi_row(e + 0, a[0] ^ d0, rotl(a[6] ^ d1, 44), rotl(a[12] ^ d2, 43), rotl(a[18] ^ d3, 21),
            rotl(a[24] ^ d4, 14));
    chi_row(e + 5, rotl(a[3] ^ d3, 28), rotl(a[9] ^ d4, 20), rotl(a[10] ^ d0, 3),
            rotl(a[16] ^ d1, 45), rotl(a[22] ^ d2, 61));
    chi_row(e + 10, rotl(a[1] ^ d1, 1), rotl(a[7] ^ d2, 6), rotl(a[13] ^ d3, 25),
            rotl(a[19] ^ d4, 8), rotl(a[20] ^ d0, 18));
    chi_row(e + 15, rotl(a[4] ^ d4, 27), rotl(a[5] ^ d0, 36), rotl(a[11] ^ d1, 10),
            rotl(a[17] ^ d2, 15), rotl(a[23] ^ d3, 56));
    chi_row(e + 20, rotl(a[2] ^ d2, 62), rotl(a[8] ^ d3, 55), rotl(a[14] ^ d4, 39),
            rotl(a[15] ^ d0, 41), rotl(a[21] ^ d1, 2));
    e[0] ^= rc;
}

std::uint64_t load64_le(const unsigned char *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

[[gnu::always_inline]] inline void permute(std::uint64_t lanes[25])
{
    // Rounds go in pairs, ping-ponging between the state and a scratch copy.
    std::uint64_t e[25];
    for (int i = 0; i < 24; i += 2) {
        round(lanes, e, kRoundConstants.v[i]);
        round(e, lanes, kRoundConstants.v[i + 1]);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// chi is and-not on every lane: one instruction with BMI1 instead of two.
[[gnu::target("bmi")]] void permute_bmi(std::uint64_t lanes[25]) { permute(lanes); }

using PermuteFn = void (*)(std::uint64_t *);

PermuteFn pick_permute()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi") ? permute_bmi : keccak_f1600_portable;
}
#endif

} // namespace

void keccak_f1600_portable(std::uint64_t lanes[25]) { permute(lanes); }

void keccak_f1600(std::uint64_t lanes[25])
{
#if defined(__x86_64__) || defined(__i386__)
    static const PermuteFn fn = pick_permute();
    fn(lanes);
#else
    keccak_f1600_portable(lanes);
#endif
}

void keccak_start(KECCAKSTATE *s, unsigned n)
{
    assert(n > 0 && 2 * n < 200 && (200 - 2 * n) % 8 == 0);
    std::memset(s->lanes, 0, sizeof s->lanes);
    s->pos = 0;
    s->rate = 200 - 2 * n;
    s->n = n;
}

void keccak_absorb_blocks(KECCAKSTATE *s, const unsigned char *data, std::size_t blocks)
{
    assert(s->pos == 0);
    const unsigned words = s->rate / 8;
    for (; blocks > 0; --blocks, data += s->rate) {
        for (unsigned i = 0; i < words; ++i)
            s->lanes[i] ^= load64_le(data + 8 * i);
        keccak_f1600(s->lanes);
    }
}

void keccak_finish_domain(KECCAKSTATE *s, unsigned char *out, unsigned domain)
{
    // Padding: the domain byte, zeros, and 0x80 as the block's last byte. With one byte left
    // both land in it (0x81 for the submitted Keccak). Zeros change nothing, so XOR the two.
    const unsigned last = s->rate - 1;
    s->lanes[s->pos >> 3] ^= static_cast<std::uint64_t>(domain & 0xffu) << (8 * (s->pos & 7));
    s->lanes[last >> 3] ^= std::uint64_t{0x80} << (8 * (last & 7));
    keccak_f1600(s->lanes);
    for (unsigned i = 0; i < s->n; ++i)
        out[i] = static_cast<unsigned char>(s->lanes[i / 8] >> (8 * (i % 8)));
    nrv_secure_wipe(s->lanes, sizeof s->lanes);
    keccak_start(s, s->n);
}

void keccak_finish(KECCAKSTATE *s, unsigned char *out) { keccak_finish_domain(s, out, 0x01); }
