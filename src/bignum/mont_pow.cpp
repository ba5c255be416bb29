// Exponentiation of residues: the sliding window over odd powers, and small bases.
#include "bignum/modular_internal.h"
#include "norvausr/secure_wipe.h"

namespace {

using namespace bn;

// Windows are at most 5 bits, start and end with a 1 and never hold two adjacent zeros; the
// odd values with such patterns are the 12 stored powers. Slot of the power x^v by (v - 1)/2.
constexpr int k_slot_of[16] = {0, 1, 2, 3, -1, 4, 5, 6, -1, -1, 7, 8, -1, 9, 10, 11};
constexpr int k_powers = 12;
constexpr int k_first_power_ws = 4; // x^1 .. x^31 in ws4 .. ws15; x² in ws3

BNUM *power_slot(BNUMCTX *ctx, int v) { return ws(ctx, k_first_power_ws + k_slot_of[(v - 1) / 2]); }

struct Window {
    int value; // odd window value
    int bits;  // bits the window covers
    int zeros; // zero bits after it, taken with it
};

// The window whose top bit is the 1 at position j of y.
Window read_window(BNUMCTX *ctx, const BNUM *y, int j)
{
    Window w{1, 1, 0};
    int prev = 1;
    while (w.bits < 5 && j - w.bits >= 0) {
        const int b = bnum_test_bit(ctx, y, j - w.bits);
        if (b == 0 && prev == 0)
            break;
        w.value = 2 * w.value + b;
        w.bits++;
        prev = b;
    }
    while ((w.value & 1) == 0) {
        w.value >>= 1;
        w.bits--;
        w.zeros++;
    }
    return w;
}

void step_callback(BNUMCTX *ctx)
{
    if (ctx->callback != nullptr)
        ctx->callback();
}

// The window walk shared by both representations: sqr() squares the accumulator (which
// starts as x), mul(v) multiplies it by the stored x^v.
template <typename Sqr, typename Mul> void window_walk(BNUMCTX *ctx, const BNUM *y, Sqr sqr, Mul mul)
{
    int j = bnum_bits(ctx, y) - 2;
    while (j >= 0 && ctx->ERNUM == 0) {
        if (bnum_test_bit(ctx, y, j) == 0) {
            sqr();
            j--;
            continue;
        }
        const Window w = read_window(ctx, y, j);
        for (int i = 0; i < w.bits; i++)
            sqr();
        mul(w.value);
        for (int i = 0; i < w.zeros; i++)
            sqr();
        j -= w.bits + w.zeros;
        step_callback(ctx);
    }
}

// Stored powers x^3 .. x^31, each from the one before by as many x² factors as the gap needs.
template <typename MulX2> void fill_powers(MulX2 mul_x2)
{
    int prev = 1;
    for (int v = 3; v <= 31; v += 2) {
        if (k_slot_of[(v - 1) / 2] < 0)
            continue;
        mul_x2(prev, v, (v - prev) / 2);
        prev = v;
    }
}

void clear_table(BNUMCTX *ctx)
{
    for (int i = 3; i < k_first_power_ws + k_powers; i++)
        bnum_zero(ws(ctx, i));
}


// The kernel an exponentiation runs on. An even word count k takes the modulus's own
// kernel. An odd k gets the 64-bit kernel of k + 1 words, whose R' = 2^32·R: values then
// carry one extra factor 2^32, put in on entry and taken out by a one-word reduction on exit.
// Only values below p are used, and for those every product is the unique reduced residue,
// so the result equals the one over R.
struct PowDomain {
    KernelWork kw;
    int k = 0;
    bool padded = false;
    uint32_t words[MONT_KERNEL_MAX_WORDS];

    PowDomain() = default;
    PowDomain(const PowDomain &) = delete;
    PowDomain &operator=(const PowDomain &) = delete;
    ~PowDomain() { nrv_secure_wipe(words, sizeof words); }

    // False when no kernel serves the modulus or x is no operand for it.
    bool init(BNUMCTX *ctx, const BNUM *x)
    {
        k = mod_words(ctx);
        padded = false;
        if (k == 0 || !kernel_operand(x, k))
            return false;
        // The padded domain needs x < p; other operands keep the modulus's own kernel.
        if (k % 2 == 0 || k + 1 > MONT_KERNEL_MAX_WORDS || bnum_compare(x, ctx->modulus) >= 0)
            return mont_kernel_for(ctx, &kw.kr);
        for (int i = 0; i < k; i++)
            words[i] = ctx->modulus->digits[i];
        words[k] = 0;
        if (mont_kernel_init(&kw.kr, words, k + 1, ctx->mont_ndash) == 0 || !kw.kr.wide)
            return mont_kernel_for(ctx, &kw.kr);
        padded = true;
        return true;
    }

    // A value of the kernel's domain (below p) in and out of a number.
    void load(MontLimbs *d, const BNUM *v) const { mont_limbs_load(&kw.kr, d, v->digits, static_cast<int>(num_len(v))); }
    void store(BNUM *z, const MontLimbs *s)
    {
        mont_limbs_store(&kw.kr, words, s);
        bn::store(z, words, static_cast<std::size_t>(k), false);
    }

    // d = the residue x in the kernel's domain (x·2^32 mod p when padded); uses ws0.
    void enter(BNUMCTX *ctx, MontLimbs *d, const BNUM *x)
    {
        if (!padded) {
            load(d, x);
            return;
        }
        BNUM *t = ws(ctx, 0);
        {
            OverflowOff off(ctx);
            bnum_shift_words(ctx, x, 1, t);
            bnum_divide(ctx, t, ctx->modulus, ctx->modulus);
        }
        load(d, t);
        bnum_zero(t);
    }

    // w = the kernel value s as a residue over R (times 2^-32 mod p when padded).
    void leave(BNUMCTX *ctx, BNUM *w, const MontLimbs *s)
    {
        if (!padded) {
            store_kernel_result(&kw.kr, w, s);
            return;
        }
        mont_limbs_store(&kw.kr, words, s);
        // (v + m·p) / 2^32 with m = v[0]·p' mod 2^32 is below 2p; one subtraction.
        const uint32_t *p = ctx->modulus->digits;
        const uint32_t m = words[0] * ctx->mont_ndash;
        uint64_t c = (static_cast<uint64_t>(m) * p[0] + words[0]) >> 32;
        for (int i = 1; i < k; i++) {
            c += static_cast<uint64_t>(m) * p[i] + words[i];
            words[i - 1] = static_cast<uint32_t>(c);
            c >>= 32;
        }
        words[k - 1] = static_cast<uint32_t>(c);
        const uint32_t top = static_cast<uint32_t>(c >> 32);
        bool ge = top != 0;
        if (!ge) {
            ge = true;
            for (int i = k; i-- > 0;) {
                if (words[i] != p[i]) {
                    ge = words[i] > p[i];
                    break;
                }
            }
        }
        if (ge) {
            uint32_t borrow = 0;
            for (int i = 0; i < k; i++) {
                const uint64_t d = static_cast<uint64_t>(words[i]) - p[i] - borrow;
                words[i] = static_cast<uint32_t>(d);
                borrow = static_cast<uint32_t>(d >> 32) & 1;
            }
        }
        bn::store(w, words, static_cast<std::size_t>(k), false);
    }
};

} // namespace

extern "C" {

void bnum_mont_pow(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *w)
{
    BnumTrace tr(ctx, R_MONT_POW);
    if (!ready(ctx, {x, y, w}) || !have_modulus(ctx))
        return;
    if (is_neg(y)) {
        bnum_error(ctx, BNUM_ERR_NEGARG);
        return;
    }
    if (num_len(x) == 0) {
        if (num_len(y) == 0)
            bnum_copy(ctx->one, w);
        else
            bnum_zero(w);
        return;
    }
    if (num_len(y) == 0) {
        bnum_copy(ctx->one, w);
        return;
    }
    BNUM *x2 = ws(ctx, 3);
    {
        PowDomain dom;
        if (dom.init(ctx, x)) {
            const MontKernel *kr = &dom.kw.kr;
            MontLimbs &acc = dom.kw.a, &t = dom.kw.b, &sq = dom.kw.r;
            dom.enter(ctx, &acc, x);
            mont_limbs_sqr(kr, &sq, &acc);
            dom.store(x2, &sq);
            dom.store(power_slot(ctx, 1), &acc);
            fill_powers([&](int, int v, int gaps) {
                for (int i = 0; i < gaps; i++)
                    mont_limbs_mul(kr, &t, i == 0 ? &acc : &t, &sq);
                dom.store(power_slot(ctx, v), &t);
                acc = t; // the next gap starts from this power
            });
            // x itself may have been one of the table's numbers: start from the stored x^1.
            dom.load(&acc, power_slot(ctx, 1));
            window_walk(
                ctx, y, [&] { mont_limbs_sqr(kr, &acc, &acc); },
                [&](int v) {
                    dom.load(&t, power_slot(ctx, v));
                    mont_limbs_mul(kr, &acc, &acc, &t);
                });
            // w may be one of the table's numbers: the table goes first.
            clear_table(ctx);
            if (ctx->ERNUM == 0)
                dom.leave(ctx, w, &acc);
            return;
        }
    }
    // Moduli beyond the kernels, or an x that is not a residue: the same walk on numbers.
    BNUM *acc = ws(ctx, 2), *x1 = power_slot(ctx, 1);
    bnum_copy(x, acc);
    bnum_copy(acc, x1);
    bnum_mont_mul(ctx, x1, x1, x2);
    fill_powers([&](int prev, int v, int gaps) {
        bnum_copy(power_slot(ctx, prev), acc);
        for (int i = 0; i < gaps; i++)
            bnum_mont_mul(ctx, acc, x2, acc);
        bnum_copy(acc, power_slot(ctx, v));
    });
    bnum_copy(x1, acc);
    window_walk(
        ctx, y, [&] { bnum_mont_mul(ctx, acc, acc, acc); },
        [&](int v) { bnum_mont_mul(ctx, acc, power_slot(ctx, v), acc); });
    clear_table(ctx);
    if (ctx->ERNUM == 0)
        bnum_copy(acc, w);
    if (w != acc)
        bnum_zero(acc);
}

void bnum_mont_pow_small(BNUMCTX *ctx, int a, const BNUM *y, BNUM *w)
{
    BnumTrace tr(ctx, R_MONT_POW_SMALL);
    if (!ready(ctx, {y, w}) || !have_modulus(ctx))
        return;
    if (is_neg(y)) {
        bnum_error(ctx, BNUM_ERR_NEGARG);
        return;
    }
    if (num_len(y) == 0) {
        bnum_copy(ctx->one, w);
        return;
    }
    BNUM *acc = ws(ctx, 1), *t = ws(ctx, 0), *p = ctx->modulus;
    bnum_set_int(ctx, a, acc);
    bnum_to_mont(ctx, acc, acc);
    // The factor a is an ordinary integer: a times a residue, reduced, is again a residue
    // (in either kernel domain).
    auto times_a = [&] {
        OverflowOff off(ctx);
        bnum_mul_int(ctx, acc, a, t);
        bnum_divide(ctx, t, p, p);
        if (is_neg(t))
            bnum_add(ctx, t, p, t);
        bnum_copy(t, acc);
        bnum_zero(t);
    };
    PowDomain dom;
    const bool kernel = dom.init(ctx, acc);
    MontLimbs &v = dom.kw.a;
    // In the kernel the same product comes from a Montgomery product with a's residue, which
    // is the starting value: x a R / R = x a, and no division is needed.
    MontLimbs &ar = dom.kw.b;
    if (kernel) {
        dom.enter(ctx, &v, acc);
        ar = v;
    }
    for (int j = bnum_bits(ctx, y) - 2; j >= 0 && ctx->ERNUM == 0; j--) {
        if (kernel)
            mont_limbs_sqr(&dom.kw.kr, &v, &v);
        else
            bnum_mont_mul(ctx, acc, acc, acc);
        if (bnum_test_bit(ctx, y, j)) {
            if (kernel)
                mont_limbs_mul(&dom.kw.kr, &v, &v, &ar);
            else
                times_a();
        }
        step_callback(ctx);
    }
    if (ctx->ERNUM == 0) {
        if (kernel)
            dom.leave(ctx, w, &v);
        else
            bnum_copy(acc, w);
    }
    if (w != acc)
        bnum_zero(acc);
}

} // extern "C"
