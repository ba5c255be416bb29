// Blinding pairs (r, r^-1 mod n) for the RSA private operation, made a batch at a time.
#include "rsa/rsa_blind_pool.h"

#include <cstring>
#include <memory>
#include <new>

#include "bignum/bignum.h"
#include "ct/ct_util.h"
#include "ct/mont_pow_ct.h"
#include "norvausr/process_id.h"
#include "norvausr/secure_wipe.h"
#include "norvausr/thread_state.h"
#include "rsa/rsa_blind_rng.h"

namespace {

using u64 = uint64_t;
constexpr int k_batch = 16;

struct Pool {
    long owner = 0;
    int nn = 0, left = 0;
    u64 n[CT_MAX_LIMBS];
    CtModulus mn;
    u64 r[k_batch][CT_MAX_LIMBS], ri[k_batch][CT_MAX_LIMBS];
};

struct PoolFree {
    void operator()(Pool *p) const
    {
        nrv_secure_wipe(p, sizeof *p);
        ::operator delete(p);
    }
};

using PoolHolder = std::unique_ptr<Pool, PoolFree>; // per thread: nrv_thread_state<PoolHolder>()

// Limb arrays of the largest size, wiped when the scope ends.
struct Work {
    u64 pre[k_batch][CT_MAX_LIMBS], rm[k_batch][CT_MAX_LIMBS];
    u64 inv[CT_MAX_LIMBS], t[CT_MAX_LIMBS], z[CT_MAX_LIMBS];
    unsigned char bytes[8 * CT_MAX_LIMBS];
    Work() = default;
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;
    ~Work() { nrv_secure_wipe(this, sizeof *this); }
};

// z = z^-1 mod n (z public: a product with an unknown random factor); false without one.
bool invert_public(const u64 *n, int nn, u64 *z, unsigned char *scratch)
{
    BNUMCTX *ctx = bnum_ctx_create(4 * nn + 4, 0);
    if (!ctx)
        return false;
    void *block = bnum_block_alloc(ctx, 3);
    bool ok = false;
    if (block) {
        BNUM *bz = bnum_block_at(ctx, block, 0), *bn = bnum_block_at(ctx, block, 1), *bi = bnum_block_at(ctx, block, 2);
        ct::to_bytes(scratch, 8 * nn, z, nn);
        bnum_from_bytes(ctx, 8 * nn, scratch, bz);
        ct::to_bytes(scratch, 8 * nn, n, nn);
        bnum_from_bytes(ctx, 8 * nn, scratch, bn);
        ok = bnum_invmod(ctx, bz, bn, bi) == 1 && ctx->ERNUM == 0;
        const int len = ok ? bnum_to_bytes(ctx, 8 * nn, bi, scratch, 1) : 0;
        ok = ok && ctx->ERNUM == 0;
        ct::from_bytes(z, nn, scratch, ok ? len : 0);
        bnum_block_free(ctx, block, 3);
    }
    bnum_ctx_release(ctx);
    nrv_secure_wipe(scratch, 8 * static_cast<size_t>(nn));
    return ok;
}

// A new batch: k_batch random r below n (r0·R^-1 for random r0 below R), the running products
// of their Montgomery forms, one inversion of the full product times a random u, and the walk
// back that peels off one inverse per step.
int refill(Pool &pl)
{
    const CtModulus *m = &pl.mn;
    const int nn = pl.nn;
    // On the heap: the running products would take 32 KiB of a thread's stack.
    std::unique_ptr<Work> owned(new (std::nothrow) Work);
    if (!owned)
        return RSA_BLIND_NO_MEMORY;
    Work &w = *owned;
    for (int i = 0; i <= k_batch; i++) {
        if (!rsa_blind_random(w.bytes, 8 * static_cast<size_t>(nn)))
            return RSA_BLIND_NO_ENTROPY;
        u64 *dst = i < k_batch ? pl.r[i] : w.z;
        ct::from_bytes(dst, nn, w.bytes, 8 * nn);
        CT_SECRET(dst, sizeof(u64) * nn);
        ct_from_mont(m, dst, dst);
        if (i < k_batch)
            ct_to_mont(m, w.rm[i], dst);
    }
    std::memcpy(w.pre[0], w.rm[0], sizeof(u64) * nn);
    for (int i = 1; i < k_batch; i++)
        ct_mont_mul(m, w.pre[i], w.pre[i - 1], w.rm[i]);
    // u (in w.z, ordinary form) times the product: the value inverted in variable time.
    ct_to_mont(m, w.inv, w.z);
    ct_mont_mul(m, w.t, w.pre[k_batch - 1], w.z); // P·R·u·R^-1 = P·u
    CT_DECLASSIFY(w.t, sizeof(u64) * nn);
    if (!invert_public(pl.n, nn, w.t, w.bytes))
        return RSA_BLIND_NO_INVERSE;
    ct_to_mont(m, w.z, w.t);
    ct_mont_mul(m, w.inv, w.inv, w.z); // u·(P·u)^-1, in Montgomery form: P^-1·R
    for (int i = k_batch - 1; i > 0; i--) {
        ct_mont_mul(m, w.t, w.inv, w.pre[i - 1]); // r_i^-1·R
        ct_from_mont(m, pl.ri[i], w.t);
        ct_mont_mul(m, w.inv, w.inv, w.rm[i]);
    }
    ct_from_mont(m, pl.ri[0], w.inv);
    pl.left = k_batch;
    return RSA_BLIND_OK;
}

} // namespace

int rsa_blind_pair(const u64 *n, int nn, int used, u64 *r, u64 *ri)
{
    if (nn < 1 || nn > CT_MAX_LIMBS)
        return RSA_BLIND_NO_INVERSE;
    PoolHolder &t_pool = nrv_thread_state<PoolHolder>();
    if (!t_pool) {
        Pool *p = static_cast<Pool *>(::operator new(sizeof(Pool), std::nothrow));
        if (!p)
            return RSA_BLIND_NO_MEMORY;
        std::memset(static_cast<void *>(p), 0, sizeof *p);
        t_pool.reset(p);
    }
    Pool &pl = *t_pool;
    const bool same = pl.owner == nrv_process_id() && pl.nn == nn && std::memcmp(pl.n, n, sizeof(u64) * nn) == 0;
    if (!same) {
        nrv_secure_wipe(&pl, sizeof pl);
        std::memcpy(pl.n, n, sizeof(u64) * nn);
        pl.nn = nn;
        if (!ct_modulus_init(&pl.mn, n, nn, used, MONT_KIND_AUTO))
            return RSA_BLIND_NO_INVERSE;
        pl.owner = nrv_process_id();
    }
    if (pl.left == 0) {
        const int st = refill(pl);
        if (st != RSA_BLIND_OK)
            return st;
    }
    pl.left--;
    std::memcpy(r, pl.r[pl.left], sizeof(u64) * nn);
    std::memcpy(ri, pl.ri[pl.left], sizeof(u64) * nn);
    nrv_secure_wipe(pl.r[pl.left], sizeof(u64) * nn);
    nrv_secure_wipe(pl.ri[pl.left], sizeof(u64) * nn);
    return RSA_BLIND_OK;
}
