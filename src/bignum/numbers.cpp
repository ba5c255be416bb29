// Numbers and blocks of numbers, and the basic operations that never fail.
#include <cstdlib>
#include <cstring>

#include "bignum/bignum_internal.h"
#include "norvausr/secure_wipe.h"

namespace {

// The slack word between record and digits; bnum_new keeps the slot size there so that
// bnum_free can wipe the whole allocation.
uint32_t *slack_word(BNUM *x) { return reinterpret_cast<uint32_t *>(x) + sizeof(BNUM) / 4; }

// Only the digits pointer is written, aimed into the same memory just past the record and slack
// word. len stays as found, so bnum_block_at can be called again for a slot without losing its
// number.
BNUM *place(void *at)
{
    BNUM *x = static_cast<BNUM *>(at);
    x->digits = reinterpret_cast<uint32_t *>(at) + BNUM_HEAD_WORDS;
    return x;
}

void clear_words(uint32_t *d, size_t from, size_t to)
{
    if (to > from)
        std::memset(d + from, 0, (to - from) * 4);
}

} // namespace

namespace bn {

// A pending ERNUM makes the answer false, so after one error later operations do nothing until it
// is cleared. A null argument is refused without setting an error, while a fraction or an overlong
// input sets one. Outputs are checked for null only.
bool ready(BNUMCTX *ctx, std::initializer_list<const BNUM *> inputs,
           std::initializer_list<const BNUM *> outputs)
{
    if (ctx == nullptr || ctx->ERNUM != 0)
        return false;
    for (const BNUM *x : outputs)
        if (x == nullptr)
            return false;
    for (const BNUM *x : inputs) {
        if (x == nullptr)
            return false;
        if (is_frac(x)) {
            bnum_error(ctx, BNUM_ERR_FRACTION);
            return false;
        }
        if (num_len(x) > hard_max_words(ctx)) {
            bnum_error(ctx, BNUM_ERR_OVERFLOW);
            return false;
        }
    }
    return true;
}

// Expects the n result words already in z->digits and old_used taken before they were written.
// Leading zero words are dropped and everything up to the old extent is cleared: with n = 3, a
// zero top word and old_used = 5, len becomes 2 and words 2 to 4 are zeroed. Zero never gets the
// sign bit.
void finish(BNUM *z, std::size_t n, std::size_t old_used, bool negative)
{
    uint32_t *d = z->digits;
    std::size_t top = n > old_used ? n : old_used;
    while (n > 0 && d[n - 1] == 0)
        --n;
    clear_words(d, n, top);
    z->len = n == 0 ? 0 : static_cast<uint32_t>(n) | (negative ? BNUM_SIGN_BIT : 0);
}

void store(BNUM *z, const std::uint32_t *w, std::size_t n, bool negative)
{
    std::size_t old = used_words(z);
    // w may overlap z's digits, hence memmove; words already in place are not moved.
    if (w != z->digits && n > 0)
        std::memmove(z->digits, w, n * 4);
    finish(z, n, old, negative);
}

void store_limbs(BNUM *z, const limb *w, std::size_t nlimbs, bool negative)
{
    std::size_t old = used_words(z);
    // Only the significant words: the top limb's empty high half may lie beyond z's room.
    std::size_t words = word_count(w, nlimbs);
    unpack(z->digits, w, words);
    finish(z, words, old, negative);
}

} // namespace bn

extern "C" {

BNUM *bnum_new(BNUMCTX *ctx, int n)
{
    if (ctx == nullptr || ctx->ERNUM != 0)
        return nullptr;
    bn::BnumTrace trace(ctx, bn::R_NEW);
    if (!ctx->active) {
        bnum_error(ctx, BNUM_ERR_INACTIVE);
        return nullptr;
    }
    // The size follows the capacity at creation. Keeping it in the slack word lets bnum_free work
    // without a context.
    size_t words = BNUM_SLOT_WORDS(ctx->capacity);
    void *mem = bnum_alloc(ctx, words * 4);
    if (mem == nullptr)
        return nullptr;
    BNUM *x = place(mem);
    *slack_word(x) = static_cast<uint32_t>(words);
    bnum_set_int(ctx, n, x);
    return x;
}

void bnum_free(BNUM *x)
{
    if (x == nullptr)
        return;
    size_t words = *slack_word(x);
    // With no recorded size, only the head and the words in use are counted.
    if (words == 0)
        words = BNUM_HEAD_WORDS + bn::used_words(x);
    bnum_release_mem(x, words * 4);
}

void *bnum_block_alloc(BNUMCTX *ctx, int count)
{
    if (ctx == nullptr || ctx->ERNUM != 0)
        return nullptr;
    bn::BnumTrace trace(ctx, bn::R_BLOCK);
    if (!ctx->active) {
        bnum_error(ctx, BNUM_ERR_INACTIVE);
        return nullptr;
    }
    if (count < 0)
        count = 0;
    // The extra word leaves room for bnum_block_at to round the start up; a count of 0 still
    // allocates that one word.
    return bnum_alloc(ctx, (static_cast<size_t>(count) * BNUM_SLOT_WORDS(ctx->capacity) + 1) * 4);
}

BNUM *bnum_block_at(BNUMCTX *ctx, void *block, int i)
{
    if (ctx == nullptr || ctx->ERNUM != 0 || block == nullptr || i < 0)
        return nullptr;
    // The allocator's alignment already suits the records; the rounding keeps them aligned for
    // any block start.
    uintptr_t start = reinterpret_cast<uintptr_t>(block);
    start = (start + alignof(BNUM) - 1) & ~static_cast<uintptr_t>(alignof(BNUM) - 1);
    // The block does not record its count, so the caller must keep i below it, with the capacity
    // unchanged since allocation.
    uint32_t *slot = reinterpret_cast<uint32_t *>(start) +
                     static_cast<size_t>(i) * BNUM_SLOT_WORDS(ctx->capacity);
    return place(slot);
}

// The size is recomputed, so count and the context's capacity must match those at allocation.
// ERNUM is not tested, so blocks can be released after an error too.
void bnum_block_free(BNUMCTX *ctx, void *block, int count)
{
    if (block == nullptr || ctx == nullptr)
        return;
    if (count < 0)
        count = 0;
    bnum_release_mem(block, (static_cast<size_t>(count) * BNUM_SLOT_WORDS(ctx->capacity) + 1) * 4);
}

void bnum_zero(BNUM *x)
{
    if (x == nullptr)
        return;
    // Must come before len is reset, since the extent to clear is derived from it.
    clear_words(x->digits, 0, bn::used_words(x));
    x->len = 0;
}

void bnum_copy(const BNUM *x, BNUM *y)
{
    if (y == nullptr || x == y)
        return;
    if (x == nullptr) {
        bnum_zero(y);
        return;
    }
    // Both extents are read before y->len changes; a two-word number copied over a five-word one
    // then has words 2 to 4 cleared.
    size_t n = bn::used_words(x), old = bn::used_words(y);
    std::memmove(y->digits, x->digits, n * 4);
    clear_words(y->digits, n, old);
    y->len = x->len;
}

void bnum_negate(const BNUM *x, BNUM *y)
{
    if (y == nullptr)
        return;
    // With x == y the copy does nothing and the sign flips in place.
    bnum_copy(x, y);
    if (bn::num_len(y) != 0)
        y->len ^= BNUM_SIGN_BIT;
}

void bnum_set_uint(BNUMCTX *, unsigned n, BNUM *x)
{
    if (x == nullptr)
        return;
    bnum_zero(x);
    if (n != 0) {
        x->digits[0] = n;
        x->len = 1;
    }
}

void bnum_set_int(BNUMCTX *ctx, int n, BNUM *x)
{
    if (x == nullptr)
        return;
    // Negating as unsigned keeps INT_MIN defined: its magnitude comes out as 2147483648.
    unsigned mag = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    bnum_set_uint(ctx, mag, x);
    if (n < 0)
        x->len |= BNUM_SIGN_BIT;
}

int bnum_compare(const BNUM *x, const BNUM *y)
{
    if (x == y)
        return 0;
    static const BNUM zero = {0, nullptr};
    if (x == nullptr)
        x = &zero;
    if (y == nullptr)
        y = &zero;
    bool nx = bn::is_neg(x), ny = bn::is_neg(y);
    if (nx != ny)
        return nx ? -1 : 1;
    int r = 0;
    size_t lx = bn::num_len(x), ly = bn::num_len(y);
    // A longer number counts as larger, which holds only while top words are non-zero, as finish
    // and bnum_normalise leave them.
    if (lx != ly) {
        r = lx < ly ? -1 : 1;
    } else {
        for (size_t i = lx; i-- > 0;) {
            if (x->digits[i] != y->digits[i]) {
                r = x->digits[i] < y->digits[i] ? -1 : 1;
                break;
            }
        }
    }
    // Magnitude order reverses for two negatives: for -5 and -3, r is 1 and the result -1.
    return nx ? -r : r;
}

// Saturates: magnitudes below 2^30 come back exactly, and a result of ±2^30 means that size or
// larger.
int bnum_size(const BNUM *x)
{
    if (x == nullptr || bn::num_len(x) == 0)
        return 0;
    bool neg = bn::is_neg(x);
    if (bn::num_len(x) == 1 && x->digits[0] < (1u << 30)) {
        int v = static_cast<int>(x->digits[0]);
        return neg ? -v : v;
    }
    return neg ? -(1 << 30) : (1 << 30);
}

// Zero and null count as positive, so the result is never 0.
int bnum_sign(const BNUM *x)
{
    return x != nullptr && bn::is_neg(x) ? -1 : 1;
}

void bnum_set_sign(int s, BNUM *x)
{
    if (x == nullptr)
        return;
    x->len &= ~BNUM_SIGN_BIT;
    if (s < 0 && bn::num_len(x) != 0)
        x->len |= BNUM_SIGN_BIT;
}

void bnum_normalise(BNUM *x)
{
    // A fraction's denominator sits right after its numerator: leave its layout alone.
    if (x == nullptr || bn::is_frac(x))
        return;
    size_t n = bn::num_len(x);
    while (n > 0 && x->digits[n - 1] == 0)
        --n;
    // Only the length field is replaced; the other bits of len survive, except that a number
    // reduced to zero loses its sign below.
    x->len = (x->len & ~BNUM_LEN_MASK) | static_cast<uint32_t>(n);
    if (n == 0)
        x->len &= ~BNUM_SIGN_BIT;
}

} // extern "C"
