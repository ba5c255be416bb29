// Key records loaded into an environment: from key files, from hexadecimal texts, and built from
// the numbers last read or loaded; and which records an environment holds.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "bignum/bnum_guard.h"
#include "bignum/prime_bpsw.h"
#include "environment.h"
#include "norva.h"
#include "norvausr/text_file.h"
#include "rsa/rsa_keys.h"

namespace {

// Replaces env's public record by one built from num_n and checks it against the key size.
int finish_public(NRVENV *env)
{
    rsa_pubkey_delete(env->rsa_pub);
    env->rsa_pub = rsa_pubkey_new();
    if (env->rsa_pub == nullptr)
        return NRV_STATUS_NOMEM;
    if (rsa_pubkey_from_modulus(env->bnctx, env->num_n, RSA_PUBLIC_EXPONENT, env->rsa_pub) != 0)
        return NRVERR_INVALID_KEY;
    const int a = env->rsa_pub->n.length - env->keybits / 8;
    return a >= 2 || a <= -2 ? NRVERR_KEYSIZE_MISMATCH_ENV : NRV_OK;
}

// The same for the private record from num_p and num_q, after testing both for primality.
int finish_private(NRVENV *env)
{
    BNUMCTX *ctx = env->bnctx;
    const bool primes = bnum_is_prime_bpsw(ctx, env->num_p) && bnum_is_prime_bpsw(ctx, env->num_q);
    rsa_privkey_delete(env->rsa_priv);
    env->rsa_priv = rsa_privkey_new();
    if (env->rsa_priv == nullptr)
        return NRV_STATUS_NOMEM;
    if (rsa_privkey_from_primes(ctx, env->num_p, env->num_q, RSA_PUBLIC_EXPONENT, env->rsa_priv) != 0)
        return NRVERR_INVALID_KEY;
    if (!primes)
        return NRVERR_INVALID_KEY;
    const int b = env->rsa_priv->p.length + env->rsa_priv->q.length - env->keybits / 8;
    return b > 1 || b < -1 ? NRVERR_KEYSIZE_MISMATCH_ENV : NRV_OK;
}

// Reads one number a line from the key file at path into the given numbers of env.
int read_key_lines(NRVENV *env, const char *path, std::initializer_list<BNUM *NRVENV::*> numbers)
{
    TextFileReader f;
    if (!nrv_open_text_file(f, path))
        return NRVERR_FILE_NOT_FOUND;
    if (env->bnctx == nullptr)
        return NRVERR_ENV_NOT_READY;
    env->bnctx->io_base = 16;
    for (BNUM *NRVENV::*x : numbers)
        bnum_read_line(env->bnctx, env->*x, f.f);
    return NRV_OK;
}

} // namespace

int nrv_read_public_key(NRVENV *env, const char *path)
{
    if (env == nullptr || path == nullptr)
        return NRVERR_INVALID_NULL;
    const int status = read_key_lines(env, path, {&NRVENV::num_n});
    return status != NRV_OK ? status : finish_public(env);
}

int nrv_read_private_key(NRVENV *env, const char *path)
{
    if (env == nullptr || path == nullptr)
        return NRVERR_INVALID_NULL;
    const int status = read_key_lines(env, path, {&NRVENV::num_p, &NRVENV::num_q});
    return status != NRV_OK ? status : finish_private(env);
}

namespace {

// Parses a key text up to its zero byte or first line end, where a CR right before the LF is
// part of the line end (a line taken from a file written in Windows text mode).
void parse_key_text(BNUMCTX *ctx, BNUM *x, const char *text)
{
    const char *lf = std::strchr(text, '\n');
    if (lf != nullptr && lf > text && lf[-1] == '\r') {
        if (lf - 1 == text) {
            bnum_from_text(ctx, x, "");
            return;
        }
        ctx->input_length = static_cast<int>(lf - 1 - text);
    }
    bnum_from_text(ctx, x, text);
}

} // namespace

int nrv_load_public_key(NRVENV *env, const char *n_text)
{
    if (env == nullptr || n_text == nullptr)
        return NRVERR_INVALID_NULL;
    if (env->bnctx == nullptr)
        return NRVERR_ENV_NOT_READY;
    env->bnctx->io_base = 16;
    parse_key_text(env->bnctx, env->num_n, n_text);
    return finish_public(env);
}

int nrv_load_private_key(NRVENV *env, const char *p_text, const char *q_text)
{
    if (env == nullptr || p_text == nullptr || q_text == nullptr)
        return NRVERR_INVALID_NULL;
    if (env->bnctx == nullptr)
        return NRVERR_ENV_NOT_READY;
    env->bnctx->io_base = 16;
    parse_key_text(env->bnctx, env->num_p, p_text);
    parse_key_text(env->bnctx, env->num_q, q_text);
    return finish_private(env);
}

int nrv_parse_keypair(NRVENV *env)
{
    if (env == nullptr)
        return NRVERR_INVALID_NULL;
    if (env->bnctx == nullptr)
        return NRVERR_ENV_NOT_READY;
    if (env->rsa_pub == nullptr && (env->rsa_pub = rsa_pubkey_new()) == nullptr)
        return NRV_STATUS_NOMEM;
    if (env->rsa_priv == nullptr && (env->rsa_priv = rsa_privkey_new()) == nullptr)
        return NRV_STATUS_NOMEM;
    if (env->rsa_priv->words != 0)
        return NRVERR_ALREADY_LOADED;
    BNUMCTX *ctx = env->bnctx;
    if (rsa_privkey_from_primes(ctx, env->num_p, env->num_q, RSA_PUBLIC_EXPONENT, env->rsa_priv) != 0)
        return NRVERR_INVALID_KEY;
    if (env->rsa_pub->words != 0)
        return NRVERR_ALREADY_LOADED;
    if (rsa_pubkey_from_modulus(ctx, env->num_n, RSA_PUBLIC_EXPONENT, env->rsa_pub) != 0)
        return NRVERR_INVALID_KEY;
    BnumGuard pq(bnum_new(ctx, 0));
    bnum_mul(ctx, env->num_p, env->num_q, pq);
    if (ctx->ERNUM != 0)
        return NRVERR_INVALID_KEY;
    env->keybits = bnum_bits(ctx, pq);
    return bnum_compare(pq, env->num_n) != 0 ? NRVERR_INVALID_KEY : NRV_OK;
}

int nrv_keys_loaded(NRVENV *env)
{
    if (env == nullptr)
        return 0;
    return (env->rsa_pub != nullptr ? NRVPAR_PUBKEY : 0) | (env->rsa_priv != nullptr ? NRVPAR_PRIVKEY : 0);
}
