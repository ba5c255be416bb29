// Shared by the RSA operation, block, stream and message-file tests: OpenSSL's OAEP and modular
// power as the oracle, and our block and stream calls with areas checked for overruns.
#ifndef TESTS_RSA_CODEC_UTIL_H
#define TESTS_RSA_CODEC_UTIL_H

#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "rsa/rsa_block.h"
#include "rsa_test_keys.h"

namespace rsatest {

using namespace testkeys;

// ---- OpenSSL side -------------------------------------------------------------------------

struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};

// The init call must succeed before the padding and digest setters, and the || chain keeps that
// order and stops at the first failure. OpenSSL reports errors as 0 or as negative values, hence
// the <= 0 tests. The OAEP digest and the MGF1 digest are both set to SHA-256, since a mismatch in
// either makes the padding check fail.
inline std::unique_ptr<EVP_PKEY_CTX, CtxFree> oaep_ctx(EVP_PKEY *k, bool encrypt)
{
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> c(EVP_PKEY_CTX_new(k, nullptr));
    if (!c || (encrypt ? EVP_PKEY_encrypt_init(c.get()) : EVP_PKEY_decrypt_init(c.get())) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(c.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(c.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("oaep ctx");
    return c;
}

inline Bytes ossl_encrypt(EVP_PKEY *k, const Bytes &msg)
{
    auto c = oaep_ctx(k, true);
    size_t n = 0;
    // A null output buffer only asks for the size; the second call does the encryption and sets n
    // to the length written.
    EVP_PKEY_encrypt(c.get(), nullptr, &n, msg.data(), msg.size());
    Bytes out(n);
    if (EVP_PKEY_encrypt(c.get(), out.data(), &n, msg.data(), msg.size()) <= 0)
        throw std::runtime_error("encrypt");
    out.resize(n);
    return out;
}

// A refused block gives nullopt, which keeps it apart from a valid empty message; a context that
// cannot be set up throws instead.
inline std::optional<Bytes> ossl_decrypt(EVP_PKEY *k, const Bytes &ct)
{
    auto c = oaep_ctx(k, false);
    size_t n = ct.size();
    Bytes out(n);
    if (EVP_PKEY_decrypt(c.get(), out.data(), &n, ct.data(), ct.size()) <= 0)
        return std::nullopt;
    out.resize(n);
    return out;
}

// x^exponent mod n on big-endian byte strings.
inline Bytes bn_modexp(const Bytes &x, const Bytes &exponent, const Bytes &n)
{
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *bx = BN_bin2bn(x.data(), static_cast<int>(x.size()), nullptr);
    BIGNUM *be = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    BIGNUM *bm = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM *r = BN_new();
    BN_mod_exp(r, bx, be, bm, ctx);
    // BN_num_bytes leaves out leading zero bytes, so the result can be shorter than n. A caller
    // that needs the full block length has to pad it or pass the length separately.
    Bytes out(static_cast<size_t>(BN_num_bytes(r)));
    BN_bn2bin(r, out.data());
    BN_free(r);
    BN_free(bm);
    BN_free(be);
    BN_free(bx);
    BN_CTX_free(ctx);
    return out;
}

// Big-endian 65537 (1 * 65536 + 0 * 256 + 1), in the form bn_modexp takes.
inline const Bytes kE = {0x01, 0x00, 0x01};

// ---- our side -----------------------------------------------------------------------------

inline int encrypt_block(NRVENV *env, const Bytes &msg, Bytes &out)
{
    // One block plus eight spare bytes, 264 for a 2048-bit key. env is read here, so it must not
    // be null. out_len starts at 0, so out ends up empty unless the call sets a length.
    out.assign(static_cast<size_t>(env->keybits / 8 + 8), 0);
    RSABLOCK b{msg.data(), static_cast<int>(msg.size()), out.data(), 0};
    const int st = rsa_encrypt_block(env, &b);
    out.resize(static_cast<size_t>(b.out_len));
    return st;
}

inline int decrypt_block(NRVENV *env, const Bytes &ct, Bytes &out)
{
    out.assign(static_cast<size_t>(env->keybits / 8 + 8), 0);
    RSABLOCK b{ct.data(), static_cast<int>(ct.size()), out.data(), 0};
    const int st = rsa_decrypt_block(env, &b);
    out.resize(static_cast<size_t>(b.out_len));
    return st;
}

// nrv_exd_bstream with an area sized exactly as the library says; checks that nothing is
// written past that size and that the output length matches the terminator.
inline int stream(NRVENV *env, const std::string &in, int mode, std::string &out)
{
    const size_t need = nrv_exd_bstream_size(env, in.c_str(), static_cast<int>(in.size()), mode);
    // The 16 '#' bytes after the computed size are a guard zone that must come back unchanged.
    std::string area(need + 16, '#');
    // Stays -1 if the call sets no length, and out is then cleared. Otherwise n must be below
    // need, because the terminator takes one more byte.
    int n = -1;
    const int st = nrv_exd_bstream(env, in.c_str(), static_cast<int>(in.size()), area.data(), &n, mode);
    EXPECT_EQ(std::string(16, '#'), area.substr(need)) << "wrote past the computed size";
    if (n >= 0) {
        EXPECT_LT(static_cast<size_t>(n), need);
        EXPECT_EQ('\0', area[static_cast<size_t>(n)]);
        out.assign(area.data(), static_cast<size_t>(n));
    } else {
        out.clear();
    }
    return st;
}

inline std::string to_string(const Bytes &b) { return {b.begin(), b.end()}; }
inline Bytes to_bytes(const std::string &s) { return {s.begin(), s.end()}; }

inline Bytes b64_decode(const std::string &text)
{
    Bytes out(nrv_b64_decode_size(text.c_str()));
    int n = 0;
    nrv_b64_decode(text.c_str(), 0, out.data(), &n);
    out.resize(static_cast<size_t>(n));
    return out;
}

inline std::string b64_encode(const Bytes &b)
{
    // Each started group of 3 bytes becomes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    std::string out((b.size() + 2) / 3 * 4, '\0');
    int n = 0;
    nrv_b64_encode(b.data(), static_cast<int>(b.size()), out.data(), &n);
    return out;
}

// OAEP with SHA-256 costs two 32-byte hashes and two more bytes. For 2048 bits this gives 2047 / 8
// - 65 = 255 - 65 = 190, the same as 256 - 66.
inline int max_message(int bits) { return (bits - 1) / 8 - 65; }

} // namespace rsatest

#endif
