// ChaCha20: twenty rounds of add-rotate-xor over a 4x4 word state.
#include "ciphers/chacha20.h"

#include <cstring>

#include "ciphers/chacha20_avx2.h"
#include "norvausr/secure_wipe.h"

int nrv_chacha20_force_portable = 0;

namespace {

using u32 = std::uint32_t;

inline u32 rotl(u32 v, int s) { return (v << s) | (v >> (32 - s)); }

inline void quarter(u32 *x, int a, int b, int c, int d)
{
    x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 7);
}

inline u32 load32_le(const unsigned char *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
}

bool use_avx2() { return !nrv_chacha20_force_portable && chacha20_avx2_available(); }

} // namespace

void chacha20_block(const u32 key[8], u32 counter, const u32 nonce[3], unsigned char out[64])
{
    u32 s[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; i++)
        s[4 + i] = key[i];
    s[12] = counter;
    s[13] = nonce[0], s[14] = nonce[1], s[15] = nonce[2];
    u32 x[16];
    std::memcpy(x, s, sizeof x);
    for (int r = 0; r < 10; r++) {
        quarter(x, 0, 4, 8, 12), quarter(x, 1, 5, 9, 13), quarter(x, 2, 6, 10, 14), quarter(x, 3, 7, 11, 15);
        quarter(x, 0, 5, 10, 15), quarter(x, 1, 6, 11, 12), quarter(x, 2, 7, 8, 13), quarter(x, 3, 4, 9, 14);
    }
    for (int i = 0; i < 16; i++) {
        const u32 v = x[i] + s[i];
        for (int b = 0; b < 4; b++)
            out[4 * i + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    nrv_secure_wipe(x, sizeof x);
    nrv_secure_wipe(s, sizeof s);
}

void chacha20_xor(const u32 key[8], u32 counter, const u32 nonce[3], const unsigned char *in, unsigned char *out,
                  std::size_t len)
{
    if (len >= 512 && use_avx2()) {
        const std::size_t whole = len / 512 * 512;
        chacha20_xor_avx2(key, counter, nonce, in, out, whole);
        counter += static_cast<u32>(whole / 64);
        in += whole, out += whole, len -= whole;
    }
    unsigned char block[64];
    while (len > 0) {
        chacha20_block(key, counter++, nonce, block);
        const std::size_t n = len < 64 ? len : 64;
        for (std::size_t i = 0; i < n; i++)
            out[i] = static_cast<unsigned char>(in[i] ^ block[i]);
        in += n, out += n, len -= n;
    }
    nrv_secure_wipe(block, sizeof block);
}

void chacha20_load_key(u32 key[8], const unsigned char bytes[32])
{
    for (int i = 0; i < 8; i++)
        key[i] = load32_le(bytes + 4 * i);
}

void chacha20_load_nonce(u32 nonce[3], const unsigned char bytes[12])
{
    for (int i = 0; i < 3; i++)
        nonce[i] = load32_le(bytes + 4 * i);
}

const char *chacha20_kernel_name(void) { return use_avx2() ? "AVX2" : "portable"; }
