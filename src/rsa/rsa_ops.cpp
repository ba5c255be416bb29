// Raw RSA with the key records: the public and the private (Chinese remainder) operation.
#include "rsa/rsa_ops.h"

#include "bignum/bnum_guard.h"
#include "bytebuf_bnum.h"

namespace {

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

// Releases the frame; the engine's first error as a result code, or result when there was none.
int finish(BnumFrame &f, int result) { return nrv_internal_status(f.close(), result); }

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

    if (pub->e > 0 && bnum_size(n) > 2 && bnum_mod_int(ctx, n, 2) == 1)
        mont_power(ctx, x, pub->e, n, xm, y);
    else
        bnum_power(ctx, x, pub->e, n, y);
    bnum_to_bytebuf(f, y, out);
    return finish(f, 0);
}

int rsa_private_op(BNUM_CALLBACK cb, const RSAPRIVKEY *priv, const BYTEBUF *in, BYTEBUF *out)
{
    if (!priv || !in || !out)
        return NRV_INTERNAL_RANGE;
    BnumFrame f(priv->words, 0, cb, 9);
    if (!f.ok())
        return NRV_INTERNAL_NOMEM;
    BNUMCTX *ctx = f.ctx();
    BNUM *p = f.at(0), *q = f.at(1), *dp = f.at(2), *dq = f.at(3), *c = f.at(4);
    BNUM *x = f.at(5), *n = f.at(6), *m1 = f.at(7), *m2 = f.at(8);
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
    // t = c * (m1 - m2) mod p, into x (no longer needed): the quotient is dropped (q argument
    // = w) and nothing is added (z argument = y).
    bnum_sub(ctx, m1, m2, m1);
    bnum_muladd_div(ctx, c, m1, m1, p, p, x);
    if (bnum_sign(x) < 0)
        bnum_add(ctx, x, p, x);
    bnum_mul(ctx, x, q, n);
    bnum_add(ctx, n, m2, n);
    bnum_to_bytebuf(f, n, out);
    return finish(f, 0);
}

int rsa_private_modulus_bytes(const RSAPRIVKEY *priv)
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
    return finish(f, (bnum_bits(f.ctx(), n) + 7) / 8);
}
