// 2048-bit RSA: the raw private (CRT) and public operations, and a 64 KiB stream encrypted and
// decrypted, each against OpenSSL on the same key.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>

#include "rsa_ops.h"
#include "rsa_stream.h"
#include "tests/unit/rsa_test_keys.h"

namespace {

using namespace testkeys;

const TestKey &key2048()
{
    static const TestKey k = make_key(2048);
    return k;
}

// x: a fixed 255-byte value below the modulus.
Bytes sample_input()
{
    std::mt19937 gen(99);
    return random_bytes(gen, 255);
}

struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

Ctx ossl_ctx(bool encrypt, int padding)
{
    Ctx c(EVP_PKEY_CTX_new(key2048().pkey.get(), nullptr));
    (encrypt ? EVP_PKEY_encrypt_init(c.get()) : EVP_PKEY_decrypt_init(c.get()));
    EVP_PKEY_CTX_set_rsa_padding(c.get(), padding);
    if (padding == RSA_PKCS1_OAEP_PADDING) {
        EVP_PKEY_CTX_set_rsa_oaep_md(c.get(), EVP_sha256());
        EVP_PKEY_CTX_set_rsa_mgf1_md(c.get(), EVP_sha256());
    }
    return c;
}

template <bool Private>
void raw_ours(benchmark::State &state)
{
    const Bytes x = sample_input();
    RSAPUBKEY *pub = pub_record(key2048().parts);
    RSAPRIVKEY *priv = priv_record(key2048().parts);
    ScopedBytebuf in, out;
    in.init(256);
    out.init(256);
    bytebuf_append_bytes(x.data(), static_cast<int>(x.size()), &in.b);
    for (auto _ : state) {
        const int r = Private ? rsa_private_op(nullptr, priv, &in.b, &out.b)
                              : rsa_public_op(nullptr, pub, &in.b, &out.b);
        if (r != 0)
            state.SkipWithError("rsa op failed");
        benchmark::DoNotOptimize(out.b.bytes);
    }
    rsa_pubkey_delete(pub);
    rsa_privkey_delete(priv);
}

template <bool Private>
void raw_openssl(benchmark::State &state)
{
    Bytes x(256, 0);
    const Bytes s = sample_input();
    std::copy(s.begin(), s.end(), x.begin() + 1);
    Ctx c = ossl_ctx(!Private, RSA_NO_PADDING);
    Bytes out(256);
    for (auto _ : state) {
        size_t n = out.size();
        const int r = Private ? EVP_PKEY_decrypt(c.get(), out.data(), &n, x.data(), x.size())
                              : EVP_PKEY_encrypt(c.get(), out.data(), &n, x.data(), x.size());
        if (r <= 0)
            state.SkipWithError("openssl op failed");
        benchmark::DoNotOptimize(out.data());
    }
}

constexpr int kStreamBytes = 64 * 1024;

void stream_ours(benchmark::State &state)
{
    std::mt19937 gen(5);
    const std::string data = [&] {
        Bytes b = random_bytes(gen, kStreamBytes);
        return std::string(b.begin(), b.end());
    }();
    Env env = make_env(key2048().parts, kBoth, 1);
    std::string text(rsa_stream_output_size(env.get(), data.data(), kStreamBytes, NRVPAR_ENCRYPT), '\0');
    std::string plain(kStreamBytes + 256, '\0');
    for (auto _ : state) {
        int n = 0, m = 0;
        if (nrv_exd_bstream(env.get(), data.data(), kStreamBytes, text.data(), &n, NRVPAR_ENCRYPT) != 0 ||
            nrv_exd_bstream(env.get(), text.data(), n, plain.data(), &m, NRVPAR_DECRYPT) != 0 ||
            m != kStreamBytes)
            state.SkipWithError("stream failed");
    }
}

void stream_openssl(benchmark::State &state)
{
    std::mt19937 gen(5);
    const Bytes data = random_bytes(gen, kStreamBytes);
    Ctx enc = ossl_ctx(true, RSA_PKCS1_OAEP_PADDING);
    Ctx dec = ossl_ctx(false, RSA_PKCS1_OAEP_PADDING);
    Bytes ct(256), pt(256);
    for (auto _ : state) {
        size_t total = 0;
        for (size_t at = 0; at < data.size(); at += 190) {
            const size_t len = std::min<size_t>(190, data.size() - at);
            size_t n = ct.size(), m = pt.size();
            if (EVP_PKEY_encrypt(enc.get(), ct.data(), &n, data.data() + at, len) <= 0 ||
                EVP_PKEY_decrypt(dec.get(), pt.data(), &m, ct.data(), n) <= 0)
                state.SkipWithError("openssl stream failed");
            total += m;
        }
        benchmark::DoNotOptimize(total);
    }
}

} // namespace

BENCHMARK(raw_ours<true>)->Name("rsa2048_private/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(raw_openssl<true>)->Name("rsa2048_private/openssl")->Unit(benchmark::kMicrosecond);
BENCHMARK(raw_ours<false>)->Name("rsa2048_public/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(raw_openssl<false>)->Name("rsa2048_public/openssl")->Unit(benchmark::kMicrosecond);
BENCHMARK(stream_ours)->Name("stream64k_2048/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(stream_openssl)->Name("stream64k_2048/openssl")->Unit(benchmark::kMillisecond);
