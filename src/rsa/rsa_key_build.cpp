// Key records built from numbers: the private exponent, the public record from n and the private
// record from p and q.
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "bignum/bnum_guard.h"
#include "bytebuf_bnum.h"
#include "internal_status.h"
#include "rsa/rsa_keys.h"

namespace {

bool fits(BNUMCTX *ctx, const BNUM *x, const BYTEBUF &b)
{
    return (bnum_bits(ctx, x) + 7) / 8 <= b.capacity;
}

// The private record's five values from p and q, with the seven numbers of block as scratch.
int build_private(BNUMCTX *ctx, const BNUM *p, const BNUM *q, int e, RSAPRIVKEY *priv,
                  const BnumBlockGuard &block)
{
    BNUM *pq = block.at(0), *pm1 = block.at(1), *qm1 = block.at(2), *lam = block.at(3),
         *d = block.at(4), *t = block.at(5), *x = block.at(6);
    bnum_mul(ctx, p, q, pq);
    const int b = bnum_bits(ctx, pq);
    const int k = (b - 1) / 8 + 1;
    for (BYTEBUF *buf : {&priv->p, &priv->q, &priv->dp, &priv->dq, &priv->c})
        if (!bytebuf_init(buf, k / 2 + 2))
            return NRV_INTERNAL_NOMEM;
    priv->words = (b - 1) / 32 + 1;
    if (ctx->ERNUM != 0)
        return NRV_INTERNAL_INVALID_KEY;

    if (rsa_private_exponent(ctx, p, q, e, pm1, qm1, lam, t, x, d) != 1)
        return ctx->ERNUM != 0 ? NRV_INTERNAL_INVALID_KEY : NRV_INTERNAL_RANGE;
    // Nothing below divides by zero: p - 1 and q - 1 are non-zero once lambda is.
    bnum_copy(d, t);
    bnum_divide(ctx, t, pm1, pm1); // t = d mod (p - 1)
    bnum_copy(d, x);
    bnum_divide(ctx, x, qm1, qm1); // x = d mod (q - 1)
    bnum_zero(lam);
    const int gcd = bnum_invmod(ctx, q, p, lam); // lam = q^-1 mod p when gcd is 1
    if (ctx->ERNUM != 0)
        return NRV_INTERNAL_INVALID_KEY;
    if (gcd != 1)
        return NRV_INTERNAL_RANGE;
    // A pair whose primes differ widely in length does not fit the record.
    const std::pair<const BNUM *, BYTEBUF *> values[] = {
        {p, &priv->p}, {q, &priv->q}, {t, &priv->dp}, {x, &priv->dq}, {lam, &priv->c}};
    for (auto [v, buf] : values)
        if (!fits(ctx, v, *buf))
            return NRV_INTERNAL_RANGE;
    for (auto [v, buf] : values)
        bnum_to_bytebuf(ctx, v, buf);
    return ctx->ERNUM != 0 ? NRV_INTERNAL_INVALID_KEY : 0;
}

} // namespace

int rsa_private_exponent(BNUMCTX *ctx, const BNUM *p, const BNUM *q, int e, BNUM *pm1, BNUM *qm1,
                         BNUM *lam, BNUM *t, BNUM *x, BNUM *d)
{
    bnum_sub_int(ctx, p, 1, pm1);
    bnum_sub_int(ctx, q, 1, qm1);
    bnum_mul(ctx, pm1, qm1, lam);
    bnum_gcd(ctx, pm1, qm1, t);
    bnum_divide(ctx, lam, t, lam);
    bnum_set_int(ctx, e, x);
    return bnum_xgcd(ctx, x, lam, d, d, t);
}

int rsa_pubkey_from_modulus(BNUMCTX *ctx, const BNUM *n, int e, RSAPUBKEY *pub)
{
    rsa_pubkey_release(pub);
    const int b = bnum_bits(ctx, n);
    if (!bytebuf_init(&pub->n, (b - 1) / 8 + 1))
        return NRV_INTERNAL_NOMEM;
    pub->words = (b - 1) / 32 + 1;
    pub->e = e;
    ctx->error_control = 1;
    ctx->prime_rounds = 50;
    bnum_set_callback(ctx, nullptr);
    bnum_to_bytebuf(ctx, n, &pub->n);
    return ctx->ERNUM != 0 ? NRV_INTERNAL_INVALID_KEY : 0;
}

int rsa_privkey_from_primes(BNUMCTX *ctx, const BNUM *p, const BNUM *q, int e, RSAPRIVKEY *priv)
{
    rsa_privkey_release(priv);
    ctx->error_control = 1;
    ctx->prime_rounds = 50;
    bnum_set_callback(ctx, nullptr);
    int result = 0;
    {
        const BnumBlockGuard block(ctx, 7);
        if (ctx->ERNUM != 0)
            result = ctx->ERNUM == BNUM_ERR_NOMEM ? NRV_INTERNAL_NOMEM : NRV_INTERNAL_INVALID_KEY;
        else if (block.block == nullptr)
            result = NRV_INTERNAL_NOMEM;
        else
            result = build_private(ctx, p, q, e, priv, block);
    }
    if (ctx->ERNUM != 0)
        std::printf("ERNUM: %d\n", ctx->ERNUM);
    return result;
}
