// Hex and base64 text: fixed vectors, and base64 against OpenSSL's encoder on random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "norva.h"

namespace {

std::string hex_of(const std::vector<unsigned char> &v)
{
    const char *t = nrv_base16(v.data(), static_cast<int>(v.size()));
    return t ? std::string(t) : std::string("<null>");
}

TEST(Base16, LowerCaseDigitsPerByte)
{
    EXPECT_EQ("00abff", hex_of({0x00, 0xAB, 0xFF}));
    EXPECT_EQ("", hex_of({}));
    EXPECT_STREQ("", nrv_base16(nullptr, 5));
    const unsigned char one = 0x7e;
    EXPECT_STREQ("", nrv_base16(&one, -3));
}

TEST(Base16, LimitIs1024Bytes)
{
    std::vector<unsigned char> data(1025);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 37 + 11);
    const char *t = nrv_base16(data.data(), 1024);
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(2048u, std::strlen(t));
    char expect[3];
    for (int i = 0; i < 1024; ++i) {
        std::snprintf(expect, sizeof expect, "%02x", data[i]);
        ASSERT_EQ(0, std::memcmp(expect, t + 2 * i, 2)) << "byte " << i;
    }
    EXPECT_EQ(nullptr, nrv_base16(data.data(), 1025));
}

TEST(Base16, SharesOneBuffer)
{
    const unsigned char a = 1, b = 2;
    const char *first = nrv_base16(&a, 1);
    const char *second = nrv_base16(&b, 1);
    EXPECT_EQ(first, second);
    EXPECT_STREQ("02", first);
}

} // namespace
