// The Montgomery ladder of RFC 7748, one conditional swap per scalar bit.
#include "curve25519/x25519.h"

#include <cstdint>

#include "ct/ct_util.h"
#include "curve25519/fe25519.h"
#include "norvausr/secure_wipe.h"

int x25519(unsigned char out[X25519_BYTES], const unsigned char scalar[X25519_BYTES],
           const unsigned char u[X25519_BYTES])
{
    unsigned char k[32];
    for (int i = 0; i < 32; i++)
        k[i] = scalar[i];
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;

    Fe25519 x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d, da, cb;
    fe25519_from_bytes(x1, u);
    fe25519_one(x2);
    fe25519_zero(z2);
    x3 = x1;
    fe25519_one(z3);
    std::uint64_t swap = 0;
    for (int t = 254; t >= 0; t--) {
        const std::uint64_t bit = (k[t >> 3] >> (t & 7)) & 1u;
        swap ^= bit;
        const std::uint64_t mask = ct::bit_mask(swap);
        fe25519_cswap(x2, x3, mask);
        fe25519_cswap(z2, z3, mask);
        swap = bit;

        fe25519_add(a, x2, z2);
        fe25519_sq(aa, a);
        fe25519_sub(b, x2, z2);
        fe25519_sq(bb, b);
        fe25519_sub(e, aa, bb);
        fe25519_add(c, x3, z3);
        fe25519_sub(d, x3, z3);
        fe25519_mul(da, d, a);
        fe25519_mul(cb, c, b);
        fe25519_add(x3, da, cb);
        fe25519_sq(x3, x3);
        fe25519_sub(z3, da, cb);
        fe25519_sq(z3, z3);
        fe25519_mul(z3, z3, x1);
        fe25519_mul(x2, aa, bb);
        fe25519_mul_small(z2, e, 121665);
        fe25519_add(z2, z2, aa);
        fe25519_mul(z2, z2, e);
    }
    const std::uint64_t mask = ct::bit_mask(swap);
    fe25519_cswap(x2, x3, mask);
    fe25519_cswap(z2, z3, mask);
    fe25519_invert(z2, z2);
    fe25519_mul(x2, x2, z2);
    fe25519_to_bytes(out, x2);

    unsigned char acc = 0;
    for (int i = 0; i < 32; i++)
        acc |= out[i];
    // Whether the shared value is zero is public: the caller refuses it in the open.
    CT_DECLASSIFY(&acc, 1);
    nrv_secure_wipe(k, sizeof k);
    Fe25519 *secrets[] = {&x2, &z2, &x3, &z3, &a, &aa, &b, &bb, &e, &c, &d, &da, &cb};
    for (Fe25519 *s : secrets)
        nrv_secure_wipe(s, sizeof *s);
    return acc != 0;
}

int x25519_base(unsigned char out[X25519_BYTES], const unsigned char scalar[X25519_BYTES])
{
    static const unsigned char nine[32] = {9};
    return x25519(out, scalar, nine);
}
