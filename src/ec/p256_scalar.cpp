// Scalars modulo P-256's group order: the generic 4-limb modulus arithmetic with n's constants.
#include "ec/p256_scalar.h"

#include "ct/ct_util.h"
#include "ec/scalar_mod.h"
#include "norvausr/secure_wipe.h"

namespace {

using u64 = std::uint64_t;

constexpr ScalarModulus k_order = {
    {0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000},
    {0xf3b9cac2fc63254f, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000},
    {0x83244c95be79eea2, 0x4699799c49bd6fa6, 0x2845b2392b6bec59, 0x66e12d94f3d95620},
    0xccd1c8aaee00bc4f,
};
constexpr u64 k_half[4] = {0x79dce5617e3192a8, 0xde737d56d38bcf42, 0x7fffffffffffffff, 0x7fffffff80000000};

} // namespace

void p256_scalar_from_bytes(P256Scalar *a, const unsigned char bytes[32])
{
    u64 x[4];
    ct::from_bytes(x, 4, bytes, 32);
    scalar_mod_reduce_once(k_order, a->v, x, 0); // x < 2^256 < 2n
    nrv_secure_wipe(x, sizeof x);
}

std::uint64_t p256_scalar_from_bytes_checked(P256Scalar *a, const unsigned char bytes[32])
{
    u64 x[4];
    ct::from_bytes(x, 4, bytes, 32);
    const u64 below = scalar_mod_below(k_order, x);
    scalar_mod_reduce_once(k_order, a->v, x, 0);
    nrv_secure_wipe(x, sizeof x);
    return below & ~p256_scalar_is_zero(a);
}

void p256_scalar_to_bytes(unsigned char out[32], const P256Scalar *a) { ct::to_bytes(out, 32, a->v, 4); }

void p256_scalar_add(P256Scalar *r, const P256Scalar *a, const P256Scalar *b) { scalar_mod_add(k_order, r->v, a->v, b->v); }
void p256_scalar_neg(P256Scalar *r, const P256Scalar *a) { scalar_mod_neg(k_order, r->v, a->v); }
void p256_scalar_mul(P256Scalar *r, const P256Scalar *a, const P256Scalar *b) { scalar_mod_mul(k_order, r->v, a->v, b->v); }
void p256_scalar_inv(P256Scalar *r, const P256Scalar *a) { scalar_mod_inv(k_order, r->v, a->v); }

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
