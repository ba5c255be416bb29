// P-256: scalar multiplication of a random point by a random scalar, the fixed-base one of key
// generation, and the whole key pair command, each against OpenSSL.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <fcntl.h>
#include <openssl/core_names.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bignum/bignum.h"
#include "ec/ec_base_mul.h"
#include "ec/ec_formulas.h"
#include "norva.h"

namespace {

// The P-256 kernel this run uses, in the report's header.
const char *p256_kernel_name()
{
    BNUMCTX *ctx = bnum_ctx_create(8, 0);
    ctx->io_base = 16;
    BNUM *p = bnum_new(ctx, 0);
    bnum_from_text(ctx, p, "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
    bnum_mont_prepare(ctx, p);
    const ec::Kernel k = ec::fast_kernel(ctx);
    bnum_free(p);
    bnum_ctx_release(ctx);
    switch (k) {
    case ec::Kernel::p256_adx: return "P-256 MULX/ADX assembly (fe256_adx)";
    case ec::Kernel::p256: return "P-256 portable 64-bit";
    default: return "general engine";
    }
}

// A random point Q and scalar k, the same for both sides.
struct MulInput {
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BN_CTX *bn = BN_CTX_new();
    BIGNUM *k = BN_new(), *p = BN_new(), *a = BN_new(), *b = BN_new();
    BIGNUM *qx = BN_new(), *qy = BN_new();
    EC_POINT *Q = EC_POINT_new(group);
    MulInput()
    {
        BIGNUM *t = BN_new();
        BN_rand_range(t, EC_GROUP_get0_order(group));
        EC_POINT_mul(group, Q, t, nullptr, nullptr, bn);
        EC_POINT_get_affine_coordinates(group, Q, qx, qy, bn);
        BN_rand_range(k, EC_GROUP_get0_order(group));
        EC_GROUP_get_curve(group, p, a, b, bn);
        BN_free(t);
    }
    ~MulInput()
    {
        EC_POINT_free(Q);
        for (BIGNUM *x : {k, p, a, b, qx, qy})
            BN_free(x);
        BN_CTX_free(bn);
        EC_GROUP_free(group);
    }
};

void set(BNUMCTX *ctx, const BIGNUM *x, BNUM *y)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(x)));
    BN_bn2bin(x, bytes.data());
    bnum_from_bytes(ctx, static_cast<int>(bytes.size()), bytes.data(), y);
}

void p256_mul_ours(benchmark::State &state)
{
    MulInput in;
    BNUMCTX *ctx = bnum_ctx_create(8, 0);
    BNUM *n[7];
    for (auto *&x : n)
        x = bnum_new(ctx, 0);
    set(ctx, in.p, n[0]);
    set(ctx, in.a, n[1]);
    set(ctx, in.b, n[2]);
    set(ctx, in.qx, n[3]);
    set(ctx, in.qy, n[4]);
    set(ctx, in.k, n[5]);
    bnum_ec_curve_init(ctx, n[1], n[2], n[0], 0);
    ECPOINT *Q = bnum_ec_point_new(ctx), *R = bnum_ec_point_new(ctx);
    bnum_ec_point_set(ctx, n[3], n[4], 0, Q);
    for (auto _ : state) {
        bnum_ec_point_mul(ctx, n[5], Q, R);
        bnum_ec_point_get(ctx, R, n[3], n[6]); // to affine, as OpenSSL's result is read
        benchmark::DoNotOptimize(n[3]->digits[0]);
    }
    if (ctx->ERNUM != 0)
        state.SkipWithError("engine error");
    // The same work: OpenSSL's x of k·Q.
    EC_POINT *T = EC_POINT_new(in.group);
    BIGNUM *tx = BN_new();
    EC_POINT_mul(in.group, T, nullptr, in.Q, in.k, in.bn);
    EC_POINT_get_affine_coordinates(in.group, T, tx, nullptr, in.bn);
    std::vector<unsigned char> theirs(static_cast<size_t>(BN_num_bytes(tx))), ours(32);
    BN_bn2bin(tx, theirs.data());
    ours.resize(static_cast<size_t>(bnum_to_bytes(ctx, 32, n[3], ours.data(), 0)));
    if (ours != theirs)
        state.SkipWithError("result differs from OpenSSL's");
    BN_free(tx);
    EC_POINT_free(T);
    bnum_ec_point_free(Q);
    bnum_ec_point_free(R);
    for (auto *x : n)
        bnum_free(x);
    bnum_ctx_release(ctx);
}
BENCHMARK(p256_mul_ours)->Name("p256_mul/ours");

void p256_mul_openssl(benchmark::State &state)
{
    MulInput in;
    EC_POINT *R = EC_POINT_new(in.group);
    BIGNUM *x = BN_new(), *y = BN_new();
    for (auto _ : state) {
        EC_POINT_mul(in.group, R, nullptr, in.Q, in.k, in.bn);
        EC_POINT_get_affine_coordinates(in.group, R, x, y, in.bn);
        benchmark::DoNotOptimize(x);
    }
    BN_free(x);
    BN_free(y);
    EC_POINT_free(R);
}
BENCHMARK(p256_mul_openssl)->Name("p256_mul/openssl");

// Fixed-base k*G: our constant-time key-generation routine (affine result) and OpenSSL's
// generator multiplication, on the same scalar.
void p256_base_mul_ours(benchmark::State &state)
{
    MulInput in;
    BNUMCTX *ctx = bnum_ctx_create(8, 0);
    BNUM *n[7];
    for (auto *&x : n)
        x = bnum_new(ctx, 0);
    BIGNUM *gx = BN_new(), *gy = BN_new();
    EC_POINT_get_affine_coordinates(in.group, EC_GROUP_get0_generator(in.group), gx, gy, in.bn);
    set(ctx, in.p, n[0]);
    set(ctx, in.a, n[1]);
    set(ctx, in.b, n[2]);
    set(ctx, gx, n[3]);
    set(ctx, gy, n[4]);
    set(ctx, in.k, n[5]);
    bnum_ec_curve_init(ctx, n[1], n[2], n[0], 0);
    ECPOINT *G = bnum_ec_point_new(ctx), *R = bnum_ec_point_new(ctx);
    bnum_ec_point_set(ctx, n[3], n[4], 0, G);
    for (auto _ : state) {
        if (ec_p256_base_mul_ct(ctx, n[5], G, R) != 1)
            state.SkipWithError("not served");
        bnum_ec_point_get(ctx, R, n[3], n[6]);
        benchmark::DoNotOptimize(n[3]->digits[0]);
    }
    EC_POINT *T = EC_POINT_new(in.group);
    BIGNUM *tx = BN_new();
    EC_POINT_mul(in.group, T, in.k, nullptr, nullptr, in.bn);
    EC_POINT_get_affine_coordinates(in.group, T, tx, nullptr, in.bn);
    std::vector<unsigned char> theirs(static_cast<size_t>(BN_num_bytes(tx))), ours(32);
    BN_bn2bin(tx, theirs.data());
    ours.resize(static_cast<size_t>(bnum_to_bytes(ctx, 32, n[3], ours.data(), 0)));
    if (ours != theirs)
        state.SkipWithError("result differs from OpenSSL's");
    for (BIGNUM *x : {gx, gy, tx})
        BN_free(x);
    EC_POINT_free(T);
    bnum_ec_point_free(G);
    bnum_ec_point_free(R);
    for (auto *x : n)
        bnum_free(x);
    bnum_ctx_release(ctx);
}
BENCHMARK(p256_base_mul_ours)->Name("p256_base_mul/ours");

void p256_base_mul_openssl(benchmark::State &state)
{
    MulInput in;
    EC_POINT *R = EC_POINT_new(in.group);
    BIGNUM *x = BN_new(), *y = BN_new();
    for (auto _ : state) {
        EC_POINT_mul(in.group, R, in.k, nullptr, nullptr, in.bn);
        EC_POINT_get_affine_coordinates(in.group, R, x, y, in.bn);
        benchmark::DoNotOptimize(x);
    }
    BN_free(x);
    BN_free(y);
    EC_POINT_free(R);
}
BENCHMARK(p256_base_mul_openssl)->Name("p256_base_mul/openssl");

// The command writes into the working directory: run it in a scratch one and remove the two
// files between calls (outside the timing).
void p256_keygen_ours(benchmark::State &state)
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return;
    char tmpl[] = "/tmp/norva_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0)
        return;
    int seed = 1;
    for (auto _ : state) {
        int st = nrv_gen_keypair_ecp(256, seed++);
        state.PauseTiming();
        if (st != NRV_OK)
            state.SkipWithError("key pair failed");
        unlink("usr_public.ecs");
        unlink("usr_private.ecs");
        state.ResumeTiming();
    }
    if (chdir(cwd) != 0)
        state.SkipWithError("chdir");
    rmdir(tmpl);
}
BENCHMARK(p256_keygen_ours)->Name("p256_keygen/ours");

// OpenSSL doing the same visible work: a key pair, its full check, and the two key files
// written as ours are (existence checks first, one hex line each, the private one owner-only).
void write_hex_line(const char *name, const unsigned char *b, size_t n, bool owner_only)
{
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, owner_only ? 0600 : 0644);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr)
        return;
    for (size_t i = 0; i < n; i++)
        std::fprintf(f, "%02x", b[i]);
    std::fputc('\n', f);
    std::fclose(f);
}

void p256_keygen_openssl(benchmark::State &state)
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return;
    char tmpl[] = "/tmp/norva_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0)
        return;
    for (auto _ : state) {
        EVP_PKEY *key = EVP_EC_gen("P-256");
        EVP_PKEY_CTX *check = EVP_PKEY_CTX_new(key, nullptr);
        int ok = EVP_PKEY_check(check);
        unsigned char pub[65], priv[32];
        size_t publen = 0;
        BIGNUM *d = nullptr;
        EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       "compressed");
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, pub, sizeof pub,
                                        &publen);
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
        const int dlen = BN_bn2bin(d, priv);
        if (ok != 1 || access("usr_public.ecs", F_OK) == 0 || access("usr_private.ecs", F_OK) == 0)
            state.SkipWithError("key check or files");
        write_hex_line("usr_public.ecs", pub, publen, false);
        write_hex_line("usr_private.ecs", priv, static_cast<size_t>(dlen), true);
        BN_clear_free(d);
        EVP_PKEY_CTX_free(check);
        EVP_PKEY_free(key);
        state.PauseTiming();
        unlink("usr_public.ecs");
        unlink("usr_private.ecs");
        state.ResumeTiming();
    }
    if (chdir(cwd) != 0)
        state.SkipWithError("chdir");
    rmdir(tmpl);
}
BENCHMARK(p256_keygen_openssl)->Name("p256_keygen/openssl");

} // namespace

// Called by main before the run: static initialisers may come before the CPU check's.
void note_p256_kernel() { benchmark::AddCustomContext("p256_kernel", p256_kernel_name()); }
