// Montgomery arithmetic against GMP: conversions, products, residue operations, division,
// batch inversion, square roots and the exponentiations of residues.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "modular_test_util.h"

using bt::Ctx;
using bt::Mpz;
using bt::Num;
using mt::hex_of;

namespace {

// Word counts with their own kernel instance, their neighbours, and 260 words, beyond the
// kernels (the multiply-then-reduce path).
const std::vector<size_t> k_sizes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 17, 24, 31, 32, 48, 64, 260};

std::vector<Mpz> test_moduli(bt::Gen &g)
{
    std::vector<Mpz> m(k_sizes.size() + 1);
    for (size_t i = 0; i < k_sizes.size(); i++)
        mt::random_modulus(g, m[i], k_sizes[i]);
    mpz_set_str(m.back(), mt::k_p256, 16);
    return m;
}

} // namespace

TEST(Montgomery, ConversionsAndResidueArithmeticMatchGmp)
{
    Ctx ctx(300);
    Num p(ctx), a(ctx), b(ctx), c(ctx);
    BNUM *wide = ctx->ws[5]; // double length, for reduction inputs up to p·R
    bt::Gen g(11);
    Mpz A, B, T, R;
    const int multipliers[] = {0, 1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6, 7, 1000, -123456, INT_MAX, INT_MIN};
    for (auto &P : test_moduli(g)) {
        const size_t k = mt::words_of(P);
        bt::from_mpz(p, P);
        bnum_mont_prepare(ctx, p);
        mt::radix(R, P);
        mpz_mod(T, R, P);
        ASSERT_EQ(bt::hex(T), hex_of(ctx->one)) << "k=" << k;
        const int iterations = k > 64 ? 4 : 30;
        for (int it = 0; it < iterations; it++) {
            mt::random_below(g, A, P);
            mt::random_below(g, B, P);
            if (it == 0)
                mpz_sub_ui(A, P, 1);
            // Any integer converts; negatives and values above p are reduced first.
            Mpz in;
            mpz_set(in, A);
            if (it % 3 == 1)
                mpz_submul_ui(in, P, 2);
            else if (it % 3 == 2)
                mpz_addmul_ui(in, P, 1);
            bt::from_mpz(a, in);
            bnum_to_mont(ctx, a, a);
            mt::to_residue(T, A, P);
            ASSERT_EQ(bt::hex(T), hex_of(a)) << "to_mont k=" << k;

            // The product of raw residues: A·B·R^-1.
            bt::from_mpz(a, A);
            bt::from_mpz(b, B);
            bnum_mont_mul(ctx, a, b, c);
            mpz_mul(T, A, B);
            mt::from_residue(T, T, P);
            ASSERT_EQ(bt::hex(T), hex_of(c)) << "mul k=" << k;
            ASSERT_TRUE(bt::normal(c));
            bnum_mont_mul(ctx, a, a, a);
            mpz_mul(T, A, A);
            mt::from_residue(T, T, P);
            ASSERT_EQ(bt::hex(T), hex_of(a)) << "square in place k=" << k;

            // Reduction of A·R + B < p·R, held double length.
            mpz_mul(T, A, R);
            mpz_add(T, T, B);
            bt::from_mpz(wide, T);
            bnum_from_mont(ctx, wide, c);
            mt::from_residue(T, T, P);
            ASSERT_EQ(bt::hex(T), hex_of(c)) << "from_mont k=" << k;

            bt::from_mpz(a, A);
            bnum_mont_add(ctx, a, b, c);
            mpz_add(T, A, B);
            mpz_mod(T, T, P);
            ASSERT_EQ(bt::hex(T), hex_of(c)) << "add k=" << k;
            bnum_mont_sub(ctx, a, b, c);
            mpz_sub(T, A, B);
            mpz_mod(T, T, P);
            ASSERT_EQ(bt::hex(T), hex_of(c)) << "sub k=" << k;
            bnum_mont_neg(ctx, a, c);
            mpz_neg(T, A);
            mpz_mod(T, T, P);
            ASSERT_EQ(bt::hex(T), hex_of(c)) << "neg k=" << k;
            // Operands that are not residues are reduced first.
            mpz_add(in, A, P);
            bt::from_mpz(c, in);
            bnum_mont_neg(ctx, c, c);
            ASSERT_EQ(bt::hex(T), hex_of(c)) << "neg of A + p, k=" << k;
            bnum_mont_add(ctx, c, b, c);
            mpz_sub(T, B, A);
            mpz_mod(T, T, P);
            ASSERT_EQ(bt::hex(T), hex_of(c)) << "add after neg, k=" << k;
            bnum_mont_half(ctx, a, c);
            mpz_set_ui(T, 2);
            mpz_invert(T, T, P);
            mpz_mul(T, T, A);
            mpz_mod(T, T, P);
            ASSERT_EQ(bt::hex(T), hex_of(c)) << "half k=" << k;
            for (int n : multipliers) {
                bnum_copy(a, c);
                bnum_mont_mul_int(ctx, c, n, c);
                mpz_mul_si(T, A, n);
                mpz_mod(T, T, P);
                ASSERT_EQ(bt::hex(T), hex_of(c)) << "mul_int " << n << " k=" << k;
            }
        }
        ASSERT_EQ(0, ctx->ERNUM);
    }
    bnum_zero(wide);
}

TEST(Montgomery, PrepareRejectsBadModuliAndKeepsTheSameOne)
{
    for (int bad : {2, 4, 1, 0, -7, 1000}) {
        Ctx ctx(8);
        Num p(ctx, bad);
        EXPECT_EQ(0u, bnum_mont_prepare(ctx, p));
        EXPECT_EQ(19, ctx->ERNUM) << bad;
        EXPECT_EQ(0u, ctx->modulus->len);
    }
    Ctx ctx(8);
    Num p(ctx), x(ctx, 5), y(ctx);
    Mpz P("fffffffffffffffffffffffffffffff1", 16);
    bt::from_mpz(p, P);
    bnum_to_mont(ctx, x, y); // no modulus yet
    EXPECT_EQ(20, ctx->ERNUM);
    ctx->ERNUM = 0;
    const uint32_t nd = bnum_mont_prepare(ctx, p);
    EXPECT_EQ(0u, static_cast<uint32_t>(nd * 0xfffffff1u + 1)); // -p^-1 mod 2^32
    EXPECT_EQ(1, ctx->modulus_mod8);
    ctx->mont_ndash ^= 1; // a second preparation with the same value must not recompute
    EXPECT_EQ(nd ^ 1, bnum_mont_prepare(ctx, p));
    EXPECT_EQ(0, ctx->ERNUM);
    bnum_mont_release(ctx);
    EXPECT_EQ(0u, ctx->modulus->len);
}

TEST(Montgomery, DivisionAndBatchInversionMatchGmp)
{
    Ctx ctx(40);
    bt::Gen g(5);
    Num p(ctx), x(ctx), y(ctx), w(ctx);
    Mpz P, X, Y, T;
    constexpr int m_max = 9;
    void *block = bnum_block_alloc(ctx, 2 * m_max);
    std::vector<BNUM *> xs(m_max), ws(m_max);
    for (int i = 0; i < m_max; i++) {
        xs[i] = bnum_block_at(ctx, block, i);
        ws[i] = bnum_block_at(ctx, block, m_max + i);
    }
    for (size_t k : {1, 4, 8, 9, 16, 33}) {
        mt::random_prime(g, P, k, 1 + 2 * (k & 1));
        bt::from_mpz(p, P);
        bnum_mont_prepare(ctx, p);
        for (int it = 0; it < 10; it++) {
            mt::random_below(g, X, P);
            mt::random_below(g, Y, P);
            mpz_add_ui(Y, Y, 1);
            mpz_mod(Y, Y, P);
            if (mpz_sgn(Y.v) == 0)
                mpz_set_ui(Y, 1);
            bt::from_mpz(x, X);
            bt::from_mpz(y, Y);
            // x and y stand for X/R and Y/R; their quotient X/Y has the residue X·R/Y.
            EXPECT_EQ(1, bnum_mont_div(ctx, x, y, w));
            mpz_invert(T, Y, P);
            mpz_mul(T, T, X);
            mt::to_residue(T, T, P);
            ASSERT_EQ(bt::hex(T), hex_of(w)) << "div k=" << k;

            const int m = 1 + it % m_max;
            for (int i = 0; i < m; i++) {
                mt::random_below(g, T, P);
                if (mpz_sgn(T.v) == 0)
                    mpz_set_ui(T, 7);
                bt::from_mpz(xs[i], T);
            }
            ASSERT_EQ(1, bnum_mont_batch_inverse(ctx, m, xs.data(), ws.data()));
            for (int i = 0; i < m; i++) {
                // xs[i] = X stands for X/R, whose inverse R/X has the residue R²/X.
                bt::to_mpz(xs[i], X);
                mpz_invert(T, X, P);
                mt::to_residue(T, T, P);
                mt::to_residue(T, T, P);
                ASSERT_EQ(bt::hex(T), hex_of(ws[i])) << "batch m=" << m << " i=" << i << " k=" << k;
            }
        }
    }
    ASSERT_EQ(0, ctx->ERNUM);

    // A composite modulus: a divisor of it is not invertible; the gcd comes back.
    mpz_set_ui(P, 3 * 1000003ul);
    bt::from_mpz(p, P);
    bnum_mont_prepare(ctx, p);
    bnum_set_int(ctx, 5, x);
    bnum_set_int(ctx, 3 * 12345, y);
    EXPECT_EQ(3, bnum_mont_div(ctx, x, y, w));
    EXPECT_EQ(0u, w->len);
    bnum_zero(y);
    EXPECT_EQ(bnum_size(p), bnum_mont_div(ctx, x, y, w));

    EXPECT_EQ(1, bnum_mont_batch_inverse(ctx, 0, xs.data(), ws.data()));
    EXPECT_EQ(0, bnum_mont_batch_inverse(ctx, -1, xs.data(), ws.data()));
    EXPECT_EQ(0, ctx->ERNUM);
    EXPECT_EQ(0, bnum_mont_div(ctx, x, x, w));
    EXPECT_EQ(7, ctx->ERNUM);
    ctx->ERNUM = 0;
    EXPECT_EQ(0, bnum_mont_batch_inverse(ctx, 2, xs.data(), xs.data()));
    EXPECT_EQ(7, ctx->ERNUM);
    ctx->ERNUM = 0;
    bnum_set_int(ctx, 11, xs[0]);
    bnum_zero(xs[1]);
    EXPECT_EQ(0, bnum_mont_batch_inverse(ctx, 2, xs.data(), ws.data()));
    EXPECT_EQ(2, ctx->ERNUM);
    ctx->ERNUM = 0;
    bnum_block_free(ctx, block, 2 * m_max);
}

TEST(Montgomery, SquareRootsModuloP256AndRandomPrimes)
{
    Ctx ctx(40);
    bt::Gen g(77);
    Num p(ctx), x(ctx), w(ctx), s(ctx);
    std::vector<Mpz> primes(7);
    mpz_set_str(primes[0], mt::k_p256, 16);
    mt::random_prime(g, primes[1], 2, 1);
    mt::random_prime(g, primes[2], 8, 1);
    mt::random_prime(g, primes[3], 17, 1);
    mt::random_prime(g, primes[4], 32, 1);
    mt::random_prime(g, primes[5], 5, 3);
    mpz_set_ui(primes[6], 13);
    Mpz P, V, T;
    for (auto &prime : primes) {
        mpz_set(P, prime);
        bt::from_mpz(p, P);
        bnum_mont_prepare(ctx, p);
        for (int it = 0; it < 12; it++) {
            mt::random_below(g, V, P);
            if (it < 3)
                mpz_set_ui(V, it == 0 ? 0 : it == 1 ? 1 : 2); // squares 0, 1, 4
            mpz_mul(T, V, V);
            mpz_mod(T, T, P);
            bt::from_mpz(x, T);
            bnum_to_mont(ctx, x, x);
            ASSERT_EQ(1, bnum_mont_sqrt(ctx, x, w)) << bt::hex(P);
            bnum_mont_mul(ctx, w, w, s);
            ASSERT_EQ(hex_of(x), hex_of(s)) << "root of a square, p=" << bt::hex(P);

            // A non-residue: V times a fixed non-square.
            do
                mpz_add_ui(T, T, 1);
            while (mpz_jacobi(T, P) != -1);
            bt::from_mpz(x, T);
            bnum_to_mont(ctx, x, x);
            bnum_set_int(ctx, 5, w);
            ASSERT_EQ(0, bnum_mont_sqrt(ctx, x, w));
            ASSERT_EQ(0u, w->len);
        }
    }
    ASSERT_EQ(0, ctx->ERNUM);
}

TEST(Montgomery, PowersMatchGmp)
{
    Ctx ctx(70);
    bt::Gen g(3);
    Num p(ctx), x(ctx), y(ctx), w(ctx);
    Mpz P, X, Y, T;
    const int bases[] = {2, 3, -5, 65537, INT_MIN + 1, 0, 1};
    for (size_t k : {1, 2, 3, 4, 7, 8, 16, 17, 32, 64}) {
        mt::random_modulus(g, P, k);
        bt::from_mpz(p, P);
        bnum_mont_prepare(ctx, p);
        for (int it = 0; it < 12; it++) {
            mt::random_below(g, X, P);
            g.value(Y, 1 + k % 9, false);
            if (it == 0)
                mpz_set_ui(Y, 0);
            if (it == 1)
                mpz_set_ui(Y, 1);
            if (it == 2)
                mpz_set_str(Y, "1000000000000000001000000000000000000000000000001", 2);
            bt::from_mpz(x, X);
            bt::from_mpz(y, Y);
            bnum_to_mont(ctx, x, x);
            bnum_mont_pow(ctx, x, y, w);
            bnum_from_mont(ctx, w, w);
            mpz_powm(T, X, Y, P);
            ASSERT_EQ(bt::hex(T), hex_of(w)) << "pow k=" << k << " y=" << bt::hex(Y);

            const int a = bases[it % 7];
            bnum_mont_pow_small(ctx, a, y, w);
            bnum_from_mont(ctx, w, w);
            mpz_set_si(X, a);
            mpz_powm(T, X, Y, P);
            ASSERT_EQ(bt::hex(T), hex_of(w)) << "pow_small " << a << " k=" << k;
        }
    }
    ASSERT_EQ(0, ctx->ERNUM);

    // Base and result among the table's own workspace numbers.
    BNUM *wx = ctx->ws[3], *ww = ctx->ws[9];
    bt::from_mpz(wx, X);
    bnum_to_mont(ctx, wx, wx);
    bnum_mont_pow(ctx, wx, y, ww);
    bnum_from_mont(ctx, ww, w);
    mpz_powm(T, X, Y, P);
    EXPECT_EQ(bt::hex(T), hex_of(w));
    bnum_zero(ww);

    bnum_set_int(ctx, -1, y);
    bnum_mont_pow(ctx, x, y, w);
    EXPECT_EQ(10, ctx->ERNUM);
}

// A modulus beyond the kernels takes the multiply-then-reduce walk.
TEST(Montgomery, PowerModuloALongModulusMatchesGmp)
{
    Ctx ctx(270);
    bt::Gen g(6);
    Num p(ctx), x(ctx), y(ctx), w(ctx);
    Mpz P, X, Y, T;
    mt::random_modulus(g, P, 260);
    mt::random_below(g, X, P);
    g.value(Y, 3, false);
    bt::from_mpz(p, P);
    bt::from_mpz(x, X);
    bt::from_mpz(y, Y);
    bnum_powmod(ctx, x, y, p, w);
    mpz_powm(T, X, Y, P);
    EXPECT_EQ(bt::hex(T), hex_of(w));
    EXPECT_EQ(0, ctx->ERNUM);
}
