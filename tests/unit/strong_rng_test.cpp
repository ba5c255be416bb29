#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bignum_test_util.h"
#include "environment.h"
#include "norva.h"
#include "digests/sha256.h"
#include "strong_rng.h"

namespace {

std::vector<int> first_bytes(STRONGRNG &rng, int n)
{
    std::vector<int> out;
    for (int i = 0; i < n; i++)
        out.push_back(srng_byte(&rng));
    return out;
}

} // namespace

TEST(StrongRng, KnownSequences)
{
    STRONGRNG rng{};
    srng_seed(&rng, 3, reinterpret_cast<const unsigned char *>("abc"), 0);
    EXPECT_EQ((std::vector<int>{0x65, 0x89, 0x09, 0xB4, 0x48, 0x14, 0x89, 0xAB}), first_bytes(rng, 8));

    // Reseeding replaces everything: the empty seed stirs in the extra word only.
    srng_seed(&rng, 0, nullptr, 0);
    EXPECT_EQ((std::vector<int>{0xBA, 0x86, 0x90, 0x37, 0x5F, 0x09, 0xA5, 0xCB}), first_bytes(rng, 8));
}

TEST(StrongRng, ServesThePoolThenRefillsAfterThe32ndByte)
{
    STRONGRNG rng{};
    srng_seed(&rng, 3, reinterpret_cast<const unsigned char *>("xyz"), 0);
    unsigned char pool[32];
    std::memcpy(pool, rng.pool, 32);
    for (int i = 0; i < 31; i++)
        ASSERT_EQ(pool[i], srng_byte(&rng));
    EXPECT_EQ(31, rng.pool_pos);
    EXPECT_EQ(pool[31], srng_byte(&rng));
    EXPECT_EQ(0, rng.pool_pos);
    EXPECT_NE(0, std::memcmp(pool, rng.pool, 32));
    EXPECT_EQ(rng.pool[0], srng_byte(&rng));
}

TEST(StrongRng, SameSeedSameSequenceAndOneByteChangesAll)
{
    unsigned char seed[20];
    for (int i = 0; i < 20; i++)
        seed[i] = static_cast<unsigned char>(i * 37 + 1);
    STRONGRNG a{}, b{}, c{};
    srng_seed(&a, 20, seed, 0);
    srng_seed(&b, 20, seed, 0);
    seed[19] ^= 1;
    srng_seed(&c, 20, seed, 0);
    auto sa = first_bytes(a, 100), sb = first_bytes(b, 100), sc = first_bytes(c, 100);
    EXPECT_EQ(sa, sb);
    int same = 0;
    for (int i = 0; i < 100; i++)
        same += sa[i] == sc[i];
    EXPECT_LT(same, 5);

    // The extra word is stirred in as well.
    STRONGRNG d{};
    seed[19] ^= 1;
    srng_seed(&d, 20, seed, 1);
    EXPECT_NE(sa, first_bytes(d, 100));
}

// The draw below a bound, replayed on a second generator with the same seed: L words (first
// byte most significant in each word, each new word on top), one more when they are below w,
// then reduced modulo w; the next byte shows how many bytes were consumed.
TEST(StrongRng, BelowDrawsLOrLPlusOneWordsAndReduces)
{
    bt::Ctx ctx(12);
    bt::Num w(ctx), x(ctx);
    bt::Gen g(31);
    STRONGRNG rng{}, ref{};
    srng_seed(&rng, 3, reinterpret_cast<const unsigned char *>("key"), 0);
    srng_seed(&ref, 3, reinterpret_cast<const unsigned char *>("key"), 0);
    bt::Mpz W, V, T;
    int short_draws = 0, long_draws = 0;
    for (int it = 0; it < 300; it++) {
        g.value(W, 1 + g.below(11), false);
        if (mpz_sgn(W.v) == 0 || it == 0)
            mpz_set_ui(W, 1);
        bt::from_mpz(w, W);
        srng_below(ctx, &rng, w, x);
        const size_t L = (mpz_sizeinbase(W, 2) + 31) / 32;
        mpz_set_ui(V, 0);
        for (size_t i = 0; i <= L; i++) {
            if (i == L && mpz_cmp(V, W) >= 0)
                break;
            uint32_t t = 0;
            for (int b = 0; b < 4; b++)
                t = (t << 8) | static_cast<uint32_t>(srng_byte(&ref));
            mpz_set_ui(T, t);
            mpz_mul_2exp(T, T, 32 * i);
            mpz_add(V, V, T);
            if (i == L)
                long_draws++;
            else if (i == L - 1 && mpz_cmp(V, W) >= 0)
                short_draws++;
        }
        mpz_mod(V, V, W);
        ASSERT_EQ(bt::hex(V), bt::hex(x)) << "w=" << bt::hex(W);
        ASSERT_EQ(srng_byte(&ref), srng_byte(&rng)) << "bytes consumed, w=" << bt::hex(W);
    }
    EXPECT_GT(short_draws, 20);
    EXPECT_GT(long_draws, 20);
    EXPECT_EQ(0, ctx->ERNUM);
    bnum_zero(w);
    srng_below(ctx, &rng, w, x);
    EXPECT_EQ(2, ctx->ERNUM);
}

// The engine's conventions at the generator's own loop: a fraction is error 12, and once an
// error stands nothing is drawn (the byte stream goes on where it was) and x keeps its value.
TEST(StrongRng, BelowRefusesFractionsAndDrawsNothingAfterAnError)
{
    bt::Ctx ctx(12);
    ctx->error_control = 1;
    bt::Num w(ctx), x(ctx);
    STRONGRNG rng{}, ref{};
    srng_seed(&rng, 3, reinterpret_cast<const unsigned char *>("key"), 0);
    srng_seed(&ref, 3, reinterpret_cast<const unsigned char *>("key"), 0);
    ctx->io_base = 10;
    ASSERT_GT(bnum_from_text(ctx, w, "7/3"), 0);
    bnum_set_int(ctx, 5, x);
    srng_below(ctx, &rng, w, x);
    EXPECT_EQ(BNUM_ERR_FRACTION, ctx->ERNUM);
    bnum_set_int(ctx, 1000, w);
    srng_below(ctx, &rng, w, x);
    EXPECT_EQ(BNUM_ERR_FRACTION, ctx->ERNUM);
    EXPECT_EQ(5, bnum_size(x));
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(srng_byte(&ref), srng_byte(&rng)) << "no byte was drawn";
}

// The table refresh against the recurrence written with its borrow rule spelled out (kept when
// the difference equals the minuend), on tables full of 0 and 2^32 - 1 words where that case
// is common: a refill's pool must be the digest of the low bytes of the reference draws.
TEST(StrongRng, RefreshKeepsTheBorrowRuleOnEqualDifferences)
{
    std::mt19937 gen(16);
    for (int round = 0; round < 200; round++) {
        STRONGRNG rng{};
        srng_seed(&rng, 0, nullptr, 0); // a seeded record, then a table of our own
        for (auto &w : rng.words) {
            const unsigned pick = gen() % 4;
            w = pick == 0 ? 0u : pick == 1 ? 0xFFFFFFFFu : pick == 2 ? 1u : gen();
        }
        rng.borrow = gen() & 1;
        rng.index = static_cast<int>(gen() % 38);
        rng.pool_pos = 31;

        uint32_t s[37];
        std::memcpy(s, rng.words, sizeof s);
        uint32_t borrow = rng.borrow;
        int index = rng.index;
        auto draw = [&]() -> uint32_t {
            if (++index < 37)
                return s[index];
            index = 0;
            for (int i = 0, k = 13; i < 37; i++, k = (k + 1) % 37) {
                const uint32_t t = s[k], d = t - s[i] - borrow;
                if (d < t)
                    borrow = 0;
                else if (d > t)
                    borrow = 1;
                s[i] = d;
            }
            return s[0];
        };
        SHA256STATE st;
        sha256_start(&st);
        for (int i = 0; i < 128; i++)
            sha256_add_byte(&st, static_cast<int>(draw() & 0xff));
        unsigned char expect[32];
        sha256_finish(&st, expect);

        srng_byte(&rng); // the 32nd byte: refills
        ASSERT_EQ(0, std::memcmp(expect, rng.pool, 32)) << "round " << round;
        ASSERT_EQ(borrow, rng.borrow);
        ASSERT_EQ(0, std::memcmp(s, rng.words, sizeof s));
    }
}

#ifndef _WIN32 // fork
namespace {

// What a process draws after the fork: 64 generator bytes, a ciphertext of "hello" and the
// modulus of a new 1024-bit key, all from one environment.
std::string draws_after_fork(NRVENV *env)
{
    std::string out;
    for (int i = 0; i < 64; ++i)
        out += static_cast<char>(srng_byte(env->strong_rng));
    char text[512] = {};
    int n = 0;
    if (nrv_exd_bstream(env, "hello", 5, text, &n, NRVPAR_ENCRYPT) == NRV_OK)
        out += std::string("|") + text;
    char modulus[NRVPAR_MAX_PATH] = {};
    if (nrv_new_keypair(env, 1024) == NRV_OK && nrv_get_keypair(env, nullptr, nullptr, modulus) == NRV_OK)
        out += std::string("|") + modulus;
    return out;
}

// Runs draws_after_fork in a forked child and returns what it drew ("" on failure).
std::string child_draws(NRVENV *env, const std::function<void()> &before = [] {})
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        before();
        const std::string s = draws_after_fork(env);
        const bool ok = write(fds[1], s.data(), s.size()) == static_cast<ssize_t>(s.size());
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(r));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : "";
}

} // namespace

// Parent and child of a fork never share generator output: no equal OAEP seeds, no equal keys.
// The parent goes on exactly as if there had been no fork.
TEST(StrongRng, ForkedChildrenDrawFreshBytes)
{
    int status = -1;
    NRVENV *env = nrv_create_env(1024, 0, &status);
    ASSERT_EQ(NRV_OK, status);
    ASSERT_EQ(NRV_OK, nrv_new_keypair(env, 1024));
    ASSERT_EQ(NRV_OK, nrv_set_rsa_dir(env, 1));
    const STRONGRNG before = *env->strong_rng; // a copy that never draws in the parent

    const std::string first = child_draws(env), second = child_draws(env);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // A child that forks again draws afresh too, and so does the grandchild.
    const std::string child = child_draws(env, [&] { (void)child_draws(env); });
    ASSERT_FALSE(child.empty());

    STRONGRNG copy = before;
    std::string expected;
    for (int i = 0; i < 64; ++i)
        expected += static_cast<char>(srng_byte(&copy));
    const std::string parent = draws_after_fork(env);
    EXPECT_EQ(expected, parent.substr(0, 64)) << "the parent's sequence is the seeded one";

    const std::string all[] = {first, second, child, parent};
    for (std::size_t i = 0; i < std::size(all); ++i) {
        EXPECT_EQ(2u, static_cast<std::size_t>(std::count(all[i].begin() + 64, all[i].end(), '|'))) << i;
        for (std::size_t j = i + 1; j < std::size(all); ++j) {
            EXPECT_NE(all[i].substr(0, 64), all[j].substr(0, 64)) << i << " " << j;
            EXPECT_NE(all[i].substr(64), all[j].substr(64)) << i << " " << j;
        }
    }
    nrv_delete_env(env);
}
#endif
