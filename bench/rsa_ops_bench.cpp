// RSA against OpenSSL on the same keys. The target rows use keys OpenSSL itself generated
// (equal-length primes, as OpenSSL's fast paths expect): the raw private (CRT) operation at
// 1024, 2048, 3072 and 4096 bits, OAEP-SHA-256 decryption and encryption of one block, the raw
// public operation and the stream codec at 1 KiB, 64 KiB and 1 MiB (encrypt + decrypt). Rows
// named *_noifma run OpenSSL with its AVX-512 IFMA path masked against our MULX/ADX kernel;
// *_ownkey rows use a key from our own generator. Every private operation of ours is blinded and
// checked, as OpenSSL's are.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "rsa/rsa_keys.h"
#include "machine.h"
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

template <bool Private> void raw_openssl(benchmark::State &state, KeySource src, int bits, bool mask_ifma)
{
    const TestKey &key = key_for(src, bits);
    const Bytes x = openssl_block(bits);
    Ctx c = ossl_ctx(key.pkey.get(), !Private, RSA_NO_PADDING);
    Bytes out(x.size());
    // An error set before the loop keeps the loop from running, and main.cpp then lists the row as
    // FAILED instead of comparing against an unmasked OpenSSL.
    if (mask_ifma && !OpenSslIfmaMasked::possible())
        state.SkipWithError("OpenSSL's IFMA path cannot be masked with the shared libcrypto");
    // The mask changes a process-wide capability word, so it must cover the timed loop and nothing
    // more. It is held by pointer because only some rows want it.
    OpenSslIfmaMasked *mask = mask_ifma ? new OpenSslIfmaMasked : nullptr;
    for (auto _ : state) {
        if (openssl_raw<Private>(c.get(), x, out) < 0)
            state.SkipWithError("openssl op failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Restores the saved word; without this the OpenSSL rows run afterwards would be measured
    // masked too. Deleting null does nothing.
    delete mask;
}

// kernel: 0 the best one here, 2 MULX/ADX forced (MontKernelKind).
template <bool Private> void raw_ours(benchmark::State &state, KeySource src, int bits, int kernel)
{
    // The kernel number matters for the private operation only; the public one ignores it.
    const TestKey &key = key_for(src, bits);
    const Bytes x = sample_input(bits);
    RSAPUBKEY *pub = pub_record(key.parts);
    RSAPRIVKEY *priv = priv_record(key.parts);
    // A null name means this kernel cannot serve this key here, so the row reports an error rather
    // than a time.
    if (Private && !rsa_private_kernel_name(priv, kernel))
        state.SkipWithError("that kernel does not run here");
    ScopedBytebuf in, out;
    in.init(bits / 8);
    out.init(bits / 8);
    bytebuf_append_bytes(x.data(), static_cast<int>(x.size()), &in.b);
    for (auto _ : state) {
        const int r = Private ? rsa_private_op_kernel(priv, &in.b, &out.b, kernel)
                              : rsa_public_op(nullptr, pub, &in.b, &out.b);
        if (r != 0)
            state.SkipWithError("rsa op failed");
        benchmark::DoNotOptimize(out.b.bytes);
    }
    // The same work: our result is OpenSSL's without its leading zero bytes.
    Bytes theirs(static_cast<size_t>(bits / 8));
    Ctx c = ossl_ctx(key.pkey.get(), !Private, RSA_NO_PADDING);
    // Runs once, after the timed loop, and is compared with what the last pass left in out.
    const int n = openssl_raw<Private>(c.get(), openssl_block(bits), theirs);
    // A failed OpenSSL call leaves an empty vector, which does not match a non-empty result.
    theirs.resize(n < 0 ? 0 : static_cast<size_t>(n));
    // The raw result has the full modulus length: 00 00 7f 21 becomes 7f 21, the form our buffer
    // holds.
    theirs.erase(theirs.begin(), std::find_if(theirs.begin(), theirs.end(), [](unsigned char b) { return b != 0; }));
    if (theirs != Bytes(out.b.bytes, out.b.bytes + out.b.length))
        state.SkipWithError("result differs from OpenSSL's");
    rsa_pubkey_delete(pub);
    rsa_privkey_delete(priv);
}

// 256 bytes of modulus, less two 32-byte digests and 2 more bytes: 256 - 64 - 2 = 190.
constexpr int kOaepMessage = 190; // the largest OAEP-SHA-256 message of a 2048-bit key

// One OAEP block through the block layer (direction flag 1: public encrypts, private decrypts).
void oaep_ours(benchmark::State &state, bool decrypt)
{
    Env env = make_env(openssl_made_key(2048).parts, kBoth, 1);
    // oaep_openssl uses the same seed, so both sides work on the same message.
    std::mt19937 gen(3);
    const Bytes msg = random_bytes(gen, kOaepMessage);
    unsigned char ct[256], pt[256];
    RSABLOCK enc{msg.data(), kOaepMessage, ct, 0};
    // Encrypts once outside the loop, so that the decryption row has a block to work on.
    if (rsa_encrypt_block(env.get(), &enc) != 0)
        state.SkipWithError("encrypt failed");
    for (auto _ : state) {
        if (decrypt) {
            // The record is built anew in each pass, so out_len starts at 0 and the test sees the
            // length this call wrote.
            RSABLOCK dec{ct, 256, pt, 0};
            if (rsa_decrypt_block(env.get(), &dec) != 0 || dec.out_len != kOaepMessage)
                state.SkipWithError("decrypt failed");
        } else {
            RSABLOCK again{msg.data(), kOaepMessage, ct, 0};
            if (rsa_encrypt_block(env.get(), &again) != 0)
                state.SkipWithError("encrypt failed");
        }
        benchmark::DoNotOptimize(pt);
    }
}

void oaep_openssl(benchmark::State &state, bool decrypt)
{
    EVP_PKEY *key = openssl_made_key(2048).pkey.get();
    // Both contexts are made here for either row, which keeps the key and padding set-up out of
    // the time.
    Ctx enc = ossl_ctx(key, true, RSA_PKCS1_OAEP_PADDING), dec = ossl_ctx(key, false, RSA_PKCS1_OAEP_PADDING);
    std::mt19937 gen(3);
    const Bytes msg = random_bytes(gen, kOaepMessage);
    Bytes ct(256), pt(256);
    size_t n = ct.size();
    if (EVP_PKEY_encrypt(enc.get(), ct.data(), &n, msg.data(), msg.size()) <= 0)
        state.SkipWithError("openssl encrypt failed");
    for (auto _ : state) {
        // m must be set again in each pass, as the call overwrites it: after a decryption it is
        // 190, which no longer tells the 256 bytes of room.
        size_t m = decrypt ? pt.size() : ct.size();
        const int r = decrypt ? EVP_PKEY_decrypt(dec.get(), pt.data(), &m, ct.data(), n)
                              : EVP_PKEY_encrypt(enc.get(), ct.data(), &m, msg.data(), msg.size());
        if (r <= 0)
            state.SkipWithError("openssl oaep failed");
        benchmark::DoNotOptimize(pt.data());
    }
}

// Encrypt with the public key, decrypt with the private one (direction flag 1), as OpenSSL does.
void stream_ours(benchmark::State &state, int bytes)
{
    std::mt19937 gen(5);
    const std::string data = [&] {
        Bytes b = random_bytes(gen, static_cast<size_t>(bytes));
        return std::string(b.begin(), b.end());
    }();
    Env env = make_env(openssl_made_key(2048).parts, kBoth, 1);
    // The library is asked for the size of the encrypted text. The plain buffer gets 256 bytes,
    // one modulus length, beyond the input.
    std::string text(nrv_exd_bstream_size(env.get(), data.data(), bytes, NRVPAR_ENCRYPT), '\0');
    std::string plain(static_cast<size_t>(bytes) + 256, '\0');
    for (auto _ : state) {
        int n = 0, m = 0;
        // The order matters: encryption sets n, which decryption takes as its input length. The
        // short circuit skips decryption after a failed encryption.
        if (nrv_exd_bstream(env.get(), data.data(), bytes, text.data(), &n, NRVPAR_ENCRYPT) != 0 ||
            nrv_exd_bstream(env.get(), text.data(), n, plain.data(), &m, NRVPAR_DECRYPT) != 0 ||
            m != bytes)
            state.SkipWithError("stream failed");
    }
    // The content is compared once after the loop, outside the time; the passes themselves check
    // only the status and the length.
    if (plain.compare(0, data.size(), data) != 0)
        state.SkipWithError("stream did not decrypt to its input");
}

void stream_openssl(benchmark::State &state, int bytes)
{
    std::mt19937 gen(5);
    const Bytes data = random_bytes(gen, static_cast<size_t>(bytes));
    EVP_PKEY *key = openssl_made_key(2048).pkey.get();
    Ctx enc = ossl_ctx(key, true, RSA_PKCS1_OAEP_PADDING);
    Ctx dec = ossl_ctx(key, false, RSA_PKCS1_OAEP_PADDING);
    Bytes ct(256), pt(256);
    for (auto _ : state) {
        size_t total = 0;
        // The reference is cut into the largest OAEP blocks, each decrypted straight after its
        // encryption, so one block of buffer is enough. 64 KiB makes 345 blocks: 344 of 190 bytes
        // and a last one of 176.
        for (size_t at = 0; at < data.size(); at += kOaepMessage) {
            const size_t len = std::min(static_cast<size_t>(kOaepMessage), data.size() - at);
            // Set again for each block, since both calls replace the room with the length written.
            size_t n = ct.size(), m = pt.size();
            if (EVP_PKEY_encrypt(enc.get(), ct.data(), &n, data.data() + at, len) <= 0 ||
                EVP_PKEY_decrypt(dec.get(), pt.data(), &m, ct.data(), n) <= 0)
                state.SkipWithError("openssl stream failed");
            // The sum gives the loop a result to keep; it is not compared with the input length.
            total += m;
        }
        benchmark::DoNotOptimize(total);
    }
}

// These four give the template instances plain names: BENCHMARK_CAPTURE pastes the function name
// into an identifier, which raw_ours<true> cannot form.
void private_ours(benchmark::State &s, KeySource src, int bits, int kernel) { raw_ours<true>(s, src, bits, kernel); }
void public_ours(benchmark::State &s, KeySource src, int bits, int kernel) { raw_ours<false>(s, src, bits, kernel); }
void private_openssl(benchmark::State &s, KeySource src, int bits, bool mask) { raw_openssl<true>(s, src, bits, mask); }
void public_openssl(benchmark::State &s, KeySource src, int bits, bool mask) { raw_openssl<false>(s, src, bits, mask); }

// Sets the unit only; the repetitions and the minimum time come from the default flags in
// main.cpp.
void timed(benchmark::internal::Benchmark *b) { b->Unit(benchmark::kMicrosecond); }

// The 1 MiB stream takes seconds per run: a single timed run on each side.
void one_run(benchmark::internal::Benchmark *b)
{
    // A single repetition yields no median, so the reporter in main.cpp takes the time of the
    // plain run. The explicit counts take precedence over the command-line defaults.
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
}

} // namespace

// Target rows: OpenSSL's own keys.
BENCHMARK_CAPTURE(private_ours, 2048, kOpenSslKey, 2048, 0)->Name("rsa2048_private/ours")->Apply(timed);
// The reporter splits each name at its last slash. The part before it must match the work in the
// tables of main.cpp and the part after it must be "ours" or the reference's name, or the pair
// drops out of the table.
BENCHMARK_CAPTURE(private_openssl, 2048, kOpenSslKey, 2048, false)->Name("rsa2048_private/openssl")->Apply(timed);
// Kernel 2 here and the mask on the next row belong together: they keep both sides off IFMA.
BENCHMARK_CAPTURE(private_ours, 2048mulx, kOpenSslKey, 2048, 2)->Name("rsa2048_private_noifma/ours")->Apply(timed);
BENCHMARK_CAPTURE(private_openssl, 2048masked, kOpenSslKey, 2048, true)->Name("rsa2048_private_noifma/openssl")->Apply(timed);
BENCHMARK_CAPTURE(oaep_ours, dec, true)->Name("rsa2048_oaep_decrypt/ours")->Apply(timed);
BENCHMARK_CAPTURE(oaep_openssl, dec, true)->Name("rsa2048_oaep_decrypt/openssl")->Apply(timed);
BENCHMARK_CAPTURE(oaep_ours, enc, false)->Name("rsa2048_oaep_encrypt/ours")->Apply(timed);
BENCHMARK_CAPTURE(oaep_openssl, enc, false)->Name("rsa2048_oaep_encrypt/openssl")->Apply(timed);
BENCHMARK_CAPTURE(public_ours, 2048, kOpenSslKey, 2048, 0)->Name("rsa2048_public/ours")->Apply(timed);
BENCHMARK_CAPTURE(public_openssl, 2048, kOpenSslKey, 2048, false)->Name("rsa2048_public/openssl")->Apply(timed);
BENCHMARK_CAPTURE(stream_ours, 64k, 64 * 1024)->Name("stream64k_2048/ours")->Apply(timed);
BENCHMARK_CAPTURE(stream_openssl, 64k, 64 * 1024)->Name("stream64k_2048/openssl")->Apply(timed);
// The 1024, 3072 and 4096-bit rows, together with rsa2048_private, also form the key-length series
// of the growth table.
BENCHMARK_CAPTURE(private_ours, 1024, kOpenSslKey, 1024, 0)->Name("rsa_private_1024/ours")->Apply(timed);
BENCHMARK_CAPTURE(private_openssl, 1024, kOpenSslKey, 1024, false)->Name("rsa_private_1024/openssl")->Apply(timed);
BENCHMARK_CAPTURE(private_ours, 3072, kOpenSslKey, 3072, 0)->Name("rsa_private_3072/ours")->Apply(timed);
BENCHMARK_CAPTURE(private_openssl, 3072, kOpenSslKey, 3072, false)->Name("rsa_private_3072/openssl")->Apply(timed);
BENCHMARK_CAPTURE(private_ours, 4096, kOpenSslKey, 4096, 0)->Name("rsa_private_4096/ours")->Apply(timed);
BENCHMARK_CAPTURE(private_openssl, 4096, kOpenSslKey, 4096, false)->Name("rsa_private_4096/openssl")->Apply(timed);
// The three stream sizes serve twice as well, as targets and as points of the growth table's cost
// per byte.
BENCHMARK_CAPTURE(stream_ours, 1k, 1024)->Name("stream1k_2048/ours")->Apply(timed);
BENCHMARK_CAPTURE(stream_openssl, 1k, 1024)->Name("stream1k_2048/openssl")->Apply(timed);
BENCHMARK_CAPTURE(stream_ours, 1m, 1024 * 1024)->Name("stream1m_2048/ours")->Apply(one_run);
BENCHMARK_CAPTURE(stream_openssl, 1m, 1024 * 1024)->Name("stream1m_2048/openssl")->Apply(one_run);
// Extra rows: a key from our own generator (q often a bit longer than p).
BENCHMARK_CAPTURE(private_ours, own2048, kOwnKey, 2048, 0)->Name("rsa2048_private_ownkey/ours")->Apply(timed);
// This work name is in none of the fixed tables, so the pair appears under the other comparisons
// and has no target to meet.
BENCHMARK_CAPTURE(private_openssl, own2048, kOwnKey, 2048, false)->Name("rsa2048_private_ownkey/openssl")->Apply(timed);
