#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "digests/keccak.h"
#include "digests/sha1.h"
#include "norva.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes random_bytes(std::mt19937 &rng, std::size_t n)
{
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<unsigned char>(rng());
    return b;
}

std::string hex(const unsigned char *p, std::size_t n)
{
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

Bytes openssl_digest(const EVP_MD *md, const Bytes &msg)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    EXPECT_EQ(1, EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr));
    out.resize(len);
    return out;
}

Bytes ours(const Bytes &msg, int bits)
{
    const int n = bits == 0 ? 32 : bits / 8;
    Bytes out(static_cast<std::size_t>(n) + 1, 0xAA);
    EXPECT_EQ(NRV_OK, nrv_get_sha(reinterpret_cast<const char *>(msg.data()),
                                  static_cast<int>(msg.size()), reinterpret_cast<char *>(out.data()), bits));
    EXPECT_EQ(0, out[n]) << "terminator after the digest";
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The sponge with a chosen first padding byte, fed strictly one byte per call.
Bytes keccak_bytewise(const Bytes &msg, unsigned n, unsigned domain)
{
    KECCAKSTATE s;
    keccak_start(&s, n);
    for (unsigned char b : msg)
        keccak_add_byte(&s, b);
    Bytes out(n);
    keccak_finish_domain(&s, out.data(), domain);
    return out;
}

Bytes sha1_bytewise(const Bytes &msg)
{
    SHA1STATE s;
    sha1_start(&s);
    for (unsigned char b : msg)
        sha1_add_byte(&s, b);
    Bytes out(20);
    sha1_finish(&s, out.data());
    return out;
}

Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

struct KeccakSize {
    int bits;
    unsigned rate;
    const EVP_MD *(*sha3)();
};
const KeccakSize kKeccakSizes[] = {
    {224, 144, EVP_sha3_224}, {256, 136, EVP_sha3_256}, {384, 104, EVP_sha3_384}, {512, 72, EVP_sha3_512}};

} // namespace

TEST(Sha1, MatchesOpenSslOnEveryShortLengthAndLongMessages)
{
    std::mt19937 rng(1);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    for (std::size_t n : {1000u, 4095u, 65536u, 1000003u})
        lengths.push_back(n);
    for (std::size_t n : lengths) {
        const Bytes msg = random_bytes(rng, n);
        const Bytes want = openssl_digest(EVP_sha1(), msg);
        ASSERT_EQ(want, ours(msg, 160)) << "length " << n;
        if (n <= 300) {
            ASSERT_EQ(want, sha1_bytewise(msg)) << "byte-wise, length " << n;
        }
    }
}

TEST(Sha1, HardwareAndPortableCompressionAgree)
{
    std::mt19937 rng(2);
    const Bytes blocks = random_bytes(rng, 64 * 37);
    std::uint32_t a[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    std::uint32_t b[5];
    std::memcpy(b, a, sizeof a);
    sha1_compress_portable(a, blocks.data(), 37);
    if (!sha1_compress_hardware(b, blocks.data(), 37))
        GTEST_SKIP() << "no SHA instructions on this CPU";
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
}

TEST(Sha1, FinishRestartsTheState)
{
    SHA1STATE s;
    sha1_start(&s);
    unsigned char first[20], second[20];
    for (unsigned char c : text("abc"))
        sha1_add_byte(&s, c);
    sha1_finish(&s, first);
    for (unsigned char c : text("abc"))
        sha1_add_byte(&s, c | 0x100); // only the low 8 bits count
    sha1_finish(&s, second);
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", hex(first, 20));
    EXPECT_EQ(hex(first, 20), hex(second, 20));
}

TEST(Keccak, PublishedDigests)
{
    struct Case {
        const char *msg;
        int bits;
        const char *digest;
    } cases[] = {
        {"", 224, "f71837502ba8e10837bdd8d365adb85591895602fc552b48b7390abd"},
        {"", 256, "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"", 384, "2c23146a63a29acf99e73b88f8c24eaa7dc60aa771780ccc006afbfa8fe2479b2dd2b21362337441ac12b515911957ff"},
        {"", 512, "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e"},
        {"", 160, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", 256, "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {"abc", 0, "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {"abc", 160, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdef", 256, "acd0c377fe36d5b209125185bc3ac41155ed1bf7103ef9f0c2aff4320460b6df"},
    };
    for (const Case &c : cases) {
        const Bytes d = ours(text(c.msg), c.bits);
        EXPECT_EQ(c.digest, hex(d.data(), d.size())) << '"' << c.msg << "\" " << c.bits;
    }
}

TEST(Keccak, BothBuildsOfThePermutationAgree)
{
    std::mt19937_64 rng(5);
    std::uint64_t a[25] = {}, b[25] = {};
    keccak_f1600(a);
    EXPECT_EQ(0xF1258F7940E1DDE7u, a[0]) << "Keccak-f[1600] of the zero state";
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 25; ++i)
            a[i] = b[i] = rng();
        keccak_f1600(a);
        keccak_f1600_portable(b);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
    }
}

// With the FIPS 202 padding byte the same sponge must give SHA3: this checks the permutation,
// absorption and squeezing at every rate, and the 0x81 single-byte padding at rate - 1.
TEST(Keccak, SpongeWithSha3PaddingMatchesOpenSsl)
{
    std::mt19937 rng(3);
    for (const KeccakSize &k : kKeccakSizes) {
        std::vector<std::size_t> lengths = {0, 1, k.rate - 2, k.rate - 1, k.rate, k.rate + 1,
                                            2 * k.rate - 1, 2 * k.rate, 135, 136, 271, 5000};
        for (int i = 0; i < 60; ++i)
            lengths.push_back(rng() % 700);
        for (std::size_t n : lengths) {
            const Bytes msg = random_bytes(rng, n);
            ASSERT_EQ(openssl_digest(k.sha3(), msg),
                      keccak_bytewise(msg, static_cast<unsigned>(k.bits / 8), 0x06))
                << k.bits << " bits, length " << n;
        }
    }
}

// nrv_get_sha takes whole blocks through a block path; it must agree with byte-at-a-time
// absorption on both sides of every boundary, including the one-byte-left padding.
TEST(Keccak, BlockPathEqualsByteAtATime)
{
    std::mt19937 rng(4);
    for (const KeccakSize &k : kKeccakSizes) {
        const std::size_t r = k.rate;
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, r - 1, r, r + 1, 2 * r - 1, 2 * r, 3 * r + 7}) {
            const Bytes msg = random_bytes(rng, n);
            ASSERT_EQ(keccak_bytewise(msg, static_cast<unsigned>(k.bits / 8), 0x01), ours(msg, k.bits))
                << k.bits << " bits, length " << n;
        }
    }
    for (std::size_t n : {135u, 136u, 271u}) {
        const Bytes msg = random_bytes(rng, n);
        EXPECT_EQ(keccak_bytewise(msg, 32, 0x01), ours(msg, 256)) << n;
    }
}

TEST(GetSha, SizeTable)
{
    const Bytes msg = text("size table");
    const Bytes k256 = ours(msg, 256);
    for (int bits : {0, 257, 263})
        EXPECT_EQ(k256, ours(msg, bits)) << bits;
    const Bytes s1 = ours(msg, 160);
    EXPECT_EQ(s1, ours(msg, 167));
    EXPECT_EQ(ours(msg, 224), ours(msg, 231));
    EXPECT_EQ(ours(msg, 384), ours(msg, 391));
    EXPECT_EQ(ours(msg, 512), ours(msg, 519));

    for (int bits : {128, 8, -256, 1024, 159, 168, 255, 264, 520, 1, -1}) {
        char out[80];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(NRVERR_INVALID_INPUT, nrv_get_sha("abc", 3, out, bits)) << bits;
        EXPECT_EQ(std::string(80, 'x'), std::string(out, 80)) << "out untouched for " << bits;
    }
}

TEST(GetSha, LengthsAndNulls)
{
    const Bytes empty = ours({}, 256);
    char out[33];
    ASSERT_EQ(NRV_OK, nrv_get_sha("abc", -7, out, 256));
    EXPECT_EQ(0, std::memcmp(out, empty.data(), 32)) << "a negative length hashes nothing";
    ASSERT_EQ(NRV_OK, nrv_get_sha(nullptr, 0, out, 256));
    EXPECT_EQ(0, std::memcmp(out, empty.data(), 32));
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_get_sha(nullptr, 3, out, 256));
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_get_sha("abc", 3, nullptr, 256));

    // Bytes are unsigned and zero bytes inside the data count: "ab\0c" with length 4 differs
    // from "ab", and 0xFF hashes as 255 (checked through the SHA3 variant of the sponge).
    EXPECT_NE(ours(text("ab"), 256), ours(Bytes{'a', 'b', 0, 'c'}, 256));
    EXPECT_EQ(openssl_digest(EVP_sha3_256(), Bytes{0xFF}), keccak_bytewise(Bytes{0xFF}, 32, 0x06));
}
