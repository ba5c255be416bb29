// The blinding source: ChaCha20 keyed from OS entropy, reseeded after a fork.
#include "rsa/rsa_blind_rng.h"

#include <cstdint>
#include <cstring>

#include "norvausr/os_entropy.h"
#include "norvausr/fork_epoch.h"
#include "norvausr/secure_wipe.h"
#include "norvausr/thread_state.h"

namespace {

using u32 = uint32_t;

inline u32 rotl(u32 v, int s) { return (v << s) | (v >> (32 - s)); }

inline void quarter(u32 *x, int a, int b, int c, int d)
{
    x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 7);
}

// One 64-byte ChaCha20 block (RFC 8439) of the key at the block counter, nonce zero.
void chacha_block(const u32 key[8], u32 counter, unsigned char out[64])
{
    u32 s[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; i++)
        s[4 + i] = key[i];
    s[12] = counter;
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

struct BlindState {
    u32 key[8];
    bool seeded = false;
    unsigned epoch = 0; // the fork epoch it was seeded in
    ~BlindState() { nrv_secure_wipe(key, sizeof key); }
};


bool seed(BlindState &s)
{
    unsigned char bytes[32];
    if (!nrv_os_entropy(bytes, sizeof bytes))
        return false;
    for (int i = 0; i < 8; i++)
        s.key[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 | static_cast<u32>(bytes[4 * i + 3]) << 24;
    nrv_secure_wipe(bytes, sizeof bytes);
    s.epoch = nrv_fork_epoch();
    s.seeded = true;
    return true;
}

} // namespace

int rsa_blind_random(unsigned char *out, size_t n)
{
    BlindState &s = nrv_thread_state<BlindState>();
    if ((!s.seeded || s.epoch != nrv_fork_epoch()) && !seed(s)) {
        std::memset(out, 0, n);
        return 0;
    }
    // Block 0 gives the next key (fast key erasure); blocks 1.. give the output.
    unsigned char block[64];
    chacha_block(s.key, 0, block);
    u32 next[8];
    for (int i = 0; i < 8; i++)
        next[i] = block[4 * i] | block[4 * i + 1] << 8 | block[4 * i + 2] << 16 | static_cast<u32>(block[4 * i + 3]) << 24;
    u32 counter = 1;
    for (size_t at = 0; at < n; at += 64) {
        chacha_block(s.key, counter++, block);
        std::memcpy(out + at, block, n - at < 64 ? n - at : 64);
    }
    std::memcpy(s.key, next, sizeof next);
    nrv_secure_wipe(next, sizeof next);
    nrv_secure_wipe(block, sizeof block);
    return 1;
}
