// OAEP-padded RSA blocks and the direction flag.
#include "rsa/rsa_block.h"

#include <cstring>

#include "ct/ct_util.h"
#include "rsa/oaep.h"
#include "rsa/rsa_ops.h"

namespace {

// out = in raised with the key for this way, as exactly k bytes (out's capacity), and the
// verdict as a mask: all ones when the input was below the modulus and, for the private key,
// the result checked. The private result stays secret, and so does its verdict; the public
// key's is public anyway. Non-zero: a failure no input or key value decides.
int raise(const NRVENV *env, bool encrypt, const BYTEBUF *in, BYTEBUF *out, uint64_t *ok)
{
    const int k = out->capacity;
    out->length = 0;
    if (rsa_uses_private(env, encrypt)) {
        const int st = rsa_private_op_fixed(env->rsa_priv, in, out->bytes, k, ok);
        out->length = st == 0 ? k : 0;
        return st;
    }
    const int st = rsa_public_op(nullptr, env->rsa_pub, in, out);
    *ok = st == 0 && bytebuf_pad_left(out, k) ? ~uint64_t{0} : 0;
    if (st == NRV_INTERNAL_RANGE) {
        out->length = k;
        std::memset(out->bytes, 0, static_cast<size_t>(k));
        return 0;
    }
    return st;
}

// A read-only view of caller bytes as a buffer (never freed).
BYTEBUF view(const unsigned char *bytes, int len)
{
    // The const_cast only satisfies the field's type. Length equals capacity, and a view must be
    // passed only as a const input.
    return BYTEBUF{len, len, const_cast<unsigned char *>(bytes)};
}

} // namespace

RsaLayout rsa_layout(int keybits)
{
    // For 2048 bits this is 255 - 64 - 1 = 190 message bytes in a 256-byte block. The smallest
    // size accepted is 536 bits, where 66 - 65 leaves one byte.
    const int message = (keybits - 1) / 8 - 2 * OAEP_HASH_LEN - 1;
    if (keybits <= 0 || keybits % 8 != 0 || message < 1)
        return {0, 0};
    return {keybits / 8, message};
}

// With direction 1 and decryption both sides are false, hence equal, and the private key is
// picked.
bool rsa_uses_private(const NRVENV *env, bool encrypt) { return (env->rsa_dir == 0) == encrypt; }

int rsa_block_check(const NRVENV *env, bool encrypt)
{
    if (!env)
        return NRVERR_INVALID_NULL;
    const bool priv = rsa_uses_private(env, encrypt);
    // This test has to precede the modulus length below, which is read from the chosen record.
    if (priv ? !env->rsa_priv : !env->rsa_pub)
        return NRVERR_KEYS_NOT_LOADED;
    const RsaLayout lay = rsa_layout(env->keybits);
    if (lay.block == 0)
        return NRVERR_INVALID_KEYLEN;
    const int modulus_bytes = priv ? rsa_private_modulus_bytes(env->rsa_priv) : env->rsa_pub->n.length;
    if (modulus_bytes == NRV_INTERNAL_NOMEM)
        return NRV_STATUS_NOMEM;
    return modulus_bytes == lay.block ? NRV_OK : NRVERR_INVALID_KEYLEN;
}

int rsa_encrypt_block(NRVENV *env, RSABLOCK *block)
{
    // A null env goes on to rsa_block_check, which reports it. On any failed check the block is
    // left untouched, out_len included.
    const int st = env && !block ? NRVERR_INVALID_NULL : rsa_block_check(env, true);
    return st ? st : rsa_encrypt_checked_block(env, block);
}

int rsa_decrypt_block(NRVENV *env, RSABLOCK *block)
{
    const int st = env && !block ? NRVERR_INVALID_NULL : rsa_block_check(env, false);
    return st ? st : rsa_decrypt_checked_block(env, block);
}

int rsa_encrypt_checked_block(NRVENV *env, RSABLOCK *block)
{
    if (!env || !block || !block->out || (!block->in && block->in_len > 0))
        return NRVERR_INVALID_NULL;
    block->out_len = 0;
    const int S = env->keybits;
    const RsaLayout lay = rsa_layout(S);
    const int k1 = (S - 1) / 8 + 1;
    // A message longer than k1 bytes is cut there; oaep_encode then refuses it as too long.
    const BYTEBUF m = view(block->in, block->in_len < k1 ? block->in_len : k1);
    ScopedBytebuf f;
    if (!f.init(k1))
        return NRV_STATUS_NOMEM;
    if (!oaep_encode(&m, env->strong_rng, S - 1, &f.b))
        return NRVERR_OPERATION_FAILED;
    // The result goes straight to the caller's B bytes; an encrypted block is public once it
    // has been checked.
    BYTEBUF c{0, lay.block, block->out};
    uint64_t ok = 0;
    const int st = raise(env, true, &f.b, &c, &ok);
    CT_DECLASSIFY(&ok, sizeof ok);
    CT_DECLASSIFY(block->out, static_cast<size_t>(lay.block));
    if (st != 0 || !ok)
        return NRVERR_OPERATION_FAILED;
    block->out_len = lay.block;
    return NRV_OK;
}

int rsa_decrypt_checked_block(NRVENV *env, RSABLOCK *block)
{
    if (!env || !block || !block->out || (!block->in && block->in_len > 0))
        return NRVERR_INVALID_NULL;
    block->out_len = 0;
    const int S = env->keybits;
    const int k1 = (S - 1) / 8 + 1;
    const BYTEBUF x = view(block->in, block->in_len < k1 ? block->in_len : k1);
    ScopedBytebuf f;
    if (!f.init(k1))
        return NRV_STATUS_NOMEM;
    // From the raw result to the status one path, whatever the input: a number not below the
    // modulus, a detected fault and a bad padding are refused together, by OAEP's one verdict.
    uint64_t ok = 0;
    if (raise(env, false, &x, &f.b, &ok) != 0)
        return NRVERR_OPERATION_FAILED;
    BYTEBUF msg{0, rsa_layout(S).message, block->out};
    if (!oaep_decode_verdict(&f.b, S - 1, &msg, ok))
        return NRVERR_OPERATION_FAILED;
    block->out_len = msg.length;
    return NRV_OK;
}

int nrv_set_rsa_dir(NRVENV *env, int flag)
{
    if (!env)
        return NRVERR_INVALID_NULL;
    // Any non-zero flag is stored as 1. The keys are not examined here, so after a change of
    // direction rsa_block_check has to run again before the checked block functions are used.
    env->rsa_dir = flag != 0;
    return NRV_OK;
}
