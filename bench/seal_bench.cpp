// Sealed files' primitives against OpenSSL on the same inputs: ChaCha20-Poly1305 sealing 1 MiB
// (the age payload's work, target 1.2) and one X25519 shared secret (target 1.0).
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ciphers/chacha20_poly1305.h"
#include "curve25519/x25519.h"
#include "paired.h"

namespace {

struct AeadWork {
    unsigned char key[32], nonce[12] = {0};
    std::vector<unsigned char> in = std::vector<unsigned char>(1 << 20), out = std::vector<unsigned char>((1 << 20) + 16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    AeadWork()
    {
        std::mt19937 rng(1);
        for (auto &b : key)
            b = static_cast<unsigned char>(rng());
        for (auto &b : in)
            b = static_cast<unsigned char>(rng());
    }
    ~AeadWork() { EVP_CIPHER_CTX_free(ctx); }
    bool ours()
    {
        chacha20_poly1305_seal(key, nonce, nullptr, 0, in.data(), in.size(), out.data());
        return true;
    }
    bool openssl()
    {
        int n = 0, m = 0;
        return EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key, nonce) == 1 &&
               EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
               EVP_EncryptFinal_ex(ctx, out.data() + n, &m) == 1 &&
               EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + in.size()) == 1;
    }
};

PAIRED_ROW("chacha20_poly1305_1mib", "openssl", "ChaCha20-Poly1305 seal of 1 MiB", 1.2, [] {
    auto w = std::make_shared<AeadWork>();
    return PairedSides{[w] { return w->ours(); }, [w] { return w->openssl(); }, ""};
});

struct X25519Work {
    unsigned char k[32], u[32], out[32];
    EVP_PKEY *priv = nullptr, *pub = nullptr;
    EVP_PKEY_CTX *ctx = nullptr;
    X25519Work()
    {
        std::mt19937 rng(2);
        unsigned char peer[32];
        for (int i = 0; i < 32; i++)
            k[i] = static_cast<unsigned char>(rng()), peer[i] = static_cast<unsigned char>(rng());
        x25519_base(u, peer);
        priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k, 32);
        pub = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u, 32);
        ctx = EVP_PKEY_CTX_new(priv, nullptr);
        EVP_PKEY_derive_init(ctx);
        EVP_PKEY_derive_set_peer(ctx, pub);
    }
    ~X25519Work()
    {
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(pub);
        EVP_PKEY_free(priv);
    }
    bool ours() { return x25519(out, k, u) == 1; }
    bool openssl()
    {
        size_t n = 32;
        return EVP_PKEY_derive(ctx, out, &n) == 1;
    }
};

PAIRED_ROW("x25519_shared", "openssl", "X25519 shared secret", 1.0, [] {
    auto w = std::make_shared<X25519Work>();
    return PairedSides{[w] { return w->ours(); }, [w] { return w->openssl(); }, ""};
});

} // namespace
