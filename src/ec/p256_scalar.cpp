// Scalars modulo P-256's group order on the Montgomery kernels (R = 2^256).
#include "ec/p256_scalar.h"

#include "ct/ct_util.h"
#include "ct/mont_kernel.h"
#include "norvausr/secure_wipe.h"

namespace {

using u64 = std::uint64_t;

constexpr u64 k_n[4] = {0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000};
constexpr u64 k_n_minus_2[4] = {0xf3b9cac2fc63254f, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000};
constexpr u64 k_half[4] = {0x79dce5617e3192a8, 0xde737d56d38bcf42, 0x7fffffffffffffff, 0x7fffffff80000000};
constexpr u64 k_rr[4] = {0x83244c95be79eea2, 0x4699799c49bd6fa6, 0x2845b2392b6bec59, 0x66e12d94f3d95620}; // R^2 mod n
constexpr u64 k_one[4] = {1, 0, 0, 0};
constexpr u64 k_ninv = 0xccd1c8aaee00bc4f; // -n^-1 mod 2^64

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

void mont_mul(u64 r[4], const u64 a[4], const u64 b[4])
{
    u64 t[4];
    ops().mul(t, a, b, k_n, k_ninv, 4);
    for (int i = 0; i < 4; i++)
        r[i] = t[i];
    nrv_secure_wipe(t, sizeof t);
}

void mont_sqr(u64 r[4], const u64 a[4])
{
    u64 t[4];
    ops().sqr(t, a, k_n, k_ninv, 4);
    for (int i = 0; i < 4; i++)
        r[i] = t[i];
    nrv_secure_wipe(t, sizeof t);
}

// a < 2^256 < 2n: one subtraction of n, kept when it did not borrow.
void reduce_once(u64 r[4], const u64 a[4], u64 carry)
{
    u64 t[4];
    const u64 borrow = ct::sub(t, a, k_n, 4);
    // Keep a only when a < n, i.e. the subtraction borrowed and no carry came in.
    ct::select(r, ct::bit_mask(borrow & (carry ^ 1)), a, t, 4);
    nrv_secure_wipe(t, sizeof t);
}

} // namespace

void p256_scalar_from_bytes(P256Scalar *a, const unsigned char bytes[32])
{
    u64 x[4];
    ct::from_bytes(x, 4, bytes, 32);
    reduce_once(a->v, x, 0);
    nrv_secure_wipe(x, sizeof x);
}

std::uint64_t p256_scalar_from_bytes_checked(P256Scalar *a, const unsigned char bytes[32])
{
    u64 x[4], t[4];
    ct::from_bytes(x, 4, bytes, 32);
    const u64 below = ct::bit_mask(ct::sub(t, x, k_n, 4));
    reduce_once(a->v, x, 0);
    const u64 nonzero = ~p256_scalar_is_zero(a);
    nrv_secure_wipe(x, sizeof x);
    nrv_secure_wipe(t, sizeof t);
    return below & nonzero;
}

void p256_scalar_to_bytes(unsigned char out[32], const P256Scalar *a) { ct::to_bytes(out, 32, a->v, 4); }

void p256_scalar_add(P256Scalar *r, const P256Scalar *a, const P256Scalar *b)
{
    u64 s[4];
    const u64 carry = ct::add(s, a->v, b->v, 4);
    reduce_once(r->v, s, carry);
    nrv_secure_wipe(s, sizeof s);
}

void p256_scalar_neg(P256Scalar *r, const P256Scalar *a)
{
    static const u64 zero[4] = {};
    ct::mod_sub(r->v, zero, a->v, k_n, 4);
}

void p256_scalar_mul(P256Scalar *r, const P256Scalar *a, const P256Scalar *b)
{
    // a·b·R^-1, then ·R^2·R^-1: the plain product.
    u64 t[4];
    mont_mul(t, a->v, b->v);
    mont_mul(r->v, t, k_rr);
    nrv_secure_wipe(t, sizeof t);
}

void p256_scalar_inv(P256Scalar *r, const P256Scalar *a)
{
    u64 base[4], acc[4];
    mont_mul(base, a->v, k_rr); // a·R
    mont_mul(acc, k_one, k_rr); // R, the Montgomery one
    // The exponent n - 2 is public: its bits choose the steps, the value never does.
    for (int bit = 255; bit >= 0; bit--) {
        mont_sqr(acc, acc);
        if ((k_n_minus_2[bit / 64] >> (bit % 64)) & 1)
            mont_mul(acc, acc, base);
    }
    mont_mul(r->v, acc, k_one); // out of Montgomery form
    nrv_secure_wipe(base, sizeof base);
    nrv_secure_wipe(acc, sizeof acc);
}

std::uint64_t p256_scalar_is_zero(const P256Scalar *a)
{
    static const u64 zero[4] = {};
    return ct::equal(a->v, zero, 4);
}

std::uint64_t p256_scalar_is_high(const P256Scalar *a)
{
    u64 t[4];
    const u64 borrow = ct::sub(t, k_half, a->v, 4); // half - a borrows exactly when a > half
    nrv_secure_wipe(t, sizeof t);
    return ct::bit_mask(borrow);
}

void p256_scalar_select(P256Scalar *r, std::uint64_t mask, const P256Scalar *a, const P256Scalar *b)
{
    ct::select(r->v, mask, a->v, b->v, 4);
}
