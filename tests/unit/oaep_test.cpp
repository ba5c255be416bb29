/*
 * Checks mask generation, the digest helper and OAEP padding against OpenSSL, encoding with one
 * side and decoding with the other. Buf holds a byte buffer of a chosen capacity that is handed to
 * the functions under test, and several checks turn on that capacity. Random messages come from
 * generators with fixed seeds, so a failure repeats, while Generator supplies the random numbers
 * for the encoder's own seeds. Sizes are passed in bits as S - 1 for a modulus of S bits, which
 * makes a block one byte shorter than OpenSSL's, without the leading zero.
 */
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <random>
#include <vector>

#include "rsa/oaep.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Buf : ScopedBytebuf {
    explicit Buf(int cap, const Bytes &init = {})
    {
        EXPECT_TRUE(this->init(cap));
        bytebuf_append_bytes(init.data(), static_cast<int>(init.size()), &b);
    }
    Bytes bytes() const { return {b.bytes, b.bytes + b.length}; }
};

Bytes random_bytes(std::mt19937 &gen, int n)
{
    Bytes out(static_cast<size_t>(n));
    for (auto &x : out)
        x = static_cast<unsigned char>(gen());
    return out;
}

struct Generator {
    STRONGRNG rng{};
    explicit Generator(unsigned extra) { srng_seed(&rng, 0, nullptr, extra); }
};

} // namespace

TEST(Oaep, Mgf1MatchesOpenSsl)
{
    std::mt19937 gen(7);
    for (int L : {0, 1, 31, 32, 33, 64, 100, 223}) {
        Buf seed(32, random_bytes(gen, 32));
        Buf out(L + 5);
        mgf1(&seed.b, L, &out.b);
        Bytes want(static_cast<size_t>(L));
        if (L > 0) {
            ASSERT_EQ(0, PKCS1_MGF1(want.data(), L, seed.b.bytes, 32, EVP_sha256()));
        }
        EXPECT_EQ(want, out.bytes()) << "L = " << L;
    }
    // Appends stop at the capacity.
    Buf seed(3, {1, 2, 3});
    Buf small(10);
    mgf1(&seed.b, 40, &small.b);
    EXPECT_EQ(10, small.b.length);
}

TEST(Oaep, DigestTakesCounterBigEndianAndTruncatesToCapacity)
{
    Buf data(3, {'a', 'b', 'c'});
    const uint32_t counter = 0x01020304;
    Buf out(32);
    digest_bytes(&data.b, &counter, &out.b);
    Buf joined(7, {'a', 'b', 'c', 1, 2, 3, 4});
    Buf want(32);
    digest_bytes(&joined.b, nullptr, &want.b);
    EXPECT_EQ(want.bytes(), out.bytes());

    // With no data and no counter this is the SHA-256 of empty input, cut to its first 5 bytes by
    // the capacity.
    Buf empty_hash(5);
    digest_bytes(nullptr, nullptr, &empty_hash.b);
    EXPECT_EQ((Bytes{0xe3, 0xb0, 0xc4, 0x42, 0x98}), empty_hash.bytes());
}

// Both directions against OpenSSL's OAEP padding on random messages of every fitting length
// class and several modulus sizes, including ones that are not a multiple of 8.
TEST(Oaep, InteroperatesWithOpenSslPadding)
{
    std::mt19937 gen(11);
    Generator g(1);
    for (int S : {784, 1024, 1031, 2048, 3072, 4088}) {
        // A block holds a 32-byte seed, a 32-byte label hash and a 01 separator besides the
        // message, hence 65. For S = 1024 olen is 1023 / 8 = 127, k is 128 and the longest message
        // M is 62 bytes.
        const int olen = (S - 1) / 8, k = olen + 1, M = olen - 65;
        for (int len : {0, 1, M / 2, M - 1, M}) {
            const Bytes msg = random_bytes(gen, len);
            Buf m(k, msg), f(k);
            ASSERT_EQ(1, oaep_encode(&m.b, &g.rng, S - 1, &f.b));
            ASSERT_EQ(olen, f.b.length);
            Bytes got(static_cast<size_t>(k));
            const int n = RSA_padding_check_PKCS1_OAEP_mgf1(got.data(), k, f.b.bytes, olen, k,
                                                            nullptr, 0, EVP_sha256(), EVP_sha256());
            // n is -1 when OpenSSL refuses the block, so this has to stop the test before n is
            // used as a size.
            ASSERT_EQ(len, n) << "S = " << S;
            got.resize(static_cast<size_t>(n));
            EXPECT_EQ(msg, got);

            Bytes em(static_cast<size_t>(k));
            ASSERT_EQ(1, RSA_padding_add_PKCS1_OAEP_mgf1(em.data(), k, msg.data(), len, nullptr, 0,
                                                         EVP_sha256(), EVP_sha256()));
            ASSERT_EQ(0, em[0]);
            // oaep_decode takes the block without the leading zero, but its buffer needs room for
            // olen + 1 bytes.
            Buf theirs(k, Bytes(em.begin() + 1, em.end()));
            Buf out(k);
            ASSERT_EQ(1, oaep_decode(&theirs.b, S - 1, &out.b)) << "S = " << S;
            EXPECT_EQ(msg, out.bytes());
        }
    }
}

TEST(Oaep, RefusesTooLongMessagesAndSharedBuffers)
{
    Generator g(2);
    // 2047 / 8 gives a block of 255 bytes, and 255 - 65 = 190 is the longest message, so 191 is
    // one too many.
    Buf m(256, Bytes(191, 0x55)), f(256);
    EXPECT_EQ(0, oaep_encode(&m.b, &g.rng, 2047, &f.b));
    m.b.length = 190;
    EXPECT_EQ(1, oaep_encode(&m.b, &g.rng, 2047, &f.b));
    EXPECT_EQ(0, oaep_encode(&m.b, &g.rng, 2047, &m.b));
    Buf small(254);
    EXPECT_EQ(0, oaep_encode(&m.b, &g.rng, 2047, &small.b));
    // Two encodings of one message differ: the seed is fresh each time.
    Buf f2(256);
    ASSERT_EQ(1, oaep_encode(&m.b, &g.rng, 2047, &f2.b));
    EXPECT_NE(f.bytes(), f2.bytes());
}

// Any single flipped bit of the padded block, including a non-zero leading byte, is refused.
TEST(Oaep, DecodeRefusesEveryFlippedBit)
{
    Generator g(3);
    const int S = 1024, olen = (S - 1) / 8;
    Buf m(olen + 1, Bytes(20, 0xA5)), f(olen + 1);
    ASSERT_EQ(1, oaep_encode(&m.b, &g.rng, S - 1, &f.b));
    const Bytes good = f.bytes();
    for (int bit = 0; bit < 8 * olen; bit++) {
        Bytes bad = good;
        bad[static_cast<size_t>(bit / 8)] ^= static_cast<unsigned char>(1 << (bit % 8));
        Buf blk(olen + 1, bad);
        ASSERT_EQ(0, oaep_decode(&blk.b, S - 1, &blk.b)) << "bit " << bit;
    }
    Bytes lead = good;
    lead.insert(lead.begin(), 0x01);
    Buf blk(olen + 1, lead);
    EXPECT_EQ(0, oaep_decode(&blk.b, S - 1, &blk.b));

    Buf ok(olen + 1, good);
    // The unchanged block still decodes, so the refusals above come from the changes. Decoding may
    // share its buffer, which encoding may not.
    ASSERT_EQ(1, oaep_decode(&ok.b, S - 1, &ok.b));
    EXPECT_EQ(m.bytes(), ok.bytes());
}

TEST(Oaep, DecodeRefusesBlocksThatCannotBePadded)
{
    Buf tiny(70, Bytes(60, 0));
    EXPECT_EQ(0, oaep_decode(&tiny.b, 519, &tiny.b)); // olen 64 < 2h + 1
    Buf no_room(127, Bytes(127, 0));
    EXPECT_EQ(0, oaep_decode(&no_room.b, 1023, &no_room.b)); // capacity below olen + 1
    // 129 bytes exceed even olen + 1 = 128, the length of a block with its leading byte.
    Buf too_long(200, Bytes(129, 0));
    EXPECT_EQ(0, oaep_decode(&too_long.b, 1023, &too_long.b));
}
