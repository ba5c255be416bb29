// A key pair as hexadecimal texts: for scripts (nrv_get_keypair) and for the C-source export.
#include <algorithm>
#include <initializer_list>

#include "bignum/bnum_guard.h"
#include "bytebuf_bnum.h"
#include "environment.h"
#include "internal_status.h"
#include "norva.h"
#include "rsa/rsa_keys.h"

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
    return status < 0 ? NRVERR_OPERATION_FAILED : status;
}

int rsa_key_hex_texts(const RSAPRIVKEY *priv, const RSAPUBKEY *pub, char *p_text, char *q_text,
                      char *n_text)
{
    // Sized for the larger record, so that a public key loaded next to a smaller private one
    // still converts.
    BnumFrame ctx(std::max({priv->words, pub->words, 1}), 0);
    if (!ctx.made() || !ctx->active)
        return NRVERR_MEMORY;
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
        bnum_from_bytebuf(ctx, *part.from, x);
        bnum_to_text(ctx, x, part.to);
    }
    return nrv_internal_status(ctx->ERNUM, NRV_OK);
}
