// P-256 domain, key pairs and public key checks against OpenSSL and the Wycheproof point
// vectors; the key files of nrv_gen_keypair_ecp.
#include <gtest/gtest.h>

#include "test_vectors.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <filesystem>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <vector>

#include "ec/ec_domain.h"
#include "ec/ec_keyfiles.h"
#include "ec/ec_keypair.h"
#include "norva.h"
#include "test_fs.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string hex(const unsigned char *b, size_t n)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

Bytes unhex(const std::string &s)
{
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

std::string buf_hex(const BYTEBUF &b) { return hex(b.bytes, static_cast<size_t>(b.length)); }

struct Domain {
    ECDOMAIN *d = nullptr;
    int size = 0, status = -1;
    Domain() { d = ec_p256_domain_create(256, &size, &status); }
    ~Domain()
    {
        ec_domain_release(d);
        std::free(d);
    }
};

struct Ossl {
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BN_CTX *bn = BN_CTX_new();
    ~Ossl()
    {
        BN_CTX_free(bn);
        EC_GROUP_free(group);
    }
    // The encoding of s*G: compressed (02/03 x) or, with hybrid, 06/07 x y.
    std::string pub(const Bytes &s, bool hybrid)
    {
        BIGNUM *k = BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr);
        EC_POINT *W = EC_POINT_new(group);
        EC_POINT_mul(group, W, k, nullptr, nullptr, bn);
        unsigned char out[65];
        size_t n = EC_POINT_point2oct(group, W,
                                      hybrid ? POINT_CONVERSION_HYBRID : POINT_CONVERSION_COMPRESSED,
                                      out, sizeof out, bn);
        EC_POINT_free(W);
        BN_free(k);
        return hex(out, n);
    }
};

std::string bn_hex(const BIGNUM *x)
{
    Bytes b(static_cast<size_t>(BN_num_bytes(x)));
    BN_bn2bin(x, b.data());
    return hex(b.data(), b.size());
}

TEST(EcDomain, P256LoadsValidatesAndMatchesOpenssl)
{
    Domain dom;
    ASSERT_NE(nullptr, dom.d);
    EXPECT_EQ(NRV_OK, dom.status);
    EXPECT_EQ(32, dom.size);
    EXPECT_EQ(8, dom.d->words);
    EXPECT_EQ(32, dom.d->field_bytes);
    EXPECT_EQ(256, dom.d->order_bits);
    EXPECT_EQ(128, dom.d->half_order_bits);

    Ossl o;
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *r = BN_new(), *gx = BN_new(), *gy = BN_new();
    EC_GROUP_get_curve(o.group, p, a, b, o.bn);
    EC_GROUP_get_order(o.group, r, o.bn);
    EC_POINT_get_affine_coordinates(o.group, EC_GROUP_get0_generator(o.group), gx, gy, o.bn);
    EXPECT_EQ(bn_hex(p), buf_hex(dom.d->p));
    EXPECT_EQ(bn_hex(a), buf_hex(dom.d->a)); // p - 3
    EXPECT_EQ(bn_hex(b), buf_hex(dom.d->b));
    EXPECT_EQ(bn_hex(r), buf_hex(dom.d->r));
    EXPECT_EQ(bn_hex(gx), buf_hex(dom.d->gx));
    EXPECT_EQ(bn_hex(gy), buf_hex(dom.d->gy));
    EXPECT_EQ("01", buf_hex(dom.d->cofactor));
    EXPECT_EQ("01", buf_hex(dom.d->cofactor_inv));
    for (BIGNUM *x : {p, a, b, r, gx, gy})
        BN_free(x);

    int size = 5, status = 0;
    EXPECT_EQ(nullptr, ec_p256_domain_create(384, &size, &status));
    EXPECT_EQ(NRVERR_SHORT_KEY, status);
    EXPECT_EQ(0, size);
}

// Each check of the validation on its own: one parameter spoiled at a time.
TEST(EcDomain, ValidationRejectsSpoiledDomains)
{
    struct Spoil {
        const char *what;
        BYTEBUF ECDOMAIN::*field;
        const char *hex; // replacement value
    } spoils[] = {
        {"b not below p", &ECDOMAIN::b,
         "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"},
        {"r composite", &ECDOMAIN::r,
         "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632552"},
        {"r equal to p", &ECDOMAIN::r,
         "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"},
        {"r too small", &ECDOMAIN::r, "02"},
        {"G off the curve", &ECDOMAIN::gy,
         "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f6"},
        {"p composite", &ECDOMAIN::p,
         "ffffffff00000001000000000000000000000000fffffffffffffffffffffffe"},
        {"r a prime but not the order of G", &ECDOMAIN::r, nullptr},
    };
    // The next prime after the order passes every check before r*G = infinity.
    BIGNUM *next = nullptr;
    BN_hex2bn(&next, "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632553");
    while (BN_check_prime(next, nullptr, nullptr) != 1)
        BN_add_word(next, 2);
    const std::string next_hex = bn_hex(next);
    BN_free(next);
    spoils[6].hex = next_hex.c_str();
    for (const Spoil &s : spoils) {
        SCOPED_TRACE(s.what);
        Domain dom;
        ASSERT_EQ(NRV_OK, dom.status);
        BYTEBUF &f = dom.d->*s.field;
        Bytes v = unhex(s.hex);
        std::memcpy(f.bytes, v.data(), v.size());
        f.length = static_cast<int>(v.size());
        EXPECT_EQ(NRV_INTERNAL_INVALID_DOMAIN, ec_domain_validate(nullptr, dom.d));
    }
    // A singular curve: a = b = 0 makes 4a^3 + 27b^2 vanish (G is then off it too, but the
    // discriminant is checked first).
    Domain dom;
    dom.d->a.length = 0;
    dom.d->b.length = 0;
    EXPECT_EQ(NRV_INTERNAL_INVALID_DOMAIN, ec_domain_validate(nullptr, dom.d));
}

TEST(EcKeypair, PublicKeyIsOpensslEncodingOfPrivateTimesG)
{
    Domain dom;
    ASSERT_EQ(NRV_OK, dom.status);
    Ossl o;
    std::mt19937 rng(21);
    ScopedBytebuf priv, pub;
    ASSERT_TRUE(priv.init(32));
    ASSERT_TRUE(pub.init(65));
    for (int i = 0; i < 60; i++) {
        Bytes s(32);
        for (auto &c : s)
            c = static_cast<unsigned char>(rng());
        if (i % 10 == 1)
            std::memset(s.data(), 0, 1 + static_cast<size_t>(i % 4)); // short keys
        const bool hybrid = i % 3 == 0;
        bytebuf_clear(&priv.b);
        bytebuf_append_bytes(s.data(), 32, &priv.b);
        ASSERT_EQ(0, ec_keypair_generate(nullptr, dom.d, nullptr, &priv.b, hybrid ? 0 : 1, &pub.b));
        EXPECT_EQ(o.pub(s, hybrid), buf_hex(pub.b));
        EXPECT_EQ(0, ec_public_key_validate(nullptr, dom.d, 1, &pub.b));
    }
    // With a generator the private key is drawn and written, minimal length.
    STRONGRNG g{};
    srng_seed(&g, 3, reinterpret_cast<const unsigned char *>("abc"), 0);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(0, ec_keypair_generate(nullptr, dom.d, &g, &priv.b, 1, &pub.b));
        ASSERT_GT(priv.b.length, 0);
        EXPECT_NE(0, priv.b.bytes[0]);
        EXPECT_EQ(o.pub(Bytes(priv.b.bytes, priv.b.bytes + priv.b.length), false), buf_hex(pub.b));
    }
}

// Wycheproof ecdh_secp256r1_ecpoint_test.json: only the "public" encodings and their "result"
// are used. The uncompressed form 04 || x || y reads as our x-and-y form (bit 2 set; its parity
// bit is not compared), 02/03 as compressed, so every case is expressible and none is skipped;
// "acceptable" (a compressed key) counts as valid.
struct PointCase {
    std::string id, pub, result;
};

std::string json_string_after(const std::string &text, const std::string &key, size_t from,
                              size_t to)
{
    size_t k = text.find("\"" + key + "\"", from);
    if (k == std::string::npos || k >= to)
        return {};
    size_t colon = text.find(':', k);
    size_t open = text.find('"', colon + 1);
    size_t close = text.find('"', open + 1);
    return text.substr(open + 1, close - open - 1);
}

std::vector<PointCase> load_point_cases(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    std::vector<PointCase> out;
    for (size_t at = text.find("\"tcId\""); at != std::string::npos;) {
        size_t next = text.find("\"tcId\"", at + 1);
        size_t end = next == std::string::npos ? text.size() : next;
        size_t colon = text.find(':', at);
        PointCase c;
        c.id = text.substr(colon + 1, text.find(',', colon) - colon - 1);
        c.pub = json_string_after(text, "public", at, end);
        c.result = json_string_after(text, "result", at, end);
        out.push_back(c);
        at = next;
    }
    return out;
}

TEST(EcKeypair, PublicKeyValidationOnWycheproofPoints)
{
    Domain dom;
    ASSERT_EQ(NRV_OK, dom.status);
    const std::string path = vector_file("ecdh_secp256r1_ecpoint_test.json");
    ASSERT_FALSE(path.empty()) << "tests/vectors/wycheproof/ecdh_secp256r1_ecpoint_test.json is missing";
    auto cases = load_point_cases(path);
    ASSERT_EQ(355u, cases.size());
    int valid = 0, invalid = 0;
    ScopedBytebuf pub;
    ASSERT_TRUE(pub.init(65));
    for (const PointCase &c : cases) {
        SCOPED_TRACE("tcId " + c.id);
        Bytes b = unhex(c.pub);
        ASSERT_LE(b.size(), 65u);
        bytebuf_clear(&pub.b);
        bytebuf_append_bytes(b.data(), static_cast<int>(b.size()), &pub.b);
        const int expect = c.result == "invalid" ? NRV_INTERNAL_INVALID_KEY : 0;
        EXPECT_EQ(expect, ec_public_key_validate(nullptr, dom.d, 1, &pub.b));
        (expect == 0 ? valid : invalid)++;
    }
    EXPECT_EQ(331, valid);
    EXPECT_EQ(24, invalid);
}

TEST(EcKeypair, PublicKeyValidationRejectsBadLengthsAndCoordinates)
{
    Domain dom;
    ASSERT_EQ(NRV_OK, dom.status);
    const std::string gx = buf_hex(dom.d->gx), gy = buf_hex(dom.d->gy);
    const std::string p = buf_hex(dom.d->p);
    struct Case {
        const char *what;
        std::string enc;
        int expect;
    } cases[] = {
        {"compressed G", "03" + gx, 0}, // Gy is odd
        {"compressed with the other parity", "02" + gx, 0},
        {"hybrid G", "07" + gx + gy, 0},
        {"hybrid G, parity bit not compared", "06" + gx + gy, 0},
        {"32 bytes", gx, NRV_INTERNAL_INVALID_KEY},
        {"66 bytes", "07" + gx + gy + "00", NRV_INTERNAL_INVALID_KEY},
        {"x = p", "02" + p, NRV_INTERNAL_INVALID_KEY},
        {"x with no point", "02fd4bf61763b46581fd9174d623516cf3c81edd40e29ffa2777fb6cb0ae3ce535",
         NRV_INTERNAL_INVALID_KEY},
        {"y = p", "06" + gx + p, NRV_INTERNAL_INVALID_KEY},
        {"hybrid tag on a compressed length", "06" + gx, NRV_INTERNAL_INVALID_KEY},
    };
    ScopedBytebuf pub;
    ASSERT_TRUE(pub.init(66));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = unhex(c.enc);
        bytebuf_clear(&pub.b);
        bytebuf_append_bytes(b.data(), static_cast<int>(b.size()), &pub.b);
        EXPECT_EQ(c.expect, ec_public_key_validate(nullptr, dom.d, 1, &pub.b));
    }
}

// ---- Key files -------------------------------------------------------------------------

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs each test in a fresh scratch directory (the key files go to the working directory).
class EcKeyFiles : public ::testing::Test {
protected:
    testfs::TempDir scratch{"ec_keyfiles"};
    std::string dir = scratch.path;
    testfs::InDir in{dir};
    // Generates into subdirectory name; returns the status and the two file contents.
    int gen(const std::string &name, int size, int seed, std::string &pub, std::string &priv)
    {
        std::filesystem::create_directory(name);
        std::filesystem::current_path(name);
        int st = nrv_gen_keypair_ecp(size, seed);
        pub = testfs::untext(read_file(EC_PUBLIC_KEY_FILE));
        priv = testfs::untext(read_file(EC_PRIVATE_KEY_FILE));
        std::filesystem::current_path(dir);
        return st;
    }
};

TEST_F(EcKeyFiles, SamePositiveSeedWritesIdenticalValidFiles)
{
    std::string pub1, priv1, pub2, priv2, pub3, priv3;
    ASSERT_EQ(NRV_OK, gen("a", 256, 4711, pub1, priv1));
    ASSERT_EQ(NRV_OK, gen("b", 1024, 4711, pub2, priv2)); // the size argument is ignored
    EXPECT_EQ(pub1, pub2);
    EXPECT_EQ(priv1, priv2);

    ASSERT_EQ(67u, pub1.size()); // 66 digits and the line end
    EXPECT_TRUE(pub1.rfind("02", 0) == 0 || pub1.rfind("03", 0) == 0);
    EXPECT_EQ('\n', pub1.back());
    EXPECT_EQ('\n', priv1.back());
    EXPECT_EQ(0u, (priv1.size() - 1) % 2);
    EXPECT_EQ(std::string::npos, pub1.find_first_not_of("0123456789abcdef\n"));
    EXPECT_EQ(std::string::npos, priv1.find_first_not_of("0123456789abcdef\n"));
    Ossl o;
    EXPECT_EQ(pub1.substr(0, 66), o.pub(unhex(priv1.substr(0, priv1.size() - 1)), false));

    EXPECT_TRUE(testfs::owner_only("a/" EC_PRIVATE_KEY_FILE));

    // Every bit of the seed counts: seeds differing only in their high bytes differ.
    ASSERT_EQ(NRV_OK, gen("c", 256, 4711 + (1 << 24), pub3, priv3));
    EXPECT_NE(priv1, priv3);
    ASSERT_EQ(NRV_OK, gen("d", 256, 4711 + (1 << 16), pub3, priv3));
    EXPECT_NE(priv1, priv3);
}

TEST_F(EcKeyFiles, SeedMaterialHoldsTheSeedLittleEndianThenAFixedFiller)
{
    ScopedBytebuf m1, m2;
    ASSERT_TRUE(m1.init(EC_SEED_MATERIAL_BYTES));
    ASSERT_TRUE(m2.init(EC_SEED_MATERIAL_BYTES));
    ASSERT_EQ(1, ec_seed_material(0x01020304, &m1.b));
    ASSERT_EQ(1, ec_seed_material(0x7f000001, &m2.b));
    ASSERT_EQ(EC_SEED_MATERIAL_BYTES, m1.b.length);
    EXPECT_EQ("04030201", hex(m1.b.bytes, 4));
    EXPECT_EQ("0100007f", hex(m2.b.bytes, 4));
    EXPECT_EQ(hex(m1.b.bytes + 4, 96), hex(m2.b.bytes + 4, 96));

    // The file's key is the one the generator seeded from that material draws.
    Domain dom;
    STRONGRNG g{};
    bytebuf_seed_generator(&g, &m1.b);
    ScopedBytebuf priv, pub;
    ASSERT_TRUE(priv.init(32));
    ASSERT_TRUE(pub.init(65));
    ASSERT_EQ(0, ec_keypair_generate(nullptr, dom.d, &g, &priv.b, 1, &pub.b));
    std::string fpub, fpriv;
    ASSERT_EQ(NRV_OK, gen("k", 256, 0x01020304, fpub, fpriv));
    EXPECT_EQ(buf_hex(pub.b) + "\n", fpub);
    EXPECT_EQ(buf_hex(priv.b) + "\n", fpriv);

    // Seed 0 or below: fresh entropy every time.
    ASSERT_EQ(1, ec_seed_material(0, &m1.b));
    ASSERT_EQ(1, ec_seed_material(-5, &m2.b));
    EXPECT_NE(buf_hex(m1.b), buf_hex(m2.b));
    std::string pa, qa, pb, qb;
    ASSERT_EQ(NRV_OK, gen("e", 256, 0, pa, qa));
    ASSERT_EQ(NRV_OK, gen("f", 256, -1, pb, qb));
    EXPECT_NE(qa, qb);
}

TEST_F(EcKeyFiles, ExistingFilesAreNeverReplaced)
{
    std::string pub, priv, pub2, priv2;
    ASSERT_EQ(NRV_OK, gen("x", 256, 9, pub, priv));
    // Second call in the same directory: 36, both files untouched (a different seed would give
    // different contents).
    EXPECT_EQ(NRVERR_PUBKEY_FILE_EXISTS, gen("x", 256, 10, pub2, priv2));
    EXPECT_EQ(pub, pub2);
    EXPECT_EQ(priv, priv2);
    // Only the private file present: 35, and no public file written.
    ASSERT_EQ(0, std::remove("x/" EC_PUBLIC_KEY_FILE));
    EXPECT_EQ(NRVERR_PRIVKEY_FILE_EXISTS, gen("x", 256, 10, pub2, priv2));
    EXPECT_EQ("<missing>", pub2);
    EXPECT_EQ(priv, priv2);
#ifndef _WIN32
    // A name taken by something unreadable or a dangling link counts as existing too.
    ASSERT_EQ(0, unlink("x/" EC_PRIVATE_KEY_FILE));
    ASSERT_EQ(0, symlink("/nonexistent/target", "x/" EC_PUBLIC_KEY_FILE));
    EXPECT_EQ(NRVERR_PUBKEY_FILE_EXISTS, gen("x", 256, 10, pub2, priv2));
    EXPECT_EQ("<missing>", priv2);
#endif
}

#ifndef _WIN32 // a working directory can be neither removed nor shut while in use on Windows
// A working directory that no longer exists: nothing can be created there.
TEST_F(EcKeyFiles, UncreatableFileIsReported)
{
    ASSERT_EQ(0, mkdir("gone", 0700));
    ASSERT_EQ(0, chdir("gone"));
    ASSERT_EQ(0, rmdir((dir + "/gone").c_str()));
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, nrv_gen_keypair_ecp(256, 3));
    ASSERT_EQ(0, chdir(dir.c_str()));
}

// A working directory that cannot be searched: no key file is known to be there, and none can
// be created, so the status is the one for a file that cannot be created.
TEST_F(EcKeyFiles, UnsearchableDirectoryIsReportedAsUncreatable)
{
    ASSERT_EQ(0, mkdir("shut", 0700));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root passes every permission check: the child drops to an unprivileged user first.
        int rc = chdir("shut") == 0 && chmod(".", 0) == 0 ? 0 : 100;
        if (rc == 0 && geteuid() == 0 && setuid(65534) != 0)
            rc = 101;
        _exit(rc != 0 ? rc : nrv_gen_keypair_ecp(256, 3));
    }
    int st = 0;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    ASSERT_EQ(0, chmod("shut", 0700));
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 101)
        GTEST_SKIP() << "cannot leave root";
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, WEXITSTATUS(st));
    EXPECT_EQ("<missing>", read_file("shut/" EC_PUBLIC_KEY_FILE));
}
#endif

} // namespace
