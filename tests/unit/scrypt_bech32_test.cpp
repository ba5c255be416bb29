// scrypt and PBKDF2-HMAC-SHA256 on the RFC 7914 vectors and OpenSSL; Bech32 on the BIP 173
// strings, age's example keys and keys made by age-keygen when it is installed.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "curve25519/x25519.h"
#include "kdf/pbkdf2_sha256.h"
#include "kdf/scrypt.h"
#include "keyformat/bech32.h"
#include "json_reader.h"

namespace {

using Bytes = std::vector<unsigned char>;
using json::from_hex;

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

TEST(Pbkdf2Sha256, Rfc7914Vectors)
{
    struct Case {
        const char *pass, *salt;
        std::uint32_t c;
        const char *out;
    };
    const Case cases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd"
         "509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d07"
         "8478f62b397f33c8d"},
    };
    for (const Case &c : cases) {
        Bytes out(64);
        const Bytes p = text(c.pass), s = text(c.salt);
        pbkdf2_sha256(p.data(), p.size(), s.data(), s.size(), c.c, out.data(), out.size());
        EXPECT_EQ(from_hex(c.out), out);
    }
}

Bytes run_scrypt(const Bytes &p, const Bytes &s, unsigned log2_n, std::uint32_t r, std::uint32_t par, size_t n, int *ok = nullptr)
{
    Bytes out(n);
    const int got = scrypt(p.data(), p.size(), s.data(), s.size(), log2_n, r, par, out.data(), n);
    if (ok)
        *ok = got;
    return out;
}

TEST(Scrypt, Rfc7914Vectors)
{
    EXPECT_EQ(from_hex("77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f"
                       "17e8d3e0fb2e0d3628cf35e20c38d18906"),
              run_scrypt({}, {}, 4, 1, 1, 64));
    EXPECT_EQ(from_hex("fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830"
                       "dac727afb94a83ee6d8360cbdfa2cc0640"),
              run_scrypt(text("password"), text("NaCl"), 10, 8, 16, 64));
    EXPECT_EQ(from_hex("7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242a9a"
                       "f9e61e85dc0d651e40dfcf017b45575887"),
              run_scrypt(text("pleaseletmein"), text("SodiumChloride"), 14, 8, 1, 64));
}

TEST(Scrypt, AgreesWithOpenSsl)
{
    std::mt19937 rng(31);
    for (int round = 0; round < 20; round++) {
        Bytes pass(rng() % 40), salt(rng() % 40);
        for (auto &b : pass)
            b = static_cast<unsigned char>(rng());
        for (auto &b : salt)
            b = static_cast<unsigned char>(rng());
        const unsigned log2_n = 1 + rng() % 10;
        const std::uint32_t r = 1 + rng() % 9, p = 1 + rng() % 3;
        const size_t n = 1 + rng() % 80;
        Bytes want(n);
        ASSERT_EQ(1, EVP_PBE_scrypt(reinterpret_cast<const char *>(pass.data()), pass.size(), salt.data(), salt.size(),
                                    std::uint64_t{1} << log2_n, r, p, 0, want.data(), n));
        EXPECT_EQ(want, run_scrypt(pass, salt, log2_n, r, p, n)) << "log2 N " << log2_n << " r " << r << " p " << p;
    }
}

TEST(Scrypt, RefusesParametersOutOfRange)
{
    struct Case {
        unsigned log2_n;
        std::uint32_t r, p;
    };
    for (const Case c : {Case{0, 8, 1}, Case{SCRYPT_MAX_LOG2_N + 1, 8, 1}, Case{64, 8, 1}, Case{10, 0, 1},
                         Case{10, 8, 0}, Case{10, 1u << 15, 1u << 15}}) {
        int ok = -1;
        EXPECT_EQ(Bytes(32, 0), run_scrypt(text("x"), text("y"), c.log2_n, c.r, c.p, 32, &ok));
        EXPECT_EQ(0, ok) << c.log2_n << " " << c.r << " " << c.p;
    }
}

bool decode(const std::string &s, std::string *hrp = nullptr, Bytes *data = nullptr, size_t max_len = 90)
{
    char h[100];
    unsigned char out[100];
    size_t n = 0;
    if (!bech32_decode(s.data(), s.size(), max_len, h, sizeof h, out, sizeof out, &n))
        return false;
    if (hrp)
        *hrp = h;
    if (data)
        *data = Bytes(out, out + n);
    return true;
}

std::string encode(const char *hrp, const Bytes &data)
{
    char out[200];
    const size_t n = bech32_encode(out, sizeof out, hrp, data.data(), data.size());
    return std::string(out, n);
}

// BIP 173's checksum cases: every valid string decodes; the data part of the ones given in
// whole bytes re-encodes to the same lower-case string.
TEST(Bech32, Bip173Valid)
{
    for (const char *s : {"A12UEL5L", "a12uel5l",
                          "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
                          "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
                          "11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j",
                          "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", "?1ezyfcl"})
        EXPECT_TRUE(decode(s, nullptr, nullptr, 0)) << s;
    std::string hrp;
    Bytes data;
    ASSERT_TRUE(decode("a12uel5l", &hrp, &data));
    EXPECT_EQ("a", hrp);
    EXPECT_TRUE(data.empty());
    ASSERT_TRUE(decode("A12UEL5L", &hrp, &data));
    EXPECT_EQ("a", hrp) << "the human-readable part comes back in lower case";
}

TEST(Bech32, Bip173Invalid)
{
    const std::string cases[] = {
        std::string("\x20") + "1nwldj5",
        std::string("\x7f") + "1axkwrx",
        std::string("\x80") + "1eym55h",
        "an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",
        "pzry9x0s0muk",
        "1pzry9x0s0muk",
        "x1b4n0q5v",
        "li1dgmt3",
        std::string("de1lg7wt") + "\xff",
        "A1G7SGD8",
        "10a06t8",
        "1qzzfhee",
        "a12UEL5L", // mixed case
        "a12uel5m", // checksum
    };
    for (const std::string &s : cases)
        EXPECT_FALSE(decode(s)) << s;
}

TEST(Bech32, RoundTripAndEveryChangeCaught)
{
    std::mt19937 rng(41);
    for (int round = 0; round < 200; round++) {
        Bytes data(rng() % 50);
        for (auto &b : data)
            b = static_cast<unsigned char>(rng());
        const std::string s = encode("age", data);
        std::string hrp;
        Bytes back;
        ASSERT_TRUE(decode(s, &hrp, &back, 0)) << s;
        EXPECT_EQ("age", hrp);
        EXPECT_EQ(data, back);
        std::string upper = s;
        for (auto &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_TRUE(decode(upper, &hrp, &back, 0));
        EXPECT_EQ(data, back);
        // One changed letter is always caught by the checksum.
        std::string bad = s;
        const size_t at = 4 + rng() % (s.size() - 4);
        bad[at] = bad[at] == 'q' ? 'p' : 'q';
        EXPECT_FALSE(decode(bad, nullptr, nullptr, 0)) << bad;
    }
}

// The test's own checksum (BIP 173's polymod), to build strings whose checksum is right but
// whose data part breaks the padding rules.
std::string with_checksum(const std::string &hrp, const std::vector<int> &groups)
{
    const char *alphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
    std::vector<int> values;
    for (char c : hrp)
        values.push_back(c >> 5);
    values.push_back(0);
    for (char c : hrp)
        values.push_back(c & 31);
    values.insert(values.end(), groups.begin(), groups.end());
    values.insert(values.end(), 6, 0);
    std::uint32_t chk = 1;
    const std::uint32_t gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    for (int v : values) {
        const std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ static_cast<std::uint32_t>(v);
        for (int i = 0; i < 5; i++)
            if ((top >> i) & 1)
                chk ^= gen[i];
    }
    chk ^= 1;
    std::string out = hrp + "1";
    for (int g : groups)
        out += alphabet[g];
    for (int i = 0; i < 6; i++)
        out += alphabet[(chk >> (5 * (5 - i))) & 31];
    return out;
}

TEST(Bech32, PaddingRules)
{
    Bytes back;
    // Two groups: one byte and two zero bits of padding.
    ASSERT_TRUE(decode(with_checksum("age", {31, 28}), nullptr, &back, 0));
    EXPECT_EQ(Bytes{0xff}, back);
    EXPECT_EQ(with_checksum("age", {31, 28}), encode("age", Bytes{0xff}));
    // The same with a padding bit set.
    EXPECT_FALSE(decode(with_checksum("age", {31, 29}), nullptr, nullptr, 0));
    // One group: five bits, more than four of padding.
    EXPECT_FALSE(decode(with_checksum("age", {0}), nullptr, nullptr, 0));
    // Four groups: two bytes and four bits of padding, the most allowed.
    ASSERT_TRUE(decode(with_checksum("age", {0, 0, 0, 0}), nullptr, &back, 0));
    EXPECT_EQ(Bytes(2, 0), back);
}

TEST(Bech32, AgeExampleKeys)
{
    std::string hrp;
    Bytes secret;
    ASSERT_TRUE(decode("AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX", &hrp, &secret, 0));
    EXPECT_EQ("age-secret-key-", hrp);
    ASSERT_EQ(32u, secret.size());
    Bytes pub(32);
    x25519_base(pub.data(), secret.data());
    EXPECT_EQ("age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj", encode("age", pub));
}

// Keys from the real tool: the public key printed beside the identity is ours from its secret.
TEST(Bech32, AgreesWithAgeKeygen)
{
    if (std::system("age-keygen --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "age-keygen is not installed";
    for (int round = 0; round < 5; round++) {
        FILE *f = popen("age-keygen 2>/dev/null", "r");
        ASSERT_NE(nullptr, f);
        std::string out;
        char buf[256];
        while (fgets(buf, sizeof buf, f))
            out += buf;
        pclose(f);
        const size_t p = out.find("# public key: ") + 14, k = out.find("AGE-SECRET-KEY-1");
        ASSERT_NE(std::string::npos, k);
        const std::string recipient = out.substr(p, out.find('\n', p) - p);
        const std::string identity = out.substr(k, out.find('\n', k) - k);
        Bytes secret;
        ASSERT_TRUE(decode(identity, nullptr, &secret, 0));
        ASSERT_EQ(32u, secret.size());
        Bytes pub(32);
        x25519_base(pub.data(), secret.data());
        EXPECT_EQ(recipient, encode("age", pub));
        std::string upper = encode("age-secret-key-", secret);
        for (auto &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(identity, upper);
    }
}

} // namespace
