#include <gtest/gtest.h>

#include "test_fs.h"
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "norva.h"

namespace {

class HashFile : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override
    {
        dir = scratch.path;
    }
    testfs::TempDir scratch{"norva_hashfile"};

    std::string write(const char *name, const std::string &content)
    {
        const std::string path = (dir / name).string();
        std::FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return path;
    }

    static std::string hash(const std::string &path, int bits)
    {
        char out[130];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(NRV_OK, nrv_hash_file(path.c_str(), out, bits));
        return out;
    }

    // Hex of nrv_get_sha over the given text.
    static std::string expected(const std::string &text, int bits)
    {
        unsigned char d[65];
        EXPECT_EQ(NRV_OK, nrv_get_sha(text.data(), static_cast<int>(text.size()),
                                      reinterpret_cast<char *>(d), bits));
        std::string s;
        char two[3];
        for (int i = 0; i < (bits < 1 ? 256 : bits) / 8; ++i) {
            std::snprintf(two, sizeof two, "%02x", d[i]);
            s += two;
        }
        return s;
    }
};

} // namespace

TEST_F(HashFile, LineEndsAreDroppedWhateverTheirConvention)
{
    const std::string want = "acd0c377fe36d5b209125185bc3ac41155ed1bf7103ef9f0c2aff4320460b6df";
    EXPECT_EQ(want, hash(write("lf.txt", "abc\ndef"), 256));
    EXPECT_EQ(want, hash(write("crlf.txt", "abc\r\ndef\r\n"), 256));
    EXPECT_EQ(want, hash(write("crlf.txt", "\r\n\r\nabc\n\r\rdef"), 0));
}

TEST_F(HashFile, EmptyFileAndDefaultSize)
{
    const std::string empty = "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470";
    EXPECT_EQ(empty, hash(write("empty.txt", ""), 256));
    const std::string path = write("x.txt", "some text");
    for (int bits : {0, -5, 256, 263})
        EXPECT_EQ(expected("some text", 256), hash(path, bits)) << bits;
}

TEST_F(HashFile, OtherSizesAgainstOpenSsl)
{
    const std::string content = "line one\r\nline two\n";
    const std::string path = write("sizes.txt", content);
    unsigned char md[20];
    unsigned len = 0;
    const std::string joined = "line oneline two";
    EVP_Digest(joined.data(), joined.size(), md, &len, EVP_sha1(), nullptr);
    char hexed[41];
    for (int i = 0; i < 20; ++i)
        std::snprintf(hexed + 2 * i, 3, "%02x", md[i]);
    EXPECT_EQ(std::string(hexed), hash(path, 160));
    EXPECT_EQ(40u, hash(path, 167).size());
    for (int bits : {224, 384, 512})
        EXPECT_EQ(expected(joined, bits), hash(path, bits)) << bits;
}

// At most 4096 characters other than line ends are hashed; the rest of the file is ignored.
TEST_F(HashFile, CutAfter4096RetainedCharacters)
{
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += static_cast<char>('A' + i % 26);
    EXPECT_EQ(expected(big.substr(0, 4096), 256), hash(write("big.txt", big), 256));
    EXPECT_NE(expected(big.substr(0, 4095), 256), hash(write("big.txt", big), 256));

    std::string with_line_ends;
    for (int i = 0; i < 5000; ++i)
        with_line_ends += big.substr(static_cast<std::size_t>(i), 1) + "\r\n";
    EXPECT_EQ(expected(big.substr(0, 4096), 256), hash(write("lines.txt", with_line_ends), 256));
}

TEST_F(HashFile, ZeroByteEndsTheText)
{
    EXPECT_EQ(expected("abc", 256), hash(write("zero.bin", std::string("abc\0def", 7)), 256));
}

TEST_F(HashFile, FailuresLeaveOutUntouched)
{
    const std::string path = write("f.txt", "abc");
    char out[130] = "untouched";
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_hash_file(nullptr, out, 256));
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_hash_file(path.c_str(), nullptr, 256));
    EXPECT_EQ(NRVERR_FILE_NOT_FOUND, nrv_hash_file((dir / "missing").string().c_str(), out, 256));
    EXPECT_EQ(NRVERR_FILE_NOT_FOUND, nrv_hash_file(dir.string().c_str(), out, 256));
    for (int bits : {8, 128, 1024})
        EXPECT_EQ(NRVERR_INVALID_INPUT, nrv_hash_file(path.c_str(), out, bits)) << bits;
    EXPECT_STREQ("untouched", out);
}
