// The machine-word kernels against GMP's mpn layer: the portable loops and, where the CPU has
// them, the MULX/ADX loops (which the engine otherwise picks silently).
#include <gtest/gtest.h>
#include <gmp.h>

#include <random>
#include <vector>

#include "ct/limbs.h"
#include "ct/limbs_adx.h"
#include "ct/limbs_generic.h"

using bn::limb;

static_assert(sizeof(limb) == sizeof(mp_limb_t), "the comparison reads limbs as GMP limbs");

namespace {

struct Rand {
    std::mt19937_64 rng{0x11AB5};
    limb next()
    {
        // Runs of all-ones and zeros are where carries go wrong.
        switch (rng() % 6) {
        case 0: return ~limb(0);
        case 1: return 0;
        default: return static_cast<limb>(rng());
        }
    }
    std::vector<limb> vec(size_t n)
    {
        std::vector<limb> v(n);
        for (auto &x : v)
            x = next();
        return v;
    }
};

mp_limb_t *mp(std::vector<limb> &v) { return reinterpret_cast<mp_limb_t *>(v.data()); }

using RowKernel = limb (*)(limb *, const limb *, std::size_t, limb);

void check_rows(RowKernel mul1, RowKernel addmul1, RowKernel submul1, const char *name)
{
    Rand g;
    for (int iter = 0; iter < 3000; ++iter) {
        size_t n = 1 + g.rng() % 40;
        auto a = g.vec(n), r = g.vec(n);
        limb b = g.next();
        auto want = r, got = r;
        limb cw = mpn_mul_1(mp(want), mp(a), static_cast<mp_size_t>(n), b);
        limb cg = mul1(got.data(), a.data(), n, b);
        ASSERT_EQ(cw, cg) << name << " mul_1 " << n;
        ASSERT_EQ(want, got) << name << " mul_1 " << n;
        got = a; // in place
        cg = mul1(got.data(), got.data(), n, b);
        ASSERT_EQ(want, got) << name << " mul_1 in place " << n;

        want = r, got = r;
        cw = mpn_addmul_1(mp(want), mp(a), static_cast<mp_size_t>(n), b);
        cg = addmul1(got.data(), a.data(), n, b);
        ASSERT_EQ(cw, cg) << name << " addmul_1 " << n;
        ASSERT_EQ(want, got) << name << " addmul_1 " << n;

        want = r, got = r;
        cw = mpn_submul_1(mp(want), mp(a), static_cast<mp_size_t>(n), b);
        cg = submul1(got.data(), a.data(), n, b);
        ASSERT_EQ(cw, cg) << name << " submul_1 " << n;
        ASSERT_EQ(want, got) << name << " submul_1 " << n;
    }
}

limb generic_mul_1(limb *r, const limb *a, std::size_t n, limb b) { return bn::generic::mul_1_generic(r, a, n, b, 0); }
limb generic_addmul_1(limb *r, const limb *a, std::size_t n, limb b) { return bn::generic::addmul_1_generic(r, a, n, b, 0); }
limb generic_submul_1(limb *r, const limb *a, std::size_t n, limb b) { return bn::generic::submul_1_generic(r, a, n, b, 0); }

} // namespace

TEST(BnumLimbs, PortableRowKernels)
{
    check_rows(generic_mul_1, generic_addmul_1, generic_submul_1, "generic");
}

#ifdef BN_ADX_KERNELS
TEST(BnumLimbs, AdxRowKernels)
{
    if (!bn::adx::available)
        GTEST_SKIP() << "no BMI2/ADX on this CPU";
    check_rows(bn::adx::mul_1, bn::adx::addmul_1, bn::adx::submul_1, "adx");
}
#endif

TEST(BnumLimbs, ProductsSquaresAndDivisionAcrossSizes)
{
    Rand g;
    std::vector<limb> tmp(bn::mul_scratch(200));
    for (size_t an : {1, 2, 3, 5, 8, 13, 27, 28, 29, 39, 40, 41, 56, 57, 81, 120, 200})
        for (int iter = 0; iter < 6; ++iter) {
            size_t bn = 1 + g.rng() % an;
            auto a = g.vec(an), b = g.vec(bn);
            a.back() |= 1;
            b.back() |= 1;
            std::vector<limb> want(an + bn), got(an + bn);
            mpn_mul(mp(want), mp(a), static_cast<mp_size_t>(an), mp(b), static_cast<mp_size_t>(bn));
            bn::mul(got.data(), a.data(), an, b.data(), bn, tmp.data());
            ASSERT_EQ(want, got) << an << "x" << bn;
            std::vector<limb> sw(2 * an), sg(2 * an);
            mpn_sqr(mp(sw), mp(a), static_cast<mp_size_t>(an));
            bn::sqr(sg.data(), a.data(), an, tmp.data());
            ASSERT_EQ(sw, sg) << an << "^2";
            if (bn < 2 || an < bn)
                continue;
            std::vector<limb> qw(an - bn + 1), rw(bn), qg(an - bn + 1), u = a;
            mpn_tdiv_qr(mp(qw), mp(rw), 0, mp(a), static_cast<mp_size_t>(an), mp(b), static_cast<mp_size_t>(bn));
            bn::divrem(qg.data(), u.data(), an, b.data(), bn, tmp.data());
            ASSERT_EQ(qw, qg) << an << "/" << bn;
            ASSERT_EQ(rw, std::vector<limb>(u.begin(), u.begin() + static_cast<long>(bn))) << an << "%" << bn;
        }
}
