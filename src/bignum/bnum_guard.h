// Scope guards for engine objects, so that every early return frees (and so wipes) contexts,
// blocks and numbers in the right order: declare the frame (or the context's owner) first, its
// numbers after.
#ifndef BIGNUM_BNUM_GUARD_H
#define BIGNUM_BNUM_GUARD_H

#include "bignum/bignum.h"

// An engine context with, optionally, one block of numbers, released together (numbers, then
// the context) when the scope ends or on close().
class BnumFrame {
public:
    // bnum_ctx_create(digits, base) with error recording on and callback set (when creation
    // left no error), then the block. Only made() tells whether the record exists; a failed
    // block leaves ERNUM set (and ok() false).
    BnumFrame(int digits, int base, BNUM_CALLBACK callback = nullptr, int numbers = 0)
    {
        ctx_ = bnum_ctx_create(digits, base);
        if (ctx_ == nullptr)
            return;
        ctx_->error_control = 1;
        if (ctx_->ERNUM == 0)
            bnum_set_callback(ctx_, callback);
        if (numbers > 0) {
            numbers_ = bnum_block_alloc(ctx_, numbers);
            count_ = numbers_ ? numbers : 0;
        }
        blocks_ok_ = numbers == 0 || numbers_;
    }
    BnumFrame(const BnumFrame &) = delete;
    BnumFrame &operator=(const BnumFrame &) = delete;
    ~BnumFrame() { close(); }

    bool made() const { return ctx_ != nullptr; }
    bool ok() const { return ctx_ != nullptr && blocks_ok_; }
    BNUMCTX *ctx() const { return ctx_; }
    BNUMCTX *operator->() const { return ctx_; }
    operator BNUMCTX *() const { return ctx_; }
    BNUM *at(int i) const { return bnum_block_at(ctx_, numbers_, i); }

    // Releases everything now; returns the context's error number (0 when none, or no context).
    int close()
    {
        if (ctx_ == nullptr)
            return 0;
        const int ernum = ctx_->ERNUM;
        bnum_block_free(ctx_, numbers_, count_);
        numbers_ = nullptr;
        bnum_ctx_release(ctx_);
        ctx_ = nullptr;
        return ernum;
    }

private:
    BNUMCTX *ctx_ = nullptr;
    void *numbers_ = nullptr;
    int count_ = 0;
    bool blocks_ok_ = false;
};

// A block of numbers on a context someone else owns.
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

// One number.
struct BnumGuard {
    BNUM *x;
    explicit BnumGuard(BNUM *n) : x(n) {}
    BnumGuard(const BnumGuard &) = delete;
    BnumGuard &operator=(const BnumGuard &) = delete;
    ~BnumGuard() { bnum_free(x); }
    operator BNUM *() const { return x; }
};

#endif
