// Key files, C sources, readers, loaders and the key builders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <vector>


#include "environment.h"
#include "norva.h"
#include "rsa/rsa_keys.h"
#include "rsa_oracle.h"
#include "test_fs.h"
#include "test_env.h"

namespace {

using testfs::TempDir;

using testfs::slurp;

using testfs::spit;


// Compares the numbers by their bytes and the word counts directly. Both environments must hold
// both records, because the pointers are followed without a check.
void expect_same_records(const NRVENV *a, const NRVENV *b)
{
    using oracle::bytes_of;
    EXPECT_EQ(bytes_of(a->rsa_pub->n), bytes_of(b->rsa_pub->n));
    EXPECT_EQ(a->rsa_pub->words, b->rsa_pub->words);
    EXPECT_EQ(a->rsa_priv->words, b->rsa_priv->words);
    for (auto [x, y] : {std::pair{&a->rsa_priv->p, &b->rsa_priv->p}, {&a->rsa_priv->q, &b->rsa_priv->q},
                        {&a->rsa_priv->dp, &b->rsa_priv->dp}, {&a->rsa_priv->dq, &b->rsa_priv->dq},
                        {&a->rsa_priv->c, &b->rsa_priv->c}})
        EXPECT_EQ(bytes_of(*x), bytes_of(*y));
}

// A valid key pair of 1024 bits (from a fixed seed) and its texts.
struct Fixture1024 : ::testing::Test {
    TempDir dir;
    Env gen{1024};
    std::string p, q, n;
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so the tests can take a
        // complete key pair for granted.
        ASSERT_EQ(0, gen.status);
        // Reseeding has to come before the key is made: the primes are drawn from this generator,
        // and the fixed seed gives the same pair in every run.
        srng_seed(gen.env->strong_rng, 7, reinterpret_cast<const unsigned char *>("fixture"), 0);
        ASSERT_EQ(0, nrv_new_keypair(gen, 1024));
        char pt[NRVPAR_MAX_PATH], qt[NRVPAR_MAX_PATH], nt[NRVPAR_MAX_PATH];
        // Fetches the texts in the order p, q, n. The tests compare files and records with these
        // strings.
        ASSERT_EQ(0, nrv_get_keypair(gen, pt, qt, nt));
        p = pt, q = qt, n = nt;
    }
};

} // namespace

using KeyFiles = Fixture1024;

TEST_F(KeyFiles, WriteThenReadIntoAnotherEnvironmentGivesEqualRecords)
{
    ASSERT_EQ(0, nrv_write_keypair(gen, (dir / "k_private.key").c_str(), (dir / "k_public.key").c_str()));
    // The private file holds p and then q, one to a line, and the public file holds n alone.
    // testfs::text turns the line ends into the platform's form.
    EXPECT_EQ(testfs::text(p + "\n" + q + "\n"), slurp(dir / "k_private.key"));
    EXPECT_EQ(testfs::text(n + "\n"), slurp(dir / "k_public.key"));
    EXPECT_TRUE(testfs::owner_only(dir / "k_private.key"));

    Env other(1024);
    EXPECT_EQ(0, nrv_read_public_key(other, (dir / "k_public.key").c_str()));
    // Each reader adds its own flag, so after the public file alone only NRVPAR_PUBKEY is set.
    EXPECT_EQ(NRVPAR_PUBKEY, nrv_keys_loaded(other));
    EXPECT_EQ(0, nrv_read_private_key(other, (dir / "k_private.key").c_str()));
    EXPECT_EQ(NRVPAR_PUBKEY | NRVPAR_PRIVKEY, nrv_keys_loaded(other));
    expect_same_records(gen, other);
    oracle::expect_valid_pair(*other.env->rsa_priv, *other.env->rsa_pub, 1024);
    // Parsing builds records from raw numbers and must not replace those already loaded.
    EXPECT_EQ(NRVERR_ALREADY_LOADED, nrv_parse_keypair(other));

    // Texts load the same way, in either case, with blanks and a plus sign in front.
    Env loaded(1024);
    std::string lower = n;
    for (char &ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(0, nrv_load_public_key(loaded, ("  +" + lower).c_str()));
    // The text of a number ends at its first newline; what follows is ignored and is not a bad
    // digit.
    EXPECT_EQ(0, nrv_load_private_key(loaded, p.c_str(), (q + "\nignored").c_str()));
    expect_same_records(gen, loaded);
    spit(dir / "lower_public.key", lower + "\n");
    Env from_lower(1024);
    EXPECT_EQ(0, nrv_read_public_key(from_lower, (dir / "lower_public.key").c_str()));
    EXPECT_EQ(oracle::bytes_of(gen.env->rsa_pub->n), oracle::bytes_of(from_lower.env->rsa_pub->n));
}

TEST_F(KeyFiles, PrivateFilesStayPrivateWhenReplacingWiderFiles)
{
    spit(dir / "wide_private.key", "old content that is longer than nothing\n");
#ifndef _WIN32
    // A mode given at creation does not affect a file that already exists, so a file others can
    // read is the case where the writer has to narrow the permissions itself.
    ASSERT_EQ(0, chmod((dir / "wide_private.key").c_str(), 0644));
#endif
    ASSERT_EQ(0, nrv_write_keypair(gen, (dir / "wide_private.key").c_str(), nullptr));
    EXPECT_TRUE(testfs::owner_only(dir / "wide_private.key"));
    EXPECT_EQ(testfs::text(p + "\n" + q + "\n"), slurp(dir / "wide_private.key"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nothing_public.key"));

    // Only the named files are written.
    ASSERT_EQ(0, nrv_write_keypair(gen, nullptr, (dir / "only_public.key").c_str()));
    EXPECT_EQ(testfs::text(n + "\n"), slurp(dir / "only_public.key"));
    // Leaving out both names is a success with nothing written, as long as the records are there.
    EXPECT_EQ(0, nrv_write_keypair(gen, nullptr, nullptr));
    EXPECT_EQ(NRVERR_FILE_NOT_FOUND, nrv_write_keypair(gen, (dir / "no/such.key").c_str(), nullptr));
    // A write that fails is reported, never taken for success.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(NRVERR_FILE_IO, nrv_write_keypair(gen, "/dev/full", nullptr));
        EXPECT_EQ(NRVERR_FILE_IO, nrv_write_keypair(gen, nullptr, "/dev/full"));
        // The private source fails first and ends the call, so the public one must not appear.
        EXPECT_EQ(NRVERR_FILE_IO, nrv_write_keypair_carr(gen, "/dev/full", (dir / "n.c").c_str()));
        EXPECT_FALSE(std::filesystem::exists(dir / "n.c"));
    }
}

TEST_F(KeyFiles, SizeMismatchIsReportedButTheKeyStaysLoaded)
{
    ASSERT_EQ(0, nrv_write_keypair(gen, (dir / "k_private.key").c_str(), (dir / "k_public.key").c_str()));
    // n has 128 bytes: an environment of 1040 bits (130 bytes) is 2 bytes off, 1032 bits only 1.
    Env wider(1040), near(1032);
    // The status is a report and not a refusal: the record is built all the same, as the next
    // check shows.
    EXPECT_EQ(NRVERR_KEYSIZE_MISMATCH_ENV, nrv_read_public_key(wider, (dir / "k_public.key").c_str()));
    EXPECT_EQ(NRVPAR_PUBKEY, nrv_keys_loaded(wider));
    EXPECT_EQ(0, nrv_read_public_key(near, (dir / "k_public.key").c_str()));
    // The primes together may be off by one byte, not by two.
    const int len = gen.env->rsa_priv->p.length + gen.env->rsa_priv->q.length;
    // The sizes follow from the real prime lengths. With len = 128 they are 1040, 1032 and 1008
    // bits, which tries two bytes too many, one too many and two too few.
    Env off2(8 * (len + 2)), off1(8 * (len + 1)), less2(8 * (len - 2));
    EXPECT_EQ(NRVERR_KEYSIZE_MISMATCH_ENV, nrv_read_private_key(off2, (dir / "k_private.key").c_str()));
    EXPECT_EQ(NRVPAR_PRIVKEY, nrv_keys_loaded(off2));
    EXPECT_EQ(0, nrv_read_private_key(off1, (dir / "k_private.key").c_str()));
    EXPECT_EQ(NRVERR_KEYSIZE_MISMATCH_ENV, nrv_read_private_key(less2, (dir / "k_private.key").c_str()));
}

TEST_F(KeyFiles, CompositeOrMissingPrimeIsInvalidButLoaded)
{
    Env e(1024);
    // q + 2 is even: composite.
    oracle::Mpz qq(q.c_str());
    // q is an odd prime, so q + 1 is even and greater than 2, which makes it composite. The digits
    // are still well formed, so only the primality test can object.
    mpz_add_ui(qq.v, qq.v, 1);
    spit(dir / "bad_private.key", p + "\n" + qq.hex() + "\n");
    EXPECT_EQ(NRVERR_INVALID_KEY, nrv_read_private_key(e, (dir / "bad_private.key").c_str()));
    EXPECT_EQ(NRVPAR_PRIVKEY, nrv_keys_loaded(e));
    // The file ends after p, so there is no second number to read.
    spit(dir / "one_line_private.key", p + "\n");
    EXPECT_EQ(NRVERR_INVALID_KEY, nrv_read_private_key(e, (dir / "one_line_private.key").c_str()));
    // Neither leaves the context in error: a good key still loads.
    EXPECT_EQ(0, nrv_load_private_key(e, p.c_str(), q.c_str()));
}

TEST_F(KeyFiles, MalformedNumberPoisonsTheEnvironmentAndWritersLeaveFilesAlone)
{
    ASSERT_EQ(0, nrv_write_keypair(gen, (dir / "k_private.key").c_str(), (dir / "k_public.key").c_str()));
    // 'G' is not a hexadecimal digit. Such an error stays in the environment's number context, so
    // the correct loads after it fail as well, while the records built earlier remain.
    EXPECT_EQ(NRVERR_INVALID_KEY, nrv_load_public_key(gen, "12G4"));
    EXPECT_EQ(NRVPAR_PUBKEY | NRVPAR_PRIVKEY, nrv_keys_loaded(gen));
    EXPECT_EQ(NRVERR_INVALID_KEY, nrv_load_public_key(gen, n.c_str()));
    EXPECT_EQ(NRVERR_INVALID_KEY, nrv_read_private_key(gen, (dir / "k_private.key").c_str()));

    // An earlier pair is still held, but the writers refuse rather than emit empty lines.
    Env other(1024);
    ASSERT_EQ(0, nrv_read_public_key(other, (dir / "k_public.key").c_str()));
    ASSERT_EQ(0, nrv_read_private_key(other, (dir / "k_private.key").c_str()));
    // Neither "-" nor "1 2" is a valid number. The pair read before stays in place, but the
    // context is now in error.
    EXPECT_EQ(NRVERR_INVALID_KEY, nrv_load_private_key(other, "-", "1 2"));
    EXPECT_EQ(NRVERR_INVALID_KEY, nrv_write_keypair(other, (dir / "k_private.key").c_str(),
                                                    (dir / "k_public.key").c_str()));
    // The old texts have to be intact, so the writers must refuse before they open a file for
    // writing and empty it.
    EXPECT_EQ(testfs::text(p + "\n" + q + "\n"), slurp(dir / "k_private.key"));
    EXPECT_EQ(testfs::text(n + "\n"), slurp(dir / "k_public.key"));

    // A new key context clears the state.
    ASSERT_EQ(0, nrv_new_keypair(gen, 1024));
    // The load that failed before now works, because making a key pair replaced the context that
    // carried the error.
    EXPECT_EQ(0, nrv_load_public_key(gen, n.c_str()));
}

TEST(KeyFileLines, TheLongestLineIsReadAndOneMoreCharacterIsAnError)
{
    TempDir dir;
    Env e(4088);
    // Each digit carries 4 bits and the leading F uses all of its own, so 1022 * 4 = 4088 bits,
    // exactly the size of the environment.
    std::string longest = "F" + std::string(1021, '7'); // 1022 digits: 4088 bits
    spit(dir / "long_public.key", longest + "\n");
    EXPECT_EQ(0, nrv_read_public_key(e, (dir / "long_public.key").c_str()));
    EXPECT_EQ(oracle::Mpz(longest.c_str()).hex(), oracle::Mpz(e.env->rsa_pub->n).hex());

    // A leading zero leaves the value as it was and adds one character, so it is the length of the
    // line that is refused and not the number.
    spit(dir / "too_long_public.key", "0" + longest + "\n");
    EXPECT_EQ(NRVERR_INVALID_KEY, nrv_read_public_key(e, (dir / "too_long_public.key").c_str()));
    // The good file fails now because the overlong line left the context in error.
    EXPECT_EQ(NRVERR_INVALID_KEY, nrv_read_public_key(e, (dir / "long_public.key").c_str()));
    // The same text given directly has no line bound.
    Env direct(4088);
    EXPECT_EQ(0, nrv_load_public_key(direct, ("0" + longest).c_str()));
}

// Files written in Windows text mode (CR LF) read as their LF forms do; a CR anywhere but right
// before the LF stays a bad digit.
TEST_F(KeyFiles, CrLfLineEndsReadAndLoadLikeLf)
{
    spit(dir / "crlf_public.key", n + "\r\n");
    spit(dir / "crlf_private.key", p + "\r\n" + q + "\r\n");
    Env other(1024);
    EXPECT_EQ(0, nrv_read_public_key(other, (dir / "crlf_public.key").c_str()));
    EXPECT_EQ(0, nrv_read_private_key(other, (dir / "crlf_private.key").c_str()));
    expect_same_records(gen, other);

    Env loaded(1024);
    EXPECT_EQ(0, nrv_load_public_key(loaded, (n + "\r\n").c_str()));
    // The CR LF after p ends the number, so the word behind it is not read.
    EXPECT_EQ(0, nrv_load_private_key(loaded, (p + "\r\nignored").c_str(), (q + "\r\n").c_str()));
    expect_same_records(gen, loaded);

    // The name goes into the trace, so that a failure tells which text caused it.
    struct Bad {
        const char *name;
        std::string text;
    };
    // (Windows text mode itself turns CR CR LF into CR LF before we see it.)
    std::vector<Bad> bads = {{"cr_only", n + "\r"}, {"cr_inside", n.substr(0, 5) + "\r" + n.substr(5) + "\n"}};
    if (std::string(testfs::kEol) == "\n")
        bads.push_back({"cr_cr_lf", n + "\r\r\n"});
    for (const Bad &bad : bads) {
        SCOPED_TRACE(bad.name);
        spit(dir / "bad_public.key", bad.text);
        // Every text gets a new environment, because the first bad digit would make all later
        // reads fail for the wrong reason.
        Env e(1024);
        EXPECT_EQ(NRVERR_INVALID_KEY, nrv_read_public_key(e, (dir / "bad_public.key").c_str()));
    }
    Env cr_text(1024);
    EXPECT_EQ(NRVERR_INVALID_KEY, nrv_load_public_key(cr_text, (n + "\r").c_str()));

    // The CR does not count against the line bound: 1022 digits and CR LF still fit.
    Env wide(4088);
    std::string longest = "F" + std::string(1021, '7');
    // The line has 1024 characters with its CR LF, of which 1022 are digits, the most a line may
    // hold.
    spit(dir / "long_public.key", longest + "\r\n");
    EXPECT_EQ(0, nrv_read_public_key(wide, (dir / "long_public.key").c_str()));
    EXPECT_EQ(oracle::Mpz(longest.c_str()).hex(), oracle::Mpz(wide.env->rsa_pub->n).hex());
}

TEST(KeyFileStatuses, ArgumentsAndEnvironmentState)
{
    TempDir dir;
    // B and D are the primes 11 and 13, so this file is readable and well formed; the one call
    // that opens it fails only for want of a context.
    spit(dir / "x.key", "B\nD\n");
    Env e(1024), bare(100);
    ASSERT_EQ(NRVERR_SHORT_KEY, bare.status);
    // All calls run while the array is built, from top to bottom, and only their statuses are
    // kept. They share e, so none of them may load a key or leave an error behind, or later rows
    // would change. The bare environment shows the order of checks: a missing file is reported
    // before the missing context. A directory counts as a file that is not there.
    struct Case {
        int expected, got;
        const char *what;
    } cases[] = {
        {NRVERR_INVALID_NULL, nrv_read_public_key(nullptr, "x"), "null env"},
        {NRVERR_INVALID_NULL, nrv_read_private_key(e, nullptr), "null path"},
        {NRVERR_INVALID_NULL, nrv_load_public_key(e, nullptr), "null text"},
        {NRVERR_INVALID_NULL, nrv_load_private_key(e, "B", nullptr), "null q"},
        {NRVERR_INVALID_NULL, nrv_parse_keypair(nullptr), "null env"},
        {NRVERR_INVALID_NULL, nrv_write_keypair(nullptr, nullptr, nullptr), "null env"},
        {NRVERR_INVALID_NULL, nrv_write_keypair_carr(nullptr, nullptr, nullptr), "null env"},
        {NRVERR_FILE_NOT_FOUND, nrv_read_public_key(e, (dir / "missing").c_str()), "no file"},
        {NRVERR_FILE_NOT_FOUND, nrv_read_private_key(bare, (dir / "missing").c_str()), "file first"},
        {NRVERR_FILE_NOT_FOUND, nrv_read_public_key(e, dir.path.c_str()), "directory"},
        {NRVERR_FILE_NOT_FOUND, nrv_read_private_key(e, dir.path.c_str()), "directory"},
        {NRVERR_ENV_NOT_READY, nrv_read_private_key(bare, (dir / "x.key").c_str()), "no context"},
        {NRVERR_ENV_NOT_READY, nrv_load_public_key(bare, "B"), "no context"},
        {NRVERR_NOT_AVAILABLE, nrv_write_keypair(e, nullptr, nullptr), "no records"},
        {NRVERR_NOT_AVAILABLE, nrv_write_keypair_carr(e, nullptr, nullptr), "no records"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, c.got) << c.what;
    EXPECT_EQ(0, nrv_keys_loaded(e)); // none of these built a record
}

TEST_F(KeyFiles, CSourcesEmbedTheKeyTexts)
{
    std::filesystem::path cwd = std::filesystem::current_path();
    // Null names make the writer use its default names in the working directory, so the test moves
    // into the temporary one. It moves back before checking the status, because a failed assertion
    // would otherwise leave later tests there.
    std::filesystem::current_path(dir.path);
    const int status = nrv_write_keypair_carr(gen, nullptr, nullptr);
    std::filesystem::current_path(cwd);
    ASSERT_EQ(0, status);
    const std::string priv = slurp(dir / "usr_private_key.c"), pub = slurp(dir / "usr_public_key.c");
    // A find result of 0 means the file starts with this text. Only the private source begins with
    // an include line.
    EXPECT_EQ(0u, priv.find(testfs::text("#include \"norva.h\"\n//Designated for PRODUCT ID: NULL\n\n\n")));
    EXPECT_EQ(0u, pub.find(testfs::text("//Designated for PRODUCT ID: NULL\n\n\n")));
    EXPECT_TRUE(testfs::owner_only(dir / "usr_private_key.c"));

#ifndef _WIN32
    // Compiled into a program, the accessors hand back exactly the key texts.
    spit(dir / "main.c", "#include <stdio.h>\n#include \"norva.h\"\n"
                         "const char *nrv_usr_private_key_p(int *), *nrv_usr_private_key_q(int *),"
                         " *nrv_usr_public_key_n(int *);\n"
                         "int main(void) { int a, b, c;\n"
                         "  const char *p = nrv_usr_private_key_p(&a), *q = nrv_usr_private_key_q(&b),"
                         " *n = nrv_usr_public_key_n(&c);\n"
                         "  printf(\"%d %s\\n%d %s\\n%d %s\\n\", a, p, b, q, c, n); return 0; }\n");
    // Has to be an absolute path: the command below first changes into the temporary directory,
    // where a relative ".." would point elsewhere.
    const std::string root =
        std::filesystem::absolute(std::getenv("NORVA_SOURCE_DIR") ? std::getenv("NORVA_SOURCE_DIR") : "..");
    // The public file has no include line: its includer supplies PRECALL and STDCALL.
    const std::string cc = "cc -std=c99 -Wall -Werror -I'" + root + "' -c -o ";
    // The steps are chained with &&, so the first one that fails gives the whole command a
    // non-zero status. With -Werror, a mere warning in the generated sources is enough for that.
    const std::string cmd = "cd '" + dir.path + "' && " + cc + "main.o main.c && " + cc +
                            "priv.o usr_private_key.c && " + cc + "pub.o -include norva.h usr_public_key.c && " +
                            "cc -o keys main.o priv.o pub.o && ./keys > out";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    // The lengths the accessors report include the terminating zero, hence size() + 1 for each
    // text.
    EXPECT_EQ(std::to_string(p.size() + 1) + " " + p + "\n" + std::to_string(q.size() + 1) + " " + q + "\n" +
                  std::to_string(n.size() + 1) + " " + n + "\n",
              slurp(dir / "out"));
#endif
}

TEST(ParseKeypair, BuildsBothRecordsFromTheNumbersAndChecksTheModulus)
{
    // p = 2^127 - 1 and q = 2^107 - 1 are Mersenne primes; build the records from raw numbers.
    const std::string ps = "7" + std::string(31, 'F'), qs = "7" + std::string(26, 'F');
    const char *p = ps.c_str(), *q = qs.c_str();
    oracle::Mpz pm(p), qm(q), n;
    mpz_mul(n.v, pm.v, qm.v);
    // The second round differs only in the stored n: 0x10001 is not p * q.
    for (bool right_n : {true, false}) {
        Env e(1024);
        BNUMCTX *ctx = e.env->bnctx;
        // The base has to be set before the texts are parsed, because they are hexadecimal.
        ctx->io_base = 16;
        bnum_from_text(ctx, e.env->num_p, p);
        bnum_from_text(ctx, e.env->num_q, q);
        bnum_from_text(ctx, e.env->num_n, right_n ? n.hex().c_str() : "10001");
        EXPECT_EQ(right_n ? 0 : NRVERR_INVALID_KEY, nrv_parse_keypair(e));
        // p has 127 bits and q has 107, so their product has 234. The environment takes this size
        // in place of 1024, even when the stored n is wrong, so the size comes from the primes and
        // not from that n.
        EXPECT_EQ(234, e.env->keybits);
        EXPECT_EQ(NRVPAR_PUBKEY | NRVPAR_PRIVKEY, nrv_keys_loaded(e));
        if (right_n) {
            EXPECT_TRUE(oracle::openssl_accepts(*e.env->rsa_priv, *e.env->rsa_pub));
        }
        // The records are built even when the modulus check fails, so a second parse is turned
        // away in both rounds.
        EXPECT_EQ(NRVERR_ALREADY_LOADED, nrv_parse_keypair(e));
    }
}

TEST(PrivkeyFromPrimes, RefusesPairsThatDoNotMakeAKey)
{
    Env e(1024);
    BNUMCTX *ctx = e.env->bnctx;
    ctx->io_base = 16;
    BNUM *p = e.env->num_p, *q = e.env->num_q;
    // Starts zeroed, serves all the calls below and is released once, after the one that succeeds.
    RSAPRIVKEY priv{};
    // p - 1 = 4 * 65537: e shares a factor with lambda and has no inverse.
    bnum_from_text(ctx, p, "40005");
    bnum_from_text(ctx, q, "D");
    EXPECT_EQ(-8, rsa_privkey_from_primes(ctx, p, q, 65537, &priv));
    // q has no inverse modulo p when p = q.
    bnum_from_text(ctx, p, "B");
    bnum_from_text(ctx, q, "B");
    EXPECT_EQ(-8, rsa_privkey_from_primes(ctx, p, q, 65537, &priv));
    // A prime far longer than its partner does not fit half the modulus length.
    const std::string m127 = "7" + std::string(31, 'F'), m107 = "7" + std::string(26, 'F');
    bnum_from_text(ctx, p, m127.c_str());
    // 3 * (2^127 - 1) has 129 bits, so p alone is nearly as long as the whole modulus.
    bnum_from_text(ctx, q, "3");
    EXPECT_EQ(-8, rsa_privkey_from_primes(ctx, p, q, 65537, &priv));
    // Refusing a pair leaves no error in the context, unlike a malformed number, so the same
    // context can go on to build a key.
    EXPECT_EQ(0, ctx->ERNUM);
    // With this q the modulus has 234 bits. p has 127, more than half of them, and is still
    // accepted, so primes of somewhat different lengths are allowed.
    bnum_from_text(ctx, q, m107.c_str());
    EXPECT_EQ(0, rsa_privkey_from_primes(ctx, p, q, 65537, &priv));
    rsa_privkey_release(&priv);
}
