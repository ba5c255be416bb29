// The strong generator: seeding, bytes, numbers below a bound, and byte-buffer fills.
#include "strong_rng.h"

#ifndef _WIN32
#include <pthread.h>
#endif
#include <time.h>
#include <unistd.h>

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "norvausr/os_entropy.h"
#include "norvausr/secure_wipe.h"
#include "digests/sha256.h"

namespace {

constexpr int k_lag = 37;
constexpr int k_stir_discard = 10000;
constexpr int k_refill_words = 128;

// t - w - b and its borrow. The recurrence keeps the borrow when the difference equals t and
// otherwise sets it by whether the subtraction wrapped; d = t only when w + b is 0 or 2^32, so
// that rule is exactly the borrow out of the full subtraction, and no branch is needed.
inline uint32_t sub_borrow(uint32_t t, uint32_t w, uint32_t b, uint32_t &d)
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int r;
    const unsigned char out = _subborrow_u32(static_cast<unsigned char>(b), t, w, &r);
    d = r;
    return out;
#else
    const uint64_t x = static_cast<uint64_t>(t) - w - b;
    d = static_cast<uint32_t>(x);
    return static_cast<uint32_t>(x >> 63);
#endif
}

// The same recurrence as the engine context's seeded generator, run on this record's fields:
// word i takes word i + 13 (wrapping) minus itself, so the last 13 steps read new words.
void refresh(STRONGRNG *rng)
{
    uint32_t *w = rng->words;
#if defined(__x86_64__) && defined(__GNUC__)
    // One chain of 37 subtractions with the borrow kept in the carry flag, which compiled code
    // would move through a register at every word.
    unsigned b = rng->borrow, t;
    __asm__("btl $0, %[b]\n\t"
            "movl 52(%[w]), %[t]\n\t"
            "sbbl 0(%[w]), %[t]\n\t"
            "movl %[t], 0(%[w])\n\t"
            "movl 56(%[w]), %[t]\n\t"
            "sbbl 4(%[w]), %[t]\n\t"
            "movl %[t], 4(%[w])\n\t"
            "movl 60(%[w]), %[t]\n\t"
            "sbbl 8(%[w]), %[t]\n\t"
            "movl %[t], 8(%[w])\n\t"
            "movl 64(%[w]), %[t]\n\t"
            "sbbl 12(%[w]), %[t]\n\t"
            "movl %[t], 12(%[w])\n\t"
            "movl 68(%[w]), %[t]\n\t"
            "sbbl 16(%[w]), %[t]\n\t"
            "movl %[t], 16(%[w])\n\t"
            "movl 72(%[w]), %[t]\n\t"
            "sbbl 20(%[w]), %[t]\n\t"
            "movl %[t], 20(%[w])\n\t"
            "movl 76(%[w]), %[t]\n\t"
            "sbbl 24(%[w]), %[t]\n\t"
            "movl %[t], 24(%[w])\n\t"
            "movl 80(%[w]), %[t]\n\t"
            "sbbl 28(%[w]), %[t]\n\t"
            "movl %[t], 28(%[w])\n\t"
            "movl 84(%[w]), %[t]\n\t"
            "sbbl 32(%[w]), %[t]\n\t"
            "movl %[t], 32(%[w])\n\t"
            "movl 88(%[w]), %[t]\n\t"
            "sbbl 36(%[w]), %[t]\n\t"
            "movl %[t], 36(%[w])\n\t"
            "movl 92(%[w]), %[t]\n\t"
            "sbbl 40(%[w]), %[t]\n\t"
            "movl %[t], 40(%[w])\n\t"
            "movl 96(%[w]), %[t]\n\t"
            "sbbl 44(%[w]), %[t]\n\t"
            "movl %[t], 44(%[w])\n\t"
            "movl 100(%[w]), %[t]\n\t"
            "sbbl 48(%[w]), %[t]\n\t"
            "movl %[t], 48(%[w])\n\t"
            "movl 104(%[w]), %[t]\n\t"
            "sbbl 52(%[w]), %[t]\n\t"
            "movl %[t], 52(%[w])\n\t"
            "movl 108(%[w]), %[t]\n\t"
            "sbbl 56(%[w]), %[t]\n\t"
            "movl %[t], 56(%[w])\n\t"
            "movl 112(%[w]), %[t]\n\t"
            "sbbl 60(%[w]), %[t]\n\t"
            "movl %[t], 60(%[w])\n\t"
            "movl 116(%[w]), %[t]\n\t"
            "sbbl 64(%[w]), %[t]\n\t"
            "movl %[t], 64(%[w])\n\t"
            "movl 120(%[w]), %[t]\n\t"
            "sbbl 68(%[w]), %[t]\n\t"
            "movl %[t], 68(%[w])\n\t"
            "movl 124(%[w]), %[t]\n\t"
            "sbbl 72(%[w]), %[t]\n\t"
            "movl %[t], 72(%[w])\n\t"
            "movl 128(%[w]), %[t]\n\t"
            "sbbl 76(%[w]), %[t]\n\t"
            "movl %[t], 76(%[w])\n\t"
            "movl 132(%[w]), %[t]\n\t"
            "sbbl 80(%[w]), %[t]\n\t"
            "movl %[t], 80(%[w])\n\t"
            "movl 136(%[w]), %[t]\n\t"
            "sbbl 84(%[w]), %[t]\n\t"
            "movl %[t], 84(%[w])\n\t"
            "movl 140(%[w]), %[t]\n\t"
            "sbbl 88(%[w]), %[t]\n\t"
            "movl %[t], 88(%[w])\n\t"
            "movl 144(%[w]), %[t]\n\t"
            "sbbl 92(%[w]), %[t]\n\t"
            "movl %[t], 92(%[w])\n\t"
            "movl 0(%[w]), %[t]\n\t"
            "sbbl 96(%[w]), %[t]\n\t"
            "movl %[t], 96(%[w])\n\t"
            "movl 4(%[w]), %[t]\n\t"
            "sbbl 100(%[w]), %[t]\n\t"
            "movl %[t], 100(%[w])\n\t"
            "movl 8(%[w]), %[t]\n\t"
            "sbbl 104(%[w]), %[t]\n\t"
            "movl %[t], 104(%[w])\n\t"
            "movl 12(%[w]), %[t]\n\t"
            "sbbl 108(%[w]), %[t]\n\t"
            "movl %[t], 108(%[w])\n\t"
            "movl 16(%[w]), %[t]\n\t"
            "sbbl 112(%[w]), %[t]\n\t"
            "movl %[t], 112(%[w])\n\t"
            "movl 20(%[w]), %[t]\n\t"
            "sbbl 116(%[w]), %[t]\n\t"
            "movl %[t], 116(%[w])\n\t"
            "movl 24(%[w]), %[t]\n\t"
            "sbbl 120(%[w]), %[t]\n\t"
            "movl %[t], 120(%[w])\n\t"
            "movl 28(%[w]), %[t]\n\t"
            "sbbl 124(%[w]), %[t]\n\t"
            "movl %[t], 124(%[w])\n\t"
            "movl 32(%[w]), %[t]\n\t"
            "sbbl 128(%[w]), %[t]\n\t"
            "movl %[t], 128(%[w])\n\t"
            "movl 36(%[w]), %[t]\n\t"
            "sbbl 132(%[w]), %[t]\n\t"
            "movl %[t], 132(%[w])\n\t"
            "movl 40(%[w]), %[t]\n\t"
            "sbbl 136(%[w]), %[t]\n\t"
            "movl %[t], 136(%[w])\n\t"
            "movl 44(%[w]), %[t]\n\t"
            "sbbl 140(%[w]), %[t]\n\t"
            "movl %[t], 140(%[w])\n\t"
            "movl 48(%[w]), %[t]\n\t"
            "sbbl 144(%[w]), %[t]\n\t"
            "movl %[t], 144(%[w])\n\t"
            "setc %b[b]\n\t"
            "movzbl %b[b], %[b]\n\t"
            : [b] "+&r"(b), [t] "=&r"(t), "+m"(*reinterpret_cast<uint32_t(*)[k_lag]>(w))
            : [w] "r"(w)
            : "cc");
    rng->borrow = b;
#else
    uint32_t b = rng->borrow;
    for (int i = 0; i < k_lag - 13; i++)
        b = sub_borrow(w[i + 13], w[i], b, w[i]);
    for (int i = k_lag - 13; i < k_lag; i++)
        b = sub_borrow(w[i + 13 - k_lag], w[i], b, w[i]);
    rng->borrow = b;
#endif
}

uint32_t draw_word(STRONGRNG *rng)
{
    if (++rng->index < k_lag)
        return rng->words[rng->index];
    rng->index = 0;
    refresh(rng);
    return rng->words[0];
}

// n draws whose words are not used: the index jumps over the words a draw would only read.
void discard(STRONGRNG *rng, int n)
{
    while (n > 0) {
        const int room = rng->index < k_lag ? k_lag - 1 - rng->index : 0;
        if (n <= room) {
            rng->index += n;
            return;
        }
        n -= room + 1;
        rng->index = 0;
        refresh(rng);
    }
}

// XOR rather than assignment, so that successive stirs accumulate into the table.
void stir(STRONGRNG *rng, uint32_t v)
{
    rng->words[0] ^= v;
    rng->borrow = 0;
    rng->index = 0;
    uint32_t m = 1, s = v;
    for (int i = 1; i < k_lag; i++) {
        rng->words[(14 * i) % k_lag] ^= m;
        uint32_t next = s - m;
        s = m;
        m = next;
    }
    discard(rng, k_stir_discard);
}

void refill(STRONGRNG *rng)
{
    SHA256STATE st;
    sha256_start(&st);
    for (int i = 0; i < k_refill_words; i++)
        sha256_add_byte(&st, static_cast<int>(draw_word(rng) & 0xff));
    sha256_finish(&st, rng->pool);
    rng->pool_pos = 0;
    nrv_secure_wipe(&st, sizeof st);
}

// Forks seen by this process and its ancestors since the library first seeded a generator: a
// child's handler counts its own fork, so a generator seeded before it reads a different count.
std::atomic<unsigned> g_fork_epoch{0};

#ifndef _WIN32
void count_fork() { g_fork_epoch.fetch_add(1, std::memory_order_relaxed); }
#endif

unsigned fork_epoch()
{
#ifndef _WIN32 // Windows has no fork
    static const bool watching = pthread_atfork(nullptr, nullptr, count_fork) == 0;
    (void)watching;
#endif
    return g_fork_epoch.load(std::memory_order_relaxed);
}

// After a fork the child continues from the parent's state: fresh entropy, stirred in as the seed
// words are, makes its table and pool its own. Without entropy the child's pid and the clock
// still part it from the parent.
void leave_parent(STRONGRNG *rng, unsigned epoch)
{
    uint32_t fresh[8];
    if (nrv_os_entropy(reinterpret_cast<unsigned char *>(fresh), sizeof fresh) != 1) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        fresh[0] = static_cast<uint32_t>(getpid());
        fresh[1] = static_cast<uint32_t>(ts.tv_nsec);
        fresh[2] = static_cast<uint32_t>(ts.tv_sec);
    }
    for (uint32_t v : fresh)
        stir(rng, v);
    nrv_secure_wipe(fresh, sizeof fresh);
    refill(rng);
    rng->fork_epoch = epoch;
}

} // namespace

void srng_seed(STRONGRNG *rng, int len, const unsigned char *bytes, unsigned extra)
{
    rng->pool_pos = 0;
    for (auto &w : rng->words)
        w = 0;
    if (len > 0) {
        SHA256STATE st;
        unsigned char h[32];
        sha256_start(&st);
        for (int i = 0; i < len; i++)
            sha256_add_byte(&st, bytes[i]);
        sha256_finish(&st, h);
        for (int i = 0; i < 8; i++)
            stir(rng, static_cast<uint32_t>(h[4 * i]) | static_cast<uint32_t>(h[4 * i + 1]) << 8 |
                          static_cast<uint32_t>(h[4 * i + 2]) << 16 |
                          static_cast<uint32_t>(h[4 * i + 3]) << 24);
        nrv_secure_wipe(h, sizeof h);
        nrv_secure_wipe(&st, sizeof st);
    }
    stir(rng, extra);
    refill(rng);
    rng->fork_epoch = fork_epoch();
}

int srng_byte(STRONGRNG *rng)
{
    if (const unsigned epoch = fork_epoch(); rng->fork_epoch != epoch)
        leave_parent(rng, epoch);
    int b = rng->pool[rng->pool_pos++];
    if (rng->pool_pos >= 32)
        refill(rng);
    return b;
}

void srng_below(BNUMCTX *ctx, STRONGRNG *rng, const BNUM *w, BNUM *x)
{
    if (ctx == nullptr || ctx->ERNUM != 0 || rng == nullptr || w == nullptr || x == nullptr)
        return;
    const uint32_t words = w->len & BNUM_LEN_MASK;
    if ((w->len & BNUM_DEN_MASK) != 0) {
        bnum_error(ctx, BNUM_ERR_FRACTION);
        return;
    }
    if (words > static_cast<uint32_t>(ctx->capacity)) {
        bnum_error(ctx, BNUM_ERR_OVERFLOW);
        return;
    }
    // ws5 is double length: one word more than w may be drawn, and w may be capacity words long.
    BNUM *r = ctx->ws[5];
    bnum_zero(r);
    uint32_t i = 0;
    do {
        i++;
        uint32_t t = 0;
        for (int b = 0; b < 4; b++)
            t = (t << 8) | static_cast<uint32_t>(srng_byte(rng));
        r->digits[i - 1] = t;
        // The word count includes a zero top word, so bnum_compare ranks r by its i words.
        r->len = i;
    } while (bnum_compare(r, w) < 0 && i < words + 1);
    bnum_normalise(r);
    bnum_divide(ctx, r, w, const_cast<BNUM *>(w)); // remainder only
    if (ctx->ERNUM == 0)
        bnum_copy(r, x);
    bnum_zero(r);
}

void bytebuf_fill_random(STRONGRNG *generator, int n, BYTEBUF *buf)
{
    if (!generator || !buf)
        return;
    if (n < 0)
        n = 0;
    buf->length = n < buf->capacity ? n : buf->capacity;
    for (int i = 0; i < buf->length; i++)
        buf->bytes[i] = static_cast<unsigned char>(srng_byte(generator));
}

void bytebuf_seed_generator(STRONGRNG *generator, const BYTEBUF *buf)
{
    if (!generator || !buf)
        return;
    srng_seed(generator, buf->length, buf->bytes, 0);
}
