// X25519 with the scalar and the peer's u marked secret: the ladder, the inversion and the
// encoding may not branch or index on either; HMAC and HKDF keyed with a secret likewise.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ct_check.h"
#include "curve25519/x25519.h"
#include "digests/hkdf_sha256.h"

namespace {

int leaky_control()
{
    volatile unsigned char secret = 7;
    ct_secret(const_cast<unsigned char *>(&secret), 1);
    if (secret == 7)
        std::puts("  control: branched on a secret");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--control") == 0)
        return leaky_control();
    unsigned long long x = 0x9E3779B97F4A7C15ull;
    for (int round = 0; round < 3; round++) {
        unsigned char k[32], peer[32], u[32], shared[32], again[32], pub[32];
        for (auto *buf : {k, peer})
            for (int i = 0; i < 32; i++) {
                x = x * 6364136223846793005ull + 1442695040888963407ull;
                buf[i] = static_cast<unsigned char>(x >> 56);
            }
        x25519_base(u, peer);
        ct_secret(k, sizeof k);
        ct_secret(u, sizeof u);
        const int ok = x25519(shared, k, u);
        ct_public(u, sizeof u);
        x25519_base(pub, k);
        ct_public(k, sizeof k);
        ct_require(ok == 1, "a real key gives a non-zero result");
        unsigned char okm[64];
        ct_secret(shared, sizeof shared);
        hkdf_sha256(pub, sizeof pub, shared, sizeof shared, nullptr, 0, okm, sizeof okm);
        ct_public(shared, sizeof shared);
        ct_public(pub, sizeof pub);
        x25519(again, peer, pub);
        ct_require(std::memcmp(shared, again, 32) == 0, "both sides agree");
    }
    return 0;
}
