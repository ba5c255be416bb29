// RSA records to and from the standard key structures, and the environment's import and export.
#include "keyformat/rsa_keyformat.h"

#include <algorithm>
#include <utility>
#include <cstring>

#include "bignum/bnum_guard.h"
#include "bignum/prime_bpsw.h"
#include "environment.h"
#include "keyformat/key_io.h"
#include "norva.h"
#include "rsa/rsa_keys.h"

namespace rsakf {

namespace {

using der::Bytes;

constexpr std::uint8_t kE65537[] = {0x01, 0x00, 0x01};

Bytes view(const BYTEBUF &b)
{
    return Bytes(b.bytes, static_cast<std::size_t>(b.length));
}

bool same(const BYTEBUF &ours, Bytes theirs)
{
    return static_cast<std::size_t>(ours.length) == theirs.size() &&
           (theirs.empty() || std::memcmp(ours.bytes, theirs.data(), theirs.size()) == 0);
}

int engine_failure(BNUMCTX *ctx)
{
    return ctx->ERNUM == BNUM_ERR_NOMEM ? NRVERR_MEMORY : NRVERR_INVALID_KEY;
}

void load(BNUMCTX *ctx, Bytes b, BNUM *x)
{
    bnum_from_bytes(ctx, static_cast<int>(b.size()), b.data(), x);
}

int bit_length(Bytes magnitude)
{
    if (magnitude.empty())
        return 0;
    int bits = static_cast<int>(magnitude.size()) * 8;
    for (std::uint8_t top = magnitude[0]; !(top & 0x80); top = static_cast<std::uint8_t>(top << 1))
        --bits;
    return bits;
}

// The whole magnitude of x into buf (sized for it beforehand).
bool to_buf(BNUMCTX *ctx, const BNUM *x, keyio::SecretBuf &buf, Bytes &out)
{
    const std::size_t n = static_cast<std::size_t>((bnum_bits(ctx, x) + 7) / 8);
    if (!buf.alloc(n))
        return false;
    const int w = bnum_to_bytes(ctx, static_cast<int>(n), x, buf.p, 0);
    out = Bytes(buf.p, static_cast<std::size_t>(w));
    return true;
}

} // namespace

Imported::~Imported()
{
    rsa_privkey_delete(priv);
    rsa_pubkey_delete(pub);
}

int export_private(const RSAPRIVKEY *priv, int flags, unsigned char *out, int *len)
{
    if (len == nullptr)
        return NRVERR_INVALID_NULL;
    if (!keyio::valid_flags(flags, NRVPAR_KEY_PEM | NRVPAR_KEY_DER | NRVPAR_KEY_TRADITIONAL))
        return NRVERR_INVALID_INPUT;
    if (priv == nullptr)
        return NRVERR_PRIVKEY_NOT_LOADED;
    if (priv->p.length == 0 || priv->q.length == 0)
        return NRVERR_INVALID_KEY;
    const int words = (priv->p.length + priv->q.length + 3) / 4 + 1;
    BnumFrame ctx(words, 0);
    if (!ctx.made() || !ctx->active)
        return NRVERR_MEMORY;
    ctx->error_control = 1;
    BnumBlockGuard block(ctx, 9);
    if (block.block == nullptr)
        return NRVERR_MEMORY;
    BNUM *p = block.at(0), *q = block.at(1), *n = block.at(2), *pm1 = block.at(3), *qm1 = block.at(4),
         *lam = block.at(5), *t = block.at(6), *x = block.at(7), *d = block.at(8);
    bnum_from_bytes(ctx, priv->p.length, priv->p.bytes, p);
    bnum_from_bytes(ctx, priv->q.length, priv->q.bytes, q);
    bnum_mul(ctx, p, q, n);
    // A record the key readers refused stays in the environment; it must not go out as a key.
    ctx->prime_rounds = 50;
    const bool primes = bnum_is_prime_bpsw(ctx, p) && bnum_is_prime_bpsw(ctx, q);
    if (!primes || rsa_private_exponent(ctx, p, q, RSA_PUBLIC_EXPONENT, pm1, qm1, lam, t, x, d) != 1 ||
        ctx->ERNUM != 0)
        return ctx->ERNUM != 0 ? engine_failure(ctx) : NRVERR_INVALID_KEY;
    keyio::SecretBuf nb, db;
    keyform::Parts parts;
    if (!to_buf(ctx, n, nb, parts.n) || !to_buf(ctx, d, db, parts.d))
        return NRV_STATUS_NOMEM;
    if (ctx->ERNUM != 0)
        return engine_failure(ctx);
    parts.form = (flags & NRVPAR_KEY_TRADITIONAL) ? keyform::Form::rsa_private_pkcs1
                                                  : keyform::Form::rsa_private_pkcs8;
    parts.e = Bytes(kE65537);
    parts.p = view(priv->p);
    parts.q = view(priv->q);
    parts.dp = view(priv->dp);
    parts.dq = view(priv->dq);
    parts.qinv = view(priv->c);
    return keyio::write_key(parts, flags, out, len);
}

int export_public(const RSAPUBKEY *pub, int flags, unsigned char *out, int *len)
{
    if (len == nullptr)
        return NRVERR_INVALID_NULL;
    if (!keyio::valid_flags(flags, NRVPAR_KEY_PEM | NRVPAR_KEY_DER | NRVPAR_KEY_TRADITIONAL))
        return NRVERR_INVALID_INPUT;
    if (pub == nullptr)
        return NRVERR_PUBKEY_NOT_LOADED;
    if (pub->n.length == 0)
        return NRVERR_INVALID_KEY;
    keyform::Parts parts;
    parts.form = (flags & NRVPAR_KEY_TRADITIONAL) ? keyform::Form::rsa_public_pkcs1
                                                  : keyform::Form::rsa_public_spki;
    parts.n = view(pub->n);
    parts.e = Bytes(kE65537);
    return keyio::write_key(parts, flags, out, len);
}

int build(const keyform::Parts &parts, Imported &out)
{
    if (!keyform::is_rsa(parts.form))
        return NRVERR_NOT_SUPPORTED;
    const int bits = bit_length(parts.n);
    if (bits < kNrvMinKeyBits)
        return NRVERR_SHORT_KEY;
    if (bits > kMaxBits)
        return NRVERR_INVALID_KEYLEN;
    if (!(parts.n.back() & 1))
        return NRVERR_INVALID_KEY;
    const bool priv = keyform::is_private(parts.form);
    // Primes longer than the modulus cannot be its factors; refusing them here also keeps
    // every number within the context.
    if (priv && (parts.p.size() > parts.n.size() || parts.q.size() > parts.n.size() ||
                 parts.d.size() > parts.n.size()))
        return NRVERR_INVALID_KEY;

    BnumFrame ctx((bits - 1) / 32 + 1, 0);
    if (!ctx.made() || !ctx->active)
        return NRVERR_MEMORY;
    ctx->error_control = 1;
    ctx->prime_rounds = 50;
    BnumBlockGuard block(ctx, 6);
    if (block.block == nullptr)
        return NRVERR_MEMORY;
    BNUM *n = block.at(0), *p = block.at(1), *q = block.at(2), *d = block.at(3), *t = block.at(4),
         *m = block.at(5);
    load(ctx, parts.n, n);

    out.bits = bits;
    out.pub = rsa_pubkey_new();
    if (out.pub == nullptr)
        return NRV_STATUS_NOMEM;
    const int pr = rsa_pubkey_from_modulus(ctx, n, RSA_PUBLIC_EXPONENT, out.pub);
    if (pr != 0)
        return pr == -6 ? NRV_STATUS_NOMEM : engine_failure(ctx);
    if (!priv)
        return NRV_OK;

    load(ctx, parts.p, p);
    load(ctx, parts.q, q);
    load(ctx, parts.d, d);
    bnum_mul(ctx, p, q, t);
    if (ctx->ERNUM != 0)
        return engine_failure(ctx);
    if (bnum_bits(ctx, p) < 2 || bnum_bits(ctx, q) < 2 || bnum_compare(t, n) != 0)
        return NRVERR_INVALID_KEY;
    if (!bnum_is_prime_bpsw(ctx, p) || !bnum_is_prime_bpsw(ctx, q) || ctx->ERNUM != 0)
        return ctx->ERNUM != 0 ? engine_failure(ctx) : NRVERR_INVALID_KEY;
    out.priv = rsa_privkey_new();
    if (out.priv == nullptr)
        return NRV_STATUS_NOMEM;
    const int vr = rsa_privkey_from_primes(ctx, p, q, RSA_PUBLIC_EXPONENT, out.priv);
    if (vr != 0)
        return vr == -6 ? NRV_STATUS_NOMEM : NRVERR_INVALID_KEY;
    // The values given must be the ones the primes determine: d modulo p - 1 and q - 1 are dp
    // and dq whether d was reduced modulo lambda or phi.
    if (!same(out.priv->dp, parts.dp) || !same(out.priv->dq, parts.dq) ||
        !same(out.priv->c, parts.qinv))
        return NRVERR_INVALID_KEY;
    for (auto [prime, expected] : {std::pair{p, &out.priv->dp}, {q, &out.priv->dq}}) {
        bnum_sub_int(ctx, prime, 1, m);
        bnum_copy(d, t);
        bnum_divide(ctx, t, m, m); // t = d mod (prime - 1)
        load(ctx, view(*expected), m);
        if (ctx->ERNUM != 0)
            return engine_failure(ctx);
        if (bnum_compare(t, m) != 0)
            return NRVERR_INVALID_KEY;
    }
    return NRV_OK;
}

} // namespace rsakf

namespace {

// A key context for bits, made completely before it replaces env's.
struct KeyContext {
    BNUMCTX *ctx = nullptr;
    BNUM *n = nullptr, *p = nullptr, *q = nullptr;
    KeyContext() = default;
    KeyContext(const KeyContext &) = delete;
    KeyContext &operator=(const KeyContext &) = delete;
    ~KeyContext()
    {
        bnum_free(n);
        bnum_free(p);
        bnum_free(q);
        bnum_ctx_release(ctx);
    }
    bool make(int bits)
    {
        ctx = bnum_ctx_create((bits - 1) / 32 + 1, 0);
        if (ctx == nullptr || !ctx->active)
            return false;
        n = bnum_new(ctx, 0);
        p = bnum_new(ctx, 0);
        q = bnum_new(ctx, 0);
        return n != nullptr && p != nullptr && q != nullptr;
    }
};

void set_number(BNUMCTX *ctx, const BYTEBUF &b, BNUM *x)
{
    bnum_from_bytes(ctx, b.length, b.bytes, x);
}

} // namespace

int nrv_export_rsa_key(NRVENV *env, int which, int flags, unsigned char *out, int *len)
{
    if (env == nullptr || len == nullptr)
        return NRVERR_INVALID_NULL;
    if (which == NRVPAR_PRIVKEY)
        return rsakf::export_private(env->rsa_priv, flags, out, len);
    if (which == NRVPAR_PUBKEY)
        return rsakf::export_public(env->rsa_pub, flags, out, len);
    return NRVERR_INVALID_INPUT;
}

int nrv_import_rsa_key(NRVENV *env, const unsigned char *data, int len, int flags, int *which)
{
    if (env == nullptr || data == nullptr)
        return NRVERR_INVALID_NULL;
    keyio::SecretBuf der;
    keyform::Parts parts;
    int status = keyio::read_key(data, len, flags, der, parts);
    if (status != NRV_OK)
        return status;
    rsakf::Imported key;
    status = rsakf::build(parts, key);
    if (status != NRV_OK)
        return status;

    const bool priv = key.priv != nullptr;
    const bool keep_context = !priv && env->bnctx != nullptr && env->keybits == key.bits &&
                              env->bnctx->ERNUM == 0;
    if (keep_context) {
        set_number(env->bnctx, key.pub->n, env->num_n);
        rsa_pubkey_delete(env->rsa_pub);
        env->rsa_pub = key.pub;
        key.pub = nullptr;
    } else {
        KeyContext fresh;
        if (!fresh.make(key.bits))
            return NRV_STATUS_NOMEM;
        fresh.ctx->io_base = 16;
        set_number(fresh.ctx, key.pub->n, fresh.n);
        if (priv) {
            set_number(fresh.ctx, key.priv->p, fresh.p);
            set_number(fresh.ctx, key.priv->q, fresh.q);
        }
        if (fresh.ctx->ERNUM != 0)
            return NRVERR_MEMORY;
        nrv_keyctx_release(env);
        env->keybits = key.bits;
        env->keywords = (key.bits - 1) / 32 + 1;
        env->bnctx = std::exchange(fresh.ctx, nullptr);
        env->num_n = std::exchange(fresh.n, nullptr);
        env->num_p = std::exchange(fresh.p, nullptr);
        env->num_q = std::exchange(fresh.q, nullptr);
        env->rsa_pub = std::exchange(key.pub, nullptr);
        env->rsa_priv = std::exchange(key.priv, nullptr);
    }
    if (which != nullptr)
        *which = priv ? NRVPAR_PRIVKEY : NRVPAR_PUBKEY;
    return NRV_OK;
}
