// RSA against OpenSSL on the same keys. The target rows use keys OpenSSL itself generated
// (equal-length primes, as OpenSSL's fast paths expect): the raw private (CRT) operation at
// 1024, 2048, 3072 and 4096 bits, OAEP-SHA-256 decryption and encryption of one block, the raw
// public operation and the stream codec at 1 KiB, 64 KiB and 1 MiB (encrypt + decrypt). Rows
// named *_mulx, *_portable and *_ifma force one of our kernels against OpenSSL's matching path
// (its capability bits masked); *_ownkey rows use a key from our own generator. Every private
// operation of ours is blinded and checked, as OpenSSL's are. All rows are paired (paired.h).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "rsa/rsa_keys.h"
#include "machine.h"
#include "paired.h"
#include "rsa/rsa_block.h"
#include "rsa/rsa_ops.h"
#include "tests/unit/rsa_test_keys.h"

namespace {

using namespace testkeys;

// Copies the bytes out, so the result stays valid after the key record is released.
Bytes record_bytes(const BYTEBUF &b) { return Bytes(b.bytes, b.bytes + b.length); }

// BN_clear_free wipes the number before freeing it, as these hold primes and private exponents.
struct BnFree {
    void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
Bn bn(const Bytes &v) { return Bn(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr)); }

// The same key as an OpenSSL key pair; d = e^-1 mod lcm(p - 1, q - 1), as our generator uses.
Pkey openssl_key(const KeyParts &k)
{
    BN_CTX *bctx = BN_CTX_new();
    Bn p = bn(k.p), q = bn(k.q), n = bn(k.n), dp = bn(k.dp), dq = bn(k.dq), c = bn(k.c);
    Bn e(BN_new()), p1(BN_dup(p.get())), q1(BN_dup(q.get())), g(BN_new()), lcm(BN_new()), d(BN_new());
    // KeyParts is filled without a public exponent, so keys passed here must have been made with
    // 65537; d is derived from it.
    BN_set_word(e.get(), 65537);
    BN_sub_word(p1.get(), 1);
    BN_sub_word(q1.get(), 1);
    // lcm = (p - 1)(q - 1) / gcd. With p = 11 and q = 17: 10 * 16 = 160, the gcd is 2, lcm is 80,
    // and d = 33, since 65537 mod 80 is 17 and 17 * 33 = 561 = 7 * 80 + 1.
    BN_gcd(g.get(), p1.get(), q1.get(), bctx);
    BN_mul(lcm.get(), p1.get(), q1.get(), bctx);
    BN_div(lcm.get(), nullptr, lcm.get(), g.get(), bctx);
    BN_mod_inverse(d.get(), e.get(), lcm.get(), bctx);

    // The builder refers to the pushed numbers until OSSL_PARAM_BLD_to_param copies them, so they
    // must live until then. Factor 1 belongs with exponent 1, and OpenSSL takes the coefficient as
    // q^-1 mod p, so p and q cannot be exchanged here on their own.
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, c.get());
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *key = nullptr;
    // A failed import returns an empty Pkey, which bench_key turns into an exception.
    if (EVP_PKEY_fromdata_init(pctx) <= 0 || EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_KEYPAIR, params) <= 0)
        key = nullptr;
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_CTX_free(bctx);
    return Pkey(key);
}

// One key per size made by OpenSSL, fresh each run.
const TestKey &openssl_made_key(int bits)
{
    // Kept for the whole process, so both sides of a row and all rows of one size use the same
    // key, and its generation is paid once. Later insertions into a std::map leave references to
    // its elements valid, so callers may hold the returned one.
    static std::map<int, TestKey> keys;
    auto found = keys.find(bits);
    if (found != keys.end())
        return found->second;
    return keys.emplace(bits, make_key(bits)).first->second;
}

// One key per size, made by our own generator from a fixed seed so that every run measures the
// same numbers; OpenSSL gets the very same key.
const TestKey &bench_key(int bits)
{
    static std::map<int, TestKey> keys;
    auto found = keys.find(bits);
    if (found != keys.end())
        return found->second;
    char seed[32];
    std::snprintf(seed, sizeof seed, "bench key %d", bits);
    STRONGRNG rng{};
    srng_seed(&rng, static_cast<int>(std::strlen(seed)), reinterpret_cast<const unsigned char *>(seed), 0);
    RSAPUBKEY pub{};
    RSAPRIVKEY priv{};
    if (rsa_generate(&rng, bits, RSA_PUBLIC_EXPONENT, &priv, &pub) < 0)
        throw std::runtime_error("rsa_generate");
    TestKey k;
    // The parts are copied before the records are released below; openssl_key then works from the
    // copies.
    k.parts = {bits,           record_bytes(pub.n),  record_bytes(priv.p), record_bytes(priv.q),
               record_bytes(priv.dp), record_bytes(priv.dq), record_bytes(priv.c)};
    rsa_pubkey_release(&pub);
    rsa_privkey_release(&priv);
    k.pkey = openssl_key(k.parts);
    if (!k.pkey)
        throw std::runtime_error("OpenSSL key import");
    return keys.emplace(bits, std::move(k)).first->second;
}

// x: a fixed value one byte shorter than the modulus, so below it.
Bytes sample_input(int bits)
{
    // A fresh generator with a fixed seed returns the same bytes on each call. The comparison in
    // raw_ours needs this, as it builds the input a second time for OpenSSL.
    std::mt19937 gen(99);
    return random_bytes(gen, static_cast<size_t>(bits / 8 - 1));
}

struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

Ctx ossl_ctx(EVP_PKEY *key, bool encrypt, int padding)
{
    // The operation must be initialised before the padding is set, because the padding is a
    // setting of that operation. Callers make the context before their timed loop and reuse it for
    // each call.
    Ctx c(EVP_PKEY_CTX_new(key, nullptr));
    (encrypt ? EVP_PKEY_encrypt_init(c.get()) : EVP_PKEY_decrypt_init(c.get()));
    EVP_PKEY_CTX_set_rsa_padding(c.get(), padding);
    if (padding == RSA_PKCS1_OAEP_PADDING) {
        // OpenSSL's default OAEP digest is SHA-1, so both the label digest and the mask generation
        // digest are set to SHA-256.
        EVP_PKEY_CTX_set_rsa_oaep_md(c.get(), EVP_sha256());
        EVP_PKEY_CTX_set_rsa_mgf1_md(c.get(), EVP_sha256());
    }
    return c;
}

// Raw RSA takes a block of exactly the modulus length.
Bytes openssl_block(int bits)
{
    const Bytes s = sample_input(bits);
    // Zero bytes go in front and leave the value unchanged: for 2048 bits, one zero and then the
    // 255 sample bytes make 256.
    Bytes x(static_cast<size_t>(bits / 8) - s.size(), 0);
    x.insert(x.end(), s.begin(), s.end());
    return x;
}

// The raw private operation is EVP decryption and the public one EVP encryption. n goes in as the
// room in out and comes back as the length written; any EVP failure, zero or negative, becomes -1.
template <bool Private> int openssl_raw(EVP_PKEY_CTX *c, const Bytes &x, Bytes &out)
{
    size_t n = out.size();
    const int r = Private ? EVP_PKEY_decrypt(c, out.data(), &n, x.data(), x.size())
                          : EVP_PKEY_encrypt(c, out.data(), &n, x.data(), x.size());
    return r > 0 ? static_cast<int>(n) : -1;
}

enum KeySource { kOpenSslKey, kOwnKey };
// The first call for a size generates the key, so callers fetch it before their timed loop.
const TestKey &key_for(KeySource src, int bits) { return src == kOpenSslKey ? openssl_made_key(bits) : bench_key(bits); }

// Our records of a key, released with the row.
struct OurKey {
    RSAPUBKEY *pub;
    RSAPRIVKEY *priv;
    explicit OurKey(const KeyParts &k) : pub(pub_record(k)), priv(priv_record(k)) {}
    ~OurKey()
    {
        rsa_pubkey_delete(pub);
        rsa_privkey_delete(priv);
    }
    OurKey(const OurKey &) = delete;
    OurKey &operator=(const OurKey &) = delete;
};

// The raw private (Private) or public operation on both sides. kernel: our kernel (MontKernelKind:
// 0 the best one here, 1 portable, 2 MULX/ADX, 3 IFMA); clear: OpenSSL's capability bits masked
// around each of its calls.
template <bool Private> PairedSides raw_pair(KeySource src, int bits, int kernel, unsigned clear)
{
    const TestKey &key = key_for(src, bits);
    auto ours = std::make_shared<OurKey>(key.parts);
    if (Private && !rsa_private_kernel_name(ours->priv, kernel))
        return {{}, {}, "that kernel of ours does not run here"};
    if (clear && !OpenSslCapsMasked::possible())
        return {{}, {}, "OpenSSL's paths cannot be masked with the shared libcrypto"};
    auto in = std::make_shared<ScopedBytebuf>(), out = std::make_shared<ScopedBytebuf>();
    in->init(bits / 8);
    out->init(bits / 8);
    const Bytes x = sample_input(bits);
    bytebuf_append_bytes(x.data(), static_cast<int>(x.size()), &in->b);
    auto ctx = std::make_shared<Ctx>(ossl_ctx(key.pkey.get(), !Private, RSA_NO_PADDING));
    auto block = std::make_shared<Bytes>(openssl_block(bits));
    auto theirs = std::make_shared<Bytes>(block->size());
    PairedSides s;
    s.ours = [=] {
        return (Private ? rsa_private_op_kernel(ours->priv, &in->b, &out->b, kernel)
                        : rsa_public_op(nullptr, ours->pub, &in->b, &out->b)) == 0;
    };
    s.reference = [=] {
        OpenSslCapsMasked mask(clear);
        return openssl_raw<Private>(ctx->get(), *block, *theirs) > 0;
    };
    // The same work: our result is OpenSSL's without its leading zero bytes.
    if (!s.ours() || !s.reference())
        return {{}, {}, "an operation failed in the set-up"};
    Bytes t = *theirs;
    t.erase(t.begin(), std::find_if(t.begin(), t.end(), [](unsigned char b) { return b != 0; }));
    if (t != Bytes(out->b.bytes, out->b.bytes + out->b.length))
        return {{}, {}, "our result differs from OpenSSL's"};
    return s;
}

PairedSides private_pair(KeySource src, int bits, int kernel, unsigned clear)
{
    return raw_pair<true>(src, bits, kernel, clear);
}

// 256 bytes of modulus, less two 32-byte digests and 2 more bytes: 256 - 64 - 2 = 190.
constexpr int kOaepMessage = 190; // the largest OAEP-SHA-256 message of a 2048-bit key

// One OAEP block through the block layer (direction flag 1: public encrypts, private decrypts)
// and through OpenSSL's EVP interface.
PairedSides oaep_pair(bool decrypt)
{
    const TestKey &key = openssl_made_key(2048);
    auto env = std::make_shared<Env>(make_env(key.parts, kBoth, 1));
    std::mt19937 gen(3);
    auto msg = std::make_shared<Bytes>(random_bytes(gen, kOaepMessage));
    auto ct = std::make_shared<Bytes>(256), pt = std::make_shared<Bytes>(256);
    RSABLOCK enc{msg->data(), kOaepMessage, ct->data(), 0};
    if (rsa_encrypt_block(env->get(), &enc) != 0)
        return {{}, {}, "our encryption failed"};
    auto oenc = std::make_shared<Ctx>(ossl_ctx(key.pkey.get(), true, RSA_PKCS1_OAEP_PADDING));
    auto odec = std::make_shared<Ctx>(ossl_ctx(key.pkey.get(), false, RSA_PKCS1_OAEP_PADDING));
    auto oct = std::make_shared<Bytes>(256), opt = std::make_shared<Bytes>(256);
    size_t n = oct->size();
    if (EVP_PKEY_encrypt(oenc->get(), oct->data(), &n, msg->data(), msg->size()) <= 0)
        return {{}, {}, "OpenSSL's encryption failed"};
    PairedSides s;
    if (decrypt) {
        s.ours = [=] {
            RSABLOCK dec{ct->data(), 256, pt->data(), 0};
            return rsa_decrypt_block(env->get(), &dec) == 0 && dec.out_len == kOaepMessage;
        };
        s.reference = [=] {
            size_t m = opt->size();
            return EVP_PKEY_decrypt(odec->get(), opt->data(), &m, oct->data(), n) > 0 && m == kOaepMessage;
        };
    } else {
        s.ours = [=] {
            RSABLOCK again{msg->data(), kOaepMessage, ct->data(), 0};
            return rsa_encrypt_block(env->get(), &again) == 0;
        };
        s.reference = [=] {
            size_t m = oct->size();
            return EVP_PKEY_encrypt(oenc->get(), oct->data(), &m, msg->data(), msg->size()) > 0;
        };
    }
    return s;
}

// Our stream codec (encrypt with the public key, decrypt with the private one, direction flag 1)
// against OpenSSL's OAEP over the same data in blocks of the largest message.
PairedSides stream_pair(int bytes)
{
    std::mt19937 gen(5);
    auto data = std::make_shared<Bytes>(random_bytes(gen, static_cast<size_t>(bytes)));
    const TestKey &key = openssl_made_key(2048);
    auto env = std::make_shared<Env>(make_env(key.parts, kBoth, 1));
    const char *in = reinterpret_cast<const char *>(data->data());
    auto text = std::make_shared<std::string>(nrv_exd_bstream_size(env->get(), in, bytes, NRVPAR_ENCRYPT), '\0');
    auto plain = std::make_shared<std::string>(static_cast<size_t>(bytes) + 256, '\0');
    auto enc = std::make_shared<Ctx>(ossl_ctx(key.pkey.get(), true, RSA_PKCS1_OAEP_PADDING));
    auto dec = std::make_shared<Ctx>(ossl_ctx(key.pkey.get(), false, RSA_PKCS1_OAEP_PADDING));
    auto ct = std::make_shared<Bytes>(256), pt = std::make_shared<Bytes>(256);
    PairedSides s;
    s.ours = [=] {
        int n = 0, m = 0;
        const char *src = reinterpret_cast<const char *>(data->data());
        return nrv_exd_bstream(env->get(), src, bytes, text->data(), &n, NRVPAR_ENCRYPT) == 0 &&
               nrv_exd_bstream(env->get(), text->data(), n, plain->data(), &m, NRVPAR_DECRYPT) == 0 && m == bytes;
    };
    s.reference = [=] {
        for (size_t at = 0; at < data->size(); at += kOaepMessage) {
            const size_t len = std::min(static_cast<size_t>(kOaepMessage), data->size() - at);
            size_t n = ct->size(), m = pt->size();
            if (EVP_PKEY_encrypt(enc->get(), ct->data(), &n, data->data() + at, len) <= 0 ||
                EVP_PKEY_decrypt(dec->get(), pt->data(), &m, ct->data(), n) <= 0 || m != len)
                return false;
        }
        return true;
    };
    if (!s.ours() || plain->compare(0, data->size(), std::string(data->begin(), data->end())) != 0)
        return {{}, {}, "our stream did not decrypt to its input"};
    return s;
}

} // namespace

// Target rows on OpenSSL's own keys, each kernel as this machine picks it.
PAIRED_ROW("rsa_private_1024", "openssl", "RSA-1024 private (CRT, blinded, checked), OpenSSL key, raw", 0.9,
           [] { return private_pair(kOpenSslKey, 1024, 0, 0); });
PAIRED_ROW("rsa2048_private", "openssl", "RSA-2048 private (CRT, blinded, checked), OpenSSL key, raw", 0.9,
           [] { return private_pair(kOpenSslKey, 2048, 0, 0); });
PAIRED_ROW("rsa_private_3072", "openssl", "RSA-3072 private, OpenSSL key, raw", 0.9,
           [] { return private_pair(kOpenSslKey, 3072, 0, 0); });
PAIRED_ROW("rsa_private_4096", "openssl", "RSA-4096 private, OpenSSL key, raw", 0.9,
           [] { return private_pair(kOpenSslKey, 4096, 0, 0); });
PAIRED_ROW("rsa2048_oaep_decrypt", "openssl", "RSA-2048 OAEP-SHA-256 decryption, one block", 0.9,
           [] { return oaep_pair(true); });
PAIRED_ROW("rsa2048_oaep_encrypt", "openssl", "RSA-2048 OAEP-SHA-256 encryption, one block", 1.0,
           [] { return oaep_pair(false); });
PAIRED_ROW("rsa2048_public", "openssl", "RSA-2048 public-key operation (e = 65537), raw block", 1.3,
           [] { return raw_pair<false>(kOpenSslKey, 2048, 0, 0); });
PAIRED_ROW("stream1k_2048", "openssl", "nrv_exd_bstream 1 KiB encrypt + decrypt, 2048 bits", 0.9,
           [] { return stream_pair(1024); });
PAIRED_ROW("stream64k_2048", "openssl", "nrv_exd_bstream 64 KiB encrypt + decrypt, 2048 bits", 0.9,
           [] { return stream_pair(64 * 1024); });
PAIRED_ROW("stream1m_2048", "openssl", "nrv_exd_bstream 1 MiB encrypt + decrypt, 2048 bits", 0.9,
           [] { return stream_pair(1024 * 1024); });

// Each of our kernels forced against OpenSSL's matching path: MULX/ADX against OpenSSL with its
// AVX-512 IFMA path masked (on a machine without IFMA, the same as the rows above), IFMA against
// OpenSSL as it runs, the portable kernel against OpenSSL's plain 64-bit assembly.
PAIRED_ROW("rsa_private_1024_mulx", "openssl", "RSA-1024 private, our MULX/ADX vs OpenSSL, IFMA masked", 0.9,
           [] { return private_pair(kOpenSslKey, 1024, 2, kOsslIfma); });
PAIRED_ROW("rsa2048_private_mulx", "openssl", "RSA-2048 private, our MULX/ADX vs OpenSSL, IFMA masked", 0.9,
           [] { return private_pair(kOpenSslKey, 2048, 2, kOsslIfma); });
PAIRED_ROW("rsa_private_3072_mulx", "openssl", "RSA-3072 private, our MULX/ADX vs OpenSSL, IFMA masked", 0.9,
           [] { return private_pair(kOpenSslKey, 3072, 2, kOsslIfma); });
PAIRED_ROW("rsa_private_4096_mulx", "openssl", "RSA-4096 private, our MULX/ADX vs OpenSSL, IFMA masked", 0.9,
           [] { return private_pair(kOpenSslKey, 4096, 2, kOsslIfma); });
PAIRED_ROW("rsa2048_private_ifma", "openssl", "RSA-2048 private, our AVX-512 IFMA vs OpenSSL's", 0.7,
           [] { return private_pair(kOpenSslKey, 2048, 3, 0); });
PAIRED_ROW("rsa2048_private_portable", "openssl", "RSA-2048 private, our portable C vs OpenSSL's plain assembly", 0,
           [] { return private_pair(kOpenSslKey, 2048, 1, kOsslPlain); });

// Keys from our own generator (q often a bit longer than p), for information.
PAIRED_ROW("rsa_private_1024_ownkey", "openssl", "RSA-1024 private, our generator's key", 0,
           [] { return private_pair(kOwnKey, 1024, 0, 0); });
PAIRED_ROW("rsa2048_private_ownkey", "openssl", "RSA-2048 private, our generator's key", 0,
           [] { return private_pair(kOwnKey, 2048, 0, 0); });
PAIRED_ROW("rsa_private_4096_ownkey", "openssl", "RSA-4096 private, our generator's key", 0,
           [] { return private_pair(kOwnKey, 4096, 0, 0); });
