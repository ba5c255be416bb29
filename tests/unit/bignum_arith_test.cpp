// Addition, subtraction, multiplication, shifts and small operations against GMP.
#include <gtest/gtest.h>

#include "bignum_test_util.h"

using bt::Ctx;
using bt::Mpz;
using bt::Num;

namespace {

constexpr int MAX_WORDS = 70;

// Every binary operation in every sharing form: z distinct, z = x, z = y, and x = y.
enum class Share { none, z_is_x, z_is_y, x_is_y };

struct Fixture {
    Ctx c{2 * MAX_WORDS + 2};
    Num x{c}, y{c}, z{c};
    bt::Gen gen{0x5EED};
    Mpz a, b, want, got;

    void pick(size_t words = MAX_WORDS)
    {
        gen.value(a, words);
        gen.value(b, words);
        if (gen.below(10) == 0)
            mpz_set(b, a); // equal magnitudes, both signs below
        if (gen.below(10) == 0)
            mpz_neg(b, a);
        bt::from_mpz(x, a);
        bt::from_mpz(y, b);
    }
};

using BinOp = void (*)(BNUMCTX *, const BNUM *, const BNUM *, BNUM *);
using GmpOp = void (*)(mpz_ptr, mpz_srcptr, mpz_srcptr);

void check_binary(Fixture &f, BinOp op, GmpOp ref, const char *name)
{
    for (int iter = 0; iter < 1500; ++iter) {
        f.pick();
        Share share = static_cast<Share>(iter % 4);
        BNUM *out = f.z;
        switch (share) {
        case Share::none:
            op(f.c, f.x, f.y, f.z);
            ref(f.want, f.a, f.b);
            break;
        case Share::z_is_x:
            op(f.c, f.x, f.y, f.x);
            ref(f.want, f.a, f.b);
            out = f.x;
            break;
        case Share::z_is_y:
            op(f.c, f.x, f.y, f.y);
            ref(f.want, f.a, f.b);
            out = f.y;
            break;
        case Share::x_is_y:
            op(f.c, f.x, f.x, f.z);
            ref(f.want, f.a, f.a);
            break;
        }
        ASSERT_EQ(0, f.c->ERNUM) << name;
        bt::to_mpz(out, f.got);
        ASSERT_TRUE(bt::normal(out)) << name;
        ASSERT_EQ(0, mpz_cmp(f.want, f.got))
            << name << " share " << static_cast<int>(share) << "\n a=" << bt::hex(f.a)
            << "\n b=" << bt::hex(f.b) << "\n want " << bt::hex(f.want) << "\n got  " << bt::hex(f.got);
        // Words beyond the length stay clear (nothing stale is left behind).
        for (size_t i = bt::words(out); i < 2 * MAX_WORDS + 2; ++i)
            ASSERT_EQ(0u, out->digits[i]) << name;
    }
}

} // namespace

TEST(BnumArith, AddSubMulAgreeWithGmpInEverySharingForm)
{
    Fixture f;
    check_binary(f, bnum_add, mpz_add, "add");
    check_binary(f, bnum_sub, mpz_sub, "sub");
    check_binary(f, bnum_mul, mpz_mul, "mul");
}

TEST(BnumArith, MagnitudeAddAndSub)
{
    Fixture f;
    for (int iter = 0; iter < 800; ++iter) {
        f.pick();
        mpz_abs(f.a, f.a);
        mpz_abs(f.b, f.b);
        bool swap = mpz_cmp(f.a, f.b) < 0;
        bnum_add_mag(f.c, f.x, f.y, f.z);
        mpz_add(f.want, f.a, f.b);
        bt::to_mpz(f.z, f.got);
        ASSERT_EQ(0, mpz_cmp(f.want, f.got));
        bnum_sub_mag(f.c, swap ? f.y : f.x, swap ? f.x : f.y, f.z);
        mpz_sub(f.want, swap ? f.b : f.a, swap ? f.a : f.b);
        bt::to_mpz(f.z, f.got);
        ASSERT_EQ(0, mpz_cmp(f.want, f.got));
        ASSERT_EQ(0, f.c->ERNUM);
    }
    Num small(f.c, 3), big(f.c, 4);
    bnum_sub_mag(f.c, small, big, f.z);
    EXPECT_EQ(BNUM_ERR_USUB, f.c->ERNUM);
}

TEST(BnumArith, SquaresOfLongOperandsMatch)
{
    // Same number as both operands takes the squaring path above 5 words; include the sizes
    // around that boundary and around the Karatsuba split.
    Fixture f;
    for (int words : {1, 5, 6, 7, 16, 47, 48, 49, 50, 60, 70})
        for (int iter = 0; iter < 40; ++iter) {
            f.gen.value(f.a, static_cast<size_t>(words));
            bt::from_mpz(f.x, f.a);
            bnum_mul(f.c, f.x, f.x, f.x);
            mpz_mul(f.want, f.a, f.a);
            bt::to_mpz(f.x, f.got);
            ASSERT_EQ(0, mpz_cmp(f.want, f.got)) << words;
            ASSERT_FALSE(bt::negative(f.x));
        }
}

TEST(BnumArith, LongProductsAgainstGmp)
{
    // Karatsuba and unbalanced slicing need operands well above a few dozen limbs.
    Ctx c(1200);
    Num x(c), y(c), z(c);
    bt::Gen gen(77);
    Mpz a, b, want, got;
    for (int iter = 0; iter < 60; ++iter) {
        gen.value(a, 600);
        gen.value(b, iter % 3 == 0 ? 600 : 150);
        bt::from_mpz(x, a);
        bt::from_mpz(y, b);
        bnum_mul(c, x, y, z);
        mpz_mul(want, a, b);
        bt::to_mpz(z, got);
        ASSERT_EQ(0, mpz_cmp(want, got)) << iter;
        bnum_mul(c, x, x, z);
        mpz_mul(want, a, a);
        bt::to_mpz(z, got);
        ASSERT_EQ(0, mpz_cmp(want, got)) << iter;
    }
    EXPECT_EQ(0, c->ERNUM);
}

TEST(BnumArith, SmallOperandsAgainstGmp)
{
    Fixture f;
    const int specials[] = {0, 1, -1, 2, -2, 0x7FFFFFFF, INT32_MIN, 65536, -65537};
    for (int iter = 0; iter < 1500; ++iter) {
        f.pick();
        int n = iter % 3 == 0 ? specials[f.gen.below(9)] : static_cast<int>(f.gen.word());
        Mpz m;
        mpz_set_si(m, n);
        bool in_place = iter & 1;
        BNUM *out = in_place ? f.x.p : f.z.p;

        bnum_add_int(f.c, f.x, n, out);
        mpz_add(f.want, f.a, m);
        bt::to_mpz(out, f.got);
        ASSERT_EQ(0, mpz_cmp(f.want, f.got)) << "add_int " << n;
        bt::from_mpz(f.x, f.a);

        bnum_sub_int(f.c, f.x, n, out);
        mpz_sub(f.want, f.a, m);
        bt::to_mpz(out, f.got);
        ASSERT_EQ(0, mpz_cmp(f.want, f.got)) << "sub_int " << n;
        bt::from_mpz(f.x, f.a);

        bnum_mul_int(f.c, f.x, n, out);
        mpz_mul(f.want, f.a, m);
        bt::to_mpz(out, f.got);
        ASSERT_EQ(0, mpz_cmp(f.want, f.got)) << "mul_int " << n;
        ASSERT_TRUE(bt::normal(out));
        bt::from_mpz(f.x, f.a);
        ASSERT_EQ(0, f.c->ERNUM);
    }
}

TEST(BnumArith, ShiftsPow2BitsAgainstGmp)
{
    Fixture f;
    for (int iter = 0; iter < 1000; ++iter) {
        f.gen.value(f.a, 40);
        bt::from_mpz(f.x, f.a);
        int words = static_cast<int>(f.gen.below(50)) - 25;
        bool in_place = iter & 1;
        BNUM *out = in_place ? f.x.p : f.z.p;
        bnum_shift_words(f.c, f.x, words, out);
        if (words >= 0)
            mpz_mul_2exp(f.want, f.a, 32 * static_cast<unsigned>(words));
        else
            mpz_tdiv_q_2exp(f.want, f.a, 32 * static_cast<unsigned>(-words));
        bt::to_mpz(out, f.got);
        ASSERT_EQ(0, mpz_cmp(f.want, f.got)) << "words " << words;
        ASSERT_TRUE(bt::normal(out));

        bt::from_mpz(f.x, f.a);
        int bits = static_cast<int>(f.gen.below(1600)) - 800;
        bnum_shift_bits(f.c, f.x, bits, out);
        if (bits >= 0)
            mpz_mul_2exp(f.want, f.a, static_cast<unsigned>(bits));
        else
            mpz_tdiv_q_2exp(f.want, f.a, static_cast<unsigned>(-bits));
        bt::to_mpz(out, f.got);
        ASSERT_EQ(0, mpz_cmp(f.want, f.got)) << "bits " << bits;
        ASSERT_TRUE(bt::normal(out));

        bt::from_mpz(f.x, f.a);
        EXPECT_EQ(static_cast<int>(mpz_sizeinbase(f.a, 2)), bnum_bits(f.c, f.x));
        int bit = static_cast<int>(f.gen.below(40 * 32 + 40));
        mpz_abs(f.want, f.a); // bits of the magnitude
        EXPECT_EQ(mpz_tstbit(f.want, static_cast<mp_bitcnt_t>(bit)), bnum_test_bit(f.c, f.x, bit));
        ASSERT_EQ(0, f.c->ERNUM);
    }
    for (int n : {0, 1, 31, 32, 33, 63, 64, 100, 32 * 142 - 1}) {
        bnum_pow2(f.c, n, f.z);
        mpz_set_ui(f.want, 0);
        mpz_setbit(f.want, static_cast<mp_bitcnt_t>(n));
        bt::to_mpz(f.z, f.got);
        ASSERT_EQ(0, mpz_cmp(f.want, f.got)) << n;
        EXPECT_EQ(n + 1, bnum_bits(f.c, f.z));
    }
    EXPECT_EQ(0, bnum_bits(f.c, Num(f.c, 0)));
    bnum_pow2(f.c, 32 * 143, f.z);
    EXPECT_EQ(BNUM_ERR_OVERFLOW, f.c->ERNUM);
    f.c->ERNUM = 0;
    bnum_pow2(f.c, -1, f.z);
    EXPECT_EQ(BNUM_ERR_NEGARG, f.c->ERNUM);
}

TEST(BnumArith, OverflowCheckOnAndOff)
{
    Ctx c(8); // capacity 9
    Num x(c), y(c), z(c);
    Mpz a;
    mpz_set_ui(a, 1);
    mpz_mul_2exp(a, a, 4 * 32 - 1); // 4 words with the top word 0x80000000
    bt::from_mpz(x, a);
    mpz_set_ui(a, 3);
    mpz_mul_2exp(a, a, 4 * 32); // 5 words
    bt::from_mpz(y, a);
    // 4 + 5 words fit; 5 + 5 words do not, even though their true product would.
    bnum_mul(c, x, y, z);
    EXPECT_EQ(0, c->ERNUM);
    Num small(c, 1);
    bnum_shift_words(c, small, 4, x); // 2^128: 5 words
    bnum_mul(c, x, x, z);
    EXPECT_EQ(BNUM_ERR_OVERFLOW, c->ERNUM);

    // A carry out of a full-capacity sum.
    Ctx d(8);
    Num u(d), v(d), w(d);
    Mpz m;
    mpz_set_ui(m, 1);
    mpz_mul_2exp(m, m, 9 * 32);
    mpz_sub_ui(m, m, 1); // 9 words of ones
    bt::from_mpz(u, m);
    bnum_add_int(d, u, 0, w);
    EXPECT_EQ(0, d->ERNUM);
    bnum_add_int(d, u, 1, w);
    EXPECT_EQ(BNUM_ERR_OVERFLOW, d->ERNUM);
    d->ERNUM = 0;
    bnum_mul_int(d, u, 2, w);
    EXPECT_EQ(BNUM_ERR_OVERFLOW, d->ERNUM);
    d->ERNUM = 0;
    bnum_shift_words(d, u, 1, w);
    EXPECT_EQ(BNUM_ERR_OVERFLOW, d->ERNUM);

    // With the check off, double-length results go to a double-length number.
    d->ERNUM = 0;
    d->check_overflow = 0;
    bnum_mul(d, u, u, d->ws[0]);
    EXPECT_EQ(0, d->ERNUM);
    Mpz want, got;
    mpz_mul(want, m, m);
    bt::to_mpz(d->ws[0], got);
    EXPECT_EQ(0, mpz_cmp(want, got));
    bnum_add_int(d, u, 1, d->ws[5]);
    EXPECT_EQ(0, d->ERNUM);
    EXPECT_EQ(10u, bt::words(d->ws[5]));
    d->check_overflow = 1;
}

TEST(BnumArith, FractionsAreRejected)
{
    Ctx c(8);
    c->io_base = 10;
    Num f(c), x(c, 5), z(c);
    ASSERT_EQ(3, bnum_from_text(c, f, "1/3"));
    ASSERT_EQ(0, c->ERNUM);
    bnum_add(c, x, f, z);
    EXPECT_EQ(BNUM_ERR_FRACTION, c->ERNUM);
    c->ERNUM = 0;
    bnum_mul_int(c, f, 2, z);
    EXPECT_EQ(BNUM_ERR_FRACTION, c->ERNUM);
    c->ERNUM = 0;
    bnum_divide(c, x, f, z);
    EXPECT_EQ(BNUM_ERR_FRACTION, c->ERNUM);
    c->ERNUM = 0;
    // A fraction as the output is simply overwritten.
    bnum_add(c, x, x, f);
    EXPECT_EQ(0, c->ERNUM);
    EXPECT_EQ(1u, f->len);
    EXPECT_EQ(10u, f->digits[0]);
    EXPECT_EQ(0u, f->digits[1]);
}

TEST(BnumBasics, CopyNegateCompareSize)
{
    Ctx c(8);
    Num x(c), y(c), z(c);
    Mpz a;
    mpz_set_str(a, "-123456789abcdef0123456789", 16);
    bt::from_mpz(x, a);
    bnum_set_int(c, 77, y);
    bnum_shift_words(c, y, 6, y); // y uses 7 words
    bnum_copy(x, y);
    EXPECT_EQ(x->len, y->len);
    for (int i = static_cast<int>(bt::words(x)); i < 9; ++i)
        EXPECT_EQ(0u, y->digits[i]);
    bnum_copy(nullptr, y);
    EXPECT_EQ(0u, y->len);
    bnum_copy(x, nullptr);

    bnum_negate(x, y);
    EXPECT_EQ(1, bnum_compare(y, x));
    EXPECT_EQ(-1, bnum_compare(x, y));
    EXPECT_EQ(0, bnum_compare(x, x));
    bnum_negate(z, z);
    EXPECT_EQ(0u, z->len); // zero stays zero
    bnum_set_sign(-1, z);
    EXPECT_EQ(0u, z->len);

    struct Case {
        const char *hex;
        int size;
    } cases[] = {{"0", 0},          {"1", 1},          {"-1", -1},  {"3fffffff", 0x3FFFFFFF},
                 {"40000000", 1 << 30}, {"-40000000", -(1 << 30)}, {"100000000", 1 << 30},
                 {"-ffffffffffff", -(1 << 30)}, {"-3fffffff", -0x3FFFFFFF}};
    for (const Case &k : cases) {
        mpz_set_str(a, k.hex, 16);
        bt::from_mpz(x, a);
        EXPECT_EQ(k.size, bnum_size(x)) << k.hex;
    }
    EXPECT_EQ(0, bnum_size(nullptr));

    // Signed comparison on a table of orderings.
    const char *ordered[] = {"-10000000000000000", "-ffffffff", "-2", "-1", "0", "1", "2",
                             "ffffffff", "100000000", "10000000000000001"};
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            mpz_set_str(a, ordered[i], 16);
            bt::from_mpz(x, a);
            mpz_set_str(a, ordered[j], 16);
            bt::from_mpz(y, a);
            EXPECT_EQ(i < j ? -1 : i > j ? 1 : 0, bnum_compare(x, y)) << ordered[i] << " " << ordered[j];
        }

    bnum_set_uint(c, 0xFFFFFFFFu, x);
    EXPECT_EQ(1u, x->len);
    bnum_set_int(c, 0, x);
    EXPECT_EQ(0u, x->len);
    EXPECT_EQ(-1, bnum_sign(Num(c, -3)));
    EXPECT_EQ(1, bnum_sign(Num(c, 0)));
    x->digits[0] = 5;
    x->digits[1] = 0;
    x->len = 2 | BNUM_SIGN_BIT;
    bnum_normalise(x);
    EXPECT_EQ(1u | BNUM_SIGN_BIT, x->len);
    x->digits[0] = 0;
    bnum_normalise(x);
    EXPECT_EQ(0u, x->len);
}
