// The constant-time Chinese-remainder private operation on limb arrays.
#include "bignum/crt_ct.h"

#include "bignum/ct_util.h"
#include "bignum/mont_ifma.h"
#include "bignum/mont_pow_ct.h"
#include "norvausr/secure_wipe.h"

namespace {

using u64 = uint64_t;

// Everything the operation holds, wiped when it ends, whatever the path.
struct CrtWork {
    CtModulus mp, mq;
    u64 xw[2 * CT_MAX_LIMBS];
    u64 xp[CT_MAX_LIMBS], xq[CT_MAX_LIMBS], m1[CT_MAX_LIMBS], m2[CT_MAX_LIMBS];
    u64 h[CT_MAX_LIMBS], t[CT_MAX_LIMBS];
    CrtWork() = default;
    CrtWork(const CrtWork &) = delete;
    CrtWork &operator=(const CrtWork &) = delete;
    ~CrtWork()
    {
        ct_modulus_wipe(&mp);
        ct_modulus_wipe(&mq);
        nrv_secure_wipe(xw, sizeof xw);
        nrv_secure_wipe(xp, sizeof xp);
        nrv_secure_wipe(xq, sizeof xq);
        nrv_secure_wipe(m1, sizeof m1);
        nrv_secure_wipe(m2, sizeof m2);
        nrv_secure_wipe(h, sizeof h);
        nrv_secure_wipe(t, sizeof t);
    }
};

} // namespace

bool crt_ct(const CrtCtKey *k, const u64 *x, u64 *y, MontKernelKind kind)
{
    const int n = k->n;
    if (n < 1 || 2 * n > 2 * CT_MAX_LIMBS || k->dn < n)
        return false;
    const bool vector = (kind == MONT_KIND_AUTO || kind == MONT_KIND_IFMA) && mont_ifma_serves(n);
    if (kind == MONT_KIND_IFMA && !vector)
        return false;
    // The vector kernel takes its set-up and the recombination from the best 64-bit kernel.
    const MontKernelKind scalar = kind == MONT_KIND_IFMA ? MONT_KIND_AUTO : kind;
    CrtWork w;
    if (!ct_modulus_init(&w.mp, k->p, n, k->p_used, scalar) || !ct_modulus_init(&w.mq, k->q, n, k->q_used, scalar))
        return false;
    // x mod p and x mod q: x < p·q < p·R and < q·R, as both primes fit n limbs.
    for (int i = 0; i < 2 * n; i++)
        w.xw[i] = x[i];
    ct_reduce_wide(&w.mp, w.xp, w.xw);
    for (int i = 0; i < 2 * n; i++)
        w.xw[i] = x[i];
    ct_reduce_wide(&w.mq, w.xq, w.xw);

    if (vector) {
        if (!mont_ifma_pow2(&w.mp, &w.mq, w.m1, w.xp, k->dp, w.m2, w.xq, k->dq, k->dn))
            return false;
    } else {
        ct_pow(&w.mp, w.m1, w.xp, k->dp, k->dn);
        ct_pow(&w.mq, w.m2, w.xq, k->dq, k->dn);
    }

    // h = (m1 - m2 mod p) mod p; t = c·h mod p (c·R first, so the product drops the R).
    for (int i = 0; i < 2 * n; i++)
        w.xw[i] = i < n ? w.m2[i] : 0;
    ct_reduce_wide(&w.mp, w.h, w.xw);
    ct::mod_sub(w.h, w.m1, w.h, w.mp.p, n);
    ct_to_mont(&w.mp, w.t, k->c);
    ct_mont_mul(&w.mp, w.t, w.t, w.h);
    // y = m2 + t·q < q + (p - 1)·q = p·q: no carry out of 2n limbs.
    ct::mul(y, w.t, n, k->q, n);
    for (int i = 0; i < 2 * n; i++)
        w.xw[i] = i < n ? w.m2[i] : 0;
    ct::add(y, y, w.xw, 2 * n);
    return true;
}

const char *crt_ct_kernel_name(int n, MontKernelKind kind)
{
    if ((kind == MONT_KIND_AUTO || kind == MONT_KIND_IFMA) && mont_ifma_serves(n))
        return "AVX-512 IFMA, both primes side by side";
    if (kind == MONT_KIND_IFMA)
        return nullptr;
    MontOps64 ops, portable;
    if (!mont_ops64(n, kind, &ops) || !mont_ops64(n, MONT_KIND_PORTABLE, &portable))
        return nullptr;
    return ops.mul == portable.mul ? "portable 64-bit" : "MULX/ADX";
}
