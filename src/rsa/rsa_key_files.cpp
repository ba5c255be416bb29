// RSA key files: each record number as one upper-case hexadecimal line, written in full before it
// replaces a file.
#include <initializer_list>

#include "bignum/bnum_guard.h"
#include "environment.h"
#include "norva.h"
#include "norvausr/replace_file.h"
#include "norvausr/text_mode.h"
#include "rsa/rsa_keys.h"

namespace {

// Writes each record number as one hexadecimal line into w and finishes it, unplaced. The
// engine error is checked before the file is opened, so that a context that can no longer
// convert numbers never turns an existing key file into empty lines.
int write_key_lines(BNUMCTX *ctx, std::initializer_list<const BYTEBUF *> values, const char *path,
                    ReplaceMode mode, REPLACEFILE *w, bool new_file = false)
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
    if (!(new_file ? replace_open_new(w, path, mode) : replace_open_mode(w, path, mode)))
        return NRVERR_FILE_NOT_FOUND;
    nrv_text_mode(w->f);
    ctx->io_base = 16;
    for (int k = 0; k < i; ++k)
        bnum_write_line(ctx, nums[k], w->f);
    if (ctx->ERNUM != 0) { // the old file stays: the new one is dropped unplaced
        replace_abort(w);
        return NRVERR_INVALID_KEY;
    }
    return replace_finish(w) ? 0 : NRVERR_FILE_IO;
}

int write_one(BNUMCTX *ctx, std::initializer_list<const BYTEBUF *> values, const char *path, ReplaceMode mode)
{
    REPLACEFILE w;
    const int status = write_key_lines(ctx, values, path, mode, &w);
    if (status != 0)
        return status;
    // A target that cannot take the new file (held open on Windows) is one that cannot be created.
    return replace_place(&w) == PlaceResult::placed ? 0 : NRVERR_FILE_NOT_FOUND;
}

} // namespace

int rsa_write_private_file(BNUMCTX *ctx, const RSAPRIVKEY *priv, const char *path)
{
    if (priv == nullptr)
        return NRVERR_INVALID_NULL;
    return write_one(ctx, {&priv->p, &priv->q}, path, ReplaceMode::secret);
}

int rsa_write_public_file(BNUMCTX *ctx, const RSAPUBKEY *pub, const char *path)
{
    if (pub == nullptr)
        return NRVERR_INVALID_NULL;
    return write_one(ctx, {&pub->n}, path, ReplaceMode::owner_only);
}

int rsa_prepare_key_files(BNUMCTX *ctx, const RSAPRIVKEY *priv, const RSAPUBKEY *pub,
                          const char *private_path, const char *public_path, RsaPairFiles *files,
                          bool new_files)
{
    if (priv == nullptr || pub == nullptr)
        return NRVERR_INVALID_NULL;
    if (private_path != nullptr) {
        const int status = write_key_lines(ctx, {&priv->p, &priv->q}, private_path, ReplaceMode::secret, &files->priv,
                                            new_files);
        if (status != 0)
            return status;
    }
    if (public_path != nullptr) {
        const int status = write_key_lines(ctx, {&pub->n}, public_path, ReplaceMode::owner_only, &files->pub, new_files);
        if (status != 0) {
            replace_abort(&files->priv);
            return status;
        }
    }
    return NRV_OK;
}

int rsa_place_pair(RsaPairFiles *files, int cannot_place)
{
    // Both are complete: the public file follows the private one at once. A path that was not
    // given left its file unused.
    if (files->priv.finished && files->pub.finished)
        return replace_place_pair(&files->priv, &files->pub) ? NRV_OK : cannot_place;
    const bool priv = !files->priv.finished || replace_place(&files->priv) == PlaceResult::placed;
    const bool pub = !files->pub.finished || replace_place(&files->pub) == PlaceResult::placed;
    return priv && pub ? NRV_OK : cannot_place;
}

int nrv_write_keypair(NRVENV *env, const char *private_path, const char *public_path)
{
    if (env == nullptr)
        return NRVERR_INVALID_NULL;
    if (env->rsa_priv == nullptr || env->rsa_pub == nullptr)
        return NRVERR_NOT_AVAILABLE;
    if (private_path == nullptr && public_path == nullptr)
        return NRV_OK;
    RsaPairFiles files;
    const int status = rsa_prepare_key_files(env->bnctx, env->rsa_priv, env->rsa_pub, private_path, public_path, &files);
    return status != 0 ? status : rsa_place_pair(&files, NRVERR_FILE_NOT_FOUND);
}
