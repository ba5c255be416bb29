// Hex and base64 text: fixed vectors, and base64 against OpenSSL's encoder on random bytes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>
#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "norva.h"

namespace {

// Copies the text, because the next nrv_base16 call writes over the same buffer. A null result
// becomes "<null>", so a refused conversion fails as a readable mismatch instead of building a
// string from null.
std::string hex_of(const std::vector<unsigned char> &v)
{
    const char *t = nrv_base16(v.data(), static_cast<int>(v.size()));
    return t ? std::string(t) : std::string("<null>");
}

TEST(Base16, LowerCaseDigitsPerByte)
{
    EXPECT_EQ("00abff", hex_of({0x00, 0xAB, 0xFF}));
    EXPECT_EQ("", hex_of({}));
    // A null source with a positive length and a negative length both give the empty text, not the
    // null that marks too long an input.
    EXPECT_STREQ("", nrv_base16(nullptr, 5));
    const unsigned char one = 0x7e;
    EXPECT_STREQ("", nrv_base16(&one, -3));
}

TEST(Base16, LimitIs1024Bytes)
{
    std::vector<unsigned char> data(1025);
    // 37 is odd, so any 256 neighbouring elements run through every byte value; the first two are
    // 11 (0b) and 48 (30).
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
    // One byte over the limit is refused whole, not cut short.
    EXPECT_EQ(nullptr, nrv_base16(data.data(), 1025));
}

// The second call changes what the first pointer shows, so a caller must copy a result before
// asking for another.
TEST(Base16, SharesOneBuffer)
{
    const unsigned char a = 1, b = 2;
    const char *first = nrv_base16(&a, 1);
    const char *second = nrv_base16(&b, 1);
    EXPECT_EQ(first, second);
    EXPECT_STREQ("02", first);
}

// The buffer holds the padded text plus one '#', which is outside the alphabet and must survive:
// the encoder writes no terminator. Four bytes give 4 * ((4 + 2) / 3) + 1 = 9, eight characters
// and the guard.
std::string encode(const std::string &bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '#');
    int n = -1;
    nrv_b64_encode(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()),
                   out.data(), &n);
    EXPECT_EQ('#', out.back()) << "wrote past the text";
    EXPECT_EQ(nrv_b64_encode_size(static_cast<int>(bytes.size())), static_cast<std::size_t>(n));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The buffer has room for a further group: 8 characters get 3 * 3 + 1 = 10 bytes, of which at most
// 6 are filled. The '#' right after the reported count must still be there.
std::string decode(const std::string &text, int len = 0)
{
    std::string out(3 * (text.size() / 4 + 1) + 1, '#');
    int n = -1;
    nrv_b64_decode(text.c_str(), len, reinterpret_cast<unsigned char *>(out.data()), &n);
    EXPECT_EQ(nrv_b64_decode_size(text.c_str()), static_cast<std::size_t>(n));
    EXPECT_EQ('#', out[static_cast<std::size_t>(n)]) << "wrote a terminator";
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(Base64, EncodeVectors)
{
    const struct { const char *in, *out; } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto &t : cases)
        EXPECT_EQ(t.out, encode(t.in)) << t.in;
}

TEST(Base64, DecodeSkipsEverythingOutsideTheAlphabet)
{
    // A lone Z carries six bits, too few for a byte. In the last case the values 25, 32, 25, 38
    // make the bytes 66 06 66, and the six bits of the fifth character, 8, are dropped.
    const struct { const char *in; std::string out; } cases[] = {
        {"Zg==", "f"}, {"Zg", "f"}, {"Z", ""}, {"", ""}, {"====", ""},
        {"Zm9v\nYmFy", "foobar"}, {"Zm-9vYm Fy", "foobar"}, {"\r\n Zm9v\tYmFy!*", "foobar"},
        // padding does not end a group: the two texts run together as one stream of values
        {"Zg==Zm8=", std::string("\x66\x06\x66", 3)},
    };
    for (const auto &t : cases)
        EXPECT_EQ(t.out, decode(t.in)) << t.in;
    // bytes at both ends of the table's range, and high bytes, are not alphabet characters
    EXPECT_EQ("foo", decode("*Zm,9.v{\x80\xff"));
}

TEST(Base64, DecodeIgnoresTheLengthArgument)
{
    EXPECT_EQ("foo", decode("Zm9v", 1));
    EXPECT_EQ("foo", decode("Zm9v", -5));
    // The length passed is 9, past the inner zero, yet decoding ends at that zero after four
    // characters.
    const char text[] = "Zm9v\0YmFy";
    unsigned char out[8] = {};
    int n = -1;
    nrv_b64_decode(text, sizeof text - 1, out, &n);
    EXPECT_EQ(3, n);
}

TEST(Base64, NullPointersAreEmpty)
{
    int n = -1;
    nrv_b64_encode(nullptr, 5, nullptr, &n);
    EXPECT_EQ(0, n);
    n = -1;
    nrv_b64_decode(nullptr, 5, nullptr, &n);
    EXPECT_EQ(0, n);
    nrv_b64_encode(reinterpret_cast<const unsigned char *>("abc"), 3, nullptr, nullptr);
    nrv_b64_decode("abc", 3, nullptr, nullptr);
    EXPECT_EQ(0u, nrv_b64_decode_size(nullptr));
}

TEST(Base64, LengthWhoseTextWouldNotFitAnIntEncodesNothing)
{
    // Such a text length cannot be reported, and counting it would overflow the output index.
    const unsigned char src[3] = {'f', 'o', 'o'};
    // 1610612734 is the smallest such length: (1610612734 + 2) / 3 * 4 = 2147483648, one more than
    // INT_MAX. Since src has three bytes, the refusal must come from the length, before any
    // reading.
    for (int len : {1610612734, INT_MAX}) {
        char dst[8] = "#######";
        int n = -1;
        nrv_b64_encode(src, len, dst, &n);
        EXPECT_EQ(0, n) << len;
        EXPECT_STREQ("#######", dst) << len;
    }
}

#ifndef _WIN32 // page mapping tricks of POSIX
// A text of 2.86 billion 'A's, whose decoding (2.15 billion bytes) overflowed the int output
// index and wrote before the destination. The text is one 1 MiB page run mapped over and over,
// so it costs 1 MiB of memory; a zero page ends it.
TEST(Base64, TextWhoseDecodingWouldNotFitAnIntDecodesNothing)
{
    if (sizeof(void *) < 8)
        GTEST_SKIP() << "a 32-bit address space has no room for a 2.86 GB text";
    // 2731 is the least count that works: 2731 MiB of text decode to 2147745792 bytes, while 2730
    // MiB give 2146959360, still below INT_MAX.
    constexpr std::size_t kChunk = 1 << 20, kChunks = 2731; // 3/4 of the text passes INT_MAX
    static_assert(kChunk * kChunks / 4 * 3 > static_cast<std::size_t>(INT_MAX));
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t total = kChunk * kChunks + static_cast<std::size_t>(page);
    const int fd = memfd_create("b64_text", 0);
    ASSERT_GE(fd, 0);
    // A new memory file is empty, and touching a mapped page beyond its end would raise SIGBUS.
    ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(kChunk)));
    void *fill = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(MAP_FAILED, fill);
    std::memset(fill, 'A', kChunk);
    munmap(fill, kChunk);
    // Reserves one unbroken address range first, so the MAP_FIXED mappings below replace only
    // pages of this reservation.
    auto *text = static_cast<char *>(mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void *>(text));
    for (std::size_t i = 0; i < kChunks; ++i)
        ASSERT_NE(MAP_FAILED, mmap(text + i * kChunk, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0));
    ASSERT_NE(MAP_FAILED, mmap(text + kChunks * kChunk, static_cast<std::size_t>(page), PROT_READ,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0));
    close(fd);

    unsigned char dst[8] = {'#', '#', '#', '#', '#', '#', '#', 0};
    int n = -1;
    nrv_b64_decode(text, INT_MAX, dst, &n);
    EXPECT_EQ(0, n);
    EXPECT_STREQ("#######", reinterpret_cast<char *>(dst));
    EXPECT_EQ(kChunk * kChunks / 4 * 3, nrv_b64_decode_size(text));
    munmap(text, total);
}

#endif

TEST(Base64, MatchesOpenSslOnRandomBytes)
{
    std::mt19937 rng(20240611);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(rng() % 300, '\0');
        for (auto &b : bytes)
            b = static_cast<char>(rng());
        // EVP_EncodeBlock adds a terminating zero that its return value leaves out, hence the
        // extra byte.
        std::vector<unsigned char> ref(4 * ((bytes.size() + 2) / 3) + 1);
        const int reflen = EVP_EncodeBlock(ref.data(), reinterpret_cast<const unsigned char *>(bytes.data()),
                                           static_cast<int>(bytes.size()));
        const std::string refText(reinterpret_cast<char *>(ref.data()), static_cast<std::size_t>(reflen));
        const std::string ours = encode(bytes);
        ASSERT_EQ(refText, ours) << "length " << bytes.size();
        ASSERT_EQ(bytes, decode(ours));

        // scattered foreign characters change nothing
        std::string noisy;
        for (char ch : ours) {
            // About one character in four gets a foreign one put before it, drawn from the eight
            // in the literal; '=' is among them, so padding in mid-text is covered.
            if (rng() % 4 == 0)
                noisy += " \n=-.*~\x7f"[rng() % 8];
            noisy += ch;
        }
        ASSERT_EQ(bytes, decode(noisy));
    }
}

} // namespace
