// Blinding pairs (r, r^-1 mod n) for the RSA private operation, made a batch at a time.
#include "rsa/rsa_blind_pool.h"

#include <cstring>
#include <memory>
#include <new>

#include "bignum/bignum.h"
#include "ct/ct_util.h"
#include "ct/mont_pow_ct.h"
#include "norvausr/fork_epoch.h"
#include "norvausr/secure_wipe.h"
#include "norvausr/thread_state.h"
#include "rsa/rsa_blind_rng.h"

namespace {

using u64 = uint64_t;
constexpr int k_batch = 16;

struct Pool {
    unsigned epoch = 0; // the fork epoch the batch was made in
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

// r uniform in [1, n - 1]: fixed-width words cut to n's bit length, drawn again until they land
// in range. Only the verdict of each draw is made public; a refused draw is never used, so its
// fate tells nothing about the one kept. False without entropy (or after 256 refusals in a row,
// which a modulus whose top bit is set makes impossible in practice).
bool draw_below(const Pool &pl, u64 *r, u64 *scratch, unsigned char *bytes)
{
    const int nn = pl.nn;
    int used = nn;
    while (used > 1 && pl.n[used - 1] == 0)
        used--;
    int top_bits = 64;
    while (top_bits > 1 && (pl.n[used - 1] >> (top_bits - 1)) == 0)
        top_bits--;
    const u64 top_mask = top_bits == 64 ? ~u64{0} : (u64{1} << top_bits) - 1;
    for (int attempt = 0; attempt < 256; attempt++) {
        if (!rsa_blind_random(bytes, 8 * static_cast<size_t>(used)))
            return false;
        ct::from_bytes(r, nn, bytes, 8 * used);
        CT_SECRET(r, sizeof(u64) * nn);
        r[used - 1] &= top_mask;
        u64 any = 0;
        for (int i = 0; i < nn; i++)
            any |= r[i];
        u64 ok = ct::bit_mask(ct::sub(scratch, r, pl.n, nn)) & ~ct::eq_mask(any, 0); // 0 < r < n
        CT_DECLASSIFY(&ok, sizeof ok);
        if (ok)
            return true;
    }
    return false;
}

// A new batch: k_batch uniform r in [1, n - 1], the running products of their Montgomery
// forms, one inversion of the full product times one more such random u, and the walk back that
// peels off one inverse per step. The inversion succeeding is what proves gcd(r, n) = 1 for
// every r of the batch (and for u); a batch that fails it is drawn again.
int refill_once(Pool &pl, Work &w)
{
    const CtModulus *m = &pl.mn;
    const int nn = pl.nn;
    for (int i = 0; i <= k_batch; i++) {
        u64 *dst = i < k_batch ? pl.r[i] : w.z;
        if (!draw_below(pl, dst, w.t, w.bytes))
            return RSA_BLIND_NO_ENTROPY;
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

// Batches are made until one inverts (at most four: for a modulus with two large prime factors
// a failure is all but impossible).
int refill(Pool &pl)
{
    // On the heap: the running products would take 32 KiB of a thread's stack.
    std::unique_ptr<Work> owned(new (std::nothrow) Work);
    if (!owned)
        return RSA_BLIND_NO_MEMORY;
    for (int round = 0;; round++) {
        const int st = refill_once(pl, *owned);
        if (st != RSA_BLIND_NO_INVERSE || round == 3)
            return st;
    }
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
    const bool same = pl.epoch == nrv_fork_epoch() && pl.nn == nn && std::memcmp(pl.n, n, sizeof(u64) * nn) == 0;
    if (!same) {
        nrv_secure_wipe(&pl, sizeof pl);
        std::memcpy(pl.n, n, sizeof(u64) * nn);
        pl.nn = nn;
        if (!ct_modulus_init(&pl.mn, n, nn, used, MONT_KIND_AUTO))
            return RSA_BLIND_NO_INVERSE;
        pl.epoch = nrv_fork_epoch();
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
