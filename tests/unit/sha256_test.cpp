#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "digests/sha256.h"

namespace {

// The state must already be started: this only feeds and finishes, relying on sha256_finish to
// make it ready for the next call.
std::vector<unsigned char> digest_ours(SHA256STATE &st, const std::vector<unsigned char> &msg)
{
    for (unsigned char b : msg)
        sha256_add_byte(&st, b);
    std::vector<unsigned char> out(32);
    sha256_finish(&st, out.data());
    return out;
}

std::vector<unsigned char> digest_openssl(const std::vector<unsigned char> &msg)
{
    std::vector<unsigned char> out(32);
    SHA256(msg.data(), msg.size(), out.data());
    return out;
}

} // namespace

// One state reused for every message also checks that finish restarts it.
TEST(Sha256, MatchesOpenSslOnEveryLengthUpTo300)
{
    std::mt19937 gen(2024);
    SHA256STATE st;
    sha256_start(&st);
    // Padding takes at least 9 bytes and ends on a 64-byte block, so 55 bytes still fit one block
    // and 56 need two; the range crosses such edges several times.
    for (size_t len = 0; len <= 300; len++) {
        std::vector<unsigned char> msg(len);
        for (auto &b : msg)
            b = static_cast<unsigned char>(gen());
        ASSERT_EQ(digest_openssl(msg), digest_ours(st, msg)) << "length " << len;
    }
}

TEST(Sha256, MatchesOpenSslOnLongMessages)
{
    std::mt19937 gen(7);
    SHA256STATE st;
    sha256_start(&st);
    // The tails after the last full 64-byte block are 40, 55, 63 and 3 bytes.
    for (size_t len : {1000u, 4096u + 55u, 65536u + 63u, 1000003u}) {
        std::vector<unsigned char> msg(len);
        for (auto &b : msg)
            b = static_cast<unsigned char>(gen());
        ASSERT_EQ(digest_openssl(msg), digest_ours(st, msg)) << "length " << len;
    }
}

TEST(Sha256, OnlyLowByteCountsAndAbcTwiceGivesFipsValue)
{
    static const unsigned char fips_abc[32] = {
        0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
        0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    SHA256STATE st;
    sha256_start(&st);
    for (int round = 0; round < 2; round++) {
        // 'a' | 0x7f00 is 0x7f61 and 'b' - 256 is -158; their low bytes are 0x61 and 0x62, so the
        // message is still abc.
        sha256_add_byte(&st, 'a' | 0x7f00);
        sha256_add_byte(&st, 'b' - 256);
        sha256_add_byte(&st, 'c');
        unsigned char out[32];
        sha256_finish(&st, out);
        EXPECT_EQ(0, std::memcmp(fips_abc, out, 32)) << "round " << round;
    }
}

// Both compressions (the SHA extensions where this processor has them, and the portable one)
// and both ways of feeding (byte by byte, and in runs split at random points) give OpenSSL's
// digest.
TEST(Sha256, EveryKernelAndFeedMatchesOpenSsl)
{
    std::mt19937 gen(256);
    for (int portable : {0, 1}) {
        nrv_sha256_force_portable = portable;
        SCOPED_TRACE(sha256_kernel_name());
        SHA256STATE st;
        sha256_start(&st);
        for (int round = 0; round < 400; round++) {
            std::vector<unsigned char> msg(gen() % (round < 200 ? 300 : 5000));
            for (auto &b : msg)
                b = static_cast<unsigned char>(gen());
            ASSERT_EQ(digest_openssl(msg), digest_ours(st, msg)) << "length " << msg.size();
            size_t at = 0;
            while (at < msg.size()) {
                const size_t run = std::min(msg.size() - at, static_cast<size_t>(gen() % 200));
                if (run == 1)
                    sha256_add_byte(&st, msg[at]);
                else
                    sha256_add_bytes(&st, msg.data() + at, run);
                at += run;
            }
            std::vector<unsigned char> out(32);
            sha256_finish(&st, out.data());
            ASSERT_EQ(digest_openssl(msg), out) << "runs, length " << msg.size();
        }
    }
    nrv_sha256_force_portable = 0;
}

// The whole-block path reads the caller's bytes directly: a message of zero to several blocks
// in one call, after a head of 0..63 bytes fed first (so the blocks start anywhere in the
// block), from a source at every alignment, on each compression.
TEST(Sha256, OneCallAfterAnyHeadAtAnyAlignmentMatchesOpenSsl)
{
    std::mt19937 gen(1805);
    std::vector<unsigned char> buffer(16 + 9 * 64);
    for (auto &b : buffer)
        b = static_cast<unsigned char>(gen());
    for (int portable : {0, 1}) {
        nrv_sha256_force_portable = portable;
        SCOPED_TRACE(sha256_kernel_name());
        SHA256STATE st;
        sha256_start(&st);
        for (int round = 0; round < 3000; round++) {
            const size_t align = gen() % 16, len = gen() % (9 * 64 + 1), head = std::min<size_t>(len, gen() % 64);
            const std::vector<unsigned char> msg(buffer.begin() + align, buffer.begin() + align + len);
            sha256_add_bytes(&st, buffer.data() + align, head);
            sha256_add_bytes(&st, buffer.data() + align + head, len - head);
            std::vector<unsigned char> out(32);
            sha256_finish(&st, out.data());
            ASSERT_EQ(digest_openssl(msg), out) << "length " << len << ", head " << head << ", align " << align;
        }
    }
    nrv_sha256_force_portable = 0;
}
