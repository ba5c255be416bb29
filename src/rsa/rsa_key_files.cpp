// RSA key files: each record number as one upper-case hexadecimal line, written in full before it
// replaces a file.
#include <initializer_list>

#include "bignum/bnum_guard.h"
#include "environment.h"
#include "norva.h"
#include "norvausr/replace_file.h"
#include "rsa/rsa_keys.h"

namespace {

// Writes each record number as one hexadecimal line. The engine error is checked before the
// file is opened, so that a context that can no longer convert numbers never turns an existing
// key file into empty lines.
int write_key_lines(BNUMCTX *ctx, std::initializer_list<const BYTEBUF *> values, const char *path)
{
    if (ctx == nullptr || path == nullptr)
        return NRVERR_INVALID_NULL;
    if (ctx->ERNUM != 0)
        return NRVERR_INVALID_KEY;
    BnumGuard a(bnum_new(ctx, 0)), b(bnum_new(ctx, 0));
    BNUM *nums[] = {a, b};
    int i = 0;
    for (const BYTEBUF *v : values)
        bnum_from_bytes(ctx, v->length, v->bytes, nums[i++]);
    if (ctx->ERNUM != 0)
        return NRVERR_INVALID_KEY;
    REPLACEFILE w;
    if (!replace_open_private(&w, path))
        return NRVERR_FILE_NOT_FOUND;
    ctx->io_base = 16;
    for (int k = 0; k < i; ++k)
        bnum_write_line(ctx, nums[k], w.f);
    if (ctx->ERNUM != 0) // the old file stays: the new one is dropped uncommitted
        return NRVERR_INVALID_KEY;
    return replace_commit(&w) ? 0 : NRVERR_FILE_IO;
}

} // namespace

int rsa_write_private_file(BNUMCTX *ctx, const RSAPRIVKEY *priv, const char *path)
{
    if (priv == nullptr)
        return NRVERR_INVALID_NULL;
    return write_key_lines(ctx, {&priv->p, &priv->q}, path);
}

int rsa_write_public_file(BNUMCTX *ctx, const RSAPUBKEY *pub, const char *path)
{
    if (pub == nullptr)
        return NRVERR_INVALID_NULL;
    return write_key_lines(ctx, {&pub->n}, path);
}

int nrv_write_keypair(NRVENV *env, const char *private_path, const char *public_path)
{
    if (env == nullptr)
        return NRVERR_INVALID_NULL;
    if (env->rsa_priv == nullptr || env->rsa_pub == nullptr)
        return NRVERR_NOT_AVAILABLE;
    if (private_path != nullptr) {
        int status = rsa_write_private_file(env->bnctx, env->rsa_priv, private_path);
        if (status != 0)
            return status;
    }
    if (public_path != nullptr)
        return rsa_write_public_file(env->bnctx, env->rsa_pub, public_path);
    return NRV_OK;
}
