// Scalar multiplication R = e*P: signed sliding window over the non-adjacent form of e, read
// from the bits of e and h = 3e, with the table of the odd multiples P, 3P, ..., 15P.
#include "ec/ec_point.h"
#include "ec/ec_formulas.h"

namespace {

constexpr int kTable = 8;
constexpr int kFastScalarWords = 8;

// h = 3|e| into words (kFastScalarWords + 1 of room); returns its length.
int triple(const uint32_t *e, int elen, uint32_t *h)
{
    uint64_t carry = 0;
    for (int i = 0; i < elen; i++) {
        uint64_t t = static_cast<uint64_t>(e[i]) * 3 + carry;
        h[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    int n = elen;
    if (carry != 0)
        h[n++] = static_cast<uint32_t>(carry);
    return n;
}

int bit_length(const uint32_t *w, int len)
{
    if (len == 0)
        return 0;
    return (len - 1) * 32 + (32 - __builtin_clz(w[len - 1]));
}

struct FastMul {
    ec::FastPoint r;
    ec::FastPoint t[kTable];
    fe256::Fe inv[kTable];
    uint32_t h[kFastScalarWords + 1];
    FastMul() = default;
    FastMul(const FastMul &) = delete;
    FastMul &operator=(const FastMul &) = delete;
    ~FastMul() { nrv_secure_wipe(this, sizeof *this); }
};

// R to Z = 1 and the denominators checked with one inversion: 1 / (D Z) gives 1 / Z = w D.
template <class F> void to_affine(F &f, ec::FastPoint &R)
{
    f.track_denominators = false;
    fe256::Fe w, w2;
    const bool general = R.marker == EC_GENERAL;
    if (general)
        f.mul(w, f.denominators, R.Z);
    else
        w = f.denominators;
    if (f.invert(w, w) && general) {
        f.mul(w, w, f.denominators);
        f.sqr(w2, w);
        f.mul(R.X, R.X, w2);
        f.mul(w2, w2, w);
        f.mul(R.Y, R.Y, w2);
        R.Z = f.one();
        R.marker = EC_NORMALISED;
    }
    f.affine_mode = true;
    nrv_secure_wipe(&w, sizeof w);
    nrv_secure_wipe(&w2, sizeof w2);
}

// The whole multiplication on the fixed-size kernels. Returns false (R untouched) when the
// general path must do it: no kernel serves the modulus, the scalar does not fit the fixed
// buffers, 3e would overflow the context, or an inversion failed.
bool fast_mul(BNUMCTX *ctx, const BNUM *e, const ECPOINT *P, ECPOINT *R, int &count)
{
    const int elen = static_cast<int>(e->len & BNUM_LEN_MASK);
    if (elen > kFastScalarWords)
        return false;
    FastMul m;
    const int hlen = triple(e->digits, elen, m.h);
    if (hlen > ctx->capacity)
        return false;
    return ec::run_fast(ctx, [&](auto &f) {
        ec::load_point(P, m.r);
        if (bnum_sign(e) < 0)
            ec::negate_point(f, m.r);
        count = 0;
        // Affine mode: the same steps in Jacobian coordinates, brought to affine once at the
        // end. Every affine quotient's denominator is the Jacobian one times powers of Z, which
        // are products of earlier denominators, so all are invertible exactly when the product
        // of the Jacobian ones is; when it is not, the general path redoes the multiplication
        // in affine arithmetic and reports the failure where the affine formulas meet it.
        const bool affine = f.affine();
        if (affine) {
            f.affine_mode = false;
            f.track_denominators = true;
            f.denominators = f.one();
        }
        if (!(elen == 1 && e->digits[0] == 1)) {
            ec::FastPoint *T[kTable];
            fe256::Fe *work[kTable];
            for (int i = 0; i < kTable; i++) {
                T[i] = &m.t[i];
                work[i] = &m.inv[i];
            }
            const ec::ScalarBits bits{e->digits, elen, m.h, hlen, bit_length(m.h, hlen)};
            count = ec::mul_window(f, ctx->callback, bits, m.r, T, work);
        }
        if (affine && !f.failed)
            to_affine(f, m.r);
        if (f.failed)
            return false;
        ec::store_point(m.r, R);
        return true;
    });
}

int general_mul(BNUMCTX *ctx, const BNUM *e, ECPOINT *P, ECPOINT *R)
{
    ec::GeneralField g(ctx);
    ec::copy_point(g, *P, *R);
    if (bnum_sign(e) < 0)
        ec::negate_point(g, *R);
    if (bnum_size(e) == 1 || bnum_size(e) == -1)
        return 0;

    void *numbers = bnum_block_alloc(ctx, kTable + 1);
    void *table = bnum_ec_point_block_alloc(ctx, kTable);
    int count = 0;
    if (ctx->ERNUM == 0) {
        BNUM *work[kTable];
        ECPOINT *T[kTable];
        for (int i = 0; i < kTable; i++) {
            work[i] = bnum_block_at(ctx, numbers, i);
            T[i] = bnum_ec_point_at(ctx, table, i);
        }
        BNUM *h = bnum_block_at(ctx, numbers, kTable);
        bnum_mul_int(ctx, e, 3, h);
        if (ctx->ERNUM == 0) {
            const ec::ScalarBits bits{e->digits, static_cast<int>(e->len & BNUM_LEN_MASK),
                                      h->digits, static_cast<int>(h->len & BNUM_LEN_MASK),
                                      bnum_bits(ctx, h)};
            count = ec::mul_window(g, ctx->callback, bits, *R, T, work);
        }
    }
    bnum_ec_point_block_free(ctx, table, kTable);
    bnum_block_free(ctx, numbers, kTable + 1);
    return ctx->ERNUM == 0 ? count : 0;
}

} // namespace

int ec_general_point_mul(BNUMCTX *ctx, const BNUM *e, ECPOINT *P, ECPOINT *R)
{
    if (ctx == nullptr || ctx->ERNUM != 0 || e == nullptr || P == nullptr || R == nullptr)
        return 0;
    if (bnum_size(e) == 0) {
        ec::GeneralField g(ctx);
        ec::set_infinity(g, *R);
        return 0;
    }
    return general_mul(ctx, e, P, R);
}

int bnum_ec_point_mul(BNUMCTX *ctx, const BNUM *e, ECPOINT *P, ECPOINT *R)
{
    if (ctx == nullptr || ctx->ERNUM != 0 || e == nullptr || P == nullptr || R == nullptr)
        return 0;
    ec::Trace trace(ctx, ec::kMul);
    if ((e->len & BNUM_DEN_MASK) != 0) {
        bnum_error(ctx, BNUM_ERR_FRACTION);
        return 0;
    }
    if (bnum_size(e) == 0) {
        ec::GeneralField g(ctx);
        ec::set_infinity(g, *R);
        return 0;
    }
    int count = 0;
    if (fast_mul(ctx, e, P, R, count))
        return count;
    return general_mul(ctx, e, P, R);
}
