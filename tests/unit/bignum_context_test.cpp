// Engine context, number allocation, the error convention and the seeded generator.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "bignum_test_util.h"
#include "ec/ec_point.h"

using bt::Ctx;
using bt::Num;

TEST(BnumContext, CapacityFromDigitsBytesAndBase)
{
    struct Case {
        int digits, base, capacity;
        uint32_t digit_base, per_word;
    } cases[] = {
        {8, 0, 9, 0, 1},    {-32, 0, 9, 0, 1},  {64, 16, 9, 16, 8}, {1, 0, 2, 0, 1},
        {0, 0, 2, 0, 1},    {-1, 0, 2, 0, 1},   {-33, 0, 10, 0, 1}, {65, 16, 10, 16, 8},
        {64, 2, 3, 2, 32},  {9, 256, 4, 256, 4}, {3, 65536, 3, 65536, 2},
    };
    for (const Case &k : cases) {
        Ctx c(k.digits, k.base);
        ASSERT_NE(nullptr, c.c);
        EXPECT_EQ(k.capacity, c->capacity) << k.digits << "," << k.base;
        EXPECT_EQ(k.digit_base, c->digit_base);
        EXPECT_EQ(k.per_word, c->digits_per_word);
        EXPECT_EQ(1, c->active);
        EXPECT_EQ(0, c->ERNUM);
        EXPECT_EQ(0u, c->base);
        EXPECT_EQ(32u, c->bits_per_word);
        EXPECT_EQ(0, c->depth);
    }
}

TEST(BnumContext, Defaults)
{
    Ctx c(8);
    EXPECT_EQ(1, c->check_overflow);
    EXPECT_EQ(1, c->error_control);
    EXPECT_EQ(10, c->io_base);
    EXPECT_EQ(6, c->prime_rounds);
    EXPECT_EQ(1, c->mont_flag);
    EXPECT_EQ(1024, c->io_bufsize);
    EXPECT_EQ(0, c->input_length);
    EXPECT_EQ(nullptr, c->small_primes);
    EXPECT_EQ(nullptr, c->callback);
    ASSERT_NE(nullptr, c->io_buffer);
    EXPECT_EQ(0, c->io_buffer[0]);
    // Workspace numbers are zero and distinct; double-length ones leave room for 2 * capacity + 1.
    for (int i = 0; i < BNUM_WORKSPACE_NUMBERS; ++i) {
        ASSERT_NE(nullptr, c->ws[i]);
        EXPECT_EQ(0u, c->ws[i]->len);
    }
    for (int d : {0, 5, 6, 7}) {
        auto *next = reinterpret_cast<uint32_t *>(c->ws[d + 1]);
        EXPECT_GE(next - c->ws[d]->digits, 2 * c->capacity + 1) << "ws" << d;
    }
    for (BNUM *x : {c->modulus, c->shifted_modulus, c->one, c->curve_a, c->curve_b})
        ASSERT_NE(nullptr, x);
}

TEST(BnumContext, BadBaseOrSizeGivesInactiveContext)
{
    for (int base : {1, -5, 3, 10}) {
        Ctx c(8, base);
        ASSERT_NE(nullptr, c.c);
        EXPECT_EQ(BNUM_ERR_BASE, c->ERNUM);
        EXPECT_EQ(0, c->active);
        EXPECT_EQ(nullptr, bnum_new(c, 1));
        EXPECT_EQ(nullptr, bnum_block_alloc(c, 2));
    }
    // 2 * capacity + 1 must fit in 16 bits: capacity 32767 is the largest.
    Ctx ok(32766);
    EXPECT_EQ(0, ok->ERNUM);
    EXPECT_EQ(32767, ok->capacity);
    for (int digits : {32767, 1 << 30, -(1 << 30)}) {
        Ctx big(digits);
        EXPECT_EQ(BNUM_ERR_TOOBIG, big->ERNUM);
        EXPECT_EQ(0, big->active);
        EXPECT_EQ(nullptr, big->workspace);
        EXPECT_EQ(nullptr, bnum_new(big, 0));
    }
}

TEST(BnumContext, InactiveContextRefusesCallbackAndText)
{
    Ctx c(4, 1);
    c->ERNUM = 0; // the only way back, used here to see error 18 itself
    bnum_set_callback(c, nullptr);
    EXPECT_EQ(BNUM_ERR_INACTIVE, c->ERNUM);
    c->ERNUM = 0;
    EXPECT_EQ(nullptr, bnum_new(c, 0));
    EXPECT_EQ(BNUM_ERR_INACTIVE, c->ERNUM);
    c->ERNUM = 0;
    c->io_base = 16;
    BNUM fake{0, nullptr};
    EXPECT_EQ(0, bnum_from_text(c, &fake, "12"));
    EXPECT_EQ(BNUM_ERR_INACTIVE, c->ERNUM);
    EXPECT_EQ(0u, fake.len);
}

TEST(BnumContext, NumbersAndBlocks)
{
    Ctx c(8);
    Num a(c, -17), b(c, 0), m(c, INT32_MIN);
    EXPECT_EQ(1u | BNUM_SIGN_BIT, a->len);
    EXPECT_EQ(17u, a->digits[0]);
    EXPECT_EQ(0u, b->len);
    EXPECT_EQ(0x80000000u, m->digits[0]);
    EXPECT_TRUE(bt::negative(m));
    EXPECT_EQ(reinterpret_cast<uint32_t *>(a.p) + BNUM_HEAD_WORDS, a->digits);

    const int count = 5;
    void *block = bnum_block_alloc(c, count);
    ASSERT_NE(nullptr, block);
    for (int i = 0; i < count; ++i) {
        BNUM *x = bnum_block_at(c, block, i);
        ASSERT_NE(nullptr, x);
        EXPECT_EQ(0u, x->len);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(x) % alignof(BNUM));
        // Fill every digit word: the neighbours and the block end must survive (ASan watches).
        for (int k = 0; k < c->capacity; ++k)
            x->digits[k] = 0xA5A5A5A5u;
        if (i > 0) {
            EXPECT_EQ(reinterpret_cast<uint32_t *>(x),
                      reinterpret_cast<uint32_t *>(bnum_block_at(c, block, i - 1)) +
                          BNUM_SLOT_WORDS(c->capacity));
        }
    }
    bnum_block_free(c, block, count);
    bnum_block_free(c, nullptr, 3);
    bnum_free(nullptr);
    c->ERNUM = 3;
    EXPECT_EQ(nullptr, bnum_block_at(c, block, 0)); // refused without touching the pointer
    EXPECT_EQ(nullptr, bnum_new(c, 1));
    c->ERNUM = 0;
}

TEST(BnumContext, FirstErrorSticksAndOperationsBecomeNoOps)
{
    Ctx c(8);
    Num x(c, 5), y(c, 0), z(c, 99);
    bnum_divide(c, x, y, z); // division by zero
    EXPECT_EQ(BNUM_ERR_DIVZERO, c->ERNUM);
    bnum_pow2(c, -1, z);      // would be error 10
    bnum_add(c, x, x, z);     // would be 10
    bnum_mul(c, x, x, z);
    bnum_sub_int(c, x, 3, z);
    bnum_shift_words(c, x, 2, z);
    EXPECT_EQ(0, bnum_div_int(c, x, 2, z));
    bnum_from_bytes(c, 1, reinterpret_cast<const unsigned char *>("\x07"), z);
    EXPECT_EQ(0, bnum_from_text(c, z, "12"));
    EXPECT_EQ(BNUM_ERR_DIVZERO, c->ERNUM);
    EXPECT_EQ(1u, z->len);
    EXPECT_EQ(99u, z->digits[0]);
    // The basic operations still work.
    bnum_copy(x, z);
    EXPECT_EQ(5u, z->digits[0]);
    EXPECT_EQ(1, bnum_compare(x, y));
    // With error control off nothing is recorded.
    Ctx d(8);
    d->error_control = 0;
    Num u(d, 1), v(d, 0);
    bnum_divide(d, u, v, u);
    EXPECT_EQ(0, d->ERNUM);
}

// The modular, prime and curve routines too: with an error pending each returns at once, its
// output, the modulus, the curve and the small-prime table as they were, the first error kept.
TEST(BnumContext, ModularAndCurveRoutinesAreInertAfterAnError)
{
    Ctx c(8);
    Num p(c, 101), q(c, 103), x(c, 5), y(c, 7), z(c), a(c, -3), b(c, 3);
    bnum_ec_curve_init(c, a, b, p, 0);
    ECPOINT *P = bnum_ec_point_new(c), *Q = bnum_ec_point_new(c), *I = bnum_ec_point_new(c);
    bnum_set_int(c, 9, P->X);
    bnum_set_int(c, 4, P->Y);
    P->marker = EC_NORMALISED;
    bnum_set_int(c, 8, Q->X);
    bnum_set_int(c, 6, Q->Y);
    bnum_set_int(c, 2, Q->Z);
    Q->marker = EC_GENERAL;
    ASSERT_EQ(0, c->ERNUM);
    BNUM *xs[2] = {x, y}, *outs[2] = {z, z};
    BNUM *work[1] = {z};
    ECPOINT *qs[1] = {Q};
    struct Op {
        const char *name;
        int expect;
        std::function<int()> run;
    } ops[] = {
        {"mont_prepare", 0, [&] { return static_cast<int>(bnum_mont_prepare(c, q)); }},
        {"to_mont", 0, [&] { return bnum_to_mont(c, x, z), 0; }},
        {"from_mont", 0, [&] { return bnum_from_mont(c, x, z), 0; }},
        {"mont_mul", 0, [&] { return bnum_mont_mul(c, x, y, z), 0; }},
        {"mont_add", 0, [&] { return bnum_mont_add(c, x, y, z), 0; }},
        {"mont_sub", 0, [&] { return bnum_mont_sub(c, x, y, z), 0; }},
        {"mont_neg", 0, [&] { return bnum_mont_neg(c, x, z), 0; }},
        {"mont_half", 0, [&] { return bnum_mont_half(c, x, z), 0; }},
        {"mont_mul_int", 0, [&] { return bnum_mont_mul_int(c, x, 9, z), 0; }},
        {"mont_div", 0, [&] { return bnum_mont_div(c, x, y, z); }},
        {"batch_inverse", 0, [&] { return bnum_mont_batch_inverse(c, 2, xs, outs); }},
        {"mont_sqrt", 0, [&] { return bnum_mont_sqrt(c, x, z); }},
        {"mont_pow", 0, [&] { return bnum_mont_pow(c, x, y, z), 0; }},
        {"mont_pow_small", 0, [&] { return bnum_mont_pow_small(c, 3, y, z), 0; }},
        {"powmod", 0, [&] { return bnum_powmod(c, x, y, p, z), 0; }},
        {"powmod_small", 0, [&] { return bnum_powmod_small(c, 3, y, p, z); }},
        {"power", 0, [&] { return bnum_power(c, x, 3, z, z), 0; }},
        {"root", 0, [&] { return bnum_root(c, p, 2, z); }},
        {"gcd", 0, [&] { return bnum_gcd(c, x, y, z); }},
        {"xgcd", 0, [&] { return bnum_xgcd(c, x, y, z, z, z); }},
        {"invmod", 0, [&] { return bnum_invmod(c, x, p, z); }},
        {"jacobi", 0, [&] { return bnum_jacobi(c, x, p); }},
        {"sieve", 0, [&] { return bnum_sieve(c, 100), 0; }},
        {"smallprime_divide", 0, [&] { return bnum_smallprime_divide(c, p, z); }},
        {"is_prime", 1, [&] { return bnum_is_prime(c, q); }}, // a pending error answers 1
        {"curve_init", 0, [&] { return bnum_ec_curve_init(c, b, a, q, 1), 0; }},
        {"point_set", 0, [&] { return bnum_ec_point_set(c, x, x, 1, P); }},
        {"point_get", 0, [&] { return bnum_ec_point_get(c, Q, z, z); }},
        {"normalise", 0, [&] { return bnum_ec_point_normalise(c, Q); }},
        {"points_normalise", 0, [&] { return bnum_ec_points_normalise(c, 1, work, qs); }},
        {"negate", 0, [&] { return bnum_ec_point_negate(c, P), 0; }},
        {"double", 0, [&] { return bnum_ec_point_double(c, Q), 0; }},
        {"add", 0, [&] { return bnum_ec_point_add(c, P, Q); }},
        {"sub", 0, [&] { return bnum_ec_point_sub(c, P, Q); }},
        {"mul", 0, [&] { return bnum_ec_point_mul(c, y, P, Q); }},
    };
    const std::string modulus = bt::hex(c->modulus), one = bt::hex(c->one);
    const int a_size = c->curve_a_size, mode = c->coord_mode;
    auto point = [](const ECPOINT *R) {
        return std::to_string(R->marker) + ":" + bt::hex(R->X) + "," + bt::hex(R->Y) + "," + bt::hex(R->Z);
    };
    const std::string p_was = point(P), q_was = point(Q);
    c->ERNUM = BNUM_ERR_OVERFLOW;
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        bnum_set_int(c, 99, z);
        EXPECT_EQ(op.expect, op.run());
        EXPECT_EQ(99, bnum_size(z));
        EXPECT_EQ(BNUM_ERR_OVERFLOW, c->ERNUM);
        EXPECT_EQ(modulus, bt::hex(c->modulus));
        EXPECT_EQ(one, bt::hex(c->one));
        EXPECT_EQ(a_size, c->curve_a_size);
        EXPECT_EQ(mode, c->coord_mode);
        EXPECT_EQ(nullptr, c->small_primes);
        EXPECT_EQ(p_was, point(P));
        EXPECT_EQ(q_was, point(Q));
    }
    // Reading the point at infinity still acts.
    EXPECT_EQ(0, bnum_ec_point_get(c, I, z, y));
    EXPECT_EQ(0u, z->len);
    EXPECT_EQ(0u, y->len);
    c->ERNUM = 0;
    for (ECPOINT *R : {P, Q, I})
        bnum_ec_point_free(R);
}

TEST(BnumContext, TraceDepthReturnsToZero)
{
    Ctx c(8);
    Num x(c, 3);
    bnum_add(c, x, x, x);
    bnum_divide(c, x, c->ws[1], x); // error path
    EXPECT_EQ(0, c->depth);
    EXPECT_NE(0, c->trace[1]);
}

TEST(BnumGenerator, SeedOneVector)
{
    Ctx c(4);
    bnum_rand_seed(c, 1);
    EXPECT_EQ(0xB1479AD3u, bnum_rand_word(c));
    EXPECT_EQ(0xE4A9B3DBu, bnum_rand_word(c));
    EXPECT_EQ(0x5C11DCF5u, bnum_rand_word(c));
}

TEST(BnumGenerator, ReseedRepeatsAndUnseededContextsAgree)
{
    Ctx a(4), b(4);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(bnum_rand_word(a), bnum_rand_word(b));
    bnum_rand_seed(a, 0);
    unsigned first[80];
    for (unsigned &w : first)
        w = bnum_rand_word(a);
    bnum_rand_seed(a, 0);
    for (unsigned w : first)
        ASSERT_EQ(w, bnum_rand_word(a));
    bnum_rand_seed(b, 12345);
    EXPECT_NE(first[0], bnum_rand_word(b));
}

TEST(BnumGenerator, RefreshEvery37thDraw)
{
    Ctx c(4);
    bnum_rand_seed(c, 7);
    while (c->rand_index != 36)
        bnum_rand_word(c);
    unsigned w = bnum_rand_word(c); // refresh
    EXPECT_EQ(0, c->rand_index);
    EXPECT_EQ(c->rand_state[0], w);
    for (int i = 1; i < 37; ++i) {
        uint32_t expect = c->rand_state[i];
        EXPECT_EQ(expect, bnum_rand_word(c));
    }
    bnum_rand_word(c);
    EXPECT_EQ(0, c->rand_index);
}

TEST(BnumGenerator, RefreshMatchesRecurrenceIncludingEqualCase)
{
    Ctx c(4);
    // State chosen so that the first step meets d == t (S[0] + borrow == 0 mod 2^32) with the
    // borrow set: the borrow must stay 1.
    for (int i = 0; i < 37; ++i)
        c->rand_state[i] = 1000u + static_cast<uint32_t>(i);
    c->rand_state[0] = 0xFFFFFFFFu;
    c->rand_borrow = 1;
    c->rand_index = 36;
    uint32_t s[37];
    std::memcpy(s, c->rand_state, sizeof s);
    uint32_t borrow = 1;
    for (int i = 0, k = 13; i < 37; ++i, k = (k + 1) % 37) {
        uint32_t t = s[k], d = t - s[i] - borrow;
        if (i == 0) {
            ASSERT_EQ(t, d);
        }
        borrow = d < t ? 0 : d > t ? 1 : borrow;
        s[i] = d;
    }
    EXPECT_EQ(s[0], bnum_rand_word(c));
    EXPECT_EQ(0, std::memcmp(s, c->rand_state, sizeof s));
    EXPECT_EQ(borrow, c->rand_borrow);
}
