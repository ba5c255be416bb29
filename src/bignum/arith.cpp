// Signed addition, subtraction, multiplication and shifts.
#include <cstring>
#include <utility>

#include "bignum/bignum_internal.h"

using namespace bn;

namespace {

// Compares magnitudes only, ignoring signs. A differing word count decides at once, which is right
// only while the top word of every number is nonzero; a leading zero word would make a small value
// look larger.
int cmp_mag(const BNUM *x, const BNUM *y)
{
    size_t lx = num_len(x), ly = num_len(y);
    if (lx != ly)
        return lx < ly ? -1 : 1;
    // Runs from the most significant word down, so the first difference settles the order. The
    // decrement inside the test lets the unsigned index stop after word 0.
    for (size_t i = lx; i-- > 0;)
        if (x->digits[i] != y->digits[i])
            return x->digits[i] < y->digits[i] ? -1 : 1;
    return 0;
}

// z = |a| + |b| with the given sign. Works in place: word i of z is written after word i of
// both operands has been read.
void add_words(BNUMCTX *ctx, const BNUM *a, const BNUM *b, BNUM *z, bool negative)
{
    // Only the local pointers change places. The second loop then just carries through the rest of
    // the longer number.
    if (num_len(a) < num_len(b))
        std::swap(a, b);
    // Lengths and the old word count of z are read before any store, because z may be one of the
    // operands.
    size_t la = num_len(a), lb = num_len(b), old = used_words(z);
    if (la > max_words(ctx)) {
        bnum_error(ctx, BNUM_ERR_OVERFLOW);
        return;
    }
    const uint32_t *ad = a->digits, *bd = b->digits;
    uint32_t *r = z->digits;
    uint64_t c = 0;
    for (size_t i = 0; i < lb; ++i) {
        // The sum is at most 2 * (2^32 - 1) + 1, so the carry is 0 or 1. For 0xFFFFFFFF + 1 the
        // word becomes 0 and 1 is carried, which is why the extra top word below is the constant
        // 1.
        c += static_cast<uint64_t>(ad[i]) + bd[i];
        r[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
    for (size_t i = lb; i < la; ++i) {
        c += ad[i];
        r[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
    size_t n = la;
    if (c) {
        if (la + 1 > max_words(ctx)) {
            bnum_error(ctx, BNUM_ERR_OVERFLOW);
            return;
        }
        r[n++] = 1;
    }
    finish(z, n, old, negative);
}

// z = |a| - |b| with the given sign; |a| >= |b| is the caller's promise.
void sub_words(BNUMCTX *ctx, const BNUM *a, const BNUM *b, BNUM *z, bool negative)
{
    size_t la = num_len(a), lb = num_len(b), old = used_words(z);
    if (la > max_words(ctx)) {
        bnum_error(ctx, BNUM_ERR_OVERFLOW);
        return;
    }
    const uint32_t *ad = a->digits, *bd = b->digits;
    uint32_t *r = z->digits;
    uint32_t borrow = 0;
    for (size_t i = 0; i < lb; ++i) {
        // A negative difference wraps in 64 bits and sets bit 63, which becomes the next borrow.
        // For 0 - 1 the word is 0xFFFFFFFF and the borrow 1.
        uint64_t t = static_cast<uint64_t>(ad[i]) - bd[i] - borrow;
        r[i] = static_cast<uint32_t>(t);
        borrow = static_cast<uint32_t>(t >> 63);
    }
    for (size_t i = lb; i < la; ++i) {
        uint64_t t = static_cast<uint64_t>(ad[i]) - borrow;
        r[i] = static_cast<uint32_t>(t);
        borrow = static_cast<uint32_t>(t >> 63);
    }
    // No borrow is left here because |a| >= |b|. The length la is an upper bound: 2^32 - 1 leaves
    // zero in word 1.
    finish(z, la, old, negative);
}

// z = x + y (flip = false) or x - y (flip = true).
void add_signed(BNUMCTX *ctx, const BNUM *x, const BNUM *y, bool flip, BNUM *z)
{
    // Subtraction is addition with y's sign flipped, but a zero y is left unflipped so that it
    // does not count as negative.
    bool nx = is_neg(x), ny = is_neg(y) != (flip && num_len(y) != 0);
    if (nx == ny) {
        add_words(ctx, x, y, z, nx);
        return;
    }
    // With unlike signs the smaller magnitude is taken from the larger, whose sign wins. For 3 -
    // 5, c is -1, so 5 - 3 = 2 is stored as negative.
    int c = cmp_mag(x, y);
    if (c == 0)
        bnum_zero(z);
    else if (c > 0)
        sub_words(ctx, x, y, z, nx);
    else
        sub_words(ctx, y, x, z, ny);
}

// A one-word number on the stack holding n.
struct SmallNum {
    uint32_t word;
    BNUM num;
    explicit SmallNum(int n)
    {
        // Negating in unsigned arithmetic keeps INT_MIN defined: its magnitude 2^31 fits the word.
        word = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
        // The number points into its own object, so a copy would still refer to the original's
        // word. Use it only where it was built.
        num.digits = &word;
        // The length shares its field with the sign bit. Zero gets length 0 and no sign; -7 gets
        // word 7, length 1 and the sign bit.
        num.len = n == 0 ? 0 : (1u | (n < 0 ? BNUM_SIGN_BIT : 0));
    }
};

} // namespace

extern "C" {

void bnum_add(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z)
{
    BnumTrace trace(ctx, R_ADD);
    if (ready(ctx, {x, y}, {z}))
        add_signed(ctx, x, y, false, z);
}

void bnum_sub(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z)
{
    BnumTrace trace(ctx, R_SUB);
    if (ready(ctx, {x, y}, {z}))
        add_signed(ctx, x, y, true, z);
}

void bnum_add_int(BNUMCTX *ctx, const BNUM *x, int n, BNUM *z)
{
    BnumTrace trace(ctx, R_ADD_INT);
    SmallNum s(n);
    if (ready(ctx, {x}, {z}))
        add_signed(ctx, x, &s.num, false, z);
}

void bnum_sub_int(BNUMCTX *ctx, const BNUM *x, int n, BNUM *z)
{
    BnumTrace trace(ctx, R_SUB_INT);
    SmallNum s(n);
    if (ready(ctx, {x}, {z}))
        add_signed(ctx, x, &s.num, true, z);
}

// Operand signs are ignored and the result is non-negative: -3 and 5 give 8.
void bnum_add_mag(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z)
{
    BnumTrace trace(ctx, R_ADD_MAG);
    if (ready(ctx, {x, y}, {z}))
        add_words(ctx, x, y, z, false);
}

void bnum_sub_mag(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z)
{
    BnumTrace trace(ctx, R_SUB_MAG);
    if (!ready(ctx, {x, y}, {z}))
        return;
    // This test establishes the |a| >= |b| that sub_words relies on.
    if (cmp_mag(x, y) < 0) {
        bnum_error(ctx, BNUM_ERR_USUB);
        return;
    }
    sub_words(ctx, x, y, z, false);
}

void bnum_mul(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z)
{
    BnumTrace trace(ctx, R_MUL);
    // These tests are made here because the zero shortcut below reads both lengths before ready is
    // called.
    if (ctx == nullptr || ctx->ERNUM != 0 || x == nullptr || y == nullptr || z == nullptr)
        return;
    if (num_len(x) == 0 || num_len(y) == 0) {
        bnum_zero(z);
        return;
    }
    if (!ready(ctx, {x, y}, {z}))
        return;
    size_t lx = num_len(x), ly = num_len(y);
    // The bound is on the sum of the lengths, not the true product length.
    if (lx + ly > max_words(ctx)) {
        bnum_error(ctx, BNUM_ERR_OVERFLOW);
        return;
    }
    // The product is built in scratch space and reaches z only in the final store, so z may be x
    // or y.
    Scratch s = scratch(ctx);
    size_t nx = pack(s.x, x->digits, lx);
    size_t ny;
    // Squaring is chosen by pointer identity, not equal value, and only above five words.
    // Otherwise the longer operand is passed to the multiplication first.
    if (x == y && lx > 5) {
        ny = nx;
        sqr(s.p, s.x, nx, s.t);
    } else {
        ny = pack(s.y, y->digits, ly);
        if (nx >= ny)
            bn::mul(s.p, s.x, nx, s.y, ny, s.t);
        else
            bn::mul(s.p, s.y, ny, s.x, nx, s.t);
    }
    store_limbs(z, s.p, nx + ny, is_neg(x) != is_neg(y));
}

void bnum_mul_int(BNUMCTX *ctx, const BNUM *x, int n, BNUM *z)
{
    BnumTrace trace(ctx, R_MUL_INT);
    if (!ready(ctx, {x}, {z}))
        return;
    size_t lx = num_len(x), old = used_words(z);
    if (n == 0 || lx == 0) {
        bnum_zero(z);
        return;
    }
    bool negative = is_neg(x) != (n < 0);
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    if (lx > max_words(ctx)) {
        bnum_error(ctx, BNUM_ERR_OVERFLOW);
        return;
    }
    const uint32_t *xd = x->digits;
    uint32_t *r = z->digits;
    uint64_t c = 0;
    for (size_t i = 0; i < lx; ++i) {
        // Product plus carry stays below 2^64, and the carry below 2^32, so one extra word is
        // enough for the result.
        c += static_cast<uint64_t>(xd[i]) * m;
        r[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
    size_t len = lx;
    if (c) {
        if (lx + 1 > max_words(ctx)) {
            bnum_error(ctx, BNUM_ERR_OVERFLOW);
            return;
        }
        r[len++] = static_cast<uint32_t>(c);
    }
    finish(z, len, old, negative);
}

void bnum_shift_words(BNUMCTX *ctx, const BNUM *x, int n, BNUM *w)
{
    BnumTrace trace(ctx, R_SHIFT_WORDS);
    if (!ready(ctx, {x}, {w}))
        return;
    size_t lx = num_len(x), old = used_words(w);
    bool negative = is_neg(x);
    if (n >= 0) {
        size_t k = static_cast<size_t>(n);
        if (lx == 0) {
            bnum_zero(w);
            return;
        }
        if (lx + k > max_words(ctx)) {
            bnum_error(ctx, BNUM_ERR_OVERFLOW);
            return;
        }
        // The move must come before the clearing: when w is x, zeroing first would destroy words
        // not yet moved. With n = 1, words {a, b} become {0, a, b}.
        std::memmove(w->digits + k, x->digits, lx * 4);
        std::memset(w->digits, 0, k * 4);
        finish(w, lx + k, old, negative);
        return;
    }
    // Widening before the negation keeps INT_MIN in range.
    size_t k = static_cast<size_t>(-static_cast<long long>(n));
    if (k >= lx) {
        bnum_zero(w);
        return;
    }
    std::memmove(w->digits, x->digits + k, (lx - k) * 4);
    finish(w, lx - k, old, negative);
}

void bnum_shift_bits(BNUMCTX *ctx, const BNUM *x, int n, BNUM *w)
{
    BnumTrace trace(ctx, R_SHIFT_BITS);
    if (!ready(ctx, {x}, {w}))
        return;
    size_t lx = num_len(x), old = used_words(w);
    bool negative = is_neg(x);
    if (lx == 0) {
        bnum_zero(w);
        return;
    }
    const uint32_t *xd = x->digits;
    uint32_t *r = w->digits;
    if (n >= 0) {
        size_t words = static_cast<size_t>(n) / 32;
        unsigned b = static_cast<unsigned>(n) % 32;
        // These are the bits pushed out of the highest word, saved before x can be overwritten.
        // The test on b avoids an undefined shift by 32.
        uint32_t top = b ? xd[lx - 1] >> (32 - b) : 0;
        size_t len = lx + words + (top ? 1 : 0);
        if (len > max_words(ctx)) {
            bnum_error(ctx, BNUM_ERR_OVERFLOW);
            return;
        }
        // From the top down, so that the result may overwrite x.
        if (b == 0) {
            std::memmove(r + words, xd, lx * 4);
        } else {
            if (top)
                r[lx + words] = top;
            for (size_t i = lx - 1; i > 0; --i)
                r[i + words] = (xd[i] << b) | (xd[i - 1] >> (32 - b));
            r[words] = xd[0] << b;
        }
        // The low words are cleared last, since in place they are still sources for the steps
        // above.
        std::memset(r, 0, words * 4);
        finish(w, len, old, negative);
        return;
    }
    size_t k = static_cast<size_t>(-static_cast<long long>(n));
    size_t words = k / 32;
    unsigned b = static_cast<unsigned>(k % 32);
    if (words >= lx) {
        bnum_zero(w);
        return;
    }
    size_t len = lx - words;
    if (b == 0) {
        std::memmove(r, xd + words, len * 4);
    } else {
        // Right shifts go from the bottom up, because word i reads only words at or above i. The
        // magnitude is shifted, so -5 by one bit gives -2.
        for (size_t i = 0; i + 1 < len; ++i)
            r[i] = (xd[i + words] >> b) | (xd[i + words + 1] << (32 - b));
        r[len - 1] = xd[lx - 1] >> b;
    }
    finish(w, len, old, negative);
}

void bnum_pow2(BNUMCTX *ctx, int n, BNUM *x)
{
    BnumTrace trace(ctx, R_POW2);
    if (!ready(ctx, {}, {x}))
        return;
    if (n < 0) {
        bnum_error(ctx, BNUM_ERR_NEGARG);
        return;
    }
    size_t word = static_cast<size_t>(n) / 32;
    if (word + 1 > max_words(ctx)) {
        bnum_error(ctx, BNUM_ERR_OVERFLOW);
        return;
    }
    // Only one word is written after this, so the words below it must already be zero. For n = 37,
    // bit 5 of word 1 is set and the length is 2.
    bnum_zero(x);
    x->digits[word] = 1u << (n % 32);
    x->len = static_cast<uint32_t>(word + 1);
}

int bnum_bits(BNUMCTX *, const BNUM *x)
{
    if (x == nullptr || num_len(x) == 0)
        return 0;
    size_t n = num_len(x);
    // Needs a nonzero top word, as __builtin_clz is undefined for 0. Two words with top word 1
    // give 32 + 1 = 33 bits; the sign is ignored.
    return static_cast<int>((n - 1) * 32 + (32 - __builtin_clz(x->digits[n - 1])));
}

int bnum_test_bit(BNUMCTX *, const BNUM *x, int n)
{
    // Bits beyond the stored words read as 0. A negative n is rejected before the cast would turn
    // it into a huge index.
    if (x == nullptr || n < 0 || static_cast<size_t>(n) / 32 >= num_len(x))
        return 0;
    return (x->digits[n / 32] >> (n % 32)) & 1;
}

} // extern "C"
