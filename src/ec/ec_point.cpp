// Point records and blocks: the record and its three coordinate numbers share one allocation,
// laid out as [ECPOINT, padded to 8 bytes][X slot][Y slot][Z slot].
#include <cstring>

#include "ec/ec_point.h"
#include "ec/ec_field.h"

namespace {

constexpr size_t kHeadBytes = (sizeof(ECPOINT) + 7) / 8 * 8;

size_t slot_bytes(const BNUMCTX *ctx) { return BNUM_SLOT_WORDS(ctx->capacity) * 4; }

size_t point_bytes(const BNUMCTX *ctx) { return kHeadBytes + 3 * slot_bytes(ctx); }

// The slot holds the BNUM record followed by its capacity digit words.
BNUM *carve_number(unsigned char *slot)
{
    BNUM *x = reinterpret_cast<BNUM *>(slot);
    x->len = 0;
    x->digits = reinterpret_cast<uint32_t *>(slot) + BNUM_HEAD_WORDS;
    return x;
}

ECPOINT *carve_point(const BNUMCTX *ctx, unsigned char *mem, size_t bytes)
{
    ECPOINT *P = reinterpret_cast<ECPOINT *>(mem);
    unsigned char *slots = mem + kHeadBytes;
    P->marker = EC_INFINITY;
    P->X = carve_number(slots);
    P->Y = carve_number(slots + slot_bytes(ctx));
    P->Z = carve_number(slots + 2 * slot_bytes(ctx));
    P->bytes = bytes;
    return P;
}

} // namespace

ECPOINT *bnum_ec_point_new(BNUMCTX *ctx)
{
    if (ctx == nullptr || ctx->ERNUM != 0)
        return nullptr;
    ec::Trace trace(ctx, ec::kPointNew);
    if (!ctx->active) {
        bnum_error(ctx, BNUM_ERR_INACTIVE);
        return nullptr;
    }
    const size_t bytes = point_bytes(ctx);
    auto *mem = static_cast<unsigned char *>(bnum_alloc(ctx, bytes));
    return mem ? carve_point(ctx, mem, bytes) : nullptr;
}

void bnum_ec_point_free(ECPOINT *P)
{
    if (P != nullptr)
        bnum_release_mem(P, P->bytes);
}

void *bnum_ec_point_block_alloc(BNUMCTX *ctx, int count)
{
    if (ctx == nullptr || ctx->ERNUM != 0 || count <= 0)
        return nullptr;
    ec::Trace trace(ctx, ec::kPointBlock);
    if (!ctx->active) {
        bnum_error(ctx, BNUM_ERR_INACTIVE);
        return nullptr;
    }
    const size_t bytes = point_bytes(ctx);
    auto *mem = static_cast<unsigned char *>(bnum_alloc(ctx, bytes * static_cast<size_t>(count)));
    if (mem == nullptr)
        return nullptr;
    for (int i = 0; i < count; i++)
        carve_point(ctx, mem + bytes * static_cast<size_t>(i), bytes);
    return mem;
}

ECPOINT *bnum_ec_point_at(BNUMCTX *ctx, void *block, int i)
{
    if (ctx == nullptr || block == nullptr || i < 0)
        return nullptr;
    return reinterpret_cast<ECPOINT *>(static_cast<unsigned char *>(block) +
                                       point_bytes(ctx) * static_cast<size_t>(i));
}

void bnum_ec_point_block_free(BNUMCTX *ctx, void *block, int count)
{
    if (ctx == nullptr || block == nullptr || count <= 0)
        return;
    bnum_release_mem(block, point_bytes(ctx) * static_cast<size_t>(count));
}

void bnum_ec_point_copy(const ECPOINT *P, ECPOINT *Q)
{
    if (P == nullptr || Q == nullptr || P == Q)
        return;
    Q->marker = P->marker;
    bnum_copy(P->X, Q->X);
    bnum_copy(P->Y, Q->Y);
    if (P->marker == EC_GENERAL)
        bnum_copy(P->Z, Q->Z);
}
