// Raw RSA with the key records: the public operation, and the private one in constant time.
#include "rsa/rsa_ops.h"

#include <algorithm>
#include <cstring>

#include "bignum/bnum_guard.h"
#include "ct/crt_ct.h"
#include "ct/mont_ifma.h"
#include "ct/ct_util.h"
#include "ct/mont_pow_ct.h"
#include "bytebuf_bnum.h"
#include "norvausr/secure_wipe.h"
#include "norvausr/thread_state.h"
#include "rsa/rsa_blind_pool.h"
#include "rsa/rsa_keys.h"

namespace {

using u64 = uint64_t;

// y = x^e mod n by square-and-multiply on Montgomery residues: the same value as the plain
// binary power, without a long division per step. Needs an odd n > 2 and e > 0.
void mont_power(BNUMCTX *ctx, const BNUM *x, int e, const BNUM *n, BNUM *xm, BNUM *y)
{
    bnum_mont_prepare(ctx, n);
    bnum_to_mont(ctx, x, xm);
    bnum_copy(xm, y);
    int top = 30;
    while (!((e >> top) & 1))
        top--;
    for (int bit = top - 1; bit >= 0; bit--) {
        bnum_mont_mul(ctx, y, y, y);
        if ((e >> bit) & 1)
            bnum_mont_mul(ctx, y, xm, y);
    }
    bnum_from_mont(ctx, y, y);
}

// y = x^e mod n on the IFMA kernel, for the moduli it serves (an even word count of 32, 48 or
// 64 words); false, with nothing written, otherwise. The engine gives R² mod n.
bool ifma_power(BNUMCTX *ctx, const BNUM *x, int e, const BNUM *n, BNUM *t, BYTEBUF *out)
{
    const int k = static_cast<int>(bnum_size(n) > 0 ? (n->len & BNUM_LEN_MASK) : 0);
    if (k % 2 != 0 || !(k == 32 || k == 48 || k == 64) || e <= 0 || !mont_ifma_serves(16))
        return false;
    const int nn = k / 2;
    bnum_mont_prepare(ctx, n);
    bnum_to_mont(ctx, ctx->one, t); // R² mod n
    if (ctx->ERNUM)
        return false;
    u64 nl[CT_MAX_LIMBS] = {}, rr[CT_MAX_LIMBS] = {}, xl[CT_MAX_LIMBS] = {}, yl[CT_MAX_LIMBS];
    auto limbs = [](const BNUM *v, u64 *dst) {
        const int len = static_cast<int>(v->len & BNUM_LEN_MASK);
        for (int i = 0; i < len; i++)
            dst[i / 2] |= static_cast<u64>(v->digits[i]) << (32 * (i % 2));
    };
    limbs(n, nl);
    limbs(t, rr);
    limbs(x, xl);
    CtModulus m;
    if (!ct_modulus_init_rr(&m, nl, nn, rr, MONT_KIND_AUTO) || !mont_ifma_pow_public(&m, yl, xl, static_cast<uint32_t>(e)))
        return false;
    unsigned char bytes[8 * CT_MAX_LIMBS];
    ct::to_bytes(bytes, 8 * nn, yl, nn);
    int lead = 0;
    while (lead < 8 * nn && bytes[lead] == 0)
        lead++;
    bytebuf_clear(out);
    if (8 * nn - lead > out->capacity)
        return false;
    bytebuf_append_bytes(bytes + lead, 8 * nn - lead, out);
    return true;
}

// Releases the frame; the engine's first error as a result code, or result when there was none.
int finish(BnumFrame &f, int result) { return nrv_internal_status(f.close(), result); }

constexpr int limbs_for_bytes(int len) { return len <= 0 ? 0 : (len + 7) / 8; }

// The length of b without leading zero bytes, found without a branch on the bytes (records hold
// the shortest form, but a key from elsewhere may carry a zero in front). A length is public.
int significant_bytes(const BYTEBUF &b)
{
    uint64_t seen = 0, lead = 0;
    for (int i = 0; i < b.length; i++) {
        seen |= ct::eq_mask(b.bytes[i], 0) ^ ~uint64_t{0};
        lead += ~seen & 1;
    }
    int len = b.length - static_cast<int>(lead);
    CT_DECLASSIFY(&len, sizeof len);
    return len;
}

// The primes' limb counts as the constant-time path uses them.
int prime_limbs(const BYTEBUF &b) { return limbs_for_bytes(significant_bytes(b)); }

// Everything the constant-time operation holds, wiped when it ends.
struct PrivWork {
    u64 p[CT_MAX_LIMBS], q[CT_MAX_LIMBS], dp[CT_MAX_LIMBS], dq[CT_MAX_LIMBS], c[CT_MAX_LIMBS];
    u64 n[CT_MAX_LIMBS], x[CT_MAX_LIMBS], r[CT_MAX_LIMBS], u[CT_MAX_LIMBS], y[CT_MAX_LIMBS]; // u: r^-1
    // Residues mod p and mod q.
    u64 xp[CT_MAX_LIMBS], xq[CT_MAX_LIMBS], rp[CT_MAX_LIMBS], rq[CT_MAX_LIMBS], up[CT_MAX_LIMBS], uq[CT_MAX_LIMBS];
    u64 tp[CT_MAX_LIMBS], tq[CT_MAX_LIMBS], yp[CT_MAX_LIMBS], yq[CT_MAX_LIMBS];
    unsigned char bytes[8 * CT_MAX_LIMBS]; // the result
    CrtCt crt{};
    PrivWork() = default;
    PrivWork(const PrivWork &) = delete;
    PrivWork &operator=(const PrivWork &) = delete;
    ~PrivWork()
    {
        for (u64 *b : {p, q, dp, dq, c, n, x, r, u, y, xp, xq, rp, rq, up, uq, tp, tq, yp, yq})
            nrv_secure_wipe(b, sizeof(u64) * CT_MAX_LIMBS);
        nrv_secure_wipe(bytes, sizeof bytes);
        crt_ct_wipe(&crt);
    }
};

// Highest non-zero limb + 1 of a public value.
int used_limbs(const u64 *a, int n)
{
    while (n > 0 && a[n - 1] == 0)
        n--;
    return n;
}

// R² mod n (R = 2^(64·nn)) of the last modulus this thread ran a private operation with, kept
// so that each further operation sets its primes up from it (ct_modulus_init_factor) instead of
// by doublings. Public values only.
struct ModulusSquare {
    int nn = 0;
    u64 n[CT_MAX_LIMBS];
    u64 rr[CT_MAX_LIMBS];
};

// That value for the odd public modulus n (highest non-zero limb: used - 1), or null.
const u64 *modulus_square(const u64 *n, int nn, int used)
{
    ModulusSquare &s = nrv_thread_state<ModulusSquare>();
    if (s.nn == nn && std::memcmp(s.n, n, sizeof(u64) * nn) == 0)
        return s.rr;
    s.nn = 0;
    CtModulus m;
    if (!ct_modulus_init(&m, n, nn, used, MONT_KIND_AUTO))
        return nullptr;
    std::memcpy(s.n, n, sizeof(u64) * nn);
    std::memcpy(s.rr, m.rr, sizeof(u64) * nn);
    s.nn = nn;
    return s.rr;
}

// The private operation in constant time for primes of up to n limbs (2n <= CT_MAX_LIMBS):
// the input is blinded with r^e for a fresh r, raised by crt_ct, unblinded with r^-1, and
// released only when it raises back to the input.
int private_op_ct(const RSAPRIVKEY *priv, const BYTEBUF *in, BYTEBUF *out, int n, MontKernelKind kind)
{
    if (n == 0)
        return NRV_INTERNAL_RANGE;
    const int nn = 2 * n;
    const int dn = std::max({n, limbs_for_bytes(priv->dp.length), limbs_for_bytes(priv->dq.length)});
    if (dn > CT_MAX_LIMBS)
        return NRV_INTERNAL_RANGE;
    PrivWork w;
    ct::from_bytes(w.p, n, priv->p.bytes, priv->p.length);
    ct::from_bytes(w.q, n, priv->q.bytes, priv->q.length);
    ct::from_bytes(w.dp, dn, priv->dp.bytes, priv->dp.length);
    ct::from_bytes(w.dq, dn, priv->dq.bytes, priv->dq.length);
    ct::from_bytes(w.c, n, priv->c.bytes, priv->c.length);
    ct::mul(w.n, w.p, n, w.q, n);
    CT_DECLASSIFY(w.n, sizeof(u64) * nn); // the public modulus

    // The input, a public number: below n or refused.
    int skip = 0;
    while (skip < in->length && in->bytes[skip] == 0)
        skip++;
    if (in->length - skip > 8 * nn)
        return NRV_INTERNAL_RANGE;
    ct::from_bytes(w.x, nn, in->bytes + skip, in->length - skip);
    const int used = used_limbs(w.n, nn);
    {
        int i = nn - 1;
        while (i > 0 && w.x[i] == w.n[i])
            i--;
        if (used == 0 || w.x[i] >= w.n[i])
            return NRV_INTERNAL_RANGE;
    }
    if ((w.n[0] & 1) == 0)
        return NRV_INTERNAL_FAULT;
    const CrtCtKey key{n, w.p, w.q, prime_limbs(priv->p), prime_limbs(priv->q), w.dp, w.dq, dn, w.c,
                       modulus_square(w.n, nn, used)};
    if (!crt_ct_init(&w.crt, &key, kind))
        return NRV_INTERNAL_FAULT;
    const CrtCt *crt = &w.crt;
    crt_ct_reduce(crt, w.x, w.xp, w.xq);

    // Everything runs on the residues mod p and mod q, blinded with a fresh pair (r, r^-1).
    const int st = rsa_blind_pair(w.n, nn, used, w.r, w.u);
    if (st != RSA_BLIND_OK)
        return st == RSA_BLIND_NO_ENTROPY  ? NRV_INTERNAL_ENTROPY
               : st == RSA_BLIND_NO_MEMORY ? NRV_INTERNAL_NOMEM
                                           : NRV_INTERNAL_FAULT;
    crt_ct_reduce(crt, w.r, w.rp, w.rq);
    crt_ct_reduce(crt, w.u, w.up, w.uq); // r^-1
    crt_ct_pow_public_mul(crt, w.tp, w.rp, w.xp, w.tq, w.rq, w.xq, RSA_PUBLIC_EXPONENT); // x·r^e

    if (!crt_ct_pow_secret_mul(crt, w.yp, w.tp, w.up, w.yq, w.tq, w.uq)) // (x·r^e)^d·r^-1 = x^d
        return NRV_INTERNAL_FAULT;

    crt_ct_combine(crt, w.y, w.yp, w.yq);

    // Released only when the final number raises back to the input: its residues are taken
    // again from y itself (so a fault in the recombination is caught too) and checked mod p
    // and mod q, which is mod n.
    crt_ct_reduce(crt, w.y, w.yp, w.yq);
    crt_ct_pow_public(crt, w.tp, w.yp, w.tq, w.yq, RSA_PUBLIC_EXPONENT);
    u64 ok = ct::equal(w.tp, w.xp, n) & ct::equal(w.tq, w.xq, n);
    CT_DECLASSIFY(&ok, sizeof ok);
    if (!ok)
        return NRV_INTERNAL_FAULT; // w wipes the faulty result
    CT_DECLASSIFY(w.y, sizeof(u64) * nn); // released

    int len = 8 * used_limbs(w.y, nn);
    ct::to_bytes(w.bytes, len, w.y, nn);
    int lead = 0;
    while (lead < len && w.bytes[lead] == 0)
        lead++;
    bytebuf_clear(out);
    if (len - lead > out->capacity)
        return -1000 - BNUM_ERR_TOOBIG;
    bytebuf_append_bytes(w.bytes + lead, len - lead, out);
    return 0;
}

// Moduli beyond the constant-time kernels' reach (above 8192 bits): the engine's own routines.
int private_op_wide(BNUM_CALLBACK cb, const RSAPRIVKEY *priv, const BYTEBUF *in, BYTEBUF *out)
{
    BnumFrame f(priv->words, 0, cb, 10);
    if (!f.ok())
        return NRV_INTERNAL_NOMEM;
    BNUMCTX *ctx = f.ctx();
    BNUM *p = f.at(0), *q = f.at(1), *dp = f.at(2), *dq = f.at(3), *c = f.at(4);
    BNUM *x = f.at(5), *n = f.at(6), *m1 = f.at(7), *m2 = f.at(8), *v = f.at(9);
    bnum_from_bytebuf(f, priv->p, p);
    bnum_from_bytebuf(f, priv->q, q);
    bnum_from_bytebuf(f, priv->dp, dp);
    bnum_from_bytebuf(f, priv->dq, dq);
    bnum_from_bytebuf(f, priv->c, c);
    bnum_from_bytebuf(f, *in, x);
    bnum_mul(ctx, p, q, n);
    if (ctx->ERNUM)
        return finish(f, 0);
    if (bnum_compare(x, n) >= 0)
        return finish(f, NRV_INTERNAL_RANGE);

    bnum_powmod(ctx, x, dp, p, m1);
    bnum_powmod(ctx, x, dq, q, m2);
    // t = c * (m1 - m2) mod p, into m1: the quotient is dropped (q argument = w) and nothing
    // is added (z argument = y).
    bnum_sub(ctx, m1, m2, m1);
    bnum_muladd_div(ctx, c, m1, m1, p, p, m1);
    if (bnum_sign(m1) < 0)
        bnum_add(ctx, m1, p, m1);
    bnum_mul(ctx, m1, q, p);
    bnum_add(ctx, p, m2, p);
    // The result goes out only when it raises back to the input.
    if (ctx->ERNUM == 0 && bnum_mod_int(ctx, n, 2) == 1) {
        mont_power(ctx, p, RSA_PUBLIC_EXPONENT, n, m2, v);
        if (bnum_compare(v, x) != 0)
            return finish(f, NRV_INTERNAL_FAULT);
    }
    bnum_to_bytebuf(f, p, out);
    return finish(f, 0);
}

} // namespace

int rsa_public_op(BNUM_CALLBACK cb, const RSAPUBKEY *pub, const BYTEBUF *in, BYTEBUF *out)
{
    if (!pub || !in || !out)
        return NRV_INTERNAL_RANGE;
    BnumFrame f(pub->words, 0, cb, 4);
    if (!f.ok())
        return NRV_INTERNAL_NOMEM;
    BNUMCTX *ctx = f.ctx();
    BNUM *n = f.at(0), *x = f.at(1), *y = f.at(2), *xm = f.at(3);
    bnum_from_bytebuf(f, pub->n, n);
    bnum_from_bytebuf(f, *in, x);
    if (ctx->ERNUM)
        return finish(f, 0);
    if (bnum_compare(x, n) >= 0)
        return finish(f, NRV_INTERNAL_RANGE);

    if (pub->e > 0 && bnum_size(n) > 2 && bnum_mod_int(ctx, n, 2) == 1) {
        if (ifma_power(ctx, x, pub->e, n, y, out))
            return finish(f, 0);
        mont_power(ctx, x, pub->e, n, xm, y);
    }
    else
        bnum_power(ctx, x, pub->e, n, y);
    bnum_to_bytebuf(f, y, out);
    return finish(f, 0);
}

int rsa_private_op(BNUM_CALLBACK cb, const RSAPRIVKEY *priv, const BYTEBUF *in, BYTEBUF *out)
{
    if (!priv || !in || !out)
        return NRV_INTERNAL_RANGE;
    const int n = std::max(prime_limbs(priv->p), prime_limbs(priv->q));
    if (2 * n > CT_MAX_LIMBS)
        return private_op_wide(cb, priv, in, out);
    // The callback is never set by the block layer; the constant-time path has no steps to
    // report, so it is called once, as the end of the operation.
    const int r = private_op_ct(priv, in, out, n, MONT_KIND_AUTO);
    if (cb)
        cb();
    return r;
}

int rsa_private_op_kernel(const RSAPRIVKEY *priv, const BYTEBUF *in, BYTEBUF *out, int kernel)
{
    if (!priv || !in || !out)
        return NRV_INTERNAL_RANGE;
    const int n = std::max(prime_limbs(priv->p), prime_limbs(priv->q));
    if (2 * n > CT_MAX_LIMBS)
        return private_op_wide(nullptr, priv, in, out);
    return private_op_ct(priv, in, out, n, static_cast<MontKernelKind>(kernel));
}

const char *rsa_private_kernel_name(const RSAPRIVKEY *priv, int kernel)
{
    if (!priv)
        return nullptr;
    const int n = std::max(prime_limbs(priv->p), prime_limbs(priv->q));
    if (n == 0)
        return nullptr;
    if (2 * n > CT_MAX_LIMBS)
        return kernel == MONT_KIND_AUTO ? "engine (not constant time)" : nullptr;
    // The modulus n = p·q runs on the same kind for blinding and the check.
    MontOps64 ops;
    if (!mont_ops64(2 * n, static_cast<MontKernelKind>(kernel), &ops) && kernel != MONT_KIND_IFMA)
        return nullptr;
    return crt_ct_kernel_name(n, static_cast<MontKernelKind>(kernel));
}

int rsa_private_modulus_bytes(const RSAPRIVKEY *priv)
{
    const int bits = rsa_private_modulus_bits(priv);
    return bits < 0 ? bits : (bits + 7) / 8;
}

int rsa_private_modulus_bits(const RSAPRIVKEY *priv)
{
    if (!priv)
        return NRV_INTERNAL_RANGE;
    BnumFrame f(priv->words, 0, nullptr, 3);
    if (!f.ok())
        return NRV_INTERNAL_NOMEM;
    BNUM *p = f.at(0), *q = f.at(1), *n = f.at(2);
    bnum_from_bytebuf(f, priv->p, p);
    bnum_from_bytebuf(f, priv->q, q);
    bnum_mul(f.ctx(), p, q, n);
    return finish(f, bnum_bits(f.ctx(), n));
}
