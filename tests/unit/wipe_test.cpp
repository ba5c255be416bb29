// Freed memory holds no secret: this binary puts its own free() in front of the C library's,
// and while a release runs, every block handed to free() is searched for pieces of the secret
// before it goes back. Not built under the address checker, which owns free() itself.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "bignum/bignum.h"
#include "bytebuf.h"
#include "environment.h"
#include "norvausr/secure_wipe.h"
#include "rsa_key_records.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NORVA_FREE_HOOK 0
#else
#define NORVA_FREE_HOOK 1
#endif

#if NORVA_FREE_HOOK
extern "C" void __libc_free(void *);

namespace {

// The secret being watched: static storage, so the test's own copy is never freed.
unsigned char g_secret[512];
size_t g_secret_len = 0;
std::atomic<bool> g_armed{false};
std::atomic<int> g_blocks_seen{0};
std::atomic<int> g_blocks_with_secret{0};

// A block "holds the secret" when any aligned 8-byte piece of it appears in the block, in
// either byte order (engine numbers keep big-endian bytes as little-endian words).
bool holds_secret(const unsigned char *p, size_t n)
{
    for (size_t at = 0; at + 8 <= g_secret_len; at += 8) {
        unsigned char reversed[8];
        for (int k = 0; k < 8; ++k)
            reversed[k] = g_secret[at + 7 - k];
        if (memmem(p, n, g_secret + at, 8) || memmem(p, n, reversed, 8))
            return true;
    }
    return false;
}

} // namespace

extern "C" void free(void *p) noexcept
{
    if (p && g_armed.load(std::memory_order_relaxed)) {
        g_blocks_seen.fetch_add(1, std::memory_order_relaxed);
        if (holds_secret(static_cast<unsigned char *>(p), malloc_usable_size(p)))
            g_blocks_with_secret.fetch_add(1, std::memory_order_relaxed);
    }
    __libc_free(p);
}

namespace {

void set_secret(unsigned seed, size_t n)
{
    // Bytes without runs, so no 8-byte piece of them turns up by chance in a zeroed block.
    unsigned x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        g_secret[i] = static_cast<unsigned char>((x >> 16) | 1);
    }
    g_secret_len = n;
}

// Runs release() with the hook armed; returns how many freed blocks still held the secret.
template <class F> int secrets_left_by(F release, int *blocks = nullptr)
{
    g_blocks_seen = 0;
    g_blocks_with_secret = 0;
    g_armed = true;
    release();
    g_armed = false;
    if (blocks)
        *blocks = g_blocks_seen;
    return g_blocks_with_secret;
}

void fill(BYTEBUF *b, size_t from)
{
    ASSERT_EQ(1, bytebuf_init(b, 96));
    bytebuf_append_bytes(g_secret + from, 96, b);
}

} // namespace

TEST(Wipe, TheHookSeesASecretThatIsFreedUnwiped)
{
    set_secret(1, 64);
    auto *p = static_cast<unsigned char *>(malloc(64));
    std::memcpy(p, g_secret, 64);
    int blocks = 0;
    EXPECT_EQ(1, secrets_left_by([&] { free(p); }, &blocks));
    EXPECT_EQ(1, blocks);

    p = static_cast<unsigned char *>(malloc(64));
    std::memcpy(p, g_secret, 64);
    EXPECT_EQ(0, secrets_left_by([&] {
        nrv_secure_wipe(p, 64);
        free(p);
    }));
}

TEST(Wipe, ByteBuffersAndKeyRecordsAreZeroedBeforeTheyAreFreed)
{
    set_secret(2, 256);
    BYTEBUF b{};
    fill(&b, 0);
    int blocks = 0;
    EXPECT_EQ(0, secrets_left_by([&] { bytebuf_free(&b); }, &blocks));
    EXPECT_EQ(1, blocks);

    RSAPRIVKEY *priv = rsa_privkey_new();
    RSAPUBKEY *pub = rsa_pubkey_new();
    ASSERT_TRUE(priv && pub);
    BYTEBUF *parts[] = {&priv->p, &priv->q, &priv->dp, &priv->dq, &priv->c, &pub->n};
    for (size_t i = 0; i < std::size(parts); ++i)
        fill(parts[i], i * 32);
    EXPECT_EQ(0, secrets_left_by([&] {
        rsa_privkey_delete(priv);
        rsa_pubkey_delete(pub);
    }, &blocks));
    EXPECT_EQ(8, blocks); // six byte strings and the two records
}

TEST(Wipe, EnvironmentReleaseWipesItsNumbersGeneratorAndRecord)
{
    set_secret(3, 3 * 96);
    int status = -1;
    NRVENV *env = nrv_create_env(1024, 0, &status);
    ASSERT_EQ(NRV_OK, status);
    BNUM *nums[] = {env->num_p, env->num_q, env->num_n};
    for (size_t i = 0; i < std::size(nums); ++i)
        bnum_from_bytes(env->bnctx, 96, g_secret + 96 * i, nums[i]);
    // The generator's state is as secret as a key: it makes the next keys and padding seeds.
    for (int i = 0; i < 40; ++i)
        srng_byte(env->strong_rng);
    std::memcpy(g_secret + 3 * 96 - sizeof(env->strong_rng->pool), env->strong_rng->pool,
                sizeof(env->strong_rng->pool));
    int blocks = 0;
    EXPECT_EQ(0, secrets_left_by([&] { nrv_delete_env(env); }, &blocks));
    EXPECT_GE(blocks, 5); // three numbers, the generator, the record (and the context's parts)
}

TEST(Wipe, EngineContextReleaseWipesItsWorkspace)
{
    set_secret(4, 64);
    BNUMCTX *ctx = bnum_ctx_create(32, 0);
    ASSERT_NE(nullptr, ctx);
    BNUM *x = bnum_new(ctx, 0), *y = bnum_new(ctx, 0), *n = bnum_new(ctx, 0), *w = bnum_new(ctx, 0);
    bnum_from_bytes(ctx, 32, g_secret, y);       // a secret exponent
    bnum_from_bytes(ctx, 32, g_secret + 32, x);  // and a secret base
    unsigned char modulus[64];
    for (int i = 0; i < 64; ++i)
        modulus[i] = static_cast<unsigned char>(0xA5 ^ i);
    modulus[63] |= 1;
    bnum_from_bytes(ctx, 64, modulus, n);
    bnum_powmod(ctx, x, y, n, w);
    ASSERT_EQ(0, ctx->ERNUM);
    EXPECT_EQ(0, secrets_left_by([&] {
        for (BNUM *v : {x, y, n, w})
            bnum_free(v);
        bnum_ctx_release(ctx);
    }));
}

// Encrypting and decrypting leave neither the private values nor the message in freed memory:
// every work buffer of the block, padding and stream layers is wiped.
TEST(Wipe, StreamEncryptionAndDecryptionLeaveNoKeyOrMessageBehind)
{
    int status = -1;
    NRVENV *env = nrv_create_env(1024, 0, &status);
    ASSERT_EQ(NRV_OK, nrv_new_keypair(env, 1024));
    ASSERT_EQ(NRV_OK, nrv_set_rsa_dir(env, 1));
    size_t at = 0;
    for (const BYTEBUF *b : {&env->rsa_priv->p, &env->rsa_priv->q, &env->rsa_priv->dp, &env->rsa_priv->dq,
                             &env->rsa_priv->c}) {
        const size_t n = static_cast<size_t>(b->length) / 8 * 8;
        std::memcpy(g_secret + at, b->bytes, n);
        at += n;
    }
    static const char message[] = "attack at dawn, bring the key file and the spare batteries";
    std::memcpy(g_secret + at, message, 56);
    g_secret_len = at + 56;

    static char text[1024], back[1024];
    int len = 0, back_len = 0;
    int blocks = 0;
    EXPECT_EQ(0, secrets_left_by([&] {
        EXPECT_EQ(NRV_OK, nrv_exd_bstream(env, message, sizeof message - 1, text, &len, NRVPAR_ENCRYPT));
        EXPECT_EQ(NRV_OK, nrv_exd_bstream(env, text, len, back, &back_len, NRVPAR_DECRYPT));
    }, &blocks));
    EXPECT_GT(blocks, 4);
    EXPECT_EQ(std::string(message), std::string(back, static_cast<size_t>(back_len)));
    EXPECT_EQ(0, secrets_left_by([&] { nrv_delete_env(env); }));
}

// A private key file's digits pass through file buffers on the way in and out; none of them goes
// back to the heap holding the text.
TEST(Wipe, KeyFilesAreReadAndWrittenThroughWipedBuffers)
{
    int status = -1;
    NRVENV *env = nrv_create_env(1024, 0, &status);
    ASSERT_EQ(NRV_OK, nrv_new_keypair(env, 1024));
    char p[NRVPAR_MAX_PATH], q[NRVPAR_MAX_PATH];
    ASSERT_EQ(NRV_OK, nrv_get_keypair(env, p, q, nullptr));
    const size_t np = std::strlen(p) / 8 * 8, nq = std::strlen(q) / 8 * 8;
    std::memcpy(g_secret, p, np);
    std::memcpy(g_secret + np, q, nq);
    g_secret_len = np + nq;
    const std::string path = ::testing::TempDir() + "norva_wipe_" + std::to_string(getpid()) + "_private.key";

    EXPECT_EQ(0, secrets_left_by([&] { EXPECT_EQ(NRV_OK, nrv_write_keypair(env, path.c_str(), nullptr)); }));
    NRVENV *reader = nrv_create_env(1024, 0, &status);
    int blocks = 0;
    EXPECT_EQ(0, secrets_left_by([&] { EXPECT_EQ(NRV_OK, nrv_read_private_key(reader, path.c_str())); }, &blocks));
    EXPECT_EQ(0, std::memcmp(env->rsa_priv->p.bytes, reader->rsa_priv->p.bytes, 64));
    std::remove(path.c_str());
    nrv_delete_env(reader);
    nrv_delete_env(env);
}

#else
TEST(Wipe, NeedsTheFreeHook)
{
    GTEST_SKIP() << "the address and thread checkers own free()";
}
#endif
