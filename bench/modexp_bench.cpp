// Modular exponentiation with full-length exponents: bnum_powmod against GMP's mpz_powm and
// OpenSSL's BN_mod_exp_mont, on the same random odd modulus, base and exponent. Each call
// includes the Montgomery set-up on all three sides (ours releases its modulus first).
#include <benchmark/benchmark.h>

#include <gmp.h>
#include <openssl/bn.h>

#include <random>
#include <vector>

#include "bignum/bignum.h"

namespace {

// Seeding the generator with the bit length alone makes ours, gmp and openssl, which each build
// their own Operands, work on identical numbers.
struct Operands {
    std::vector<unsigned char> n, x, y; // big-endian
    explicit Operands(int bits)
    {
        std::mt19937_64 rng(static_cast<uint64_t>(bits));
        auto fill = [&](std::vector<unsigned char> &v) {
            v.resize(static_cast<size_t>(bits / 8));
            for (auto &b : v)
                b = static_cast<unsigned char>(rng());
            // The top bit gives n and y their full length, so a 1024-bit row has a 1024-bit
            // exponent. The last line of the constructor clears that bit again for x.
            v[0] |= 0x80;
        };
        fill(n);
        fill(x);
        fill(y);
        // Montgomery reduction works for an odd modulus only.
        n.back() |= 1;
        x[0] &= 0x7f; // below n
    }
};

void ours(benchmark::State &state, int bits)
{
    Operands o(bits);
    // 1024 bits give 32, the number of 32-bit words the modulus fills.
    BNUMCTX *ctx = bnum_ctx_create(bits / 32, 0);
    BNUM *n = bnum_new(ctx, 0), *x = bnum_new(ctx, 0), *y = bnum_new(ctx, 0), *w = bnum_new(ctx, 0);
    bnum_from_bytes(ctx, static_cast<int>(o.n.size()), o.n.data(), n);
    bnum_from_bytes(ctx, static_cast<int>(o.x.size()), o.x.data(), x);
    bnum_from_bytes(ctx, static_cast<int>(o.y.size()), o.y.data(), y);
    for (auto _ : state) {
        // A modulus set-up kept from the pass before would leave work out of the time that the
        // other two sides do on each call.
        bnum_mont_release(ctx);
        bnum_powmod(ctx, x, y, n, w);
        benchmark::DoNotOptimize(w->digits[0]);
    }
    if (ctx->ERNUM != 0)
        state.SkipWithError("engine error");
    // The same work: GMP's result, compared word by word.
    mpz_t gn, gx, gy, gw;
    mpz_inits(gn, gx, gy, gw, nullptr);
    mpz_import(gn, o.n.size(), 1, 1, 0, 0, o.n.data());
    mpz_import(gx, o.x.size(), 1, 1, 0, 0, o.x.data());
    mpz_import(gy, o.y.size(), 1, 1, 0, 0, o.y.data());
    mpz_powm(gw, gx, gy, gn);
    // Rounds up to whole words: 1024 bits give 32 words, 993 bits also 32, 992 bits 31.
    std::vector<uint32_t> words((mpz_sizeinbase(gw, 2) + 31) / 32);
    size_t count = 0;
    // Order -1 puts the least significant word first, as in w->digits. A zero result writes no
    // words, so count, not the estimate above, sets the final length.
    mpz_export(words.data(), &count, -1, 4, 0, 0, gw);
    words.resize(count);
    // The low 16 bits of len are the number of digits compared; the bits above them must be masked
    // off.
    if (words != std::vector<uint32_t>(w->digits, w->digits + (w->len & 0xffff)))
        state.SkipWithError("result differs from GMP's");
    mpz_clears(gn, gx, gy, gw, nullptr);
    for (BNUM *b : {n, x, y, w})
        bnum_free(b);
    bnum_ctx_release(ctx);
}

void gmp(benchmark::State &state, int bits)
{
    Operands o(bits);
    mpz_t n, x, y, w;
    mpz_inits(n, x, y, w, nullptr);
    mpz_import(n, o.n.size(), 1, 1, 0, 0, o.n.data());
    mpz_import(x, o.x.size(), 1, 1, 0, 0, o.x.data());
    mpz_import(y, o.y.size(), 1, 1, 0, 0, o.y.data());
    for (auto _ : state) {
        mpz_powm(w, x, y, n);
        benchmark::DoNotOptimize(w->_mp_d[0]);
    }
    mpz_clears(n, x, y, w, nullptr);
}

void openssl(benchmark::State &state, int bits)
{
    Operands o(bits);
    BN_CTX *bctx = BN_CTX_new();
    BIGNUM *n = BN_bin2bn(o.n.data(), static_cast<int>(o.n.size()), nullptr);
    BIGNUM *x = BN_bin2bn(o.x.data(), static_cast<int>(o.x.size()), nullptr);
    BIGNUM *y = BN_bin2bn(o.y.data(), static_cast<int>(o.y.size()), nullptr);
    BIGNUM *w = BN_new();
    for (auto _ : state) {
        // With a null Montgomery context BN_mod_exp_mont builds its own on each call, which keeps
        // the set-up inside the time.
        BN_mod_exp_mont(w, x, y, n, bctx, nullptr);
        benchmark::DoNotOptimize(w);
    }
    for (BIGNUM *b : {n, x, y, w})
        BN_free(b);
    BN_CTX_free(bctx);
}

} // namespace

BENCHMARK_CAPTURE(ours, 1024, 1024)->Name("modexp1024/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gmp, 1024, 1024)->Name("modexp1024/gmp")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openssl, 1024, 1024)->Name("modexp1024/openssl")->Unit(benchmark::kMicrosecond);
// The 2048-bit rows are in none of the fixed tables of main.cpp, so they are printed under the
// other comparisons.
BENCHMARK_CAPTURE(ours, 2048, 2048)->Name("modexp2048/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gmp, 2048, 2048)->Name("modexp2048/gmp")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openssl, 2048, 2048)->Name("modexp2048/openssl")->Unit(benchmark::kMicrosecond);
