// Digest throughput over 1 MiB: nrv_get_sha against OpenSSL's SHA3-256 (the same permutation
// and rate as Keccak-256, only the padding byte differs) and SHA-1.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include "norva.h"

namespace {

// Times hashing of one shared mebibyte, filled once from a fixed seed, so both libraries read the
// same bytes. Two helpers hold the timed loops, one for each library, and the registered functions
// choose the algorithm. Throughput is the buffer size times the number of iterations. For SHA-1
// the two digests are compared as well.
const std::vector<char> &mebibyte()
{
    static const std::vector<char> data = [] {
        std::vector<char> d(1 << 20);
        std::mt19937 rng(42);
        for (char &c : d)
            c = static_cast<char>(rng());
        return d;
    }();
    return data;
}

// The value of bits picks the algorithm: 256 for Keccak-256, 160 for SHA-1.
void ours(benchmark::State &state, int bits)
{
    const auto &data = mebibyte();
    char out[65];
    for (auto _ : state) {
        nrv_get_sha(data.data(), static_cast<int>(data.size()), out, bits);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

void openssl(benchmark::State &state, const EVP_MD *md)
{
    const auto &data = mebibyte();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

// This pair has no digest check, because the different padding byte gives different digests for
// the same data.
void keccak256_ours(benchmark::State &state) { ours(state, 256); }
void keccak256_openssl(benchmark::State &state) { openssl(state, EVP_sha3_256()); }
// SHA-1 is the same function on both sides: the digests must agree.
void sha1_ours(benchmark::State &state)
{
    ours(state, 160);
    const auto &data = mebibyte();
    char mine[21];
    unsigned char theirs[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // One more call after the timed loop, so the check costs no measured time. Both digests are
    // compared as 160 / 8 = 20 raw bytes.
    nrv_get_sha(data.data(), static_cast<int>(data.size()), mine, 160);
    EVP_Digest(data.data(), data.size(), theirs, &len, EVP_sha1(), nullptr);
    if (len != 20 || std::memcmp(mine, theirs, 20) != 0)
        state.SkipWithError("digest differs from OpenSSL's");
}
void sha1_openssl(benchmark::State &state) { openssl(state, EVP_sha1()); }

} // namespace

BENCHMARK(keccak256_ours)->Name("keccak256_1MiB/ours");
BENCHMARK(keccak256_openssl)->Name("keccak256_1MiB/openssl");
BENCHMARK(sha1_ours)->Name("sha1_1MiB/ours");
BENCHMARK(sha1_openssl)->Name("sha1_1MiB/openssl");
