// Digest sizes reachable through nrv_get_sha and nrv_hash_file.
#ifndef DIGESTS_SHA_SIZE_H
#define DIGESTS_SHA_SIZE_H

// Digest bytes for a requested size in bits: 0 means 256; 160..167 give 20 (SHA-1); 224, 256,
// 384 and 512 (each up to +7) give 28, 32, 48, 64 (Keccak). Any other size gives 0.
constexpr int nrv_sha_bytes(int bits)
{
    if (bits == 0)
        bits = 256;
    const int n = bits / 8;
    return (n == 20 || n == 28 || n == 32 || n == 48 || n == 64) ? n : 0;
}

#endif
