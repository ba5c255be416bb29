// The key pair command: reproducible files from a positive seed, unpredictable keys otherwise,
// and refusals that write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bignum/bnum_guard.h"
#include "environment.h"
#include "identifiers.h"
#include "norva.h"
#include "rsa_oracle.h"
#include "test_fs.h"

namespace fs = std::filesystem;

namespace {

// Runs each test in a fresh working directory, since the command writes relative to it.
struct InTempDir : ::testing::Test {
    testfs::TempDir dir{"norva_cmd"};
    testfs::InDir in{dir.path};
};

using testfs::slurp;

struct Outcome {
    int status;
    std::string out;
};

Outcome gen(int ks, int seed, const char *name)
{
    testing::internal::CaptureStdout();
    int status = nrv_gen_keypair(ks, seed, name);
    return {status, testing::internal::GetCapturedStdout()};
}

std::string seed_text(int seed)
{
    BnumFrame ctx(25, 0);
    char text[101];
    random_text(ctx, seed, 100, 16, text);
    return text;
}

std::string files_of(const std::string &name)
{
    std::string all;
    for (const char *suffix : {"_private.key", "_public.key", "_private_key.c", "_public_key.c"})
        all += slurp(fs::path(name) / (name + suffix)) + "|";
    return all;
}

std::string success_lines(const std::string &name, int ks, int seed)
{
    const std::string base = name + "/" + name;
    return "\nGenerating keypair for '" + name + "' (keysize=" + std::to_string(ks) +
           ", seed=" + std::to_string(seed) + ").\n" + "Written private key in " + base +
           "_private.key.\n" + "Written public key in " + base + "_public.key.\n" +
           "Written private key as C/C++ code in " + base + "_private_key.c.\n" +
           "Written public key as C/C++ code in " + base + "_public_key.c.\nDone!\n";
}

// Reads a generated pair back and lets GMP and OpenSSL judge it.
void expect_valid_files(const std::string &name, int ks)
{
    int status = -1;
    NRVENV *env = nrv_create_env(ks, 0, &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(0, nrv_read_private_key(env, (name + "/" + name + "_private.key").c_str()));
    EXPECT_EQ(0, nrv_read_public_key(env, (name + "/" + name + "_public.key").c_str()));
    if (env->rsa_priv && env->rsa_pub)
        oracle::expect_valid_pair(*env->rsa_priv, *env->rsa_pub, ks);
    nrv_delete_env(env);
}


} // namespace

using GenKeypair = InTempDir;

TEST_F(GenKeypair, PositiveSeedIsReproducibleAndNamesTheKeyAfterTheSeedText)
{
    const std::string name = seed_text(7).substr(0, 12);
    Outcome first = gen(784, 7, nullptr);
    ASSERT_EQ(0, first.status) << first.out;
    EXPECT_EQ(success_lines(name, 784, 7), first.out);
    const std::string files = files_of(name);
    expect_valid_files(name, 784);
    EXPECT_TRUE(testfs::owner_only((fs::path(name) / (name + "_private.key")).string()));
    EXPECT_TRUE(testfs::owner_only((fs::path(name) / (name + "_private_key.c")).string()));
    EXPECT_NE(std::string::npos, slurp(fs::path(name) / (name + "_public_key.c"))
                                     .find(testfs::text("//Designated for PRODUCT ID: " + name + "\n")));

    // Byte-identical files from a second run elsewhere.
    fs::create_directory("again");
    fs::current_path("again");
    ASSERT_EQ(0, gen(784, 7, nullptr).status);
    EXPECT_EQ(files, files_of(name));
    fs::current_path("..");
    // A named run uses the same keys under its own name.
    ASSERT_EQ(0, gen(784, 7, "named").status);
    EXPECT_EQ(slurp(fs::path(name) / (name + "_private.key")), slurp("named/named_private.key"));
}

TEST_F(GenKeypair, ExistingKeyFilesStopTheCommandBeforeAnythingIsWritten)
{
    ASSERT_EQ(0, gen(784, 11, "k").status);
    const std::string files = files_of("k");
    Outcome again = gen(784, 12, "k");
    EXPECT_EQ(NRVERR_PRIVKEY_FILE_EXISTS, again.status);
    EXPECT_EQ("\nGenerating keypair for 'k' (keysize=784, seed=12).\nError 35: "
              "Private key file '<product-id>_private.key' already exists\n",
              again.out);
    EXPECT_EQ(files, files_of("k"));

    fs::remove("k/k_private.key");
    fs::remove("k/k_private_key.c");
    EXPECT_EQ(NRVERR_PUBKEY_FILE_EXISTS, gen(784, 12, "k").status);
    EXPECT_FALSE(fs::exists("k/k_private.key"));
    EXPECT_FALSE(fs::exists("k/k_private_key.c"));
}

TEST_F(GenKeypair, SeedsZeroAndBelowGiveFreshKeysEveryTime)
{
    // Two runs in the same second, and two negative seeds, must not repeat a key.
    for (int seed : {0, -1}) {
        SCOPED_TRACE(seed);
        const std::string an = "z" + std::to_string(-seed) + "a", bn = "z" + std::to_string(-seed) + "b";
        Outcome a = gen(784, seed, an.c_str()), b = gen(784, seed, bn.c_str());
        ASSERT_EQ(0, a.status);
        ASSERT_EQ(0, b.status);
        EXPECT_NE(std::string::npos, a.out.find("seed=" + std::to_string(seed) + ")"));
        EXPECT_NE(slurp(an + "/" + an + "_public.key"), slurp(bn + "/" + bn + "_public.key"));
        expect_valid_files(an, 784);
    }
    // Without a name, the names are 12 random hex digits, different from run to run.
    Outcome a = gen(784, -5, nullptr), b = gen(784, -5, nullptr);
    ASSERT_EQ(0, a.status);
    ASSERT_EQ(0, b.status);
    auto name_of = [](const std::string &out) {
        auto at = out.find('\'');
        return out.substr(at + 1, out.find('\'', at + 1) - at - 1);
    };
    EXPECT_EQ(12u, name_of(a.out).size());
    EXPECT_EQ(std::string::npos, name_of(a.out).find_first_not_of("0123456789ABCDEF"));
    EXPECT_NE(name_of(a.out), name_of(b.out));
    EXPECT_TRUE(fs::is_directory(name_of(b.out)));
}

TEST_F(GenKeypair, RefusalsWriteNothing)
{
    const std::string longest(1017, 'n'); // 2 * 1017 + 14 = 2048 bytes with the terminator
    const std::string too_long = longest + "n";
    struct Case {
        int ks;
        const char *name;
        int expected;
    } cases[] = {
        {1, "tiny", NRVERR_SHORT_KEY},
        {783, "short", NRVERR_SHORT_KEY},
        {784, "", NRVERR_INVALID_INPUT},
        {784, too_long.c_str(), NRVERR_INVALID_INPUT},
        // Passes the length rule but exceeds what a directory name may hold.
        {784, longest.c_str(), NRVERR_MKDIR_FAILED},
        {1 << 21, "huge", NRVERR_OPERATION_FAILED},
    };
    for (const Case &c : cases) {
        Outcome r = gen(c.ks, 3, c.name);
        EXPECT_EQ(c.expected, r.status) << c.ks;
        EXPECT_NE(std::string::npos,
                  r.out.find("Error " + std::to_string(c.expected) + ": " + nrv_errmsg(nullptr, c.expected) + "\n"))
            << r.out;
    }
    EXPECT_TRUE(fs::is_empty(fs::current_path()));

    // A file in the way of the directory.
    std::ofstream("blocked") << "x";
    EXPECT_EQ(NRVERR_MKDIR_FAILED, gen(784, 3, "blocked/k").status);
    EXPECT_EQ("x", slurp("blocked"));
}

TEST_F(GenKeypair, DefaultSizeIs2048)
{
    Outcome r = gen(0, 5, "dflt");
    ASSERT_EQ(0, r.status);
    EXPECT_EQ("Key size not specified. Using default 2048-bits.\n" + success_lines("dflt", 2048, 5), r.out);
    expect_valid_files("dflt", 2048);
}

#ifndef _WIN32 // two processes started by fork
namespace {

// Runs nrv_gen_keypair in two processes that start together; their statuses.
std::pair<int, int> race(const fs::path &where, int seed_a, int seed_b)
{
    int barrier[2];
    if (pipe(barrier) != 0)
        return {-1, -1};
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
        pids[i] = fork();
        if (pids[i] == 0) {
            close(barrier[1]);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            char go;
            if (chdir(where.c_str()) != 0 || read(barrier[0], &go, 1) != 1)
                _exit(255);
            _exit(nrv_gen_keypair(784, i == 0 ? seed_a : seed_b, "race") & 0xff);
        }
    }
    close(barrier[0]);
    (void)!write(barrier[1], "gg", 2);
    close(barrier[1]);
    int status[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        int st = 0;
        if (pids[i] > 0 && waitpid(pids[i], &st, 0) == pids[i] && WIFEXITED(st))
            status[i] = WEXITSTATUS(st);
    }
    return {status[0], status[1]};
}

} // namespace

// Of two commands on one name exactly one succeeds, and the four files on disk are all its own:
// byte for byte what it writes alone. Equal seeds reach the files at the same moment; different
// ones show a key mixed from two runs.
TEST_F(GenKeypair, ConcurrentCommandsOnOneNameLeaveOneWinner)
{
    const int seeds[2] = {101, 202};
    std::string reference[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path ref = "ref" + std::to_string(i);
        fs::create_directory(ref);
        fs::current_path(ref);
        ASSERT_EQ(0, gen(784, seeds[i], "race").status);
        reference[i] = files_of("race");
        fs::current_path("..");
    }
    for (int round = 0; round < 24; ++round) {
        const fs::path where = "round" + std::to_string(round);
        fs::create_directory(where);
        const int seed_b = round % 2 == 0 ? seeds[0] : seeds[1];
        const auto [a, b] = race(where, seeds[0], seed_b);
        ASSERT_TRUE((a == 0) != (b == 0)) << "round " << round << ": " << a << " and " << b;
        const int loser = a == 0 ? b : a;
        EXPECT_TRUE(loser == NRVERR_PRIVKEY_FILE_EXISTS || loser == NRVERR_PUBKEY_FILE_EXISTS) << loser;
        fs::current_path(where);
        EXPECT_EQ(reference[a == 0 ? 0 : (seed_b == seeds[0] ? 0 : 1)], files_of("race")) << "round " << round;
        EXPECT_EQ(4, std::distance(fs::directory_iterator("race"), {})) << "no temporary stays";
        fs::current_path("..");
    }
}
#endif
