// The fast backend's services from the engine: the modulus, inversion, R^2 and point records.
#include "ec/ec_field.h"

namespace ec {

void init_modulus(fe256::Modulus &m, const BNUMCTX *ctx)
{
    // The engine's one is R mod p; each 64-bit limb becomes two 32-bit words, low half first.
    fe256::Fe one;
    load_fe(ctx->one, one);
    uint32_t ow[8];
    for (int i = 0; i < 4; i++) {
        ow[2 * i] = static_cast<uint32_t>(one.v[i]);
        ow[2 * i + 1] = static_cast<uint32_t>(one.v[i] >> 32);
    }
    fe256::setup(m, ctx->modulus->digits, ow);
}

// An error already pending in ERNUM also gives false, and w is written only on success.
bool engine_invert(BNUMCTX *ctx, const fe256::Fe &y, fe256::Fe &w)
{
    BNUM *in = ctx->ws[kFirstWs], *out = ctx->ws[kFirstWs + 1];
    store_fe(y, in);
    if (bnum_mont_div(ctx, ctx->one, in, out) != 1 || ctx->ERNUM != 0)
        return false;
    load_fe(out, w);
    return true;
}

void montgomery_r2(BNUMCTX *ctx, fe256::Fe &r2)
{
    BNUM *t = ctx->ws[kFirstWs];
    bnum_to_mont(ctx, ctx->one, t); // R times R
    load_fe(t, r2);
}

// Z may be stale unless the marker is EC_GENERAL, because set_infinity and copy_point can leave it
// unwritten.
void load_point(const ECPOINT *P, FastPoint &F)
{
    F.marker = P->marker;
    load_fe(P->X, F.X);
    load_fe(P->Y, F.Y);
    load_fe(P->Z, F.Z);
}

// Overwrites P, so call it only once `failed` is known to be clear: the general path restarts from
// the original inputs.
void store_point(const FastPoint &F, ECPOINT *P)
{
    P->marker = F.marker;
    store_fe(F.X, P->X);
    store_fe(F.Y, P->Y);
    store_fe(F.Z, P->Z);
}

} // namespace ec
