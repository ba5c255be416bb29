// The byte-stream codec: text lengths, block counts, foreign characters, refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "rsa_codec_util.h"

using namespace rsatest;

TEST(RsaStream, TextLengthsAndBlockCounts)
{
    std::mt19937 gen(31);
    TestKey k = make_key(2048);
    Env a = make_env(k.parts, kPublic, 1);
    Env b = make_env(k.parts, kPrivate, 1);
    for (auto [len, chars] : {std::pair{190, 344}, {191, 684}, {380, 684}, {381, 1024}, {1, 344}}) {
        Bytes msg = random_bytes(gen, static_cast<size_t>(len));
        msg[0] = 0; // zero bytes travel like any other
        std::string text, plain;
        ASSERT_EQ(0, stream(a.get(), to_string(msg), NRVPAR_ENCRYPT, text));
        EXPECT_EQ(static_cast<size_t>(chars), text.size()) << len;
        EXPECT_EQ(static_cast<size_t>(chars) + 1, nrv_exd_bstream_size(a.get(), "", len, NRVPAR_ENCRYPT));
        ASSERT_EQ(0, stream(b.get(), text, NRVPAR_DECRYPT, plain));
        EXPECT_EQ(msg, to_bytes(plain));
    }
    std::string t1, t2;
    ASSERT_EQ(0, stream(a.get(), "same", NRVPAR_ENCRYPT, t1));
    ASSERT_EQ(0, stream(a.get(), "same", NRVPAR_ENCRYPT, t2));
    EXPECT_NE(t1, t2);
}

TEST(RsaStream, EmptyInputGivesNothing)
{
    TestKey k = make_key(1024);
    Env env = make_env(k.parts, kBoth, 1);
    for (int mode : {NRVPAR_ENCRYPT, NRVPAR_DECRYPT}) {
        char out[8] = "xxxxxxx";
        int n = -1;
        EXPECT_EQ(NRVERR_OPERATION_FAILED, nrv_exd_bstream(env.get(), "", 0, out, &n, mode));
        EXPECT_EQ(0, n);
        EXPECT_EQ('\0', out[0]);
    }
    // A text of nothing but foreign characters decodes to no bytes.
    std::string plain;
    EXPECT_EQ(NRVERR_OPERATION_FAILED, stream(env.get(), " \n=-", NRVPAR_DECRYPT, plain));
}

TEST(RsaStream, DecryptionSkipsForeignCharactersAndKeepsBlocksBeforeAFailure)
{
    std::mt19937 gen(37);
    TestKey k = make_key(1024);
    Env env = make_env(k.parts, kBoth, 1);
    const int M = max_message(1024);
    const std::string msg = to_string(random_bytes(gen, static_cast<size_t>(2 * M + 3)));
    std::string text, plain;
    ASSERT_EQ(0, stream(env.get(), msg, NRVPAR_ENCRYPT, text));

    std::string spaced;
    for (size_t i = 0; i < text.size(); i++)
        spaced += text.substr(i, 1) + (i % 64 == 63 ? "\r\n" : i % 7 == 0 ? " " : "");
    ASSERT_EQ(0, stream(env.get(), spaced, NRVPAR_DECRYPT, plain));
    EXPECT_EQ(msg, plain);

    // Cut the last block short: the first two blocks' bytes stay in the output.
    const Bytes joined = b64_decode(text);
    const Bytes cut(joined.begin(), joined.end() - 5);
    EXPECT_EQ(NRVERR_OPERATION_FAILED, stream(env.get(), b64_encode(cut), NRVPAR_DECRYPT, plain));
    EXPECT_EQ(msg.substr(0, static_cast<size_t>(2 * M)), plain);

    // A corrupted middle block stops there.
    Bytes bad = joined;
    bad[130] ^= 1;
    EXPECT_EQ(NRVERR_OPERATION_FAILED, stream(env.get(), b64_encode(bad), NRVPAR_DECRYPT, plain));
    EXPECT_EQ(msg.substr(0, static_cast<size_t>(M)), plain);
}

TEST(RsaStream, RefusesEnvironmentsWithoutKeysOrArguments)
{
    char out[16] = {};
    int n = 0;
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_exd_bstream(nullptr, "x", 1, out, &n, 0));
    int st = 0;
    Env bare(nrv_create_env(1024, 0, &st));
    EXPECT_EQ(NRVERR_INVALID_ENV, nrv_exd_bstream(bare.get(), "x", 1, out, &n, 0));
    Env nokeyctx(nrv_create_env(100, 0, &st));
    ASSERT_EQ(0, nokeyctx->keybits);
    EXPECT_EQ(NRVERR_INVALID_ENV, nrv_exd_bstream(nokeyctx.get(), "x", 1, out, &n, 0));
    TestKey k = make_key(1024);
    Env env = make_env(k.parts, kBoth, 1);
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_exd_bstream(env.get(), nullptr, 1, out, &n, 0));
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_exd_bstream(env.get(), "x", 1, out, nullptr, 0));
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_exd_bstream(env.get(), "x", 1, nullptr, &n, 0));
    EXPECT_EQ(0u, nrv_exd_bstream_size(nullptr, "x", 1, 0));
    EXPECT_EQ(0u, nrv_exd_bstream_size(bare.get(), "x", 1, 0));
}

// Key sizes whose blocks would not be B bytes, and a size leaving no room for a message, are
// refused before anything is written.
TEST(RsaStream, KeySizesTheBlockFormatCannotCarry)
{
    TestKey odd = make_key(1028);
    TestKey k = make_key(1024);
    struct Case {
        const KeyParts *key;
        int env_bits;
        int forced_bits;
    };
    const Case cases[] = {
        {&odd.parts, 1028, 0}, // not a multiple of 8
        {&k.parts, 1032, 0},   // modulus one byte shorter than B
        {&k.parts, 1024, 520}, // M below 1
    };
    for (const Case &c : cases) {
        for (int dir : {0, 1}) {
            for (int mode : {NRVPAR_ENCRYPT, NRVPAR_DECRYPT}) {
                Env env = make_env(*c.key, kBoth, dir, c.env_bits);
                if (c.forced_bits)
                    env->keybits = c.forced_bits;
                char out[8] = "xxxxxxx";
                int n = -5;
                EXPECT_EQ(NRVERR_INVALID_KEYLEN, nrv_exd_bstream(env.get(), "QUJD", 4, out, &n, mode));
                EXPECT_STREQ("xxxxxxx", out);
                EXPECT_EQ(-5, n);
                Bytes blk;
                EXPECT_EQ(NRVERR_INVALID_KEYLEN, mode ? decrypt_block(env.get(), Bytes(128, 1), blk)
                                                      : encrypt_block(env.get(), Bytes(3, 1), blk));
                EXPECT_EQ(NRVERR_INVALID_KEYLEN, nrv_write_secretmsg(env.get(), "m", "/nonexistent/never"));
            }
        }
    }
    // A modulus one byte longer than B.
    Env env = make_env(k.parts, kBoth, 1, 1016);
    Bytes blk;
    EXPECT_EQ(NRVERR_INVALID_KEYLEN, encrypt_block(env.get(), Bytes(3, 1), blk));
}
