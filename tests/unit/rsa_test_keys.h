// Test support: RSA keys made by OpenSSL, turned into this library's key records and attached
// to fresh environments.
#ifndef TESTS_RSA_TEST_KEYS_H
#define TESTS_RSA_TEST_KEYS_H

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "environment.h"
#include "rsa_key_records.h"
#include "norva.h"

namespace testkeys {

using Bytes = std::vector<unsigned char>;

inline Bytes random_bytes(std::mt19937 &gen, size_t n)
{
    Bytes out(n);
    for (auto &x : out)
        x = static_cast<unsigned char>(gen());
    return out;
}

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The numbers of a key, big-endian, shortest form.
struct KeyParts {
    int bits = 0;
    Bytes n, p, q, dp, dq, c;
};

inline Bytes bn_bytes(EVP_PKEY *k, const char *name)
{
    BIGNUM *bn = nullptr;
    if (!EVP_PKEY_get_bn_param(k, name, &bn))
        throw std::runtime_error(name);
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_clear_free(bn);
    return out;
}

struct TestKey {
    Pkey pkey;
    KeyParts parts;
};

inline TestKey make_key(int bits)
{
    TestKey k{Pkey(EVP_RSA_gen(static_cast<unsigned>(bits))), {}};
    if (!k.pkey)
        throw std::runtime_error("keygen");
    EVP_PKEY *p = k.pkey.get();
    k.parts = {bits,
               bn_bytes(p, OSSL_PKEY_PARAM_RSA_N),
               bn_bytes(p, OSSL_PKEY_PARAM_RSA_FACTOR1),
               bn_bytes(p, OSSL_PKEY_PARAM_RSA_FACTOR2),
               bn_bytes(p, OSSL_PKEY_PARAM_RSA_EXPONENT1),
               bn_bytes(p, OSSL_PKEY_PARAM_RSA_EXPONENT2),
               bn_bytes(p, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)};
    return k;
}

inline void put(BYTEBUF &b, const Bytes &v, int cap)
{
    if (!bytebuf_init(&b, cap))
        throw std::bad_alloc();
    bytebuf_append_bytes(v.data(), static_cast<int>(v.size()), &b);
}

inline int words_of(const KeyParts &k) { return (k.bits - 1) / 32 + 1; }

inline RSAPUBKEY *pub_record(const KeyParts &k)
{
    RSAPUBKEY *r = rsa_pubkey_new();
    r->words = words_of(k);
    r->e = 65537;
    put(r->n, k.n, static_cast<int>(k.n.size()));
    return r;
}

inline RSAPRIVKEY *priv_record(const KeyParts &k)
{
    RSAPRIVKEY *r = rsa_privkey_new();
    r->words = words_of(k);
    const int cap = static_cast<int>(k.n.size()) / 2 + 2;
    put(r->p, k.p, cap);
    put(r->q, k.q, cap);
    put(r->dp, k.dp, cap);
    put(r->dq, k.dq, cap);
    put(r->c, k.c, cap);
    return r;
}

struct EnvFree {
    void operator()(NRVENV *e) const { nrv_delete_env(e); }
};
using Env = std::unique_ptr<NRVENV, EnvFree>;

enum Halves { kPublic = 1, kPrivate = 2, kBoth = 3 };

// A fresh environment of keybits holding the chosen halves of k, with direction flag dir.
inline Env make_env(const KeyParts &k, int halves, int dir, int keybits = 0)
{
    int st = -1;
    Env env(nrv_create_env(keybits ? keybits : k.bits, 0, &st));
    if (!env || st != 0)
        throw std::runtime_error("nrv_create_env");
    if (halves & kPublic)
        env->rsa_pub = pub_record(k);
    if (halves & kPrivate)
        env->rsa_priv = priv_record(k);
    nrv_set_rsa_dir(env.get(), dir);
    return env;
}

} // namespace testkeys

#endif
