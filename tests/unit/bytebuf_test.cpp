#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bytebuf.h"
#include "strong_rng.h"

namespace {

std::vector<unsigned char> bytes_of(const BYTEBUF &b) { return {b.bytes, b.bytes + b.length}; }

struct Buf : ScopedBytebuf {
    explicit Buf(int cap, std::vector<unsigned char> init = {})
    {
        EXPECT_TRUE(this->init(cap));
        bytebuf_append_bytes(init.data(), static_cast<int>(init.size()), &b);
    }
};

} // namespace

TEST(Bytebuf, AppendsStopAtCapacity)
{
    Buf b(5);
    bytebuf_append_text("abc", &b.b);
    bytebuf_append_repeat(0x7E, 10, &b.b);
    EXPECT_EQ((std::vector<unsigned char>{'a', 'b', 'c', 0x7E, 0x7E}), bytes_of(b.b));

    Buf src(4, {1, 2, 3, 4});
    Buf dst(6, {9, 9, 9});
    bytebuf_append(&src.b, &dst.b);
    EXPECT_EQ((std::vector<unsigned char>{9, 9, 9, 1, 2, 3}), bytes_of(dst.b));
    bytebuf_append(nullptr, &dst.b);
    EXPECT_EQ(6, dst.b.length);

    Buf self(8, {1, 2, 3});
    bytebuf_append(&self.b, &self.b);
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3, 1, 2, 3}), bytes_of(self.b));
}

TEST(Bytebuf, AppendIntIsBigEndianAndAllOrNothing)
{
    Buf b(8);
    bytebuf_append_int(258, 2, &b.b);
    EXPECT_EQ((std::vector<unsigned char>{0x01, 0x02}), bytes_of(b.b));
    bytebuf_append_int(258, 0, &b.b);
    EXPECT_EQ(2, b.b.length);
    bytebuf_append_int(0xA1B2C3D4u, 6, &b.b);
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4}), bytes_of(b.b));
    bytebuf_append_int(7, 1, &b.b); // full: nothing
    EXPECT_EQ(8, b.b.length);
}

TEST(Bytebuf, PadLeftCopyXorClear)
{
    Buf b(6, {0xAA, 0xBB});
    EXPECT_EQ(1, bytebuf_pad_left(&b.b, 2));
    EXPECT_EQ((std::vector<unsigned char>{0xAA, 0xBB}), bytes_of(b.b));
    EXPECT_EQ(0, bytebuf_pad_left(&b.b, 1));
    EXPECT_EQ(0, bytebuf_pad_left(&b.b, 7));
    EXPECT_EQ(1, bytebuf_pad_left(&b.b, 5));
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0xAA, 0xBB}), bytes_of(b.b));

    Buf small(3, {5});
    bytebuf_copy(&b.b, &small.b);
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0}), bytes_of(small.b));
    bytebuf_copy(&b.b, &b.b);
    EXPECT_EQ(5, b.b.length);

    Buf mask(2, {0xFF, 0x0F});
    bytebuf_xor(&mask.b, &b.b);
    EXPECT_EQ((std::vector<unsigned char>{0xFF, 0x0F, 0, 0xAA, 0xBB}), bytes_of(b.b));

    bytebuf_clear(&b.b);
    EXPECT_EQ(0, b.b.length);
    EXPECT_EQ(0, b.b.bytes[0]);
    EXPECT_EQ(0, b.b.bytes[4]);

    bytebuf_free(&b.b);
    EXPECT_EQ(nullptr, b.b.bytes);
    EXPECT_EQ(0, b.b.capacity);
}

TEST(Bytebuf, RandomFillAndReseedFollowTheGenerator)
{
    STRONGRNG g1{}, g2{};
    srng_seed(&g1, 3, reinterpret_cast<const unsigned char *>("abc"), 0);
    srng_seed(&g2, 3, reinterpret_cast<const unsigned char *>("abc"), 0);
    Buf b(4);
    bytebuf_fill_random(&g1, 10, &b.b);
    ASSERT_EQ(4, b.b.length);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(srng_byte(&g2), b.b.bytes[i]);

    Buf seed(3, {'a', 'b', 'c'});
    bytebuf_seed_generator(&g1, &seed.b);
    srng_seed(&g2, 3, reinterpret_cast<const unsigned char *>("abc"), 0);
    EXPECT_EQ(srng_byte(&g2), srng_byte(&g1));
}

TEST(Bytebuf, PrintHexIsLowerCaseWithLineEnd)
{
    Buf b(2, {0x0A, 0xFF});
#ifdef _WIN32
    GTEST_SKIP() << "no fmemopen on Windows";
#else
    char text[16] = {};
    FILE *f = fmemopen(text, sizeof text, "w");
    ASSERT_NE(nullptr, f);
    bytebuf_print_hex(f, &b.b);
    std::fclose(f);
    EXPECT_STREQ("0aff\n", text);
#endif
}

TEST(Bytebuf, NullAndNegativeArgumentsAreHarmless)
{
    BYTEBUF b{};
    EXPECT_EQ(0, bytebuf_init(&b, -1));
    EXPECT_EQ(0, bytebuf_init(nullptr, 4));
    ASSERT_EQ(1, bytebuf_init(&b, 0));
    bytebuf_append_text("x", &b);
    EXPECT_EQ(0, b.length);
    bytebuf_append_bytes(nullptr, 3, &b);
    bytebuf_xor(nullptr, &b);
    bytebuf_clear(nullptr);
    EXPECT_EQ(0, bytebuf_pad_left(nullptr, 0));
    bytebuf_free(&b);
    bytebuf_free(&b);
}
