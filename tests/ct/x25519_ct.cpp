// X25519 with the scalar and the peer's u marked secret: the ladder, the inversion and the
// encoding may not branch or index on either; HMAC and HKDF keyed with a secret likewise; an
// age identity's Bech32 letters and an RSA-OAEP block with a label, decoded as secrets.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ct_check.h"
#include "curve25519/x25519.h"
#include "digests/hkdf_sha256.h"
#include "keyformat/bech32.h"
#include "rsa/oaep_label.h"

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

        // The identity's letters after "age-secret-key-1" are the secret.
        char text[100];
        const std::size_t n = bech32_encode(text, sizeof text, "age-secret-key-", k, 32);
        ct_secret(text + 16, n - 16);
        char hrp[32];
        unsigned char back[32];
        std::size_t got = 0;
        const int decoded = bech32_decode(text, n, 0, hrp, sizeof hrp, back, sizeof back, &got);
        ct_public(back, sizeof back);
        ct_public(text, n);
        ct_require(decoded == 1 && got == 32 && std::memcmp(back, k, 32) == 0, "identity round trip");

        // An OAEP block as the RSA private operation hands it over: the whole block is secret.
        const unsigned char label[] = "age-encryption.org/v1/ssh-rsa";
        unsigned char em[256], file_key[16];
        ct_require(oaep_label_encode(k, 16, label, sizeof label - 1, sizeof em, em) == 1, "encode");
        ct_secret(em, sizeof em);
        const int ok_oaep = oaep_label_decode(em, sizeof em, label, sizeof label - 1, file_key, 16);
        ct_public(&ok_oaep, sizeof ok_oaep);
        ct_public(file_key, sizeof file_key);
        ct_public(em, sizeof em);
        ct_require(ok_oaep == 1 && std::memcmp(file_key, k, 16) == 0, "OAEP round trip");
    }
    return 0;
}
