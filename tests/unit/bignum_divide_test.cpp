// Division, the fused multiply-add-divide and division by an int, against GMP.
#include <gtest/gtest.h>

#include "bignum_test_util.h"

using bt::Ctx;
using bt::Mpz;
using bt::Num;

namespace {

// Largest operand size in 32-bit words for the random tests.
constexpr int MAX_WORDS = 70;

// Members are built in the order declared and destroyed in reverse, so c must stay first: the
// numbers are created from it and released before it. The capacity of 2 * 70 + 3 = 143 words holds
// a 140-word product with an addend. The generator's seed is fixed, so a failing iteration can be
// repeated.
struct Fixture {
    Ctx c{2 * MAX_WORDS + 2};
    Num x{c}, y{c}, z{c}, w{c}, q{c}, r{c};
    bt::Gen gen{0xD1D};
    Mpz a, b, d, e, wq, wr, got;

    // An ASSERT returns only from this function, so the calling test goes on after a mismatch. The
    // message prints a and b, so the caller should keep its operands there.
    void expect(const BNUM *n, mpz_srcptr want, const char *what)
    {
        bt::to_mpz(n, got);
        ASSERT_TRUE(bt::normal(n)) << what;
        ASSERT_EQ(0, mpz_cmp(want, got)) << what << "\n a=" << bt::hex(a) << "\n b=" << bt::hex(b)
                                         << "\n want " << bt::hex(want) << "\n got  " << bt::hex(got);
    }
};

} // namespace

TEST(BnumDivide, AgreesWithGmpInEverySharingForm)
{
    Fixture f;
    for (int iter = 0; iter < 3000; ++iter) {
        f.gen.value(f.a, MAX_WORDS);
        // Two draws in three use a divisor of at most 30 words, which gives long quotients; the
        // rest may be as long as the dividend.
        do
            f.gen.value(f.b, f.gen.below(3) == 0 ? MAX_WORDS : 1 + f.gen.below(30));
        while (mpz_sgn(f.b.v) == 0);
        if (iter % 17 == 0)
            mpz_set(f.b, f.a); // quotient +-1, remainder 0
        if (iter % 19 == 0) { // quotient 1 with a small remainder
            mpz_set(f.b, f.a);
            mpz_add_ui(f.a, f.a, 1);
        }
        // The two special cases copy a into b, and a may be zero, so the divisor has to be checked
        // again.
        if (mpz_sgn(f.b.v) == 0)
            continue;
        mpz_tdiv_qr(f.wq, f.wr, f.a, f.b);
        bt::from_mpz(f.x, f.a);
        bt::from_mpz(f.y, f.b);
        // 17 and 19 share no factor with 3, so the special operands above reach each of the three
        // sharing forms.
        switch (iter % 3) {
        case 0: // x = remainder, z = quotient
            bnum_divide(f.c, f.x, f.y, f.z);
            ASSERT_EQ(0, f.c->ERNUM);
            f.expect(f.x, f.wr, "remainder");
            f.expect(f.z, f.wq, "quotient");
            break;
        case 1: // z = x: quotient only
            bnum_divide(f.c, f.x, f.y, f.x);
            ASSERT_EQ(0, f.c->ERNUM);
            f.expect(f.x, f.wq, "quotient in x");
            break;
        case 2: // z = y: remainder only, y unchanged
            bnum_divide(f.c, f.x, f.y, f.y);
            ASSERT_EQ(0, f.c->ERNUM);
            f.expect(f.x, f.wr, "remainder in x");
            f.expect(f.y, f.b, "divisor kept");
            break;
        }
        // The divisor must survive in each form, including the one where the quotient replaces the
        // dividend.
        f.expect(f.y, f.b, "divisor untouched");
    }
}

TEST(BnumDivide, KnuthCorrectionCases)
{
    // Divisors whose second word makes the first quotient estimate too large, and dividends
    // whose top words equal the divisor's top word (estimate 2^32 - 1).
    Fixture f;
    const char *cases[][2] = {
        {"7fffffff800000010000000000000000", "800000000000000000000003"},
        {"800000000000000000000000000000000000000000000000", "800000000000000000000001"},
        {"ffffffffffffffffffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffff"},
        {"1000000000000000000000000000000000000000000000000000000000000000", "1000000000000000000000001"},
        {"fffffffeffffffff00000000000000010000000000000000", "ffffffff00000000ffffffff"},
        {"100000000000000000000000000000000", "10000000000000001"},
        {"8000000000000000ffffffffffffffff0000000000000000", "8000000000000000ffffffffffffffff"},
    };
    for (auto &k : cases) {
        mpz_set_str(f.a, k[0], 16);
        mpz_set_str(f.b, k[1], 16);
        // Bit 0 negates the dividend and bit 1 the divisor, giving all four sign pairs. Truncated
        // division only changes the signs of the results, so each pair exercises the same digit
        // estimates.
        for (int sign = 0; sign < 4; ++sign) {
            Mpz sa, sb;
            mpz_set(sa, f.a);
            mpz_set(sb, f.b);
            if (sign & 1)
                mpz_neg(sa, sa);
            if (sign & 2)
                mpz_neg(sb, sb);
            mpz_tdiv_qr(f.wq, f.wr, sa, sb);
            bt::from_mpz(f.x, sa);
            bt::from_mpz(f.y, sb);
            bnum_divide(f.c, f.x, f.y, f.z);
            f.expect(f.x, f.wr, k[0]);
            f.expect(f.z, f.wq, k[0]);
        }
    }
}

// Quotients are cut towards zero and the remainder takes the dividend's sign: -7 / 2 gives -3 and
// -1, while 7 / -2 gives -3 and 1.
TEST(BnumDivide, SignsZeroAndErrors)
{
    Ctx c(8);
    Num x(c, -7), y(c, 2), z(c);
    bnum_divide(c, x, y, z);
    EXPECT_EQ(-3, bnum_size(z));
    EXPECT_EQ(-1, bnum_size(x));
    // bnum_divide left the remainder -1 in x, so the dividend has to be loaded again.
    bnum_set_int(c, -7, x);
    EXPECT_EQ(-1, bnum_div_int(c, x, 2, z));
    EXPECT_EQ(-3, bnum_size(z));
    bnum_set_int(c, 7, x);
    EXPECT_EQ(1, bnum_div_int(c, x, -2, z));
    EXPECT_EQ(-3, bnum_size(z));
    // Small dividend: quotient 0, remainder the dividend, and a zero remainder has no sign.
    bnum_set_int(c, -5, x);
    bnum_set_int(c, 9, y);
    bnum_divide(c, x, y, z);
    EXPECT_EQ(0u, z->len);
    EXPECT_EQ(-5, bnum_size(x));
    bnum_set_int(c, -18, x);
    bnum_divide(c, x, y, z);
    EXPECT_EQ(0u, x->len);
    EXPECT_EQ(-2, bnum_size(z));
    EXPECT_EQ(0, c->ERNUM);

    // x would have to be the divisor and receive the remainder at once, so this form is refused.
    bnum_divide(c, x, x, z);
    EXPECT_EQ(BNUM_ERR_SHARING, c->ERNUM);
    c->ERNUM = 0;
    bnum_zero(y);
    bnum_divide(c, x, y, z);
    EXPECT_EQ(BNUM_ERR_DIVZERO, c->ERNUM);
    c->ERNUM = 0;
    bnum_div_int(c, x, 0, z);
    EXPECT_EQ(BNUM_ERR_DIVZERO, c->ERNUM);
    c->ERNUM = 0;
    bnum_mod_int(c, x, 0);
    EXPECT_EQ(BNUM_ERR_DIVZERO, c->ERNUM);
    c->ERNUM = 0;

    // A double-length dividend with the check on: quotient too long is error 3.
    c->check_overflow = 0;
    // Shifting 1 by 12 words gives a 13-word number in a context with a capacity of 9. It fits
    // only because ws[0] is double-length, and the check is off just while it is built.
    Num big(c, 1);
    bnum_shift_words(c, big, 12, c->ws[0]);
    c->check_overflow = 1;
    bnum_set_int(c, 3, y);
    // 2^384 / 3 still takes 12 words, more than the nine that z holds.
    bnum_divide(c, c->ws[0], y, z);
    EXPECT_EQ(BNUM_ERR_OVERFLOW, c->ERNUM);
    c->ERNUM = 0;
    // The divisor is 2^160, so the quotient is 2^224, which takes eight words.
    bnum_shift_words(c, big, 5, y); // divisor of 6 words: quotient of 8 words fits
    bnum_divide(c, c->ws[0], y, z);
    EXPECT_EQ(0, c->ERNUM);
    EXPECT_EQ(8u, bt::words(z));
}

// The expected values come from the GMP copies in a, b, d and e, so the forms that write results
// over their inputs can be checked like the others. The numbers are loaded again on every pass
// because those forms destroy them.
TEST(BnumDivide, MulAddDivAgreesWithGmp)
{
    Fixture f;
    for (int iter = 0; iter < 2000; ++iter) {
        f.gen.value(f.a, MAX_WORDS);
        f.gen.value(f.b, MAX_WORDS);
        f.gen.value(f.d, MAX_WORDS);
        do
            f.gen.value(f.e, MAX_WORDS);
        while (mpz_sgn(f.e.v) == 0);
        bt::from_mpz(f.x, f.a);
        bt::from_mpz(f.y, f.b);
        bt::from_mpz(f.z, f.d);
        bt::from_mpz(f.w, f.e);
        Mpz sum;
        // The form decides both which arguments share storage and whether z is added; the second
        // switch below checks only the outputs that the form keeps.
        int form = iter % 5;
        switch (form) {
        case 0: // all distinct
            mpz_mul(sum, f.a, f.b);
            mpz_add(sum, sum, f.d);
            bnum_muladd_div(f.c, f.x, f.y, f.z, f.w, f.q, f.r);
            break;
        case 1: // z = x: not added
            mpz_mul(sum, f.a, f.b);
            bnum_muladd_div(f.c, f.x, f.y, f.x, f.w, f.q, f.r);
            break;
        case 2: // square, z = x = y, quotient dropped into w: r = a^2 mod w
            mpz_mul(sum, f.a, f.a);
            bnum_muladd_div(f.c, f.x, f.x, f.x, f.w, f.w, f.r);
            break;
        case 3: // q = r: quotient only
            mpz_mul(sum, f.a, f.b);
            mpz_add(sum, sum, f.d);
            bnum_muladd_div(f.c, f.x, f.y, f.z, f.w, f.q, f.q);
            break;
        case 4: // outputs over inputs
            mpz_mul(sum, f.a, f.b);
            mpz_add(sum, sum, f.d);
            bnum_muladd_div(f.c, f.x, f.y, f.z, f.w, f.x, f.y);
            break;
        }
        mpz_tdiv_qr(f.wq, f.wr, sum, f.e);
        ASSERT_EQ(0, f.c->ERNUM) << form;
        switch (form) {
        case 0:
        case 1:
            f.expect(f.q, f.wq, "q");
            f.expect(f.r, f.wr, "r");
            break;
        case 2:
            f.expect(f.r, f.wr, "r");
            f.expect(f.w, f.e, "w kept");
            break;
        case 3:
            f.expect(f.q, f.wq, "q only");
            break;
        case 4:
            f.expect(f.x, f.wq, "q over x");
            f.expect(f.y, f.wr, "r over y");
            break;
        }
    }
}

TEST(BnumDivide, MulAddDivSquareModAndErrors)
{
    Ctx c(8);
    Num a(c, 12345), n(c, 1000), r(c);
    // 12345^2 = 152399025, so the remainder modulo 1000 is 25. Passing n as both divisor and
    // quotient drops the quotient and leaves n intact.
    bnum_muladd_div(c, a, a, a, n, n, r); // r = a^2 mod n, a not added
    EXPECT_EQ(25, bnum_size(r));
    EXPECT_EQ(1000, bnum_size(n));
    // With the divisor also named as the remainder there is nowhere to put the result, so the call
    // is refused.
    bnum_muladd_div(c, a, a, a, n, n, n);
    EXPECT_EQ(BNUM_ERR_SHARING, c->ERNUM);
    c->ERNUM = 0;
    Num zero(c, 0);
    bnum_muladd_div(c, a, a, a, zero, r, n);
    EXPECT_EQ(BNUM_ERR_DIVZERO, c->ERNUM);
    c->ERNUM = 0;
    // The double-length product is allowed with the check on; a long quotient is not.
    Num big(c, 1), one(c, 1);
    // 1 shifted by eight words is 2^256, which fills all nine words. Its square has 17 words, yet
    // dividing by 2^256 brings the quotient back to nine; dividing by 1 leaves all 17 and
    // overflows.
    bnum_shift_words(c, big, 8, big);
    // zero is passed as a separate addend, since naming big there as well would mean that nothing
    // is added.
    bnum_muladd_div(c, big, big, zero, big, r, c->ws[1]);
    EXPECT_EQ(0, c->ERNUM);
    EXPECT_EQ(0, bnum_compare(r, big));
    bnum_muladd_div(c, big, big, zero, one, r, c->ws[1]);
    EXPECT_EQ(BNUM_ERR_OVERFLOW, c->ERNUM);
}

TEST(BnumDivide, SmallDivisionAndModAgainstGmp)
{
    Fixture f;
    const int specials[] = {1, -1, 2, -2, 8, -8, 3, 10, 0x7FFFFFFF, INT32_MIN, 65536};
    for (int iter = 0; iter < 2000; ++iter) {
        f.gen.value(f.a, MAX_WORDS);
        // Odd passes pick from the special divisors, among them powers of two, both units and
        // INT32_MIN, whose magnitude does not fit in a positive int. The bound 11 must match the
        // length of the array.
        int n = iter % 2 ? specials[f.gen.below(11)] : static_cast<int>(f.gen.word());
        if (n == 0)
            n = 7;
        Mpz m;
        mpz_set_si(m, n);
        mpz_tdiv_qr(f.wq, f.wr, f.a, m);
        bt::from_mpz(f.x, f.a);
        // Every third pass divides in place. The remainder-only call therefore comes first, while
        // x still holds the dividend.
        BNUM *out = iter % 3 == 0 ? f.x.p : f.z.p;
        EXPECT_EQ(mpz_get_si(f.wr), bnum_mod_int(f.c, f.x, n));
        int rem = bnum_div_int(f.c, f.x, n, out);
        ASSERT_EQ(mpz_get_si(f.wr), rem) << n;
        f.expect(out, f.wq, "div_int");
        ASSERT_EQ(0, f.c->ERNUM);
    }
}
