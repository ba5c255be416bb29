// scrypt: PBKDF2 spreads the password over p blocks of 128·r bytes, ROMix makes each of them
// depend on a table of N earlier states, and PBKDF2 gathers the result.
#include "kdf/scrypt.h"

#include <cstring>

#include "kdf/pbkdf2_sha256.h"
#include "norvausr/wiped_buffer.h"

namespace {

using u32 = std::uint32_t;

inline u32 rotl(u32 v, int s) { return (v << s) | (v >> (32 - s)); }

// Salsa20/8 on sixteen words in place; x is the caller's scratch (wiped by the caller).
void salsa20_8(u32 b[16], u32 x[16])
{
    std::memcpy(x, b, 16 * sizeof *x);
    for (int i = 0; i < 8; i += 2) {
        x[4] ^= rotl(x[0] + x[12], 7), x[8] ^= rotl(x[4] + x[0], 9);
        x[12] ^= rotl(x[8] + x[4], 13), x[0] ^= rotl(x[12] + x[8], 18);
        x[9] ^= rotl(x[5] + x[1], 7), x[13] ^= rotl(x[9] + x[5], 9);
        x[1] ^= rotl(x[13] + x[9], 13), x[5] ^= rotl(x[1] + x[13], 18);
        x[14] ^= rotl(x[10] + x[6], 7), x[2] ^= rotl(x[14] + x[10], 9);
        x[6] ^= rotl(x[2] + x[14], 13), x[10] ^= rotl(x[6] + x[2], 18);
        x[3] ^= rotl(x[15] + x[11], 7), x[7] ^= rotl(x[3] + x[15], 9);
        x[11] ^= rotl(x[7] + x[3], 13), x[15] ^= rotl(x[11] + x[7], 18);
        x[1] ^= rotl(x[0] + x[3], 7), x[2] ^= rotl(x[1] + x[0], 9);
        x[3] ^= rotl(x[2] + x[1], 13), x[0] ^= rotl(x[3] + x[2], 18);
        x[6] ^= rotl(x[5] + x[4], 7), x[7] ^= rotl(x[6] + x[5], 9);
        x[4] ^= rotl(x[7] + x[6], 13), x[5] ^= rotl(x[4] + x[7], 18);
        x[11] ^= rotl(x[10] + x[9], 7), x[8] ^= rotl(x[11] + x[10], 9);
        x[9] ^= rotl(x[8] + x[11], 13), x[10] ^= rotl(x[9] + x[8], 18);
        x[12] ^= rotl(x[15] + x[14], 7), x[13] ^= rotl(x[12] + x[15], 9);
        x[14] ^= rotl(x[13] + x[12], 13), x[15] ^= rotl(x[14] + x[13], 18);
    }
    for (int i = 0; i < 16; i++)
        b[i] += x[i];
}

// out = BlockMix(in) over 2r sixteen-word blocks: even results first, then odd ones.
void block_mix(const u32 *in, u32 *out, u32 r)
{
    u32 x[16], t[16];
    std::memcpy(x, in + (2 * r - 1) * 16, sizeof x);
    for (u32 i = 0; i < 2 * r; i++) {
        for (int k = 0; k < 16; k++)
            x[k] ^= in[16 * i + k];
        salsa20_8(x, t);
        std::memcpy(out + 16 * ((i / 2) + (i & 1) * r), x, sizeof x);
    }
    nrv_secure_wipe(x, sizeof x);
    nrv_secure_wipe(t, sizeof t);
}

// One 128·r-byte block through ROMix, with the table v (N blocks) and scratch y (one block).
void ro_mix(unsigned char *block, u32 r, std::uint64_t n, u32 *v, u32 *x, u32 *y)
{
    const std::size_t words = 32 * static_cast<std::size_t>(r);
    for (std::size_t i = 0; i < words; i++)
        x[i] = block[4 * i] | block[4 * i + 1] << 8 | block[4 * i + 2] << 16 | static_cast<u32>(block[4 * i + 3]) << 24;
    for (std::uint64_t i = 0; i < n; i++) {
        std::memcpy(v + i * words, x, words * 4);
        block_mix(x, y, r);
        std::memcpy(x, y, words * 4);
    }
    for (std::uint64_t i = 0; i < n; i++) {
        // Integerify: the first word of the last sixteen-word block, modulo N (a power of two).
        const std::uint64_t j = (x[(2 * r - 1) * 16] | static_cast<std::uint64_t>(x[(2 * r - 1) * 16 + 1]) << 32) & (n - 1);
        for (std::size_t k = 0; k < words; k++)
            x[k] ^= v[j * words + k];
        block_mix(x, y, r);
        std::memcpy(x, y, words * 4);
    }
    for (std::size_t i = 0; i < words; i++)
        for (int b = 0; b < 4; b++)
            block[4 * i + b] = static_cast<unsigned char>(x[i] >> (8 * b));
}

} // namespace

int scrypt(const unsigned char *pass, std::size_t pass_len, const unsigned char *salt, std::size_t salt_len,
           unsigned log2_n, std::uint32_t r, std::uint32_t p, unsigned char *out, std::size_t out_len)
{
    std::memset(out, 0, out_len);
    if (log2_n < 1 || log2_n > SCRYPT_MAX_LOG2_N || r == 0 || p == 0 ||
        static_cast<std::uint64_t>(r) * p >= (std::uint64_t{1} << 30))
        return 0;
    const std::uint64_t n = std::uint64_t{1} << log2_n;
    const std::uint64_t block_bytes = 128 * static_cast<std::uint64_t>(r);
    // The table must fit in this address space (and within the build's ceiling).
    if (block_bytes > (std::uint64_t{1} << 32) / 2 || n > SIZE_MAX / block_bytes ||
        n * block_bytes > (std::uint64_t{1} << (SCRYPT_MAX_LOG2_N + 7)))
        return 0;
    WipedBuffer b(static_cast<std::size_t>(block_bytes * p));
    WipedBuffer table(static_cast<std::size_t>(n * block_bytes));
    WipedBuffer scratch(static_cast<std::size_t>(2 * block_bytes));
    if (!b.data() || !table.data() || !scratch.data())
        return 0;
    pbkdf2_sha256(pass, pass_len, salt, salt_len, 1, b.data(), b.size());
    u32 *x = reinterpret_cast<u32 *>(scratch.data());
    u32 *y = x + block_bytes / 4;
    for (std::uint32_t i = 0; i < p; i++)
        ro_mix(b.data() + i * block_bytes, r, n, reinterpret_cast<u32 *>(table.data()), x, y);
    pbkdf2_sha256(pass, pass_len, b.data(), b.size(), 1, out, out_len);
    return 1;
}
