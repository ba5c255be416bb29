// Keccak sponge over Keccak-f[1600], as originally submitted: multi-rate padding with no
// domain-separation suffix (first pad byte 0x01). Driven one byte at a time.
//
// Lane A[x][y] is lanes[x + 5y]; byte k of a block lands in lane k / 8 at bit 8 * (k % 8), so
// lanes are little-endian and absorbing is a single XOR into the state.
#ifndef DIGESTS_KECCAK_H
#define DIGESTS_KECCAK_H

#include <cstddef>
#include <cstdint>

struct KECCAKSTATE {
    std::uint64_t lanes[25];
    unsigned pos;  // bytes absorbed into the current block: the byte count modulo the rate
    unsigned rate; // 200 - 2n bytes
    unsigned n;    // digest bytes
};

// The 24-round permutation on 25 lanes (with BMI1 and-not where the CPU has it).
void keccak_f1600(std::uint64_t lanes[25]);
// The same for any CPU; open to tests so that both builds of the rounds are checked.
void keccak_f1600_portable(std::uint64_t lanes[25]);

// n is the digest size in bytes: 28, 32, 48 or 64.
void keccak_start(KECCAKSTATE *s, unsigned n);

// Only the low 8 bits of byte count.
inline void keccak_add_byte(KECCAKSTATE *s, unsigned byte)
{
    s->lanes[s->pos >> 3] ^= static_cast<std::uint64_t>(byte & 0xffu) << (8 * (s->pos & 7));
    if (++s->pos == s->rate) {
        keccak_f1600(s->lanes);
        s->pos = 0;
    }
}

// Absorbs whole blocks of `rate` bytes at a block boundary (s->pos == 0); the same result as
// feeding every byte through keccak_add_byte.
void keccak_absorb_blocks(KECCAKSTATE *s, const unsigned char *data, std::size_t blocks);

// Pads, permutes and writes the n digest bytes to out; the state is wiped and restarted.
void keccak_finish(KECCAKSTATE *s, unsigned char *out);

// keccak_finish with another first padding byte (0x06 gives the FIPS 202 SHA3 functions);
// exists so that the sponge can be checked against SHA3 implementations.
void keccak_finish_domain(KECCAKSTATE *s, unsigned char *out, unsigned domain);

#endif
