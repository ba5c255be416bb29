// Every random source with state notices fork by the fork counter, also when a descendant gets
// back the very process id the state was seeded under: in a fresh pid namespace a grandchild is
// given its dead grandparent's pid (ns_last_pid), and must not repeat what the grandparent drew
// after the fork (blinding bytes, blinding pairs, strong generator bytes).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rsa/rsa_blind_pool.h"
#include "rsa/rsa_blind_rng.h"
#include "strong_rng.h"

namespace {

using Bytes = std::vector<unsigned char>;

// What one process draws from each source: 48 blinding bytes, one blinding pair for a fixed
// odd modulus, 32 strong generator bytes.
struct Draws {
    unsigned char blind[48];
    uint64_t r[4], ri[4];
    unsigned char strong[32];
};

// P-256's prime: every draw below it is invertible.
const uint64_t kModulus[4] = {0xffffffffffffffffull, 0x00000000ffffffffull, 0, 0xffffffff00000001ull};

Draws draw(STRONGRNG *rng)
{
    Draws d{};
    EXPECT_EQ(1, rsa_blind_random(d.blind, sizeof d.blind));
    EXPECT_EQ(RSA_BLIND_OK, rsa_blind_pair(kModulus, 4, 4, d.r, d.ri));
    for (auto &b : d.strong)
        b = static_cast<unsigned char>(srng_byte(rng));
    return d;
}

bool write_all(int fd, const void *p, size_t n) { return write(fd, p, n) == static_cast<ssize_t>(n); }
bool read_all(int fd, void *p, size_t n)
{
    auto *c = static_cast<char *>(p);
    while (n > 0) {
        const ssize_t r = read(fd, c, n);
        if (r <= 0)
            return false;
        c += r, n -= static_cast<size_t>(r);
    }
    return true;
}

uid_t g_uid;
gid_t g_gid;

bool map_ids()
{
    char line[64];
    auto put = [](const char *path, const char *text) {
        FILE *f = std::fopen(path, "w");
        const bool ok = f && std::fputs(text, f) >= 0;
        return (f ? std::fclose(f) == 0 : false) && ok;
    };
    // The ids of the process that unshared: those of the test, read before.
    std::snprintf(line, sizeof line, "0 %u 1", static_cast<unsigned>(g_uid));
    put("/proc/self/setgroups", "deny");
    const bool uid = put("/proc/self/uid_map", line);
    std::snprintf(line, sizeof line, "0 %u 1", static_cast<unsigned>(g_gid));
    return uid && put("/proc/self/gid_map", line);
}

// Runs as pid 1 of the new namespace. Exit 0: the grandchild with the reused pid drew other
// values; 1: it repeated one; 77: the pid could not be reused here.
int namespace_init()
{
    int to_init[2], go[2];
    if (pipe(to_init) != 0 || pipe(go) != 0)
        return 77;
    const pid_t w = fork();
    if (w == 0) {
        // The grandparent: seeds every source, forks, draws again, dies.
        STRONGRNG rng{};
        const unsigned char seed[4] = {1, 2, 3, 4};
        srng_seed(&rng, 4, seed, 0);
        (void)draw(&rng);
        const pid_t c = fork();
        if (c == 0) {
            // The child: waits for its parent to be gone, then makes the next pid its parent's.
            char token;
            if (!read_all(go[0], &token, 1))
                _exit(77);
            FILE *f = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
            if (!f || std::fprintf(f, "%d", static_cast<int>(token) - 1) < 0 || std::fclose(f) != 0)
                _exit(77);
            const pid_t g = fork();
            if (g == 0) {
                const int reused = getpid() == token ? 1 : 0;
                const Draws d = draw(&rng);
                _exit(write_all(to_init[1], &reused, sizeof reused) && write_all(to_init[1], &d, sizeof d) ? 0 : 77);
            }
            int st = 0;
            waitpid(g, &st, 0);
            _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 77);
        }
        const Draws d = draw(&rng);
        _exit(write_all(to_init[1], &d, sizeof d) ? 0 : 77);
    }
    Draws parent{}, grandchild{};
    int st = 0, reused = 0;
    if (w < 0 || !read_all(to_init[0], &parent, sizeof parent) || waitpid(w, &st, 0) != w)
        return 77;
    const char token = static_cast<char>(w);
    if (!write_all(go[1], &token, 1) || !read_all(to_init[0], &reused, sizeof reused) ||
        !read_all(to_init[0], &grandchild, sizeof grandchild))
        return 77;
    while (wait(nullptr) > 0) {
    }
    if (!reused)
        return 77;
    int same = 0;
    same |= std::memcmp(parent.blind, grandchild.blind, sizeof parent.blind) == 0 ? 1 : 0;
    same |= std::memcmp(parent.r, grandchild.r, sizeof parent.r) == 0 ? 2 : 0;
    same |= std::memcmp(parent.strong, grandchild.strong, sizeof parent.strong) == 0 ? 4 : 0;
    return same == 0 ? 0 : 10 + same;
}

TEST(ForkEpoch, AGrandchildWithItsGrandparentsPidDrawsItsOwnValues)
{
    g_uid = getuid();
    g_gid = getgid();
    const pid_t h = fork();
    ASSERT_GE(h, 0);
    if (h == 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) {
            std::fprintf(stderr, "unshare: %s\n", std::strerror(errno));
            _exit(77);
        }
        if (!map_ids()) {
            std::fprintf(stderr, "id maps: %s\n", std::strerror(errno));
            _exit(77);
        }
        const pid_t init = fork(); // pid 1 of the new namespace
        if (init == 0)
            _exit(namespace_init());
        int st = 0;
        waitpid(init, &st, 0);
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 78);
    }
    int st = 0;
    ASSERT_EQ(h, waitpid(h, &st, 0));
    ASSERT_TRUE(WIFEXITED(st));
    const int code = WEXITSTATUS(st);
    if (code == 77)
        GTEST_SKIP() << "no user and pid namespace here (unshare), or its pids could not be steered";
    EXPECT_EQ(0, code) << "repeated after pid reuse (11: blinding bytes, 12: blinding pair, 14: strong "
                          "generator, sums for several)";
}

} // namespace
