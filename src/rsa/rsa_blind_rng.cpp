// The blinding source: ChaCha20 keyed from OS entropy, reseeded after a fork.
#include "rsa/rsa_blind_rng.h"

#include <cstdint>
#include <cstring>

#include "ciphers/chacha20.h"
#include "norvausr/os_entropy.h"
#include "norvausr/fork_epoch.h"
#include "norvausr/secure_wipe.h"
#include "norvausr/thread_state.h"

namespace {

using u32 = uint32_t;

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
    static const u32 zero_nonce[3] = {0, 0, 0};
    unsigned char block[64];
    chacha20_block(s.key, 0, zero_nonce, block);
    u32 next[8];
    for (int i = 0; i < 8; i++)
        next[i] = block[4 * i] | block[4 * i + 1] << 8 | block[4 * i + 2] << 16 | static_cast<u32>(block[4 * i + 3]) << 24;
    u32 counter = 1;
    for (size_t at = 0; at < n; at += 64) {
        chacha20_block(s.key, counter++, zero_nonce, block);
        std::memcpy(out + at, block, n - at < 64 ? n - at : 64);
    }
    std::memcpy(s.key, next, sizeof next);
    nrv_secure_wipe(next, sizeof next);
    nrv_secure_wipe(block, sizeof block);
    return 1;
}
