// Exponentiation, roots, gcds, inverses and the Jacobi symbol against GMP.
#include <gtest/gtest.h>

#include <climits>

#include "modular_test_util.h"

using bt::Ctx;
using bt::Mpz;
using bt::Num;
using mt::hex_of;

TEST(Powmod, OddAndEvenModuliOfOneTo64WordsMatchGmp)
{
    Ctx ctx(70);
    bt::Gen g(21);
    Num x(ctx), y(ctx), n(ctx), w(ctx);
    Mpz X, Y, N, T;
    for (size_t k = 1; k <= 64; k += (k < 10 ? 1 : 7)) {
        for (int it = 0; it < 6; it++) {
            const bool even = it % 2 == 1;
            mt::random_modulus(g, N, k);
            // A left shift of 1 or more clears bit 0, and the cut back to 32 * k bits can leave
            // zero: at k = 1 a shift by 32 drops the whole word. The check below then raises the
            // modulus to 2, which is still even.
            if (even)
                mpz_mul_2exp(N, N, 1 + g.below(40)), mpz_tdiv_r_2exp(N, N, 32 * k);
            if (mpz_cmp_ui(N.v, 2) < 0)
                mpz_set_ui(N, 2);
            // Odd moduli take any base (negatives and values above n); even ones x >= 0.
            g.value(X, k + 2, !even);
            g.value(Y, 1 + g.below(k + 1), false);
            if (it == 0)
                mpz_set_ui(Y, 0);
            bt::from_mpz(x, X);
            bt::from_mpz(y, Y);
            bt::from_mpz(n, N);
            bnum_powmod(ctx, x, y, n, w);
            mpz_powm(T, X, Y, N);
            // GMP takes 0^0 as 1, but with an even modulus a zero base is expected to give 0
            // whatever the exponent.
            if (even && mpz_sgn(X.v) == 0)
                mpz_set_ui(T, 0);
            ASSERT_EQ(bt::hex(T), hex_of(w)) << "k=" << k << (even ? " even" : " odd");
            ASSERT_EQ(0, ctx->ERNUM);
        }
    }
}

// Base and mode both follow it, so each base keeps one mode: 2 and 65537 run in mode 0, -2 and 1
// in mode 3. The modulus parity comes from it % 3 and so varies for each base.
TEST(Powmod, SmallBasesMatchGmpAndKeepTheModulusRule)
{
    Ctx ctx(20);
    bt::Gen g(8);
    Num y(ctx), n(ctx), w(ctx), other(ctx, 1000003);
    Mpz Y, N, T, A;
    const int bases[] = {2, 3, 7, -2, 65537, INT_MAX, 0, 1};
    for (int it = 0; it < 48; it++) {
        const int a = bases[it % 8];
        mt::random_modulus(g, N, 1 + g.below(16));
        if (it % 3 == 2)
            mpz_mul_2exp(N, N, 3);
        g.value(Y, 1 + g.below(8), false);
        bt::from_mpz(y, Y);
        bt::from_mpz(n, N);
        // Odd moduli: none set (prepared and released), n set (kept), another set (division).
        const int mode = it % 4;
        if (mode == 1 && mpz_odd_p(N.v))
            bnum_mont_prepare(ctx, n);
        if (mode == 2)
            bnum_mont_prepare(ctx, other);
        const int size = bnum_powmod_small(ctx, a, y, n, w);
        mpz_set_si(A, a);
        mpz_powm(T, A, Y, N);
        // The division path keeps the sign of a negative base (truncated remainders).
        const bool division = !mpz_odd_p(N.v) || mode == 2;
        // GMP returns a remainder in 0..n-1, the division path one with the sign of the power. For
        // a = -2, y = 3, n = 24 the power is -8: GMP gives 16, and 16 - 24 = -8 is what w must
        // hold. A zero remainder has no sign and stays.
        if (division && a < 0 && mpz_odd_p(Y.v) && mpz_sgn(T.v) > 0)
            mpz_sub(T, T, N);
        ASSERT_EQ(bt::hex(T), hex_of(w)) << "a=" << a << " n=" << bt::hex(N);
        ASSERT_EQ(bnum_size(w), size);
        if (mpz_odd_p(N.v) && mode == 0) {
            EXPECT_EQ(0u, ctx->modulus->len);
        }
        if (mpz_odd_p(N.v) && mode == 1) {
            EXPECT_EQ(0, bnum_compare(ctx->modulus, n));
        }
        // Mode 0 relies on starting with no modulus, so whatever modes 1 and 2 set is dropped
        // before the next pass.
        bnum_mont_release(ctx);
        ASSERT_EQ(0, ctx->ERNUM);
    }
}

TEST(Powmod, Errors)
{
    struct Case {
        int x, y, n;
        bool n_is_w;
        int ernum;
    };
    const Case cases[] = {
        {3, 5, 8, true, 7},    // even modulus shared with the result
        {3, -1, 7, false, 10}, // negative exponent
        {3, 5, 1, false, 19},  // odd modulus not above 2
        {3, 5, 0, false, 2},   // zero modulus: division by zero
    };
    for (const Case &c : cases) {
        Ctx ctx(4);
        Num x(ctx, c.x), y(ctx, c.y), n(ctx, c.n), w(ctx);
        bnum_powmod(ctx, x, y, n, c.n_is_w ? n.p : w.p);
        EXPECT_EQ(c.ernum, ctx->ERNUM) << c.x << "^" << c.y << " mod " << c.n;
    }
    Ctx ctx(4);
    Num y(ctx, 5), n(ctx, 8);
    bnum_powmod_small(ctx, 3, y, n, n);
    EXPECT_EQ(7, ctx->ERNUM);
}

TEST(Power, ModularAndPlainMatchGmp)
{
    Ctx ctx(12);
    bt::Gen g(4);
    Num x(ctx), n(ctx), w(ctx);
    Mpz X, N, T;
    for (int it = 0; it < 60; it++) {
        g.value(X, 3);
        g.value(N, 4, false);
        if (mpz_sgn(N.v) == 0)
            mpz_set_ui(N, 5);
        // Exponents up to 299 suit the modular form, whose result stays below n in size. The last
        // 30 passes use 0 to 3, so that the plain power, at most 9 words, fits the context as
        // well.
        const int e = static_cast<int>(g.below(it < 30 ? 300 : 4));
        bt::from_mpz(x, X);
        bt::from_mpz(n, N);
        bnum_power(ctx, x, e, n, w);
        mpz_pow_ui(T, X, static_cast<unsigned long>(e));
        mpz_tdiv_r(T, T, N);
        if (mpz_sgn(X.v) == 0)
            mpz_set_ui(T, 0);
        ASSERT_EQ(bt::hex(T), hex_of(w)) << "mod, e=" << e;
        // Passing w as both modulus and result asks for the plain power, without reduction. The
        // product bounds its length: 3 words to the 4th take at most 12, the size of the context.
        if (mt::words_of(X) * static_cast<size_t>(e) <= 12) {
            bnum_power(ctx, x, e, w, w);
            mpz_pow_ui(T, X, static_cast<unsigned long>(e));
            if (mpz_sgn(X.v) == 0)
                mpz_set_ui(T, 0);
            ASSERT_EQ(bt::hex(T), hex_of(w)) << "plain, e=" << e;
        }
        ASSERT_EQ(0, ctx->ERNUM);
    }
    bnum_set_int(ctx, 1 << 20, x);
    bnum_power(ctx, x, 50, w, w); // 2^1000 does not fit 13 words
    EXPECT_EQ(3, ctx->ERNUM);
    ctx->ERNUM = 0;
    bnum_power(ctx, x, -1, n, w);
    EXPECT_EQ(10, ctx->ERNUM);
}

TEST(Root, MatchesGmpAndReportsExactness)
{
    Ctx ctx(40);
    bt::Gen g(9);
    Num x(ctx), w(ctx);
    Mpz X, T;
    for (int it = 0; it < 200; it++) {
        const int n = it < 150 ? 2 + static_cast<int>(g.below(9)) : 2 + static_cast<int>(g.below(200));
        g.value(X, 1 + g.below(30), n % 2 == 1);
        if (it % 5 == 0) { // exact powers, kept within 1200 bits
            g.value(T, 4, false);
            // T gets at most 1200 / n bits, so its nth power has at most 1200 bits, or 38 words,
            // and fits the context. For n = 200 that is 6 bits, and 6 * 200 = 1200.
            mpz_tdiv_r_2exp(T, T, static_cast<unsigned long>(1200 / n));
            mpz_pow_ui(X, T, static_cast<unsigned long>(n));
        }
        bt::from_mpz(x, X);
        const int exact = bnum_root(ctx, x, n, w);
        const int gmp_exact = mpz_root(T, X, static_cast<unsigned long>(n));
        ASSERT_EQ(bt::hex(T), hex_of(w)) << "n=" << n << " x=" << bt::hex(X);
        ASSERT_EQ(gmp_exact != 0, exact == 1) << "n=" << n << " x=" << bt::hex(X);
        ASSERT_EQ(0, ctx->ERNUM);
    }
    struct Case {
        int x, n, root, exact;
    };
    // Inexact roots are cut towards zero, for negative numbers too: -26 lies between (-3)^3 = -27
    // and (-2)^3 = -8, so the root is -2 with exact 0.
    for (const Case &c : {Case{17, 2, 4, 0}, Case{16, 2, 4, 1}, Case{-27, 3, -3, 1}, Case{-26, 3, -2, 0},
                          Case{1, 5, 1, 1}, Case{3, 2, 1, 0}, Case{0, 3, 0, 1}, Case{7, 1, 7, 1}}) {
        bnum_set_int(ctx, c.x, x);
        EXPECT_EQ(c.exact, bnum_root(ctx, x, c.n, w)) << c.x << " " << c.n;
        EXPECT_EQ(c.root, bnum_size(w)) << c.x << " " << c.n;
    }
    bnum_set_int(ctx, -16, x);
    bnum_root(ctx, x, 2, w);
    EXPECT_EQ(9, ctx->ERNUM);
    ctx->ERNUM = 0;
    bnum_root(ctx, x, 0, w);
    EXPECT_EQ(11, ctx->ERNUM);
}

TEST(Gcd, GcdXgcdInvmodMatchGmp)
{
    Ctx ctx(40);
    bt::Gen g(13);
    Num x(ctx), y(ctx), xd(ctx), yd(ctx), z(ctx);
    Mpz X, Y, G, F, T, S;
    for (int it = 0; it < 400; it++) {
        const size_t wx = 1 + g.below(it < 200 ? 3 : 17), wy = 1 + g.below(it < 200 ? 3 : 17);
        g.value(X, wx);
        g.value(Y, wy, false);
        if (it % 4 == 0) { // a common factor
            g.value(F, 1 + g.below(4), false);
            mpz_mul(X, X, F);
            mpz_mul(Y, Y, F);
        }
        if (mpz_sgn(Y.v) == 0)
            mpz_set_ui(Y, 3);
        bt::from_mpz(x, X);
        bt::from_mpz(y, Y);
        mpz_gcd(G, X, Y);
        EXPECT_EQ(bnum_size(z), bnum_gcd(ctx, x, y, z));
        ASSERT_EQ(bt::hex(G), hex_of(z)) << bt::hex(X) << " " << bt::hex(Y);

        const int r = bnum_xgcd(ctx, x, y, xd, yd, z);
        ASSERT_EQ(bt::hex(G), hex_of(z));
        ASSERT_EQ(bnum_size(z), r);
        bt::to_mpz(xd, S);
        bt::to_mpz(yd, T);
        // T becomes yd * y + xd * x, which must be g. Many pairs satisfy that, so the range 0..y
        // of xd is checked separately.
        mpz_mul(T, T, Y);
        mpz_addmul(T, S, X);
        ASSERT_EQ(bt::hex(G), bt::hex(T)) << "xd·x + yd·y = g for " << bt::hex(X) << " " << bt::hex(Y);
        ASSERT_GE(mpz_sgn(S.v), 0);
        ASSERT_LE(mpz_cmp(S, Y), 0);
        // With g = 1 and y above 1 the inverse of x mod y is unique in 1..y-1, and neither 0 nor y
        // can serve, so xd has to equal it.
        if (mpz_cmp_ui(G.v, 1) == 0 && mpz_cmp_ui(Y.v, 1) > 0) {
            mpz_invert(T, X, Y);
            ASSERT_EQ(bt::hex(T), bt::hex(S)) << "xd is the inverse";
            bnum_copy(x, z);
            EXPECT_EQ(1, bnum_invmod(ctx, z, y, z)); // result shares the input
            ASSERT_EQ(bt::hex(T), hex_of(z));
        }
        ASSERT_EQ(0, ctx->ERNUM);
    }
    bnum_set_int(ctx, 3, x);
    bnum_set_int(ctx, 7, y);
    EXPECT_EQ(1, bnum_invmod(ctx, x, y, z));
    EXPECT_EQ(5, bnum_size(z));
    // 6 has no inverse mod 9. bnum_invmod then returns the gcd 3 and leaves ERNUM at 0, so a
    // caller has to compare the result with 1.
    bnum_set_int(ctx, 6, x);
    bnum_set_int(ctx, 9, y);
    EXPECT_EQ(3, bnum_xgcd(ctx, x, y, xd, yd, z));
    EXPECT_EQ(3, bnum_invmod(ctx, x, y, z)); // the gcd, as bnum_xgcd returns it
    EXPECT_EQ(0, ctx->ERNUM);
}

TEST(Jacobi, MatchesGmp)
{
    Ctx ctx(20);
    bt::Gen g(17);
    Num a(ctx), n(ctx);
    Mpz A, N;
    for (int it = 0; it < 500; it++) {
        g.value(A, 1 + g.below(12));
        g.value(N, 1 + g.below(12), false);
        mpz_setbit(N, 0);
        if (it % 7 == 0)
            mpz_mul(A, A, N); // not coprime
        bt::from_mpz(a, A);
        bt::from_mpz(n, N);
        // GMP gives 1 for 0 over 1, while bnum_jacobi is expected to give 0 for a zero numerator
        // even when n = 1.
        const int want = mpz_sgn(A.v) == 0 ? 0 : mpz_jacobi(A, N);
        ASSERT_EQ(want, bnum_jacobi(ctx, a, n)) << bt::hex(A) << " / " << bt::hex(N);
    }
    bnum_set_int(ctx, 5, a);
    // Zero, negative and even n are outside the symbol's domain. The answer is 0 without an error,
    // the same value as for numbers that share a factor.
    for (int bad : {0, -7, 8})
        EXPECT_EQ(0, bnum_jacobi(ctx, a, (bnum_set_int(ctx, bad, n), n)));
    EXPECT_EQ(0, ctx->ERNUM);
}
