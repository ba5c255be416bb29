// RSA key pair generation, checked against GMP and OpenSSL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "environment.h"
#include "norva.h"
#include "rsa_keys.h"
#include "rsa_oracle.h"

namespace {

struct Pair {
    RSAPUBKEY pub{};
    RSAPRIVKEY priv{};
    int result = 0;
    Pair(const char *seed, int ks)
    {
        STRONGRNG rng{};
        srng_seed(&rng, static_cast<int>(std::strlen(seed)), reinterpret_cast<const unsigned char *>(seed), 0);
        result = rsa_generate(&rng, ks, 65537, &priv, &pub);
    }
    ~Pair()
    {
        rsa_pubkey_release(&pub);
        rsa_privkey_release(&priv);
    }
};

struct Env {
    int status = -1;
    NRVENV *env;
    explicit Env(int keybits) : env(nrv_create_env(keybits, 0, &status)) {}
    ~Env() { nrv_delete_env(env); }
};

} // namespace

TEST(RsaGenerate, PairsOfEverySizePassGmpAndOpenSsl)
{
    for (int ks : {784, 785, 1000, 1024, 1535, 2048, 4088}) {
        SCOPED_TRACE(ks);
        Pair k("sizes", ks);
        const int m = (ks - 1) / 8 + 1;
        ASSERT_EQ(m, k.result);
        EXPECT_EQ((ks - 1) / 32 + 1, k.pub.words);
        EXPECT_EQ(k.pub.words, k.priv.words);
        EXPECT_EQ(m, k.pub.n.capacity);
        EXPECT_EQ(m, k.pub.n.length);
        for (const BYTEBUF *b : {&k.priv.p, &k.priv.q, &k.priv.dp, &k.priv.dq, &k.priv.c}) {
            EXPECT_EQ(m / 2 + 2, b->capacity);
            EXPECT_NE(0, b->bytes[0]) << "not in shortest form";
        }
        // The first prime has (ks + 1) / 2 bits unless its walk crossed a power of two.
        oracle::Mpz p(k.priv.p);
        EXPECT_NEAR(static_cast<double>((ks + 1) / 2), static_cast<double>(mpz_sizeinbase(p.v, 2)), 1.0);
        oracle::expect_valid_pair(k.priv, k.pub, ks);
    }
}

TEST(RsaGenerate, SameGeneratorStateGivesSameKeys)
{
    Pair a("seed one", 1024), b("seed one", 1024), c("seed two", 1024);
    EXPECT_EQ(oracle::bytes_of(a.pub.n), oracle::bytes_of(b.pub.n));
    EXPECT_EQ(oracle::bytes_of(a.priv.c), oracle::bytes_of(b.priv.c));
    EXPECT_NE(oracle::bytes_of(a.pub.n), oracle::bytes_of(c.pub.n));
}

TEST(RsaGenerate, ContextTooLargeIsAnEngineFailure)
{
    // 2^21 bits needs more words than a context can address: the engine reports error 14.
    Pair k("huge", 1 << 21);
    EXPECT_EQ(-1014, k.result);
    EXPECT_EQ(NRVERR_OPERATION_FAILED, rsa_generate_status(k.result));
    EXPECT_EQ(NRVERR_MEMORY, rsa_generate_status(-6));
}

TEST(NewKeypair, FillsTheEnvironmentWithAValidPair)
{
    Env e(2048);
    ASSERT_EQ(0, e.status);
    EXPECT_EQ(0, nrv_keys_loaded(e.env));
    ASSERT_EQ(0, nrv_new_keypair(e.env, 1024));
    EXPECT_EQ(NRVPAR_PUBKEY | NRVPAR_PRIVKEY, nrv_keys_loaded(e.env));
    EXPECT_EQ(1024, e.env->keybits);
    EXPECT_EQ(32, e.env->keywords);
    EXPECT_EQ(256, e.env->auxbits);
    oracle::expect_valid_pair(*e.env->rsa_priv, *e.env->rsa_pub, 1024);

    // The next pair continues the environment's generator.
    std::vector<unsigned char> first = oracle::bytes_of(e.env->rsa_pub->n);
    ASSERT_EQ(0, nrv_new_keypair(e.env, 1024));
    EXPECT_NE(first, oracle::bytes_of(e.env->rsa_pub->n));
}

TEST(NewKeypair, TooShortDropsKeysAndKeyContext)
{
    Env e(1024);
    EXPECT_EQ(NRVERR_SHORT_KEY, nrv_new_keypair(e.env, 783)); // nothing held: nothing changes
    EXPECT_EQ(1024, e.env->keybits);
    ASSERT_EQ(0, nrv_new_keypair(e.env, 784));
    EXPECT_EQ(NRVERR_SHORT_KEY, nrv_new_keypair(e.env, 783));
    EXPECT_EQ(0, nrv_keys_loaded(e.env));
    EXPECT_EQ(nullptr, e.env->bnctx);
    EXPECT_EQ(0, e.env->keybits);
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_new_keypair(nullptr, 1024));
    EXPECT_EQ(0, nrv_keys_loaded(nullptr));
}

TEST(GetKeypair, TextsAreUpperCaseHexOfTheRecords)
{
    Env e(1024);
    char p[NRVPAR_MAX_PATH] = "untouched", q[NRVPAR_MAX_PATH] = "untouched", n[NRVPAR_MAX_PATH] = "untouched";
    EXPECT_EQ(NRVERR_NOT_AVAILABLE, nrv_get_keypair(e.env, p, q, n));
    EXPECT_STREQ("untouched", p);
    EXPECT_STREQ("untouched", n);
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_get_keypair(nullptr, p, q, n));

    ASSERT_EQ(0, nrv_new_keypair(e.env, 1024));
    ASSERT_EQ(0, nrv_get_keypair(e.env, p, q, n));
    EXPECT_EQ(oracle::Mpz(e.env->rsa_priv->p).hex(), p);
    EXPECT_EQ(oracle::Mpz(e.env->rsa_priv->q).hex(), q);
    EXPECT_EQ(oracle::Mpz(e.env->rsa_pub->n).hex(), n);
    EXPECT_EQ(256u, std::strlen(n));
    // Absent outputs are skipped.
    char only_n[NRVPAR_MAX_PATH] = "";
    EXPECT_EQ(0, nrv_get_keypair(e.env, nullptr, nullptr, only_n));
    EXPECT_STREQ(n, only_n);
}

TEST(GetKeypair, RefusesTextsLongerThanTheOutputs)
{
    // A modulus of 1024 bytes needs 2048 digits and a terminator: one byte too many.
    Env e(8192);
    ASSERT_EQ(0, e.status);
    std::string n_text = "C" + std::string(2047, '3');
    nrv_load_public_key(e.env, n_text.c_str());
    ASSERT_EQ(1024, e.env->rsa_pub->n.length);
    nrv_load_private_key(e.env, "B", "D");
    char p[NRVPAR_MAX_PATH] = "untouched", q[NRVPAR_MAX_PATH], n[NRVPAR_MAX_PATH] = "untouched";
    EXPECT_EQ(NRVERR_INPUT_TOO_BIG, nrv_get_keypair(e.env, p, q, n));
    EXPECT_STREQ("untouched", n);
    EXPECT_STREQ("untouched", p);
}
