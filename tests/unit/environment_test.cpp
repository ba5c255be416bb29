// Environment creation and release, the key-context rules, and the generator's seed material.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "env_seed.h"
#include "norvausr/os_entropy.h"
#include "environment.h"
#include "norva.h"
#include "rsa_key_records.h"
#include "test_env.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes time_seed(int date, int time)
{
    Bytes out(kEnvTimeSeedBytes);
    env_time_seed({date, time}, out.data());
    return out;
}

TEST(EnvSeed, TimeMaterialExamples)
{
    EXPECT_EQ((Bytes{0x1C, 0xD4, 0x72, 0x90, 0x01, 0x34, 0xB1, 0xD7, 0x01, 0x0A, 0xEF, 0xF0}),
              time_seed(20230615, 17494000));
    // the product wraps to a negative value and becomes zero bytes
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0x01, 0x34, 0xB1, 0xD7, 0x01, 0x68, 0x0B, 0x7C}),
              time_seed(20230615, 23595900));
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0x01, 0x34, 0xB1, 0xD7, 0, 0, 0, 0}), time_seed(20230615, 0));
    EXPECT_EQ(Bytes(12, 0), time_seed(0, 0));
}

// Sets (or, with null, removes) TZ and lets the C runtime read it again.
void set_tz(const char *value)
{
#ifdef _WIN32
    _putenv_s("TZ", value ? value : "");
    _tzset();
#else
    if (value)
        setenv("TZ", value, 1);
    else
        unsetenv("TZ");
    tzset();
#endif
}

TEST(EnvSeed, DateAndTimeFromLocalTime)
{
    const char *old = std::getenv("TZ");
    std::string saved = old ? old : "";
    set_tz("UTC0");
    const EnvDateTime dt = env_date_time(1686851380); // 2023-06-15 17:49:40 UTC
    EXPECT_EQ(20230615, dt.date);
    EXPECT_EQ(17494000, dt.time);
    const EnvDateTime none = env_date_time(static_cast<std::time_t>(-1));
    EXPECT_EQ(0, none.date);
    EXPECT_EQ(0, none.time);
    set_tz(old ? saved.c_str() : nullptr);
}

bool fixed_entropy(unsigned char *out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(0xC0 + i);
    return true;
}

bool no_entropy(unsigned char *, std::size_t) { return false; }

// Restores the operating system's entropy source when a test ends.
struct EntropyGuard {
    explicit EntropyGuard(EnvEntropySource s) { env_set_entropy_source(s); }
    ~EntropyGuard() { env_set_entropy_source(nullptr); }
};

TEST(EnvSeed, MaterialIsTimeThenEntropy)
{
    EntropyGuard guard(fixed_entropy);
    Bytes out(kEnvSeedBytes);
    ASSERT_TRUE(env_seed_material({20230615, 17494000}, out.data()));
    Bytes expect = time_seed(20230615, 17494000);
    for (int i = 0; i < kEnvEntropyBytes; ++i)
        expect.push_back(static_cast<unsigned char>(0xC0 + i));
    EXPECT_EQ(expect, out);

    env_set_entropy_source(no_entropy);
    out.assign(kEnvSeedBytes, 0xEE);
    EXPECT_FALSE(env_seed_material({20230615, 17494000}, out.data()));
    EXPECT_EQ(Bytes(kEnvSeedBytes, 0), out) << "material left behind after a failure";
}

TEST(EnvSeed, OsEntropyDiffersBetweenReads)
{
    Bytes a(kEnvEntropyBytes), b(kEnvEntropyBytes);
    ASSERT_EQ(1, nrv_os_entropy(a.data(), a.size()));
    ASSERT_EQ(1, nrv_os_entropy(b.data(), b.size()));
    EXPECT_NE(a, b);
}

Bytes first_bytes(STRONGRNG *rng, int n = 32)
{
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<unsigned char>(srng_byte(rng)));
    return out;
}

TEST(Environment, FreshRecord)
{
    Env e(2048, 0);
    ASSERT_NE(nullptr, e.env);
    EXPECT_EQ(0, e.status);
    EXPECT_EQ(2048, e.env->keybits);
    EXPECT_EQ(64, e.env->keywords);
    EXPECT_EQ(256, e.env->auxbits);
    EXPECT_NE(nullptr, e.env->bnctx);
    EXPECT_NE(nullptr, e.env->num_n);
    EXPECT_NE(nullptr, e.env->num_p);
    EXPECT_NE(nullptr, e.env->num_q);
    EXPECT_EQ(nullptr, e.env->rsa_priv);
    EXPECT_EQ(nullptr, e.env->rsa_pub);
    EXPECT_NE(nullptr, e.env->strong_rng);
    EXPECT_EQ(nullptr, e.env->errtab);
    EXPECT_EQ(0, e.env->last_error);
    EXPECT_STREQ("", e.env->errctx);
    EXPECT_EQ(0, e.env->rsa_dir);

    Env other(784, 300);
    EXPECT_EQ(300, other.env->auxbits);
    nrv_delete_env(nullptr);
}

TEST(Environment, KeySizeBoundaries)
{
    const struct { int keybits, status, keywords; } cases[] = {
        {784, 0, 25}, {800, 0, 25}, {801, 0, 26}, {1024, 0, 32},
        {783, NRVERR_SHORT_KEY, 0}, {0, NRVERR_SHORT_KEY, 0}, {-1, NRVERR_SHORT_KEY, 0},
    };
    for (const auto &t : cases) {
        Env e(t.keybits, 0);
        ASSERT_NE(nullptr, e.env);
        EXPECT_EQ(t.status, e.status) << t.keybits;
        EXPECT_EQ(t.keywords, e.env->keywords) << t.keybits;
        EXPECT_EQ(t.status ? 0 : t.keybits, e.env->keybits);
        EXPECT_EQ(t.status == 0, e.env->bnctx != nullptr);
        EXPECT_NE(nullptr, e.env->strong_rng) << "the generator is made before the key context";
    }
}

TEST(Environment, GeneratorSeededFromTimeAndEntropy)
{
    EntropyGuard guard(fixed_entropy);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t before = std::time(nullptr);
        Env e(1024, 0);
        if (std::time(nullptr) != before)
            continue; // the second changed under us
        unsigned char material[kEnvSeedBytes];
        ASSERT_TRUE(env_seed_material(env_date_time(before), material));
        STRONGRNG expect{};
        srng_seed(&expect, kEnvSeedBytes, material, 0);
        EXPECT_EQ(first_bytes(&expect), first_bytes(e.env->strong_rng));
        return;
    }
    FAIL() << "clock kept changing";
}

TEST(Environment, TwoEnvironmentsInOneSecondDrawDifferentBytes)
{
    Env a(1024, 0), b(1024, 0);
    EXPECT_NE(first_bytes(a.env->strong_rng), first_bytes(b.env->strong_rng));
}

TEST(Environment, NoEntropyMeansNoGeneratorAndNoKeyContext)
{
    EntropyGuard guard(no_entropy);
    Env e(2048, 0);
    ASSERT_NE(nullptr, e.env);
    EXPECT_EQ(NRVERR_SYSTEM, e.status);
    EXPECT_EQ(nullptr, e.env->strong_rng);
    EXPECT_EQ(nullptr, e.env->bnctx);
    EXPECT_EQ(0, e.env->keybits);
}

TEST(Environment, StatusPointerMayBeNull)
{
    NRVENV *env = nrv_create_env(783, 0, nullptr);
    ASSERT_NE(nullptr, env);
    EXPECT_EQ(0, env->keybits);
    nrv_delete_env(env);
}

TEST(Environment, RebuildReleasesRecordsAndKeepsAuxbits)
{
    Env e(1024, 99);
    e.env->rsa_priv = rsa_privkey_new();
    e.env->rsa_pub = rsa_pubkey_new();
    ASSERT_EQ(1, bytebuf_init(&e.env->rsa_priv->p, 66));
    ASSERT_EQ(1, bytebuf_init(&e.env->rsa_pub->n, 128));

    EXPECT_EQ(NRVERR_SHORT_KEY, nrv_keyctx_init(e.env, 783, 5));
    EXPECT_EQ(1024, e.env->keybits) << "a refused size changes nothing";
    EXPECT_NE(nullptr, e.env->rsa_priv);
    EXPECT_EQ(99, e.env->auxbits);

    EXPECT_EQ(0, nrv_keyctx_init(e.env, 2048, e.env->auxbits));
    EXPECT_EQ(nullptr, e.env->rsa_priv);
    EXPECT_EQ(nullptr, e.env->rsa_pub);
    EXPECT_EQ(64, e.env->keywords);
    EXPECT_EQ(99, e.env->auxbits);

    // released twice, then deleted: nothing may be freed twice
    nrv_keyctx_release(e.env);
    nrv_keyctx_release(e.env);
    EXPECT_EQ(0, e.env->keybits);
    EXPECT_EQ(nullptr, e.env->bnctx);
    EXPECT_EQ(nullptr, e.env->num_n);
    EXPECT_NE(nullptr, e.env->strong_rng);
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_keyctx_init(nullptr, 2048, 0));
    nrv_keyctx_release(nullptr);
}

TEST(Environment, FreeThroughReference)
{
    int status = -1;
    NRVENV *env = nrv_create_env(1024, 0, &status);
    ASSERT_NE(nullptr, env);
    EXPECT_EQ(0, nrv_free_env(&env));
    EXPECT_EQ(nullptr, env);
    EXPECT_EQ(0, nrv_free_env(&env));
    EXPECT_EQ(0, nrv_free_env(nullptr));
}

} // namespace
