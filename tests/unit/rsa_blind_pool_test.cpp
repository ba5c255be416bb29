// The blinding pairs: r uniform in [1, n - 1], r·r^-1 = 1 mod n, for moduli whose draws a
// careless cut would get wrong (the smallest odd modulus with room for two values, and one whose
// top limb is far from full).
#include <gtest/gtest.h>

#include <gmp.h>

#include <cmath>
#include <map>

#include "rsa/rsa_blind_pool.h"

namespace {

struct Case {
    const char *what;
    int nn;
    uint64_t n[2];
    int draws;
};

// r and ri as GMP numbers, checked against n.
void check_pair(const Case &c, const uint64_t *r, const uint64_t *ri)
{
    mpz_t n, a, b;
    mpz_inits(n, a, b, nullptr);
    mpz_import(n, static_cast<size_t>(c.nn), -1, 8, 0, 0, c.n);
    mpz_import(a, static_cast<size_t>(c.nn), -1, 8, 0, 0, r);
    mpz_import(b, static_cast<size_t>(c.nn), -1, 8, 0, 0, ri);
    EXPECT_GT(mpz_sgn(a), 0) << c.what << ": r = 0";
    EXPECT_LT(mpz_cmp(a, n), 0) << c.what << ": r not below n";
    mpz_mul(a, a, b);
    mpz_mod(a, a, n);
    EXPECT_EQ(0, mpz_cmp_ui(a, 1)) << c.what << ": r·ri is not 1 mod n";
    mpz_clears(n, a, b, nullptr);
}

TEST(BlindPool, RIsUniformInOneToNMinusOneAndInvertible)
{
    const Case cases[] = {
        {"n = 3: r is 1 or 2, never 0", 1, {3, 0}, 2000},
        {"n = 12·2^64 + 1: the top limb of r spread over 0..11", 2, {1, 12}, 2400},
    };
    for (const Case &c : cases) {
        std::map<uint64_t, int> seen; // n = 3: r itself; otherwise r's top limb
        for (int i = 0; i < c.draws; i++) {
            uint64_t r[2] = {}, ri[2] = {};
            ASSERT_EQ(RSA_BLIND_OK, rsa_blind_pair(c.n, c.nn, c.nn, r, ri)) << c.what;
            check_pair(c, r, ri);
            seen[r[c.nn - 1]]++;
        }
        const int buckets = c.nn == 1 ? 2 : 12;
        ASSERT_EQ(static_cast<size_t>(buckets), seen.size()) << c.what;
        const double expect = static_cast<double>(c.draws) / buckets;
        for (const auto &[value, count] : seen) {
            EXPECT_LT(value, c.nn == 1 ? 3u : 12u) << c.what;
            // Far outside 5 standard deviations of a uniform draw.
            EXPECT_NEAR(expect, count, 5 * std::sqrt(expect)) << c.what << ", value " << value;
        }
    }
}

} // namespace
