// 2048-bit RSA key generation: ours from 16 fixed generator seeds, one key per repetition, against
// OpenSSL's key generation over as many repetitions; the table compares the medians.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>

#include "rsa_key_records.h"
#include "rsa/rsa_keys.h"

namespace {

constexpr int kSeeds = 16;

void rsa2048_keygen_ours(benchmark::State &state)
{
    static int next_seed = 0;
    char seed[32];
    std::snprintf(seed, sizeof seed, "keygen bench seed %d", next_seed++ % kSeeds);
    for (auto _ : state) {
        STRONGRNG rng{};
        srng_seed(&rng, static_cast<int>(std::strlen(seed)), reinterpret_cast<const unsigned char *>(seed), 0);
        RSAPUBKEY pub{};
        RSAPRIVKEY priv{};
        if (rsa_generate(&rng, 2048, 65537, &priv, &pub) < 0)
            state.SkipWithError("rsa_generate failed");
        rsa_pubkey_release(&pub);
        rsa_privkey_release(&priv);
    }
}

void rsa2048_keygen_openssl(benchmark::State &state)
{
    for (auto _ : state) {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        EVP_PKEY *key = nullptr;
        if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) <= 0 ||
            EVP_PKEY_keygen(ctx, &key) <= 0)
            state.SkipWithError("OpenSSL key generation failed");
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(ctx);
    }
}

} // namespace

BENCHMARK(rsa2048_keygen_ours)->Name("rsa2048_keygen/ours")->Iterations(1)->Repetitions(kSeeds)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(rsa2048_keygen_openssl)->Name("rsa2048_keygen/openssl")->Iterations(1)->Repetitions(kSeeds)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
