// OAEP-padded RSA blocks against OpenSSL: both directions, size limits, tampering.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "rsa_codec_util.h"

using namespace rsatest;

// Direction 1: we encrypt with the public key and OpenSSL decrypts, OpenSSL encrypts and we
// decrypt with the private key; single blocks of 0..M bytes and one multi-block stream.
TEST(RsaEncrypt, InteroperatesWithOpenSslInDirectionOne)
{
    std::mt19937 gen(17);
    for (int bits : {1024, 2048, 3072, 4088}) {
        SCOPED_TRACE(bits);
        TestKey k = make_key(bits);
        Env pub = make_env(k.parts, kPublic, 1);
        Env priv = make_env(k.parts, kPrivate, 1);
        const int M = max_message(bits);
        for (int len : {0, 1, static_cast<int>(gen() % static_cast<unsigned>(M)), M - 1, M}) {
            const Bytes msg = random_bytes(gen, static_cast<size_t>(len));
            Bytes ct, back;
            ASSERT_EQ(0, encrypt_block(pub.get(), msg, ct));
            ASSERT_EQ(static_cast<size_t>(bits / 8), ct.size());
            EXPECT_EQ(msg, ossl_decrypt(k.pkey.get(), ct).value_or(Bytes{0xEE}));
            ASSERT_EQ(0, decrypt_block(priv.get(), ossl_encrypt(k.pkey.get(), msg), back));
            EXPECT_EQ(msg, back);
        }

        const Bytes msg = random_bytes(gen, static_cast<size_t>(M * 5 / 2));
        std::string text, plain;
        ASSERT_EQ(0, stream(pub.get(), to_string(msg), NRVPAR_ENCRYPT, text));
        const Bytes joined = b64_decode(text);
        ASSERT_EQ(static_cast<size_t>(3 * bits / 8), joined.size());
        Bytes theirs_plain, theirs_ct;
        for (size_t at = 0; at < joined.size(); at += static_cast<size_t>(bits / 8)) {
            const Bytes blk(joined.begin() + static_cast<long>(at), joined.begin() + static_cast<long>(at) + bits / 8);
            const Bytes part = ossl_decrypt(k.pkey.get(), blk).value_or(Bytes{});
            theirs_plain.insert(theirs_plain.end(), part.begin(), part.end());
            const size_t from = at / static_cast<size_t>(bits / 8) * static_cast<size_t>(M);
            const Bytes chunk(msg.begin() + static_cast<long>(from),
                              msg.begin() + static_cast<long>(std::min(msg.size(), from + static_cast<size_t>(M))));
            const Bytes c = ossl_encrypt(k.pkey.get(), chunk);
            theirs_ct.insert(theirs_ct.end(), c.begin(), c.end());
        }
        EXPECT_EQ(msg, theirs_plain);
        ASSERT_EQ(0, stream(priv.get(), b64_encode(theirs_ct), NRVPAR_DECRYPT, plain));
        EXPECT_EQ(msg, to_bytes(plain));
    }
}

// Direction 0 "encrypts" with the private key: only the public key opens it, OpenSSL's private
// decryption does not.
TEST(RsaEncrypt, DirectionZeroOpensWithThePublicKeyOnly)
{
    std::mt19937 gen(23);
    TestKey k = make_key(2048);
    Env priv = make_env(k.parts, kPrivate, 0);
    Env pub = make_env(k.parts, kPublic, 0);
    const Bytes msg = random_bytes(gen, 100);
    Bytes ct, back;
    ASSERT_EQ(0, encrypt_block(priv.get(), msg, ct));
    EXPECT_FALSE(ossl_decrypt(k.pkey.get(), ct).has_value());
    ASSERT_EQ(0, decrypt_block(pub.get(), ct, back));
    EXPECT_EQ(msg, back);

    // The same through OpenSSL: a raw public operation and its OAEP check.
    Bytes em = bn_modexp(ct, kE, k.parts.n);
    Bytes got(256);
    const int n = RSA_padding_check_PKCS1_OAEP_mgf1(got.data(), 256, em.data(), static_cast<int>(em.size()), 256,
                                                    nullptr, 0, EVP_sha256(), EVP_sha256());
    ASSERT_EQ(100, n);
    got.resize(100);
    EXPECT_EQ(msg, got);

    std::string text, plain;
    const std::string data = to_string(random_bytes(gen, 500));
    ASSERT_EQ(0, stream(priv.get(), data, NRVPAR_ENCRYPT, text));
    ASSERT_EQ(0, stream(pub.get(), text, NRVPAR_DECRYPT, plain));
    EXPECT_EQ(data, plain);
}

TEST(RsaEncrypt, BlocksAtTheSizeLimits)
{
    std::mt19937 gen(29);
    TestKey k = make_key(2048);
    Env env = make_env(k.parts, kBoth, 1);
    Bytes ct, ct2, back;
    EXPECT_EQ(NRVERR_OPERATION_FAILED, encrypt_block(env.get(), Bytes(191, 7), ct));
    const Bytes msg = random_bytes(gen, 190);
    ASSERT_EQ(0, encrypt_block(env.get(), msg, ct));
    ASSERT_EQ(0, encrypt_block(env.get(), msg, ct2));
    EXPECT_NE(ct, ct2);
    ASSERT_EQ(0, decrypt_block(env.get(), ct2, back));
    EXPECT_EQ(msg, back);
    // A block cut by its first byte is another number and is refused; a first byte of zero would
    // leave the same number (shorter inputs are read as numbers), so take a block that starts
    // with a non-zero byte.
    while (ct[0] == 0)
        ASSERT_EQ(0, encrypt_block(env.get(), msg, ct));
    Bytes short_ct(ct.begin() + 1, ct.end());
    EXPECT_EQ(NRVERR_OPERATION_FAILED, decrypt_block(env.get(), short_ct, back));
    EXPECT_EQ(0u, back.size());
    EXPECT_EQ(NRVERR_INVALID_NULL, rsa_encrypt_block(env.get(), nullptr));
    EXPECT_EQ(NRVERR_INVALID_NULL, rsa_decrypt_block(nullptr, nullptr));
}

// Encrypted numbers with leading zero bytes still come out as B bytes and decrypt.
TEST(RsaEncrypt, ShortNumbersArePaddedToTheBlockLength)
{
    TestKey k = make_key(1024);
    Env env = make_env(k.parts, kBoth, 1);
    const Bytes msg = {1, 2, 3};
    Bytes ct, back;
    int tries = 0;
    do {
        ASSERT_EQ(0, encrypt_block(env.get(), msg, ct));
        ASSERT_EQ(128u, ct.size());
    } while (ct[0] != 0 && ++tries < 5000);
    ASSERT_EQ(0, ct[0]) << "no short number in 5000 blocks";
    ASSERT_EQ(0, decrypt_block(env.get(), ct, back));
    EXPECT_EQ(msg, back);
    EXPECT_EQ(msg, ossl_decrypt(k.pkey.get(), ct).value_or(Bytes{}));
}

TEST(RsaEncrypt, EveryFlippedBitIsRefused)
{
    TestKey k = make_key(1024);
    Env env = make_env(k.parts, kBoth, 1);
    Bytes ct, back;
    ASSERT_EQ(0, encrypt_block(env.get(), Bytes(40, 0x5A), ct));
    for (size_t bit = 0; bit < 8 * ct.size(); bit++) {
        Bytes bad = ct;
        bad[bit / 8] ^= static_cast<unsigned char>(0x80 >> (bit % 8));
        ASSERT_EQ(NRVERR_OPERATION_FAILED, decrypt_block(env.get(), bad, back)) << "bit " << bit;
    }
}

TEST(RsaEncrypt, TheDirectionPicksTheKey)
{
    TestKey k = make_key(1024);
    Env pub = make_env(k.parts, kPublic, 0);
    Env both = make_env(k.parts, kBoth, 0);
    std::string text, plain;
    EXPECT_EQ(NRVERR_KEYS_NOT_LOADED, stream(pub.get(), "hello", NRVPAR_ENCRYPT, text));
    EXPECT_EQ("", text);
    nrv_set_rsa_dir(pub.get(), 7); // any non-zero flag is 1
    EXPECT_EQ(1, pub->rsa_dir);
    ASSERT_EQ(0, stream(pub.get(), "hello", NRVPAR_ENCRYPT, text));
    EXPECT_EQ(NRVERR_KEYS_NOT_LOADED, stream(pub.get(), text, NRVPAR_DECRYPT, plain));
    // Decrypting with the flag the other way: the wrong key fails the padding.
    EXPECT_EQ(NRVERR_OPERATION_FAILED, stream(both.get(), text, NRVPAR_DECRYPT, plain));
    nrv_set_rsa_dir(both.get(), 1);
    ASSERT_EQ(0, stream(both.get(), text, NRVPAR_DECRYPT, plain));
    EXPECT_EQ("hello", plain);
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_set_rsa_dir(nullptr, 1));
}
