// RSA key pair generation, checked against GMP and OpenSSL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bignum/bnum_guard.h"
#include "environment.h"
#include "norva.h"
#include "rsa/rsa_keys.h"
#include "rsa_oracle.h"
#include "test_env.h"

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

// The primes are where the documented walk lands: the same generator replayed draw for draw,
// with GMP doing the arithmetic and the primality tests. Seeded key files made elsewhere from the
// same generator only match when every step (draw bounds, first candidate start + 2, retries)
// is the same.
TEST(RsaGenerate, PrimesFollowTheDrawsOfTheGenerator)
{
    for (int ks : {784, 1001, 2048}) {
        for (const char *seed : {"walk a", "walk b"}) {
            SCOPED_TRACE(std::to_string(ks) + " " + seed);
            Pair k(seed, ks);
            ASSERT_EQ((ks - 1) / 8 + 1, k.result);

            STRONGRNG rng{};
            srng_seed(&rng, static_cast<int>(std::strlen(seed)), reinterpret_cast<const unsigned char *>(seed), 0);
            BnumFrame ctx((ks - 1) / 32 + 2, 0);
            // x = a draw below w, through the generator's own bounded draw.
            auto below = [&](const mpz_t w, mpz_t x) {
                std::vector<unsigned char> buf(mpz_sizeinbase(w, 256) + 1);
                size_t len = 0;
                mpz_export(buf.data(), &len, 1, 1, 1, 0, w);
                BnumGuard bw(bnum_new(ctx, 0)), bx(bnum_new(ctx, 0));
                bnum_from_bytes(ctx, static_cast<int>(len), buf.data(), bw);
                srng_below(ctx, &rng, bw, bx);
                buf.assign(buf.size(), 0);
                len = static_cast<size_t>(bnum_to_bytes(ctx, 0, bx, buf.data(), 0));
                mpz_import(x, len, 1, 1, 1, 0, buf.data());
            };
            auto walk = [](mpz_t x) {
                if (mpz_even_p(x))
                    mpz_add_ui(x, x, 1);
                do
                    mpz_add_ui(x, x, 2);
                while (mpz_probab_prime_p(x, 30) == 0);
            };
            oracle::Mpz p, q, t, hi, lo, n, lam, pm1, qm1, g;
            const int half = (ks + 1) / 2;
            for (;;) {
                mpz_set_ui(t.v, 0);
                mpz_setbit(t.v, static_cast<mp_bitcnt_t>(half));
                do
                    below(t.v, p.v);
                while (mpz_sizeinbase(p.v, 2) < static_cast<size_t>(half) || mpz_sgn(p.v) == 0);
                walk(p.v);
                mpz_set_ui(t.v, 0);
                mpz_setbit(t.v, static_cast<mp_bitcnt_t>(ks));
                mpz_fdiv_q(hi.v, t.v, p.v);
                mpz_fdiv_q_2exp(lo.v, t.v, 1);
                mpz_fdiv_q(lo.v, lo.v, p.v);
                mpz_add_ui(lo.v, lo.v, 1);
                do
                    below(hi.v, q.v);
                while (mpz_cmp(q.v, lo.v) < 0);
                walk(q.v);
                mpz_mul(n.v, p.v, q.v);
                if (mpz_sizeinbase(n.v, 2) != static_cast<size_t>(ks))
                    continue;
                mpz_sub_ui(pm1.v, p.v, 1);
                mpz_sub_ui(qm1.v, q.v, 1);
                mpz_lcm(lam.v, pm1.v, qm1.v);
                mpz_gcd_ui(g.v, lam.v, 65537);
                if (mpz_cmp_ui(g.v, 1) == 0)
                    break;
            }
            EXPECT_EQ(p.hex(), oracle::Mpz(k.priv.p).hex());
            EXPECT_EQ(q.hex(), oracle::Mpz(k.priv.q).hex());
        }
    }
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

TEST(GetKeypair, TextsFillTheOutputsUpToTheirLastByte)
{
    // A modulus of 1024 bytes has 2047 or 2048 digits: 2047 and the terminator fill the 2048
    // bytes of an output exactly, 2048 digits need one byte too many.
    Env e(8192);
    ASSERT_EQ(0, e.status);
    const std::string fits = "C" + std::string(2046, '3'), too_long = "C" + std::string(2047, '3');
    nrv_load_private_key(e.env, "B", "D");

    nrv_load_public_key(e.env, too_long.c_str());
    ASSERT_EQ(1024, e.env->rsa_pub->n.length);
    char p[NRVPAR_MAX_PATH] = "untouched", q[NRVPAR_MAX_PATH], n[NRVPAR_MAX_PATH] = "untouched";
    EXPECT_EQ(NRVERR_INPUT_TOO_BIG, nrv_get_keypair(e.env, p, q, n));
    EXPECT_STREQ("untouched", n);
    EXPECT_STREQ("untouched", p);

    nrv_load_public_key(e.env, ("0" + fits).c_str()); // a leading zero is no digit of the text
    ASSERT_EQ(1024, e.env->rsa_pub->n.length);
    ASSERT_EQ(NRV_OK, nrv_get_keypair(e.env, p, q, n));
    EXPECT_EQ(fits, std::string(n));
    EXPECT_STREQ("B", p);
    EXPECT_STREQ("D", q);
}
