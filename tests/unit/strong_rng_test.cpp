#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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
