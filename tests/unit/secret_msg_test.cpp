// The encrypted message file: layout, round trip, failures and replacement.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "rsa_codec_util.h"
#include "test_fs.h"

using namespace rsatest;

class MessageFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = scratch_.path;
        path_ = dir_ + "/secret.msg";
    }
    testfs::TempDir scratch_{"norva_msg"};
    bool exists() const { return std::ifstream(path_).good(); }
    std::string read() const
    {
        std::ifstream f(path_, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string dir_, path_;
};

TEST_F(MessageFile, LayoutAndRoundTrip)
{
    TestKey k = make_key(2048);
    Env writer = make_env(k.parts, kBoth, 0);
    std::mt19937 gen(41);
    std::string msg(190, 'a');
    for (auto &ch : msg)
        ch = static_cast<char>('!' + gen() % 90);
    ASSERT_EQ(0, nrv_write_secretmsg(writer.get(), msg.c_str(), path_.c_str()));
    EXPECT_EQ(0, writer->rsa_dir);

    std::istringstream lines(read());
    std::vector<std::string> l;
    for (std::string s; std::getline(lines, s);) {
        // Text mode: every line ends in the platform's line end.
        if (std::string(testfs::kEol) == "\r\n") {
            EXPECT_TRUE(!s.empty() && s.back() == '\r');
            if (!s.empty() && s.back() == '\r')
                s.pop_back();
        }
        l.push_back(s);
    }
    ASSERT_EQ(8u, l.size());
    EXPECT_EQ("#----- BEGIN USER MSG  -----", l[0]);
    std::string body;
    for (int i = 1; i <= 5; i++) {
        EXPECT_EQ(64u, l[static_cast<size_t>(i)].size());
        body += l[static_cast<size_t>(i)] + "\n";
    }
    EXPECT_EQ(24u, l[6].size());
    body += l[6];
    EXPECT_EQ("#----- END USER MSG -----", l[7]);
    EXPECT_EQ('\n', read().back());

    Env reader = make_env(k.parts, kPrivate, 1);
    std::string plain;
    ASSERT_EQ(0, stream(reader.get(), body, NRVPAR_DECRYPT, plain));
    EXPECT_EQ(msg, plain);
}

TEST_F(MessageFile, FailuresWriteNoFileAndKeepTheDirection)
{
    TestKey k = make_key(1024);
    Env both = make_env(k.parts, kBoth, 0);
    EXPECT_EQ(NRVERR_OPERATION_FAILED, nrv_write_secretmsg(both.get(), "", path_.c_str()));
    EXPECT_FALSE(exists());
    EXPECT_EQ(0, both->rsa_dir);

    Env priv = make_env(k.parts, kPrivate, 0);
    EXPECT_EQ(NRVERR_KEYS_NOT_LOADED, nrv_write_secretmsg(priv.get(), "hi", path_.c_str()));
    EXPECT_FALSE(exists());
    EXPECT_EQ(0, priv->rsa_dir);

    const std::string nowhere = dir_ + "/missing/secret.msg";
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, nrv_write_secretmsg(both.get(), "hi", nowhere.c_str()));
    EXPECT_EQ(0, both->rsa_dir);
#ifndef _WIN32
    // A write that fails is reported, not taken for success.
    EXPECT_EQ(NRVERR_FILE_IO, nrv_write_secretmsg(both.get(), "hi", "/dev/full"));
#endif

    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_write_secretmsg(nullptr, "hi", path_.c_str()));
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_write_secretmsg(both.get(), nullptr, path_.c_str()));
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_write_secretmsg(both.get(), "hi", nullptr));
    int st = 0;
    Env bare(nrv_create_env(1024, 0, &st));
    EXPECT_EQ(NRVERR_INVALID_ENV, nrv_write_secretmsg(bare.get(), "hi", path_.c_str()));
    EXPECT_FALSE(exists());
}

TEST_F(MessageFile, ReplacesAFileAndStopsAtAZeroByte)
{
    TestKey k = make_key(1024);
    Env env = make_env(k.parts, kBoth, 1);
    std::ofstream(path_) << "old contents that are longer than nothing\n";
    const char msg[] = "abc\0def";
    ASSERT_EQ(0, nrv_write_secretmsg(env.get(), msg, path_.c_str()));
    EXPECT_EQ(1, env->rsa_dir);
    const std::string text = read();
    const std::string body = text.substr(text.find('\n') + 1, text.rfind("#-----") - text.find('\n') - 1);
    std::string plain;
    ASSERT_EQ(0, stream(env.get(), body, NRVPAR_DECRYPT, plain));
    EXPECT_EQ("abc", plain);
}
