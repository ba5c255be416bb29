// The strong generator: seeding, bytes, numbers below a bound, and byte-buffer fills.
#include "strong_rng.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "norvausr/fork_epoch.h"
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
#if defined(__x86_64__) && defined(__GNUC__)
// One step of the chain, on byte offsets into the table: word at `at` = word at `from` - word at
// `at` - borrow, the borrow staying in the carry flag from one step to the next.
#define SRNG_STEP(at, from)                                                                       \
    "movl " #from "(%[w]), %[t]\n\t"                                                               \
    "sbbl " #at "(%[w]), %[t]\n\t"                                                                 \
    "movl %[t], " #at "(%[w])\n\t"
#endif

void refresh(STRONGRNG *rng)
{
    uint32_t *w = rng->words;
#if defined(__x86_64__) && defined(__GNUC__)
    // One chain of 37 subtractions with the borrow kept in the carry flag, which compiled code
    // would move through a register at every word.
    unsigned b = rng->borrow, t;
    __asm__("btl $0, %[b]\n\t"
            SRNG_STEP(0, 52) SRNG_STEP(4, 56) SRNG_STEP(8, 60) SRNG_STEP(12, 64)
            SRNG_STEP(16, 68) SRNG_STEP(20, 72) SRNG_STEP(24, 76) SRNG_STEP(28, 80)
            SRNG_STEP(32, 84) SRNG_STEP(36, 88) SRNG_STEP(40, 92) SRNG_STEP(44, 96)
            SRNG_STEP(48, 100) SRNG_STEP(52, 104) SRNG_STEP(56, 108) SRNG_STEP(60, 112)
            SRNG_STEP(64, 116) SRNG_STEP(68, 120) SRNG_STEP(72, 124) SRNG_STEP(76, 128)
            SRNG_STEP(80, 132) SRNG_STEP(84, 136) SRNG_STEP(88, 140) SRNG_STEP(92, 144)
            SRNG_STEP(96, 0) SRNG_STEP(100, 4) SRNG_STEP(104, 8) SRNG_STEP(108, 12)
            SRNG_STEP(112, 16) SRNG_STEP(116, 20) SRNG_STEP(120, 24) SRNG_STEP(124, 28)
            SRNG_STEP(128, 32) SRNG_STEP(132, 36) SRNG_STEP(136, 40) SRNG_STEP(140, 44)
            SRNG_STEP(144, 48)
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
#undef SRNG_STEP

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

// After a fork the child continues from the parent's state: fresh entropy, stirred in as the seed
// words are, makes its table and pool its own. Without entropy the child's pid and the clock
// still part it from the parent.
void leave_parent(STRONGRNG *rng, unsigned epoch)
{
    uint32_t fresh[8];
    if (nrv_os_entropy(reinterpret_cast<unsigned char *>(fresh), sizeof fresh) != 1)
        nrv_process_stamp(fresh);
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
    rng->fork_epoch = nrv_fork_epoch();
}

int srng_byte(STRONGRNG *rng)
{
    if (const unsigned epoch = nrv_fork_epoch(); rng->fork_epoch != epoch)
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
