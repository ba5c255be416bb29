// RSA key pair generation and the environment's key pair operations.
#include <algorithm>
#include <initializer_list>

#include "bignum/bnum_guard.h"
#include "environment.h"
#include "norva.h"
#include "rsa/rsa_keys.h"

namespace {

int engine_status(const BNUMCTX *ctx)
{
    switch (ctx->ERNUM) {
    case 0:
        return 0;
    case BNUM_ERR_NOMEM:
        return -6;
    case BNUM_ERR_DIVZERO:
        return -7;
    default:
        return -1000 - ctx->ERNUM;
    }
}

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

void store(BNUMCTX *ctx, const BNUM *x, BYTEBUF *b)
{
    b->length = bnum_to_bytes(ctx, b->capacity, x, b->bytes, 0);
}

} // namespace

int rsa_generate_status(int result)
{
    return result == -6 ? NRVERR_MEMORY : NRVERR_OPERATION_FAILED;
}

int rsa_generate(STRONGRNG *generator, int ks, int e, RSAPRIVKEY *priv, RSAPUBKEY *pub)
{
    const int words = (ks - 1) / 32 + 1;
    BnumCtxGuard ctx(bnum_ctx_create(words, 0));
    if (ctx.ctx == nullptr)
        return -6;
    ctx->error_control = 1;
    ctx->prime_rounds = 50;
    BnumBlockGuard block(ctx, 9);
    if (block.block == nullptr) // out of memory, or a context too large to be made
        return ctx->ERNUM != 0 ? engine_status(ctx) : -6;
    BNUM *p = block.at(0), *q = block.at(1), *n = block.at(2), *t = block.at(3), *hi = block.at(4),
         *lo = block.at(5), *pm1 = block.at(6), *qm1 = block.at(7), *lam = block.at(8);

    const int m = (ks - 1) / 8 + 1;
    pub->words = priv->words = words;
    pub->e = e;
    if (!bytebuf_init(&pub->n, m))
        return -6;
    for (BYTEBUF *b : {&priv->p, &priv->q, &priv->dp, &priv->dq, &priv->c})
        if (!bytebuf_init(b, m / 2 + 2))
            return -6;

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
        store(ctx, n, &pub->n);
        store(ctx, p, &priv->p);
        store(ctx, q, &priv->q);
        bnum_copy(d, t);
        bnum_divide(ctx, t, pm1, pm1); // t = d mod (p - 1)
        store(ctx, t, &priv->dp);
        bnum_copy(d, t);
        bnum_divide(ctx, t, qm1, qm1);
        store(ctx, t, &priv->dq);
        bnum_invmod(ctx, q, p, t);
        store(ctx, t, &priv->c);
    }
    int status = engine_status(ctx);
    return status != 0 ? status : m;
}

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

namespace {

// Digits of the shortest hexadecimal text of a big-endian byte string: a top byte below 0x10
// gives one digit, not two (zero is written as "0").
int hex_digits(const BYTEBUF &b)
{
    if (b.length <= 0)
        return 1;
    return 2 * b.length - (b.bytes[0] < 0x10 ? 1 : 0);
}

} // namespace

int nrv_get_keypair(NRVENV *env, char *p_text, char *q_text, char *n_text)
{
    if (env == nullptr)
        return NRVERR_INVALID_NULL;
    const RSAPRIVKEY *priv = env->rsa_priv;
    const RSAPUBKEY *pub = env->rsa_pub;
    if (priv == nullptr || pub == nullptr)
        return NRVERR_NOT_AVAILABLE;
    // Each text and its terminator must fit an output of NRVPAR_MAX_PATH bytes.
    for (const BYTEBUF *b : {&priv->p, &priv->q, &pub->n})
        if (hex_digits(*b) + 1 > NRVPAR_MAX_PATH)
            return NRVERR_INPUT_TOO_BIG;
    const int status = rsa_key_hex_texts(priv, pub, p_text, q_text, n_text);
    return status == -1 ? NRVERR_OPERATION_FAILED : status;
}

int rsa_key_hex_texts(const RSAPRIVKEY *priv, const RSAPUBKEY *pub, char *p_text, char *q_text,
                      char *n_text)
{
    // Sized for the larger record, so that a public key loaded next to a smaller private one
    // still converts.
    BnumCtxGuard ctx(bnum_ctx_create(std::max({priv->words, pub->words, 1}), 0));
    if (ctx.ctx == nullptr || !ctx->active)
        return NRVERR_MEMORY;
    ctx->error_control = 1;
    ctx->io_base = 16;
    BnumGuard x(bnum_new(ctx, 0));
    if (x.x == nullptr)
        return NRVERR_MEMORY;
    const struct {
        const BYTEBUF *from;
        char *to;
    } parts[] = {{&priv->p, p_text}, {&priv->q, q_text}, {&pub->n, n_text}};
    for (const auto &part : parts) {
        if (part.to == nullptr)
            continue;
        bnum_from_bytes(ctx, part.from->length, part.from->bytes, x);
        bnum_to_text(ctx, x, part.to);
    }
    return ctx->ERNUM == 0 ? NRV_OK : -1;
}

int nrv_keys_loaded(NRVENV *env)
{
    if (env == nullptr)
        return 0;
    return (env->rsa_pub != nullptr ? NRVPAR_PUBKEY : 0) | (env->rsa_priv != nullptr ? NRVPAR_PRIVKEY : 0);
}
