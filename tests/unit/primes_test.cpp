// The small-prime sieve, trial division and the probable-prime test (against GMP's).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bignum/fixed_kernel.h"
#include "ct/limbs_adx.h"
#include "modular_test_util.h"
#include "forced_kernel.h"

using bt::Ctx;
using bt::Mpz;
using bt::Num;

TEST(Sieve, TablesForBothBounds)
{
    Ctx ctx(4);
    bnum_sieve(ctx, 10000);
    ASSERT_NE(nullptr, ctx->small_primes);
    int n = 0;
    while (ctx->small_primes[n] != 0)
        n++;
    EXPECT_EQ(1229, n);
    EXPECT_EQ(2, ctx->small_primes[0]);
    EXPECT_EQ(9973, ctx->small_primes[1228]);
    for (int bound : {1000, 5, 998}) {
        bnum_sieve(ctx, bound);
        n = 0;
        while (ctx->small_primes[n] != 0)
            n++;
        EXPECT_EQ(168, n) << bound;
        EXPECT_EQ(997, ctx->small_primes[167]);
    }
    bnum_sieve(ctx, 0);
    EXPECT_EQ(nullptr, ctx->small_primes);
    bnum_sieve(ctx, 1 << 30);
    EXPECT_EQ(14, ctx->ERNUM);
}

TEST(SmallPrimeDivide, Cases)
{
    Ctx ctx(4);
    Num x(ctx), y(ctx);
    struct Case {
        int x;
        int same;   // result with x and y the same number
        int apart;  // result with a separate y
        int rest;   // y afterwards, separate case
    };
    const Case cases[] = {
        {2, 1, 1, 2},       {9973, 1, 1, 9973},   {10007, 1, 1, 10007}, {15, 0, 1, 5},
        {1024, 0, 1, 2},    {3 * 5 * 7, 0, 1, 7}, {3 * 1009, 0, 1, 1009}, {1, 1, 1, 1},
        {1018081, 2, 2, 1018081}, // 1009², beyond the table
        {1009 * 1013, 2, 2, 1009 * 1013},
    };
    for (const Case &c : cases) {
        bnum_set_int(ctx, c.x, x);
        EXPECT_EQ(c.same, bnum_smallprime_divide(ctx, x, x)) << c.x;
        EXPECT_EQ(c.x, bnum_size(x));
        EXPECT_EQ(c.apart, bnum_smallprime_divide(ctx, x, y)) << c.x;
        EXPECT_EQ(c.rest, bnum_size(y)) << c.x;
    }
    EXPECT_EQ(0, ctx->ERNUM);
}

TEST(IsPrime, AgreesWithGmpOnRandomOddNumbersPrimesAndComposites)
{
    Ctx ctx(40);
    bt::Gen g(99);
    Num x(ctx);
    Mpz X, Q;
    for (int it = 0; it < 600; it++) {
        g.value(X, 1 + g.below(it < 300 ? 2 : 16), false);
        mpz_setbit(X, 0);
        if (it % 3 == 0)
            mpz_nextprime(X, X);
        if (it % 6 == 1) { // a product of two primes
            mpz_nextprime(Q, X);
            mpz_tdiv_r_2exp(X, X, 600);
            mpz_mul(X, X, Q);
        }
        bt::from_mpz(x, X);
        const int want = mpz_probab_prime_p(X, 40) != 0 ? 1 : 0;
        ASSERT_EQ(want, bnum_is_prime(ctx, x)) << bt::hex(X);
        ASSERT_EQ(0, ctx->ERNUM);
    }
    // Carmichael numbers, strong pseudoprimes to small bases, and edge values.
    const char *composites[] = {"561", "1105", "1729", "2465", "2821", "6601", "8911", "41041", "825265",
                                "321197185", "5394826801", "232250619601", "9746347772161",
                                "3215031751", "2152302898747", "3474749660383", "341550071728321",
                                "3825123056546413051", "318665857834031151167461",
                                "3317044064679887385961981", "0", "1", "4", "1000001"};
    for (const char *s : composites) {
        mpz_set_str(X, s, 10);
        bt::from_mpz(x, X);
        EXPECT_EQ(0, bnum_is_prime(ctx, x)) << s;
    }
    const char *primes[] = {"2", "3", "9973", "10007", "1000003", "2147483647", "4294967291",
                            "18446744073709551557", "170141183460469231731687303715884105727"};
    for (const char *s : primes) {
        mpz_set_str(X, s, 10);
        bt::from_mpz(x, X);
        EXPECT_EQ(1, bnum_is_prime(ctx, x)) << s;
    }
    bnum_set_int(ctx, -7, x);
    EXPECT_EQ(0, bnum_is_prime(ctx, x));
    EXPECT_EQ(0, ctx->ERNUM);
}

namespace {
int g_calls;
int g_stop_after;
int counting_callback()
{
    g_calls++;
    return g_calls != g_stop_after;
}
} // namespace

// The callback runs once per exponent bit inside each round and once after it; the rounds
// follow the size rule, and a zero from the callback after a round stops the test with 0.
TEST(IsPrime, RoundRuleCallbackAndPendingError)
{
    Ctx ctx(40);
    Num x(ctx);
    Mpz X, Q;
    bnum_set_callback(ctx, counting_callback);
    struct Case {
        int bits, rounds_setting, rounds;
    };
    for (const Case &c : {Case{512, 50, 3}, Case{1024, 50, 2}, Case{200, 6, 6}, Case{221, 500, 10 * 100 / 11 + 2}}) {
        mpz_set_ui(X, 1);
        mpz_mul_2exp(X, X, static_cast<unsigned long>(c.bits - 1));
        mpz_nextprime(X, X);
        ASSERT_EQ(static_cast<size_t>(c.bits), mpz_sizeinbase(X, 2));
        bt::from_mpz(x, X);
        ctx->prime_rounds = c.rounds_setting;
        mpz_sub_ui(Q, X, 1);
        const unsigned long s = mpz_scan1(Q, 0);
        mpz_tdiv_q_2exp(Q, Q, s);
        const int per_round = static_cast<int>(mpz_sizeinbase(Q, 2)) - 1 + 1;
        g_calls = 0;
        g_stop_after = -1;
        EXPECT_EQ(1, bnum_is_prime(ctx, x));
        EXPECT_EQ(c.rounds * per_round, g_calls) << c.bits;
        g_calls = 0;
        g_stop_after = per_round; // the callback after the first round says stop
        EXPECT_EQ(0, bnum_is_prime(ctx, x));
    }
    bnum_set_callback(ctx, nullptr);
    ctx->ERNUM = 3;
    bnum_set_int(ctx, 15, x);
    EXPECT_EQ(1, bnum_is_prime(ctx, x));
}

namespace {
// Miller-Rabin with one base b, by GMP: true when the odd composite n passes (b is a strong liar).
bool strong_liar(mpz_srcptr n, unsigned long b)
{
    Mpz q, z, nm1, base;
    mpz_sub_ui(nm1, n, 1);
    const unsigned long s = mpz_scan1(nm1, 0);
    mpz_tdiv_q_2exp(q, nm1, s);
    mpz_set_ui(base, b);
    mpz_powm(z, base, q, n);
    if (mpz_cmp_ui(z.v, 1) == 0 || mpz_cmp(z, nm1) == 0)
        return true;
    for (unsigned long j = 1; j < s; j++) {
        mpz_powm_ui(z, z, 2, n);
        if (mpz_cmp(z, nm1) == 0)
            return true;
    }
    return false;
}
} // namespace

// The bases come from the context's own seeded generator: each word taken as a signed value,
// reduced mod 2^30 keeping its sign, then mod x when x is below 2^30, redrawn while below 2.
// Composites p(2p - 1) (p = 3 mod 4, both prime, no factor in the table) have about a quarter
// of all bases as strong liars, so with one round the answer shows which base was used, and
// the generator's next word shows how many were drawn.
TEST(IsPrime, BasesFollowTheSeededGeneratorRule)
{
    for (unsigned long p : {1171ul, 1048759ul}) { // 2741311 < 2^30 < 2199789831403
        Ctx ctx(4), ref(4);
        Num x(ctx);
        Mpz n;
        mpz_set_ui(n, 2 * p - 1);
        mpz_mul_ui(n, n, p);
        bt::from_mpz(x, n);
        const bool small = mpz_cmp_ui(n.v, 1ul << 30) < 0;
        for (int rounds : {1, 2}) {
            ctx->prime_rounds = rounds;
            int passed = 0;
            for (unsigned seed = 1; seed <= 150; seed++) {
                bnum_rand_seed(ctx, seed);
                bnum_rand_seed(ref, seed);
                bool expect = true;
                for (int r = 0; r < rounds && expect; r++) {
                    long b;
                    do {
                        b = static_cast<int32_t>(bnum_rand_word(ref)) % (1l << 30);
                        if (small)
                            b %= static_cast<long>(mpz_get_ui(n));
                    } while (b < 2);
                    expect = strong_liar(n, static_cast<unsigned long>(b));
                }
                ASSERT_EQ(expect ? 1 : 0, bnum_is_prime(ctx, x)) << p << " seed " << seed;
                ASSERT_EQ(bnum_rand_word(ref), bnum_rand_word(ctx)) << p << " seed " << seed;
                passed += expect;
            }
            EXPECT_GT(passed, 0) << p; // the liars do occur
            EXPECT_LT(passed, 150) << p;
        }
        EXPECT_EQ(0, ctx->ERNUM);
    }
}

// Eight-word numbers take the fixed-size rounds and the division-free trial division: on every
// kernel forced in turn (none is the general path) the answer agrees with GMP, the generator
// has drawn the same bases, and trial division leaves the same outputs.
TEST(IsPrime, FixedSizeRoundsOnEveryKernelAgreeWithGmpAndDrawTheSameBases)
{
    std::vector<ec::Kernel> kernels = {ec::Kernel::none, ec::Kernel::any256};
#if defined(FE256_ADX) && defined(BN_ADX_KERNELS)
    if (bn::adx::available)
        kernels.push_back(ec::Kernel::any256_adx);
#endif
    bt::Gen g(256);
    Mpz X, Q, F;
    std::vector<std::string> cases;
    for (int it = 0; it < 160; it++) {
        g.value(X, 8, false); // eight words
        mpz_setbit(X, 255 - static_cast<int>(g.below(31)));
        mpz_setbit(X, 0);
        mpz_tdiv_r_2exp(X, X, 256);
        if (it % 4 == 0)
            mpz_nextprime(X, X);
        if (it % 4 == 1) { // a product of two 128-bit primes
            mpz_tdiv_r_2exp(Q, X, 128);
            mpz_setbit(Q, 127);
            mpz_nextprime(Q, Q);
            mpz_tdiv_q_2exp(X, X, 128);
            mpz_setbit(X, 127);
            mpz_nextprime(X, X);
            mpz_mul(X, X, Q);
        }
        if (it % 4 == 2) { // one small factor from the table, or one just above it
            mpz_tdiv_r_2exp(X, X, 240);
            mpz_nextprime(X, X);
            const unsigned long f[] = {3, 5, 7, 9973, 9949, 10007, 16411};
            mpz_mul_ui(X, X, f[it % 7]);
        }
        if (mpz_sizeinbase(X, 2) > 224 && mpz_sizeinbase(X, 2) <= 256)
            cases.push_back(bt::hex(X));
    }
    // A strong pseudoprime to many bases is caught as the general rounds catch it: p (2p - 1).
    mpz_set_str(F, "1", 10);
    mpz_mul_2exp(F, F, 120);
    mpz_nextprime(F, F);
    while (true) {
        mpz_mul_2exp(Q, F, 1);
        mpz_sub_ui(Q, Q, 1);
        if (mpz_probab_prime_p(Q, 30))
            break;
        mpz_nextprime(F, F);
    }
    mpz_mul(X, F, Q);
    cases.push_back(bt::hex(X));

    for (const std::string &hx : cases) {
        mpz_set_str(X, hx.c_str(), 16);
        const int want = mpz_probab_prime_p(X, 40) != 0 ? 1 : 0;
        std::vector<uint32_t> state;
        int index = -1, split = -1;
        std::string rest;
        for (ec::Kernel k : kernels) {
            ForcedKernel forced(k);
            Ctx ctx(8);
            ctx->prime_rounds = 50;
            bnum_sieve(ctx, 10000);
            Num x(ctx), y(ctx);
            bt::from_mpz(x, X);
            ASSERT_EQ(want, bnum_is_prime(ctx, x)) << hx << " kernel " << static_cast<int>(k);
            const std::vector<uint32_t> s(ctx->rand_state, ctx->rand_state + BNUM_RAND_WORDS);
            const int sd = bnum_smallprime_divide(ctx, x, y);
            if (index < 0) {
                state = s;
                index = ctx->rand_index;
                split = sd;
                rest = bt::hex(static_cast<const BNUM *>(y));
            } else {
                EXPECT_EQ(state, s) << hx;
                EXPECT_EQ(index, ctx->rand_index) << hx;
                EXPECT_EQ(split, sd) << hx;
                EXPECT_EQ(rest, bt::hex(static_cast<const BNUM *>(y))) << hx;
            }
            EXPECT_EQ(0, ctx->ERNUM);
        }
    }
}
