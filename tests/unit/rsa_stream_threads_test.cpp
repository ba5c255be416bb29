// The byte-stream codec over several threads against the same codec on one environment: the same
// bytes when decrypting, texts that decrypt back when encrypting, the same status and the same
// kept blocks on a failure, and OpenSSL's verdict on every block of a threaded encryption.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rsa_codec_util.h"

using namespace rsatest;

namespace {

// count environments holding the same halves of k, direction dir.
std::vector<Env> make_envs(const TestKey &k, int halves, int dir, int count)
{
    std::vector<Env> envs;
    for (int i = 0; i < count; i++)
        envs.push_back(make_env(k.parts, halves, dir));
    return envs;
}

std::vector<NRVENV *> raw(const std::vector<Env> &envs)
{
    std::vector<NRVENV *> out;
    for (const auto &e : envs)
        out.push_back(e.get());
    return out;
}

// nrv_exd_bstream_threads with an area sized as for envs[0]; nothing may land past that size.
int threads(const std::vector<NRVENV *> &envs, const std::string &in, int mode, std::string &out,
            std::string *area_out = nullptr)
{
    const size_t need = nrv_exd_bstream_size(envs[0], in.c_str(), static_cast<int>(in.size()), mode);
    std::string area(need + 16, '#');
    int n = -1;
    const int st = nrv_exd_bstream_threads(envs.data(), static_cast<int>(envs.size()), in.c_str(),
                                           static_cast<int>(in.size()), area.data(), &n, mode);
    EXPECT_EQ(std::string(16, '#'), area.substr(need)) << "wrote past the computed size";
    out.clear();
    if (n >= 0 && need > 0) {
        EXPECT_LT(static_cast<size_t>(n), need);
        EXPECT_EQ('\0', area[static_cast<size_t>(n)]);
        out.assign(area.data(), static_cast<size_t>(n));
    }
    if (area_out)
        *area_out = area.substr(0, need);
    return st;
}

} // namespace

TEST(RsaStreamThreads, DecryptsExactlyAsOneEnvironmentForEveryCount)
{
    std::mt19937 gen(71);
    for (int bits : {784, 1024, 2048, 2056}) {
        TestKey k = make_key(bits);
        Env pub = make_env(k.parts, kPublic, 1);
        Env one = make_env(k.parts, kPrivate, 1);
        const int M = max_message(bits);
        for (int len : {1, M, M + 1, 7 * M + 3, 40 * M}) {
            // messages of every block length: short blocks inside a stream come from joined texts
            std::string msg = to_string(random_bytes(gen, static_cast<size_t>(len)));
            std::string text, expect, got;
            ASSERT_EQ(0, stream(pub.get(), msg, NRVPAR_ENCRYPT, text));
            std::string t2;
            ASSERT_EQ(0, stream(pub.get(), "short", NRVPAR_ENCRYPT, t2));
            // a short block after full ones, as from two joined streams
            Bytes joined = b64_decode(text), tail = b64_decode(t2);
            joined.insert(joined.end(), tail.begin(), tail.end());
            text = b64_encode(joined);
            ASSERT_EQ(0, stream(one.get(), text, NRVPAR_DECRYPT, expect));
            for (int count : {1, 2, 3, 5, 16, 41}) {
                auto envs = make_envs(k, kPrivate, 1, count);
                ASSERT_EQ(0, threads(raw(envs), text, NRVPAR_DECRYPT, got)) << bits << " " << count;
                EXPECT_EQ(expect, got) << bits << " " << len << " " << count;
            }
        }
    }
}

TEST(RsaStreamThreads, EncryptsTextsThatOneEnvironmentAndOpenSSLDecrypt)
{
    std::mt19937 gen(72);
    TestKey k = make_key(2048);
    Env priv = make_env(k.parts, kPrivate, 1);
    const int M = max_message(2048);
    for (int count : {1, 2, 4, 9}) {
        auto envs = make_envs(k, kPublic, 1, count);
        for (int len : {1, M, 3 * M + 1, 25 * M}) {
            std::string msg = to_string(random_bytes(gen, static_cast<size_t>(len)));
            std::string text, single, back;
            ASSERT_EQ(0, threads(raw(envs), msg, NRVPAR_ENCRYPT, text));
            ASSERT_EQ(0, stream(envs[0].get(), msg, NRVPAR_ENCRYPT, single));
            EXPECT_EQ(single.size(), text.size());
            EXPECT_NE(single, text);
            ASSERT_EQ(0, stream(priv.get(), text, NRVPAR_DECRYPT, back));
            EXPECT_EQ(msg, back) << count << " " << len;
            // every block on its own is an OAEP block OpenSSL takes
            Bytes joined = b64_decode(text), plain;
            for (size_t at = 0; at < joined.size(); at += 256) {
                auto part = ossl_decrypt(k.pkey.get(), Bytes(joined.begin() + at, joined.begin() + at + 256));
                ASSERT_TRUE(part.has_value());
                plain.insert(plain.end(), part->begin(), part->end());
            }
            EXPECT_EQ(to_bytes(msg), plain);
        }
    }
}

TEST(RsaStreamThreads, FailsAtTheSameBlockAsOneEnvironmentAndWipesThePartsAfterIt)
{
    std::mt19937 gen(73);
    TestKey k = make_key(1024);
    Env pub = make_env(k.parts, kPublic, 1);
    Env one = make_env(k.parts, kPrivate, 1);
    const int M = max_message(1024), B = 128;
    std::string msg = to_string(random_bytes(gen, static_cast<size_t>(20 * M)));
    std::string text;
    ASSERT_EQ(0, stream(pub.get(), msg, NRVPAR_ENCRYPT, text));
    Bytes joined = b64_decode(text);
    for (int bad : {0, 3, 11, 19}) {
        Bytes damaged = joined;
        damaged[static_cast<size_t>(bad * B + 5)] ^= 0x40;
        for (bool cut : {false, true}) {
            Bytes in = damaged;
            if (cut)
                in.resize(in.size() - 1); // and a short last block
            std::string expect, got, area;
            const int st1 = stream(one.get(), b64_encode(in), NRVPAR_DECRYPT, expect);
            auto envs = make_envs(k, kPrivate, 1, 6);
            const int st = threads(raw(envs), b64_encode(in), NRVPAR_DECRYPT, got, &area);
            EXPECT_EQ(NRVERR_OPERATION_FAILED, st1);
            EXPECT_EQ(st1, st) << bad;
            EXPECT_EQ(expect, got) << bad;
            // the blocks after the failing one were decrypted by other threads: none of their
            // bytes may stay in the area
            EXPECT_EQ(std::string::npos, area.find_first_not_of('\0', got.size())) << bad;
        }
    }
    // a short stream shared by more environments than it has blocks
    std::string got;
    auto envs = make_envs(k, kPrivate, 1, 8);
    EXPECT_EQ(NRVERR_OPERATION_FAILED, threads(raw(envs), b64_encode(Bytes(B - 1, 7)), NRVPAR_DECRYPT, got));
    EXPECT_EQ("", got);
}

TEST(RsaStreamThreads, RefusesEnvironmentsThatDoNotAgree)
{
    TestKey k = make_key(1024), other = make_key(1024);
    std::string got;
    auto check = [&](std::vector<Env> envs, int want) {
        EXPECT_EQ(want, threads(raw(envs), "some bytes", NRVPAR_ENCRYPT, got));
    };
    std::vector<Env> a;
    a.push_back(make_env(k.parts, kPublic, 1));
    a.push_back(make_env(other.parts, kPublic, 1));
    check(std::move(a), NRVERR_INVALID_ENV);
    std::vector<Env> b;
    b.push_back(make_env(k.parts, kPublic, 1));
    b.push_back(make_env(k.parts, kPublic, 0));
    check(std::move(b), NRVERR_INVALID_ENV);
    std::vector<Env> c;
    c.push_back(make_env(k.parts, kBoth, 1));
    c.push_back(make_env(k.parts, kPublic, 1));
    check(std::move(c), NRVERR_INVALID_ENV);
    std::vector<Env> d;
    d.push_back(make_env(k.parts, kPrivate, 1));
    d.push_back(make_env(other.parts, kPrivate, 1));
    EXPECT_EQ(NRVERR_INVALID_ENV, threads(raw(d), "AAAA", NRVPAR_DECRYPT, got));

    // null and out-of-range arguments, and the rules of one environment (34: no public key)
    auto envs = make_envs(k, kPrivate, 1, 2);
    auto r = raw(envs);
    char out[8];
    int n = 0;
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_exd_bstream_threads(nullptr, 1, "x", 1, out, &n, 0));
    EXPECT_EQ(NRVERR_INVALID_INPUT, nrv_exd_bstream_threads(r.data(), 0, "x", 1, out, &n, 0));
    EXPECT_EQ(NRVERR_INVALID_INPUT, nrv_exd_bstream_threads(r.data(), 257, "x", 1, out, &n, 0));
    std::vector<NRVENV *> with_null{r[0], nullptr};
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_exd_bstream_threads(with_null.data(), 2, "x", 1, out, &n, 0));
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_exd_bstream_threads(r.data(), 2, nullptr, 1, out, &n, 0));
    EXPECT_EQ(NRVERR_KEYS_NOT_LOADED, threads(r, "x", NRVPAR_ENCRYPT, got));
    EXPECT_EQ(NRVERR_OPERATION_FAILED, threads(r, "", NRVPAR_DECRYPT, got));
}
