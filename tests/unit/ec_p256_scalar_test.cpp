// The fixed-width P-256 scalars against GMP: reduction of 32-byte values on both sides of the
// order, the shortest bytes of scalars with leading zero bytes, and draws that stay in [1, n-1].
#include <gtest/gtest.h>

#include <gmp.h>

#include <random>
#include <vector>

#include "ct/ct_util.h"
#include "ec/ec_p256_scalar.h"

namespace {

const char *const kOrder = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

struct Order {
    uint64_t limbs[4];
    mpz_t z;
    Order()
    {
        mpz_init_set_str(z, kOrder, 16);
        unsigned char b[32];
        size_t n = 0;
        mpz_export(b, &n, 1, 1, 1, 0, z);
        ct::from_bytes(limbs, 4, b, 32);
    }
    ~Order() { mpz_clear(z); }
};

std::vector<unsigned char> bytes_of(const uint64_t s[4])
{
    std::vector<unsigned char> b(32);
    ct::to_bytes(b.data(), 32, s, 4);
    return b;
}

TEST(P256Scalar, ReducesLikeGmpOnBothSidesOfTheOrder)
{
    Order n;
    std::mt19937_64 gen(256);
    mpz_t v, want, got;
    mpz_inits(v, want, got, nullptr);
    for (int i = 0; i < 400; i++) {
        std::vector<unsigned char> b(32);
        for (auto &c : b)
            c = static_cast<unsigned char>(gen());
        if (i % 4 == 0) // at or just above n: 0xFFFFFFFF00000000 FFFF... is n's own top
            for (int k = 0; k < 8; k++)
                b[k] = static_cast<unsigned char>(k < 4 ? 0xff : 0x00);
        if (i == 1) // n itself
            mpz_export(b.data(), nullptr, 1, 1, 1, 0, n.z);
        const int len = i % 7 == 3 ? 31 - i % 5 : 32;
        mpz_import(v, static_cast<size_t>(len), 1, 1, 1, 0, b.data() + (32 - len));
        mpz_mod(want, v, n.z);
        uint64_t s[4];
        ec_scalar_reduce(b.data() + (32 - len), len, n.limbs, s);
        const std::vector<unsigned char> out = bytes_of(s);
        mpz_import(got, 32, 1, 1, 1, 0, out.data());
        ASSERT_EQ(0, mpz_cmp(want, got)) << "case " << i;
    }
    mpz_clears(v, want, got, nullptr);
}

TEST(P256Scalar, ShortestBytesDropExactlyTheLeadingZeros)
{
    for (int zeros = 0; zeros <= 32; zeros++) {
        std::vector<unsigned char> b(32, 0);
        for (int i = zeros; i < 32; i++)
            b[static_cast<size_t>(i)] = static_cast<unsigned char>(i == zeros ? 0x01 : 0xa5);
        uint64_t s[4];
        ct::from_bytes(s, 4, b.data(), 32);
        unsigned char out[32];
        const int len = ec_scalar_to_bytes(s, out);
        ASSERT_EQ(32 - zeros, len);
        EXPECT_EQ(std::vector<unsigned char>(b.begin() + zeros, b.end()), std::vector<unsigned char>(out, out + len));
    }
}

TEST(P256Scalar, DrawsStayInOneToNMinusOne)
{
    Order n;
    STRONGRNG rng{};
    srng_seed(&rng, 3, reinterpret_cast<const unsigned char *>("abc"), 0);
    mpz_t v;
    mpz_init(v);
    for (int i = 0; i < 200; i++) {
        uint64_t s[4];
        ASSERT_TRUE(ec_scalar_draw(&rng, n.limbs, s));
        const std::vector<unsigned char> b = bytes_of(s);
        mpz_import(v, 32, 1, 1, 1, 0, b.data());
        ASSERT_GT(mpz_sgn(v), 0);
        ASSERT_LT(mpz_cmp(v, n.z), 0);
    }
    // An order of 1 leaves no value to draw: refused, with s zero.
    const uint64_t one[4] = {1, 0, 0, 0};
    uint64_t s[4] = {7, 7, 7, 7};
    EXPECT_FALSE(ec_scalar_draw(&rng, one, s));
    EXPECT_EQ(0u, s[0] | s[1] | s[2] | s[3]);
    mpz_clear(v);
}

} // namespace
