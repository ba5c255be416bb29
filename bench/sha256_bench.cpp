// SHA-256 throughput over 1 MiB: ours (the SHA extensions where the processor has them) against
// OpenSSL's, and our portable compression for scale. The digests must agree.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <vector>

#include "sha256.h"

namespace {

const std::vector<unsigned char> &mebibyte()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(1 << 20);
        std::mt19937 rng(256);
        for (auto &c : d)
            c = static_cast<unsigned char>(rng());
        return d;
    }();
    return data;
}

void digest_ours(unsigned char out[32])
{
    const auto &data = mebibyte();
    SHA256STATE st;
    sha256_start(&st);
    sha256_add_bytes(&st, data.data(), data.size());
    sha256_finish(&st, out);
}

void run_ours(benchmark::State &state, int portable)
{
    const auto &data = mebibyte();
    sha256_force_portable = portable;
    unsigned char out[32];
    for (auto _ : state) {
        digest_ours(out);
        benchmark::DoNotOptimize(out);
    }
    unsigned char theirs[32];
    SHA256(data.data(), data.size(), theirs);
    if (std::memcmp(out, theirs, 32) != 0)
        state.SkipWithError("digest differs from OpenSSL's");
    sha256_force_portable = 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

void sha256_ours(benchmark::State &state) { run_ours(state, 0); }
void sha256_portable(benchmark::State &state) { run_ours(state, 1); }

void sha256_openssl(benchmark::State &state)
{
    const auto &data = mebibyte();
    unsigned char out[32];
    for (auto _ : state) {
        SHA256(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

} // namespace

BENCHMARK(sha256_ours)->Name("sha256_1MiB/ours");
BENCHMARK(sha256_openssl)->Name("sha256_1MiB/openssl");
BENCHMARK(sha256_portable)->Name("sha256_portable_1MiB/ours");
BENCHMARK(sha256_openssl)->Name("sha256_portable_1MiB/openssl");
