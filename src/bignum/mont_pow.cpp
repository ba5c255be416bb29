// Exponentiation of residues: the sliding window over odd powers, and small bases.
#include "bignum/modular_internal.h"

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
    const int k = mod_words(ctx);
    BNUM *x2 = ws(ctx, 3);
    if (kernel_operand(x, k)) {
        KernelWork kw;
        if (mont_kernel_for(ctx, &kw.kr)) {
            MontKernel *kr = &kw.kr;
            MontLimbs &acc = kw.a, &t = kw.b, &sq = kw.r;
            mont_limbs_load(kr, &acc, x->digits, static_cast<int>(num_len(x)));
            mont_limbs_sqr(kr, &sq, &acc);
            store_kernel_result(kr, x2, &sq);
            store_kernel_result(kr, power_slot(ctx, 1), &acc);
            fill_powers([&](int, int v, int gaps) {
                for (int i = 0; i < gaps; i++)
                    mont_limbs_mul(kr, &t, i == 0 ? &acc : &t, &sq);
                store_kernel_result(kr, power_slot(ctx, v), &t);
                acc = t; // the next gap starts from this power
            });
            // x itself may have been one of the table's numbers: start from the stored x^1.
            const BNUM *x1 = power_slot(ctx, 1);
            mont_limbs_load(kr, &acc, x1->digits, static_cast<int>(num_len(x1)));
            window_walk(
                ctx, y, [&] { mont_limbs_sqr(kr, &acc, &acc); },
                [&](int v) {
                    const BNUM *pv = power_slot(ctx, v);
                    mont_limbs_load(kr, &t, pv->digits, static_cast<int>(num_len(pv)));
                    mont_limbs_mul(kr, &acc, &acc, &t);
                });
            // w may be one of the table's numbers: the table goes first.
            clear_table(ctx);
            if (ctx->ERNUM == 0)
                store_kernel_result(kr, w, &acc);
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
    for (int j = bnum_bits(ctx, y) - 2; j >= 0 && ctx->ERNUM == 0; j--) {
        bnum_mont_mul(ctx, acc, acc, acc);
        if (bnum_test_bit(ctx, y, j)) {
            // The factor a is an ordinary integer: a·(x·R) is already in Montgomery form
            // once reduced.
            OverflowOff off(ctx);
            bnum_mul_int(ctx, acc, a, t);
            bnum_divide(ctx, t, p, p);
            if (is_neg(t))
                bnum_add(ctx, t, p, t);
            bnum_copy(t, acc);
        }
        step_callback(ctx);
    }
    if (ctx->ERNUM == 0)
        bnum_copy(acc, w);
    bnum_zero(acc);
    bnum_zero(t);
}

} // extern "C"
