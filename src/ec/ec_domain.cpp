// Domain load and checks, key pair generation and public key checks. Every operation runs in a
// frame: its own context and one block of numbers, released (wiped) on every path before the
// context's error number is turned into a status.
#include "ec/ec_domain.h"

#include <cstdlib>
#include <cstring>

#include "norvausr/secure_wipe.h"

namespace {

struct Frame {
    BNUMCTX *ctx = nullptr;
    void *numbers = nullptr;
    int count = 0;
    void *points = nullptr;
    int npoints = 0;

    Frame() = default;
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
    ~Frame() { release(); }

    // Creates the context and the blocks; false (frame unusable) only when the context record
    // itself cannot be allocated. Other failures leave ERNUM set.
    bool open(int digits, int base, BNUM_CALLBACK callback, int nnumbers, int npts)
    {
        ctx = bnum_ctx_create(digits, base);
        if (ctx == nullptr)
            return false;
        ctx->error_control = 1;
        if (ctx->ERNUM == 0)
            bnum_set_callback(ctx, callback);
        numbers = bnum_block_alloc(ctx, nnumbers);
        count = numbers ? nnumbers : 0;
        if (npts > 0) {
            points = ec_point_block_alloc(ctx, npts);
            npoints = points ? npts : 0;
        }
        return true;
    }
    BNUM *num(int i) { return bnum_block_at(ctx, numbers, i); }
    ECPOINT *point(int i) { return ec_point_at(ctx, points, i); }

    void release()
    {
        if (ctx == nullptr)
            return;
        ec_point_block_free(ctx, points, npoints);
        bnum_block_free(ctx, numbers, count);
        points = numbers = nullptr;
        bnum_ctx_release(ctx);
        ctx = nullptr;
    }

    // Releases everything, then the operation's own result or the engine's error as a status.
    int finish(int result)
    {
        const int n = ctx ? ctx->ERNUM : 0;
        release();
        if (n == 0)
            return result;
        if (n == BNUM_ERR_NOMEM)
            return EC_STATUS_NOMEM;
        if (n == BNUM_ERR_DIVZERO)
            return EC_STATUS_DIVZERO;
        return -1000 - n;
    }
};

void load(BNUMCTX *ctx, const BYTEBUF &b, BNUM *x) { bnum_from_bytes(ctx, b.length, b.bytes, x); }

// Minimal big-endian bytes of x into b (capacity F).
void store(BNUMCTX *ctx, const BNUM *x, BYTEBUF &b)
{
    if (b.bytes == nullptr)
        return;
    b.length = bnum_to_bytes(ctx, b.capacity, x, b.bytes, 0);
}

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
        return EC_STATUS_NO_SOURCE;
    for (int i = 0; i < EC_DOMAIN_TEXTS; i++)
        if (texts[i] == nullptr)
            return EC_STATUS_NO_SOURCE;
    int bits = 0;
    if (!parse_bits(texts[0], bits))
        return EC_STATUS_INVALID_DOMAIN;

    enum { P, A, B, R, GX, GY, K, T, KINV, COUNT };
    Frame fr;
    // The parameters are read as hexadecimal straight into words.
    if (!fr.open((bits - 1) / 4 + 1, 16, nullptr, COUNT, 0))
        return EC_STATUS_NOMEM;
    BNUMCTX *ctx = fr.ctx;
    ctx->io_base = 16;
    BNUM *p = fr.num(P), *a = fr.num(A), *b = fr.num(B), *r = fr.num(R);
    BNUM *gx = fr.num(GX), *gy = fr.num(GY), *k = fr.num(K), *t = fr.num(T);
    BNUM *kinv = fr.num(KINV);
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
        fr.finish(0);
        return EC_STATUS_NOMEM;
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
        store(ctx, values[i], *strings[i]);
    bnum_invmod(ctx, k, r, kinv);
    store(ctx, kinv, domain->cofactor_inv);
    return fr.finish(F);
}

int ec_domain_validate(BNUM_CALLBACK callback, const ECDOMAIN *domain)
{
    if (domain == nullptr)
        return EC_STATUS_NO_SOURCE;
    enum { P, A, B, R, GX, GY, T, U, V, COUNT };
    Frame fr;
    if (!fr.open(domain->words, 0, callback, COUNT, 2))
        return EC_STATUS_NOMEM;
    BNUMCTX *ctx = fr.ctx;
    ctx->prime_rounds = 50;
    BNUM *p = fr.num(P), *a = fr.num(A), *b = fr.num(B), *r = fr.num(R);
    BNUM *gx = fr.num(GX), *gy = fr.num(GY), *t = fr.num(T), *u = fr.num(U), *v = fr.num(V);
    ECPOINT *G = fr.point(0), *W = fr.point(1);
    if (ctx->ERNUM != 0)
        return fr.finish(EC_STATUS_INVALID_DOMAIN);
    load(ctx, domain->p, p);
    load(ctx, domain->a, a);
    load(ctx, domain->b, b);
    load(ctx, domain->r, r);
    load(ctx, domain->gx, gx);
    load(ctx, domain->gy, gy);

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

        ec_curve_init(ctx, a, b, p, 1);
        if (ec_point_set(ctx, gx, gy, 0, G) != 1 || G->marker == EC_INFINITY)
            return false;
        ec_point_mul(ctx, r, G, W);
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
    return fr.finish(check() ? 0 : EC_STATUS_INVALID_DOMAIN);
}

int ec_keypair_generate(BNUM_CALLBACK callback, const ECDOMAIN *domain, STRONGRNG *rng,
                        BYTEBUF *priv, int compress, BYTEBUF *pub)
{
    if (domain == nullptr)
        return EC_STATUS_NO_SOURCE;
    const int F = domain->field_bytes;
    const int publen = compress ? 1 + F : 1 + 2 * F;
    if (priv == nullptr || pub == nullptr || pub->bytes == nullptr || pub->capacity < publen ||
        (rng != nullptr && (priv->bytes == nullptr || priv->capacity < F)))
        return EC_STATUS_INVALID_KEY;

    enum { P, A, B, R, GX, GY, S, X, Y, COUNT };
    Frame fr;
    if (!fr.open(domain->words, 0, callback, COUNT, 2))
        return EC_STATUS_NOMEM;
    BNUMCTX *ctx = fr.ctx;
    BNUM *p = fr.num(P), *a = fr.num(A), *b = fr.num(B), *r = fr.num(R);
    BNUM *gx = fr.num(GX), *gy = fr.num(GY), *s = fr.num(S), *x = fr.num(X), *y = fr.num(Y);
    ECPOINT *G = fr.point(0), *W = fr.point(1);
    if (ctx->ERNUM != 0)
        return fr.finish(0);
    load(ctx, domain->p, p);
    load(ctx, domain->a, a);
    load(ctx, domain->b, b);
    load(ctx, domain->r, r);
    load(ctx, domain->gx, gx);
    load(ctx, domain->gy, gy);
    ec_curve_init(ctx, a, b, p, 0);
    ec_point_set(ctx, gx, gy, 0, G);

    if (rng != nullptr) {
        srng_below(ctx, rng, r, s);
    } else {
        bnum_from_bytes(ctx, priv->length, priv->bytes, s);
        if (bnum_size(r) != 0)
            bnum_divide(ctx, s, r, r); // remainder only
    }
    ec_point_mul(ctx, s, G, W);
    const int parity = ec_point_get(ctx, W, x, y);
    if (ctx->ERNUM == 0) {
        if (rng != nullptr)
            store(ctx, s, *priv);
        pub->bytes[0] = static_cast<unsigned char>((compress ? 0x02 : 0x06) | (parity & 1));
        bnum_to_bytes(ctx, F, x, pub->bytes + 1, 1);
        if (!compress)
            bnum_to_bytes(ctx, F, y, pub->bytes + 1 + F, 1);
        pub->length = publen;
    }
    return fr.finish(0);
}

int ec_public_key_validate(BNUM_CALLBACK callback, const ECDOMAIN *domain, int full,
                           const BYTEBUF *pub)
{
    if (domain == nullptr)
        return EC_STATUS_NO_SOURCE;
    const int F = domain->field_bytes;
    if (pub == nullptr || pub->bytes == nullptr || pub->length < F + 1 || pub->length > 2 * F + 1)
        return EC_STATUS_INVALID_KEY;
    const bool hybrid = (pub->bytes[0] & 0x04) != 0;
    // y would come from bytes past the encoding (undefined content): not a key.
    if (hybrid && pub->length != 2 * F + 1)
        return EC_STATUS_INVALID_KEY;

    enum { P, A, B, R, X, Y, COUNT };
    Frame fr;
    if (!fr.open(domain->words, 0, callback, COUNT, 2))
        return EC_STATUS_NOMEM;
    BNUMCTX *ctx = fr.ctx;
    BNUM *p = fr.num(P), *a = fr.num(A), *b = fr.num(B), *r = fr.num(R);
    BNUM *x = fr.num(X), *y = fr.num(Y);
    ECPOINT *W = fr.point(0), *V = fr.point(1);
    if (ctx->ERNUM != 0)
        return fr.finish(EC_STATUS_INVALID_KEY);
    load(ctx, domain->p, p);
    load(ctx, domain->a, a);
    load(ctx, domain->b, b);
    load(ctx, domain->r, r);
    bnum_from_bytes(ctx, F, pub->bytes + 1, x);
    const int parity = pub->bytes[0] & 1;
    if (hybrid)
        bnum_from_bytes(ctx, F, pub->bytes + 1 + F, y);

    auto valid = [&]() -> bool {
        if (bnum_compare(x, p) >= 0 || bnum_compare(y, p) >= 0)
            return false;
        ec_curve_init(ctx, a, b, p, 0);
        const int on_curve = hybrid ? ec_point_set(ctx, x, y, 0, W) : ec_point_set(ctx, x, x, parity, W);
        if (on_curve != 1 || W->marker == EC_INFINITY)
            return false;
        if (full) {
            ec_point_mul(ctx, r, W, V);
            if (V->marker != EC_INFINITY)
                return false;
        }
        return ctx->ERNUM == 0;
    };
    return fr.finish(valid() ? 0 : EC_STATUS_INVALID_KEY);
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
