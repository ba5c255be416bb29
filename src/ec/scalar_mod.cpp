// Scalars modulo a 4-limb group order on the Montgomery kernels.
#include "ec/scalar_mod.h"

#include "ct/ct_util.h"
#include "ct/mont_kernel.h"
#include "norvausr/secure_wipe.h"

namespace {

using u64 = std::uint64_t;

constexpr u64 k_one[4] = {1, 0, 0, 0};

// The best kernel this processor runs for four limbs, chosen once.
const MontOps64 &ops()
{
    static const MontOps64 chosen = [] {
        MontOps64 o{};
        mont_ops64(4, MONT_KIND_AUTO, &o);
        return o;
    }();
    return chosen;
}

// r = a·b·R^-1 mod n, fully reduced when a·b < n·R (so whenever one factor is below n).
void mont_mul(const ScalarModulus &m, u64 r[4], const u64 a[4], const u64 b[4])
{
    u64 t[4];
    ops().mul(t, a, b, m.n, m.ninv, 4);
    for (int i = 0; i < 4; i++)
        r[i] = t[i];
    nrv_secure_wipe(t, sizeof t);
}

void mont_sqr(const ScalarModulus &m, u64 r[4], const u64 a[4])
{
    u64 t[4];
    ops().sqr(t, a, m.n, m.ninv, 4);
    for (int i = 0; i < 4; i++)
        r[i] = t[i];
    nrv_secure_wipe(t, sizeof t);
}

} // namespace

void scalar_mod_reduce_once(const ScalarModulus &m, u64 r[4], const u64 a[4], u64 carry)
{
    u64 t[4];
    const u64 borrow = ct::sub(t, a, m.n, 4);
    // a stays only when it is below n: the subtraction borrowed and no carry came in.
    ct::select(r, ct::bit_mask(borrow & (carry ^ 1)), a, t, 4);
    nrv_secure_wipe(t, sizeof t);
}

void scalar_mod_reduce_wide(const ScalarModulus &m, u64 r[4], const u64 x[8])
{
    // x = hi·2^256 + lo. Each Montgomery product below has the factor R^2 mod n < n, so it is
    // fully reduced: hi·R^2·R^-1 = hi·2^256, and lo·R^2·R^-1·1·R^-1 = lo.
    u64 hi[4], lo[4];
    mont_mul(m, hi, x + 4, m.rr);
    mont_mul(m, lo, x, m.rr);
    mont_mul(m, lo, lo, k_one);
    scalar_mod_add(m, r, hi, lo);
    nrv_secure_wipe(hi, sizeof hi);
    nrv_secure_wipe(lo, sizeof lo);
}

void scalar_mod_add(const ScalarModulus &m, u64 r[4], const u64 a[4], const u64 b[4])
{
    u64 s[4];
    const u64 carry = ct::add(s, a, b, 4);
    scalar_mod_reduce_once(m, r, s, carry);
    nrv_secure_wipe(s, sizeof s);
}

void scalar_mod_neg(const ScalarModulus &m, u64 r[4], const u64 a[4])
{
    static const u64 zero[4] = {};
    ct::mod_sub(r, zero, a, m.n, 4);
}

void scalar_mod_mul(const ScalarModulus &m, u64 r[4], const u64 a[4], const u64 b[4])
{
    u64 t[4];
    mont_mul(m, t, a, b);   // a·b·R^-1
    mont_mul(m, r, t, m.rr); // ·R^2·R^-1: the plain product
    nrv_secure_wipe(t, sizeof t);
}

void scalar_mod_inv(const ScalarModulus &m, u64 r[4], const u64 a[4])
{
    u64 base[4], acc[4];
    mont_mul(m, base, a, m.rr);    // a·R
    mont_mul(m, acc, k_one, m.rr); // R, the Montgomery one
    for (int bit = 255; bit >= 0; bit--) {
        mont_sqr(m, acc, acc);
        if ((m.n_minus_2[bit / 64] >> (bit % 64)) & 1) // the public exponent's bit
            mont_mul(m, acc, acc, base);
    }
    mont_mul(m, r, acc, k_one);
    nrv_secure_wipe(base, sizeof base);
    nrv_secure_wipe(acc, sizeof acc);
}

u64 scalar_mod_below(const ScalarModulus &m, const u64 a[4])
{
    u64 t[4];
    const u64 borrow = ct::sub(t, a, m.n, 4);
    nrv_secure_wipe(t, sizeof t);
    return ct::bit_mask(borrow);
}
