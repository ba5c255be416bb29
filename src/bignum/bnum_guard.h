// Scope guards for engine objects, so that every early return frees (and so wipes) numbers,
// blocks and contexts in the right order: declare the context guard first, its numbers after.
#ifndef NORVA_BNUM_GUARD_H
#define NORVA_BNUM_GUARD_H

#include "bignum/bignum.h"

struct BnumCtxGuard {
    BNUMCTX *ctx;
    explicit BnumCtxGuard(BNUMCTX *c) : ctx(c) {}
    BnumCtxGuard(const BnumCtxGuard &) = delete;
    BnumCtxGuard &operator=(const BnumCtxGuard &) = delete;
    ~BnumCtxGuard() { bnum_ctx_release(ctx); }
    BNUMCTX *operator->() const { return ctx; }
    operator BNUMCTX *() const { return ctx; }
};

struct BnumGuard {
    BNUM *x;
    explicit BnumGuard(BNUM *n) : x(n) {}
    BnumGuard(const BnumGuard &) = delete;
    BnumGuard &operator=(const BnumGuard &) = delete;
    ~BnumGuard() { bnum_free(x); }
    operator BNUM *() const { return x; }
};

struct BnumBlockGuard {
    BNUMCTX *ctx;
    void *block;
    int count;
    BnumBlockGuard(BNUMCTX *c, int n) : ctx(c), block(bnum_block_alloc(c, n)), count(n) {}
    BnumBlockGuard(const BnumBlockGuard &) = delete;
    BnumBlockGuard &operator=(const BnumBlockGuard &) = delete;
    ~BnumBlockGuard() { bnum_block_free(ctx, block, count); }
    BNUM *at(int i) const { return bnum_block_at(ctx, block, i); }
};

#endif
