// RSA key pair generation: primes from the strong generator, and a fresh pair for an environment.
#include <initializer_list>

#include "bignum/bnum_guard.h"
#include "bytebuf_bnum.h"
#include "environment.h"
#include "internal_status.h"
#include "norva.h"
#include "rsa/rsa_keys.h"

namespace {

// Steps from an odd start to the next probable prime. The start itself is never tested, and a
// pending engine error ends the walk (the prime test answers 1 then).
void next_prime(BNUMCTX *ctx, BNUM *x)
{
    if (bnum_mod_int(ctx, x, 2) == 0)
        bnum_add_int(ctx, x, 1, x);
    do
        bnum_add_int(ctx, x, 2, x);
    while (ctx->ERNUM == 0 && !bnum_is_prime(ctx, x));
}

} // namespace

int rsa_generate_status(int result)
{
    return result == NRV_INTERNAL_NOMEM ? NRVERR_MEMORY : NRVERR_OPERATION_FAILED;
}

int rsa_generate(STRONGRNG *generator, int ks, int e, RSAPRIVKEY *priv, RSAPUBKEY *pub)
{
    const int words = (ks - 1) / 32 + 1;
    BnumFrame ctx(words, 0, nullptr, 9);
    if (!ctx.made())
        return NRV_INTERNAL_NOMEM;
    ctx->prime_rounds = 50;
    if (!ctx.ok()) // out of memory, or a context too large to be made
        return nrv_internal_status(ctx->ERNUM, NRV_INTERNAL_NOMEM);
    BNUM *p = ctx.at(0), *q = ctx.at(1), *n = ctx.at(2), *t = ctx.at(3), *hi = ctx.at(4),
         *lo = ctx.at(5), *pm1 = ctx.at(6), *qm1 = ctx.at(7), *lam = ctx.at(8);

    const int m = (ks - 1) / 8 + 1;
    pub->words = priv->words = words;
    pub->e = e;
    if (!bytebuf_init(&pub->n, m))
        return NRV_INTERNAL_NOMEM;
    for (BYTEBUF *b : {&priv->p, &priv->q, &priv->dp, &priv->dq, &priv->c})
        if (!bytebuf_init(b, m / 2 + 2))
            return NRV_INTERNAL_NOMEM;

    bnum_sieve(ctx, 10000);
    const int half = (ks + 1) / 2;
    BNUM *d = hi; // hi is free once q is found
    for (;;) {
        if (ctx->ERNUM != 0)
            break;
        // p: a random start of exactly half bits.
        bnum_pow2(ctx, half, t);
        do
            srng_below(ctx, generator, t, p);
        while (ctx->ERNUM == 0 && bnum_bits(ctx, p) < half);
        next_prime(ctx, p);

        // q from [2^(ks-1) / p + 1, 2^ks / p), so that p * q has ks bits unless the prime walk
        // steps past the upper bound.
        bnum_pow2(ctx, ks, t);
        bnum_divide(ctx, t, p, hi);
        bnum_pow2(ctx, ks - 1, t);
        bnum_divide(ctx, t, p, lo);
        bnum_add_int(ctx, lo, 1, lo);
        do
            srng_below(ctx, generator, hi, q);
        while (ctx->ERNUM == 0 && bnum_compare(q, lo) < 0);
        next_prime(ctx, q);

        bnum_mul(ctx, p, q, n);
        if (ctx->ERNUM != 0 || bnum_bits(ctx, n) != ks)
            continue;

        // lambda = (p - 1)(q - 1) / gcd(p - 1, q - 1); d = e^-1 mod lambda when gcd(e, lambda) = 1.
        if (rsa_private_exponent(ctx, p, q, e, pm1, qm1, lam, t, lo, d) == 1)
            break;
    }

    if (ctx->ERNUM == 0) {
        bnum_to_bytebuf(ctx, n, &pub->n);
        bnum_to_bytebuf(ctx, p, &priv->p);
        bnum_to_bytebuf(ctx, q, &priv->q);
        bnum_copy(d, t);
        bnum_divide(ctx, t, pm1, pm1); // t = d mod (p - 1)
        bnum_to_bytebuf(ctx, t, &priv->dp);
        bnum_copy(d, t);
        bnum_divide(ctx, t, qm1, qm1);
        bnum_to_bytebuf(ctx, t, &priv->dq);
        bnum_invmod(ctx, q, p, t);
        bnum_to_bytebuf(ctx, t, &priv->c);
    }
    return nrv_internal_status(ctx->ERNUM, m);
}

int nrv_new_keypair(NRVENV *env, int keybits)
{
    if (env == nullptr)
        return NRVERR_INVALID_NULL;
    if (env->strong_rng == nullptr)
        return NRVERR_ENV_NOT_READY;
    if (env->rsa_priv != nullptr)
        nrv_keyctx_release(env);
    int status = nrv_keyctx_init(env, keybits, env->auxbits);
    if (status != 0)
        return status;
    RSAPUBKEY *pub = rsa_pubkey_new();
    RSAPRIVKEY *priv = rsa_privkey_new();
    int result = pub && priv ? rsa_generate(env->strong_rng, keybits, RSA_PUBLIC_EXPONENT, priv, pub) : 0;
    if (result <= 0) {
        rsa_pubkey_delete(pub);
        rsa_privkey_delete(priv);
        return pub && priv ? rsa_generate_status(result) : NRV_STATUS_NOMEM;
    }
    env->rsa_priv = priv;
    env->rsa_pub = pub;
    return NRV_OK;
}
