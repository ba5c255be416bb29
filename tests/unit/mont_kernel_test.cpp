// The fixed-size Montgomery kernels on every modulus length up to 130 words, in both their
// processor-specific and portable forms, against GMP; operands at and above the modulus must
// give the same single-subtraction value in both forms.
#include <gtest/gtest.h>

#include <vector>

#include "ct/mont_kernel.h"
#include "modular_test_util.h"

using bt::Mpz;

namespace {

struct Words {
    std::vector<uint32_t> w;
    explicit Words(size_t k) : w(k, 0) {}
    void set(mpz_srcptr v)
    {
        std::fill(w.begin(), w.end(), 0);
        size_t n = 0;
        mpz_export(w.data(), &n, -1, 4, 0, 0, v);
    }
    void get(mpz_t v) const { mpz_import(v, w.size(), -1, 4, 0, 0, w.data()); }
};

uint32_t neg_inverse(uint32_t p0)
{
    uint32_t inv = p0;
    for (int i = 0; i < 4; i++)
        inv *= 2 - p0 * inv;
    return 0u - inv;
}

} // namespace

TEST(MontKernel, EveryLengthBothFormsMatchGmp)
{
    bt::Gen g(1234);
    Mpz P, A, B, T, R, Rinv, X;
    std::vector<size_t> lengths;
    for (size_t k = 1; k <= 70; k++)
        lengths.push_back(k);
    for (size_t k : {96, 100, 127, 128, 129, 130})
        lengths.push_back(k);
    auto *kr = new MontKernel;
    auto *a = new MontLimbs, *b = new MontLimbs, *r = new MontLimbs;
    auto *t = new MontLimbs2;
    for (size_t k : lengths) {
        mt::random_modulus(g, P, k);
        Words pw(k), aw(k), bw(k), out(k), tw(2 * k);
        pw.set(P);
        ASSERT_EQ(k <= 256 ? 1 : 0, mont_kernel_init(kr, pw.w.data(), static_cast<int>(k), neg_inverse(pw.w[0])));
        mt::radix(R, P);
        mpz_invert(Rinv, R, P);
        for (int it = 0; it < 12; it++) {
            mt::random_below(g, A, P);
            mt::random_below(g, B, P);
            if (it >= 9) { // operands in [p, R): both forms must agree value for value
                mpz_sub(A, R, A);
                mpz_sub_ui(A, A, 1);
                mpz_sub(B, R, B);
                mpz_sub_ui(B, B, 1);
            }
            aw.set(A);
            bw.set(B);
            mpz_mul(T, A, B);
            tw.set(T);
            // Per form: the product, the square, and the reduction of A·B.
            std::vector<uint32_t> got[2][3];
            for (int portable = 0; portable < 2; portable++) {
                kr->portable = portable;
                mont_limbs_load(kr, a, aw.w.data(), static_cast<int>(k));
                mont_limbs_load(kr, b, bw.w.data(), static_cast<int>(k));
                mont_limbs2_load(kr, t, tw.w.data(), static_cast<int>(2 * k));
                mont_limbs_mul(kr, r, a, b);
                mont_limbs_store(kr, out.w.data(), r);
                got[portable][0] = out.w;
                mont_limbs_sqr(kr, r, a);
                mont_limbs_store(kr, out.w.data(), r);
                got[portable][1] = out.w;
                mont_limbs_redc(kr, r, t);
                mont_limbs_store(kr, out.w.data(), r);
                got[portable][2] = out.w;
            }
            for (int op = 0; op < 3; op++)
                ASSERT_EQ(got[0][op], got[1][op]) << "forms differ, op " << op << " k=" << k;
            if (it >= 9) {
                // Above p the value is only congruent: one subtraction does not reduce it.
                out.w = got[0][0];
                out.get(X);
                mpz_mul(T, A, B);
                mpz_mul(T, T, Rinv);
                mpz_sub(T, T, X);
                ASSERT_TRUE(mpz_divisible_p(T, P)) << "k=" << k;
                continue;
            }
            const mpz_srcptr second[3] = {B, A, nullptr};
            for (int op = 0; op < 3; op++) {
                mpz_mul(T, A, op == 2 ? B.v : second[op]);
                mpz_mul(T, T, Rinv);
                mpz_mod(T, T, P);
                out.w = got[0][op];
                out.get(X);
                ASSERT_EQ(bt::hex(T), bt::hex(X)) << "op " << op << " k=" << k;
            }
        }
    }
    mont_kernel_wipe(kr);
    delete kr;
    delete a;
    delete b;
    delete r;
    delete t;
}

namespace {

using Limbs64 = std::vector<uint64_t>;

Limbs64 limbs_of(mpz_srcptr v, size_t n)
{
    Limbs64 l(n, 0);
    size_t used = 0;
    mpz_export(l.data(), &used, -1, 8, 0, 0, v);
    return l;
}

void mpz_of(mpz_t v, const Limbs64 &l) { mpz_import(v, l.size(), -1, 8, 0, 0, l.data()); }

uint64_t neg_inverse64(uint64_t p0)
{
    uint64_t inv = p0;
    for (int i = 0; i < 6; i++)
        inv *= 2 - p0 * inv;
    return 0 - inv;
}

} // namespace

// The 64-bit limb kernels of the constant-time private path: the portable kind (on 32-bit
// targets, the 32-bit word form), the word form itself and, where the processor has it, the
// SSE2 word kernel, against GMP, with the result written over an operand as the exponentiation
// does; above p every form must give the same value. The last case, a = b = R - 2^(32n), is a
// product divisible by R whose quotient exceeds p: no reduction multiple at all, and the one
// subtraction still due.
TEST(MontKernel, PortableLimbOpsMatchGmpWithAliasedResult)
{
    bt::Gen g(4321);
    Mpz P, A, B, T, R, Rinv, X;
    std::vector<size_t> sizes;
    for (size_t n = 1; n <= 33; n++)
        sizes.push_back(n);
    for (size_t n : {48, 64, 128})
        sizes.push_back(n);
    for (size_t n : sizes) {
        std::vector<MontOps64> forms(2);
        ASSERT_TRUE(mont_ops64(static_cast<int>(n), MONT_KIND_PORTABLE, &forms[0]));
        ASSERT_TRUE(mont_ops64_words32(static_cast<int>(n), &forms[1]));
        MontOps64 sse2;
        if (mont_ops64(static_cast<int>(n), MONT_KIND_SSE2, &sse2))
            forms.push_back(sse2);
        mpz_set_ui(R, 1);
        mpz_mul_2exp(R, R, 64 * n);
        for (int it = 0; it < 9; it++) {
            // Moduli of 2n words, or 2n - 1 (a top limb with an empty high half).
            mt::random_modulus(g, P, 2 * n - (n > 1 && it % 3 == 2 ? 1 : 0));
            ASSERT_NE(0, mpz_invert(Rinv, R, P));
            mt::random_below(g, A, P);
            mt::random_below(g, B, P);
            const bool above = it >= 6; // operands in [p, R)
            if (above) {
                mpz_sub(A, R, A);
                mpz_sub_ui(A, A, 1);
                mpz_sub(B, R, B);
                mpz_sub_ui(B, B, 1);
            }
            if (it == 8) {
                mpz_set_ui(A, 1);
                mpz_mul_2exp(A, A, 32 * n);
                mpz_sub(A, R, A);
                mpz_set(B, A);
            }
            const Limbs64 p = limbs_of(P, n), a = limbs_of(A, n), b = limbs_of(B, n);
            const uint64_t pinv = neg_inverse64(p[0]);
            mpz_mul(T, A, B);
            const Limbs64 t = limbs_of(T, 2 * n);
            Limbs64 got[3][3];
            for (size_t f = 0; f < forms.size(); f++) {
                Limbs64 r = a;
                forms[f].mul(r.data(), r.data(), b.data(), p.data(), pinv, static_cast<int>(n));
                got[f][0] = r;
                r = a;
                forms[f].sqr(r.data(), r.data(), p.data(), pinv, static_cast<int>(n));
                got[f][1] = r;
                Limbs64 tt = t;
                forms[f].redc(r.data(), tt.data(), p.data(), pinv, static_cast<int>(n));
                got[f][2] = r;
            }
            for (int op = 0; op < 3; op++) {
                for (size_t f = 1; f < forms.size(); f++)
                    ASSERT_EQ(got[0][op], got[f][op]) << "form " << f << " differs, op " << op << " n=" << n;
                if (above) { // one subtraction leaves a congruent value
                    mpz_of(X, got[0][op]);
                    mpz_mul(T, A, op == 1 ? A.v : B.v);
                    mpz_mul(T, T, Rinv);
                    mpz_sub(T, T, X);
                    ASSERT_TRUE(mpz_divisible_p(T, P)) << "op " << op << " n=" << n;
                    continue;
                }
                mpz_mul(T, A, op == 1 ? A.v : B.v);
                mpz_mul(T, T, Rinv);
                mpz_mod(T, T, P);
                mpz_of(X, got[0][op]);
                ASSERT_EQ(bt::hex(T), bt::hex(X)) << "op " << op << " n=" << n;
            }
        }
    }
}
