/*
 * Ties the short text hashes to the two-word mixing core beneath them. The core is checked against
 * published results, then each printed form is rebuilt from the core's two result words and
 * compared with what the public calls return. Rebuilt values would follow a changed constant, so
 * fixed strings for one input guard the constants themselves. The last tests cover which bytes
 * count and how refused calls behave.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "norva.h"
#include "shorthash/pair_hash.h"

namespace {

std::string hex8(std::uint32_t v)
{
    char s[9];
    std::snprintf(s, sizeof s, "%08X", v);
    return s;
}

struct Hashes {
    std::string h16, h12, h8;
};

Hashes all(const char *data, int len)
{
    char a[17], b[13], c[9];
    EXPECT_EQ(NRV_OK, nrv_get_hash16(data, len, a));
    EXPECT_EQ(NRV_OK, nrv_get_hash12(data, len, b));
    EXPECT_EQ(NRV_OK, nrv_get_hash8(data, len, c));
    return {a, b, c};
}

} // namespace

// With the published initial constant the core is lookup3's hashlittle2; these are the values
// its author publishes (results printed primary, secondary).
TEST(PairHash, PublishedLookup3Values)
{
    struct Case {
        const char *data;
        std::uint32_t primary, secondary, want_primary, want_secondary;
    } cases[] = {
        {"", 0, 0, 0xdeadbeef, 0xdeadbeef},
        {"", 0, 0xdeadbeef, 0xbd5b7dde, 0xdeadbeef},
        {"", 0xdeadbeef, 0xdeadbeef, 0x9c093ccd, 0xbd5b7dde},
        {"Four score and seven years ago", 0, 0, 0x17770551, 0xce7226e6},
        {"Four score and seven years ago", 0, 1, 0xe3607cae, 0xbd371de4},
        {"Four score and seven years ago", 1, 0, 0xcd628161, 0x6cbea4b3},
    };
    for (const Case &c : cases) {
        // p and s carry the seeds in and the results out, so each case works on copies.
        std::uint32_t p = c.primary, s = c.secondary;
        pair_hash32_with(0xdeadbeef, c.data, std::strlen(c.data), &p, &s);
        EXPECT_EQ(hex8(c.want_primary) + hex8(c.want_secondary), hex8(p) + hex8(s)) << c.data;
    }
}

TEST(PairHash, ConstantsAreDistinctWithSmallSeeds)
{
    const std::uint32_t v[] = {PAIRHASH_INIT, PAIRHASH_SEED_A, PAIRHASH_SEED_B, PAIRHASH_SEED_C};
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            EXPECT_NE(v[i], v[j]);
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(v[i] > 0 && v[i] < 1000);
}

TEST(ShortHash, EmptyInputTakesNoMixing)
{
    const Hashes h = all("", 0);
    // With no bytes the core returns its start values: the primary word is the constant plus both
    // seeds, the secondary the constant plus the primary seed. In the second published case
    // 0xdeadbeef + 0xdeadbeef wraps at 32 bits to 0xbd5b7dde.
    EXPECT_EQ(hex8(PAIRHASH_INIT + PAIRHASH_SEED_A + PAIRHASH_SEED_B) + hex8(PAIRHASH_INIT + PAIRHASH_SEED_A), h.h16);
    EXPECT_EQ(hex8((PAIRHASH_INIT + PAIRHASH_SEED_C + PAIRHASH_SEED_B) * 4) +
                  hex8((PAIRHASH_INIT + PAIRHASH_SEED_C) * 2).substr(0, 4),
              h.h12);
    EXPECT_EQ(hex8((PAIRHASH_INIT + PAIRHASH_SEED_A + PAIRHASH_SEED_C + PAIRHASH_INIT + PAIRHASH_SEED_A) * 4), h.h8);
}

// The printed forms follow from pair_hash32 with each variant's seeds.
TEST(ShortHash, VariantsPrintTheirSeedsResults)
{
    static const char literal[] = "Four score and seven years ago, with a zero \0 inside";
    // The explicit size keeps the inner zero and drops the literal's terminator, giving 52 bytes;
    // only the last length below reaches past that zero.
    const std::string data(literal, sizeof literal - 1);
    // Lookup3 works in 12-byte blocks, so 12 and 13, and 24 and 25, lie on either side of a block
    // edge.
    for (std::size_t len : {1u, 4u, 11u, 12u, 13u, 16u, 24u, 25u, 30u, 52u}) {
        const Hashes h = all(data.data(), static_cast<int>(len));
        std::uint32_t p = PAIRHASH_SEED_A, s = PAIRHASH_SEED_B;
        pair_hash32(data.data(), len, &p, &s);
        EXPECT_EQ(hex8(p) + hex8(s), h.h16) << len;
        p = PAIRHASH_SEED_C, s = PAIRHASH_SEED_B;
        pair_hash32(data.data(), len, &p, &s);
        // This keeps all 8 digits of p * 4 but only the top 4 of s * 2.
        EXPECT_EQ((hex8(p * 4) + hex8(s * 2)).substr(0, 12), h.h12) << len;
        p = PAIRHASH_SEED_A, s = PAIRHASH_SEED_C;
        pair_hash32(data.data(), len, &p, &s);
        EXPECT_EQ(hex8((p + s) * 4), h.h8) << len;
        // Multiplying by 4 clears the two low bits, so the eighth digit can only be 0, 4, 8 or C.
        EXPECT_NE(std::string::npos, std::string("048C").find(h.h12[7]));
        EXPECT_NE(std::string::npos, std::string("048C").find(h.h8[7]));
    }
}

// Every hash text ever handed out depends on the four constants: these must never change.
TEST(ShortHash, PinnedValues)
{
    const Hashes abc = all("abc", 3);
    EXPECT_EQ("00896AA245B1EBFD", abc.h16);
    EXPECT_EQ("A274EF04D307", abc.h12);
    EXPECT_EQ("81429610", abc.h8);
}

TEST(ShortHash, OnlyTheGivenBytesAndEveryByteCount)
{
    EXPECT_EQ(all("ab", 2).h16, all("abc", 2).h16);
    // The length decides, not a terminator: a zero byte counts, and so do the bytes after it.
    EXPECT_NE(all("ab\0", 3).h16, all("ab", 2).h16);
    EXPECT_NE(all("ab\0x", 4).h16, all("ab\0y", 4).h16);
}

TEST(ShortHash, RefusedCallsLeaveOutAlone)
{
    for (auto fn : {nrv_get_hash16, nrv_get_hash12, nrv_get_hash8}) {
        char out[17] = "untouched";
        EXPECT_EQ(NRVERR_INVALID_INPUT, fn("abc", -1, out));
        EXPECT_EQ(NRVERR_INVALID_NULL, fn(nullptr, 3, out));
        EXPECT_EQ(NRVERR_INVALID_NULL, fn("abc", 3, nullptr));
        EXPECT_STREQ("untouched", out);
        // Null data is accepted when the length is 0. This call succeeds and may write to out, so
        // it must follow the comparison.
        EXPECT_EQ(NRV_OK, fn(nullptr, 0, out));
    }
}
