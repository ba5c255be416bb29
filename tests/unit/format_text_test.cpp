#include <gtest/gtest.h>

#include <cstring>

#include "norva.h"
#include "norvausr/format_text.h"
#include "norvausr/secure_wipe.h"

TEST(FormatText, WritesAndCountsWithoutTerminator)
{
    char out[64];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(10, nrv_format_text(out, "%s-%03d", "abcdef", 7));
    EXPECT_STREQ("abcdef-007", out);
    EXPECT_EQ('x', out[11]); // nothing written past the terminator
}

TEST(FormatText, NullDestinationWritesNothing)
{
    EXPECT_EQ(0, nrv_format_text(nullptr, "%d", 12345));
}

TEST(FormatText, EmptyResult)
{
    char out[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(0, nrv_format_text(out, "%s", ""));
    EXPECT_EQ('\0', out[0]);
}

TEST(Version, TextsAndNumbers)
{
    int major = 0, minor = 0, release = 0, revision = 0;
    char text[64];
    EXPECT_EQ(NRV_OK, nrv_get_verkey(&major, &minor, &release, &revision, text));
    EXPECT_EQ(1, major);
    EXPECT_EQ(2, minor);
    EXPECT_EQ(5, release);
    EXPECT_EQ(285, revision);
    EXPECT_STREQ("Release Build, Win32x86 XVBT", text);
    EXPECT_EQ(NRV_OK, nrv_get_verstr(text));
    EXPECT_STREQ("1.2.285 (Win32x86 Release Build XVBT)", text);
    EXPECT_EQ(NRV_OK, nrv_get_verkey(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(NRV_OK, nrv_get_verstr(nullptr));
}

TEST(SecureWipe, ZeroesAndToleratesNull)
{
    unsigned char buf[32];
    std::memset(buf, 0xA5, sizeof buf);
    nrv_secure_wipe(buf, sizeof buf);
    for (unsigned char b : buf)
        EXPECT_EQ(0, b);
    nrv_secure_wipe(nullptr, 10);
}
