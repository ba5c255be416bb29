// Domain load and checks, key pair generation and public key checks. Every operation runs in a
// frame: its own context and one block of numbers, released (wiped) on every path before the
// context's error number is turned into a status.
#include "ec/ec_domain.h"

#include "ec/ec_base_mul.h"

#include <cstdlib>
#include <cstring>

#include "ct/ct_util.h"
#include "ec/ec_frame.h"
#include "ec/ec_p256_scalar.h"
#include "norvausr/secure_wipe.h"
#include "bytebuf_bnum.h"

namespace {

// Releases the frame; the operation's own result, or the engine's first error as a status.
int finish(EcFrame &fr, int result) { return nrv_internal_status(fr.close(), result); }

// isqrt(x) into w.
void isqrt(BNUMCTX *ctx, const BNUM *x, BNUM *w) { bnum_root(ctx, x, 2, w); }

bool parse_bits(const char *text, int &bits)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || v < 2 || v > 16384)
        return false;
    bits = static_cast<int>(v);
    return true;
}

} // namespace

int ec_domain_init(ECDOMAIN *domain, const char *const texts[EC_DOMAIN_TEXTS], int window)
{
    (void)window; // no comb is ever built
    if (domain == nullptr || texts == nullptr)
        return NRV_INTERNAL_NO_SOURCE;
    for (int i = 0; i < EC_DOMAIN_TEXTS; i++)
        if (texts[i] == nullptr)
            return NRV_INTERNAL_NO_SOURCE;
    int bits = 0;
    if (!parse_bits(texts[0], bits))
        return NRV_INTERNAL_INVALID_DOMAIN;

    enum { P, A, B, R, GX, GY, K, T, KINV, COUNT };
    // The parameters are read as hexadecimal straight into words.
    EcFrame fr((bits - 1) / 4 + 1, 16, nullptr, COUNT, 0);
    if (!fr.made())
        return NRV_INTERNAL_NOMEM;
    BNUMCTX *ctx = fr.ctx();
    ctx->io_base = 16;
    BNUM *p = fr.at(P), *a = fr.at(A), *b = fr.at(B), *r = fr.at(R);
    BNUM *gx = fr.at(GX), *gy = fr.at(GY), *k = fr.at(K), *t = fr.at(T);
    BNUM *kinv = fr.at(KINV);
    BNUM *params[] = {p, a, b, r, gx, gy};
    for (int i = 0; i < 6 && ctx->ERNUM == 0; i++)
        bnum_from_text(ctx, params[i], texts[i + 1]);

    const int F = (bits - 1) / 8 + 1;
    domain->words = (bits - 1) / 32 + 1;
    domain->field_bytes = F;
    BYTEBUF *strings[] = {&domain->p,  &domain->a,  &domain->b,        &domain->r,
                          &domain->gx, &domain->gy, &domain->cofactor, &domain->cofactor_inv};
    bool allocated = true;
    for (BYTEBUF *s : strings)
        allocated = bytebuf_init(s, F) == 1 && allocated;
    if (!allocated) {
        finish(fr, 0);
        return NRV_INTERNAL_NOMEM;
    }
    if (ctx->ERNUM == 0) {
        domain->order_bits = bnum_bits(ctx, r);
        domain->half_order_bits = (domain->order_bits + 1) / 2;
    }

    // Hasse: the group has at most p + 1 + 2 sqrt(p) points, so this bounds the cofactor.
    isqrt(ctx, p, t);
    bnum_add(ctx, t, t, t);
    bnum_add(ctx, t, p, t);
    bnum_add_int(ctx, t, 3, t);
    if (bnum_size(r) != 0)
        bnum_divide(ctx, t, r, k);
    if (bnum_sign(a) < 0)
        bnum_add(ctx, a, p, a);
    if (bnum_sign(b) < 0)
        bnum_add(ctx, b, p, b);
    const BNUM *values[] = {p, a, b, r, gx, gy, k};
    for (int i = 0; i < 7; i++)
        bnum_to_bytebuf(ctx, values[i], strings[i]);
    bnum_invmod(ctx, k, r, kinv);
    bnum_to_bytebuf(ctx, kinv, &domain->cofactor_inv);
    return finish(fr, F);
}

int ec_domain_validate(BNUM_CALLBACK callback, const ECDOMAIN *domain)
{
    if (domain == nullptr)
        return NRV_INTERNAL_NO_SOURCE;
    enum { P, A, B, R, GX, GY, T, U, V, COUNT };
    EcFrame fr(domain->words, 0, callback, COUNT, 2);
    if (!fr.made())
        return NRV_INTERNAL_NOMEM;
    BNUMCTX *ctx = fr.ctx();
    ctx->prime_rounds = 50;
    BNUM *p = fr.at(P), *a = fr.at(A), *b = fr.at(B), *r = fr.at(R);
    BNUM *gx = fr.at(GX), *gy = fr.at(GY), *t = fr.at(T), *u = fr.at(U), *v = fr.at(V);
    ECPOINT *G = fr.point(0), *W = fr.point(1);
    if (ctx->ERNUM != 0)
        return finish(fr, NRV_INTERNAL_INVALID_DOMAIN);
    bnum_from_bytebuf(ctx, domain->p, p);
    bnum_from_bytebuf(ctx, domain->a, a);
    bnum_from_bytebuf(ctx, domain->b, b);
    bnum_from_bytebuf(ctx, domain->r, r);
    bnum_from_bytebuf(ctx, domain->gx, gx);
    bnum_from_bytebuf(ctx, domain->gy, gy);

    auto check = [&]() -> bool {
        isqrt(ctx, p, t);
        bnum_mul_int(ctx, t, 4, t);
        if (bnum_size(r) < 3 || bnum_size(p) < 3)
            return false;
        if (bnum_compare(r, t) <= 0 || bnum_compare(b, p) >= 0 || bnum_compare(r, p) == 0)
            return false;
        bnum_sieve(ctx, 10000);
        if (!bnum_is_prime(ctx, r) || !bnum_is_prime(ctx, p) || ctx->ERNUM != 0)
            return false;

        // 4a^3 + 27b^2 mod p, the discriminant's factor
        bnum_muladd_div(ctx, b, b, b, p, p, u);
        bnum_mul_int(ctx, u, 27, u);
        bnum_muladd_div(ctx, a, a, a, p, p, v);
        bnum_muladd_div(ctx, v, a, v, p, p, v);
        bnum_mul_int(ctx, v, 4, v);
        bnum_add(ctx, u, v, u);
        bnum_divide(ctx, u, p, p);
        if (bnum_sign(u) < 0)
            bnum_add(ctx, u, p, u);
        if (ctx->ERNUM != 0 || bnum_size(u) == 0)
            return false;

        bnum_ec_curve_init(ctx, a, b, p, 1);
        if (bnum_ec_point_set(ctx, gx, gy, 0, G) != 1 || G->marker == EC_INFINITY)
            return false;
        bnum_ec_point_mul(ctx, r, G, W);
        if (ctx->ERNUM != 0 || W->marker != EC_INFINITY)
            return false;

        // Embedding degree above 50 (keeps pairing-friendly curves out).
        bnum_set_int(ctx, 1, t);
        for (int i = 1; i <= 50; i++) {
            bnum_muladd_div(ctx, t, p, t, r, r, t);
            if (bnum_size(t) == 1)
                return false;
        }
        return ctx->ERNUM == 0;
    };
    return finish(fr, check() ? 0 : NRV_INTERNAL_INVALID_DOMAIN);
}

int ec_keypair_generate(BNUM_CALLBACK callback, const ECDOMAIN *domain, STRONGRNG *rng,
                        BYTEBUF *priv, int compress, BYTEBUF *pub)
{
    if (domain == nullptr)
        return NRV_INTERNAL_NO_SOURCE;
    const int F = domain->field_bytes;
    const int publen = compress ? 1 + F : 1 + 2 * F;
    if (priv == nullptr || pub == nullptr || pub->bytes == nullptr || pub->capacity < publen ||
        (rng != nullptr && (priv->bytes == nullptr || priv->capacity < F)))
        return NRV_INTERNAL_INVALID_KEY;

    enum { P, A, B, R, GX, GY, S, X, Y, COUNT };
    EcFrame fr(domain->words, 0, callback, COUNT, 2);
    if (!fr.made())
        return NRV_INTERNAL_NOMEM;
    BNUMCTX *ctx = fr.ctx();
    BNUM *p = fr.at(P), *a = fr.at(A), *b = fr.at(B), *r = fr.at(R);
    BNUM *gx = fr.at(GX), *gy = fr.at(GY), *s = fr.at(S), *x = fr.at(X), *y = fr.at(Y);
    ECPOINT *G = fr.point(0), *W = fr.point(1);
    if (ctx->ERNUM != 0)
        return finish(fr, 0);
    bnum_from_bytebuf(ctx, domain->p, p);
    bnum_from_bytebuf(ctx, domain->a, a);
    bnum_from_bytebuf(ctx, domain->b, b);
    bnum_from_bytebuf(ctx, domain->r, r);
    bnum_from_bytebuf(ctx, domain->gx, gx);
    bnum_from_bytebuf(ctx, domain->gy, gy);
    bnum_ec_curve_init(ctx, a, b, p, 0);
    bnum_ec_point_set(ctx, gx, gy, 0, G);

    // On P-256 the secret scalar never becomes an engine number: drawn by rejection (or reduced
    // from the given bytes) in fixed-width limbs, multiplied by the constant-time base-point
    // routine, written by masks. Any other curve takes the engine's general routines.
    const bool fixed = F == 32 && domain->r.length == 32 && (rng != nullptr || priv->length <= 32) &&
                       ec_p256_base_mul_serves(ctx, G);
    uint64_t sl[4] = {0, 0, 0, 0};
    if (fixed) {
        uint64_t order[4];
        ct::from_bytes(order, 4, domain->r.bytes, domain->r.length);
        bool drawn = true;
        if (rng != nullptr)
            drawn = ec_scalar_draw(rng, order, sl);
        else
            ec_scalar_reduce(priv->bytes, priv->length, order, sl);
        // 64 refused draws in a row (never, for this order), reported as an engine error.
        if (!drawn || !ec_p256_base_mul_limbs(ctx, sl, G, W))
            bnum_error(ctx, BNUM_ERR_TOOBIG);
    } else {
        if (rng != nullptr) {
            srng_below(ctx, rng, r, s);
        } else {
            bnum_from_bytes(ctx, priv->length, priv->bytes, s);
            if (bnum_size(r) != 0)
                bnum_divide(ctx, s, r, r); // remainder only
        }
        if (!ec_p256_base_mul_ct(ctx, s, G, W))
            bnum_ec_point_mul(ctx, s, G, W);
    }
    const int parity = bnum_ec_point_get(ctx, W, x, y);
    if (ctx->ERNUM == 0) {
        if (rng != nullptr && fixed)
            priv->length = ec_scalar_to_bytes(sl, priv->bytes);
        else if (rng != nullptr)
            bnum_to_bytebuf(ctx, s, priv);
        pub->bytes[0] = static_cast<unsigned char>((compress ? 0x02 : 0x06) | (parity & 1));
        bnum_to_bytes(ctx, F, x, pub->bytes + 1, 1);
        if (!compress)
            bnum_to_bytes(ctx, F, y, pub->bytes + 1 + F, 1);
        pub->length = publen;
    }
    nrv_secure_wipe(sl, sizeof sl);
    return finish(fr, 0);
}

int ec_public_key_validate(BNUM_CALLBACK callback, const ECDOMAIN *domain, int full,
                           const BYTEBUF *pub)
{
    if (domain == nullptr)
        return NRV_INTERNAL_NO_SOURCE;
    const int F = domain->field_bytes;
    if (pub == nullptr || pub->bytes == nullptr || pub->length < F + 1 || pub->length > 2 * F + 1)
        return NRV_INTERNAL_INVALID_KEY;
    const bool hybrid = (pub->bytes[0] & 0x04) != 0;
    // y would come from bytes past the encoding (undefined content): not a key.
    if (hybrid && pub->length != 2 * F + 1)
        return NRV_INTERNAL_INVALID_KEY;

    enum { P, A, B, R, X, Y, COUNT };
    EcFrame fr(domain->words, 0, callback, COUNT, 2);
    if (!fr.made())
        return NRV_INTERNAL_NOMEM;
    BNUMCTX *ctx = fr.ctx();
    BNUM *p = fr.at(P), *a = fr.at(A), *b = fr.at(B), *r = fr.at(R);
    BNUM *x = fr.at(X), *y = fr.at(Y);
    ECPOINT *W = fr.point(0), *V = fr.point(1);
    if (ctx->ERNUM != 0)
        return finish(fr, NRV_INTERNAL_INVALID_KEY);
    bnum_from_bytebuf(ctx, domain->p, p);
    bnum_from_bytebuf(ctx, domain->a, a);
    bnum_from_bytebuf(ctx, domain->b, b);
    bnum_from_bytebuf(ctx, domain->r, r);
    bnum_from_bytes(ctx, F, pub->bytes + 1, x);
    const int parity = pub->bytes[0] & 1;
    if (hybrid)
        bnum_from_bytes(ctx, F, pub->bytes + 1 + F, y);

    auto valid = [&]() -> bool {
        if (bnum_compare(x, p) >= 0 || bnum_compare(y, p) >= 0)
            return false;
        bnum_ec_curve_init(ctx, a, b, p, 0);
        const int on_curve = hybrid ? bnum_ec_point_set(ctx, x, y, 0, W) : bnum_ec_point_set(ctx, x, x, parity, W);
        if (on_curve != 1 || W->marker == EC_INFINITY)
            return false;
        if (full) {
            bnum_ec_point_mul(ctx, r, W, V);
            if (V->marker != EC_INFINITY)
                return false;
        }
        return ctx->ERNUM == 0;
    };
    return finish(fr, valid() ? 0 : NRV_INTERNAL_INVALID_KEY);
}

void ec_domain_release(ECDOMAIN *domain)
{
    if (domain == nullptr)
        return;
    bytebuf_free(&domain->p);
    bytebuf_free(&domain->a);
    bytebuf_free(&domain->b);
    bytebuf_free(&domain->r);
    bytebuf_free(&domain->gx);
    bytebuf_free(&domain->gy);
    bytebuf_free(&domain->cofactor);
    bytebuf_free(&domain->cofactor_inv);
    domain->comb = nullptr;
    domain->words = domain->field_bytes = domain->order_bits = domain->half_order_bits = 0;
}
