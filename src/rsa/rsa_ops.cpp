#include "rsa/rsa_ops.h"

namespace {

// An engine context with one block of numbers; releasing wipes both, whatever path is taken.
class Frame {
public:
    Frame(int words, int count, BNUM_CALLBACK cb) : count_(count)
    {
        ctx_ = bnum_ctx_create(words, 0);
        if (!ctx_)
            return;
        ctx_->error_control = 1;
        bnum_set_callback(ctx_, cb);
        block_ = bnum_block_alloc(ctx_, count);
    }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
    ~Frame()
    {
        if (ctx_) {
            bnum_block_free(ctx_, block_, count_);
            bnum_ctx_release(ctx_);
        }
    }
    bool ok() const { return ctx_ && block_; }
    BNUMCTX *ctx() const { return ctx_; }
    BNUM *at(int i) const { return bnum_block_at(ctx_, block_, i); }
    void load(const BYTEBUF &b, BNUM *x) const { bnum_from_bytes(ctx_, b.length, b.bytes, x); }

    // The engine's first error as a result code, or `result` when there was none.
    int finish(int result) const
    {
        switch (ctx_->ERNUM) {
        case 0: return result;
        case BNUM_ERR_NOMEM: return RSA_OP_NOMEM;
        case BNUM_ERR_DIVZERO: return RSA_OP_DIVZERO;
        default: return -1000 - ctx_->ERNUM;
        }
    }

    // y in its shortest big-endian form into out (error 14 when out is too small).
    void store(const BNUM *y, BYTEBUF *out) const
    {
        bytebuf_clear(out);
        const int n = bnum_to_bytes(ctx_, out->capacity, y, out->bytes, 0);
        out->length = ctx_->ERNUM ? 0 : n;
    }

private:
    BNUMCTX *ctx_ = nullptr;
    void *block_ = nullptr;
    int count_;
};

// y = x^e mod n by square-and-multiply on Montgomery residues: the same value as the plain
// binary power, without a long division per step. Needs an odd n > 2 and e > 0.
void mont_power(BNUMCTX *ctx, const BNUM *x, int e, const BNUM *n, BNUM *xm, BNUM *y)
{
    bnum_mont_prepare(ctx, n);
    bnum_to_mont(ctx, x, xm);
    bnum_copy(xm, y);
    int top = 30;
    while (!((e >> top) & 1))
        top--;
    for (int bit = top - 1; bit >= 0; bit--) {
        bnum_mont_mul(ctx, y, y, y);
        if ((e >> bit) & 1)
            bnum_mont_mul(ctx, y, xm, y);
    }
    bnum_from_mont(ctx, y, y);
}

} // namespace

int rsa_public_op(BNUM_CALLBACK cb, const RSAPUBKEY *pub, const BYTEBUF *in, BYTEBUF *out)
{
    if (!pub || !in || !out)
        return RSA_OP_RANGE;
    Frame f(pub->words, 4, cb);
    if (!f.ok())
        return RSA_OP_NOMEM;
    BNUMCTX *ctx = f.ctx();
    BNUM *n = f.at(0), *x = f.at(1), *y = f.at(2), *xm = f.at(3);
    f.load(pub->n, n);
    f.load(*in, x);
    if (ctx->ERNUM)
        return f.finish(0);
    if (bnum_compare(x, n) >= 0)
        return f.finish(RSA_OP_RANGE);

    if (pub->e > 0 && bnum_size(n) > 2 && bnum_mod_int(ctx, n, 2) == 1)
        mont_power(ctx, x, pub->e, n, xm, y);
    else
        bnum_power(ctx, x, pub->e, n, y);
    f.store(y, out);
    return f.finish(0);
}

int rsa_private_op(BNUM_CALLBACK cb, const RSAPRIVKEY *priv, const BYTEBUF *in, BYTEBUF *out)
{
    if (!priv || !in || !out)
        return RSA_OP_RANGE;
    Frame f(priv->words, 9, cb);
    if (!f.ok())
        return RSA_OP_NOMEM;
    BNUMCTX *ctx = f.ctx();
    BNUM *p = f.at(0), *q = f.at(1), *dp = f.at(2), *dq = f.at(3), *c = f.at(4);
    BNUM *x = f.at(5), *n = f.at(6), *m1 = f.at(7), *m2 = f.at(8);
    f.load(priv->p, p);
    f.load(priv->q, q);
    f.load(priv->dp, dp);
    f.load(priv->dq, dq);
    f.load(priv->c, c);
    f.load(*in, x);
    bnum_mul(ctx, p, q, n);
    if (ctx->ERNUM)
        return f.finish(0);
    if (bnum_compare(x, n) >= 0)
        return f.finish(RSA_OP_RANGE);

    bnum_powmod(ctx, x, dp, p, m1);
    bnum_powmod(ctx, x, dq, q, m2);
    // t = c * (m1 - m2) mod p, into x (no longer needed): the quotient is dropped (q argument
    // = w) and nothing is added (z argument = y).
    bnum_sub(ctx, m1, m2, m1);
    bnum_muladd_div(ctx, c, m1, m1, p, p, x);
    if (bnum_sign(x) < 0)
        bnum_add(ctx, x, p, x);
    bnum_mul(ctx, x, q, n);
    bnum_add(ctx, n, m2, n);
    f.store(n, out);
    return f.finish(0);
}

int rsa_private_modulus_bytes(const RSAPRIVKEY *priv)
{
    if (!priv)
        return RSA_OP_RANGE;
    Frame f(priv->words, 3, nullptr);
    if (!f.ok())
        return RSA_OP_NOMEM;
    BNUM *p = f.at(0), *q = f.at(1), *n = f.at(2);
    f.load(priv->p, p);
    f.load(priv->q, q);
    bnum_mul(f.ctx(), p, q, n);
    return f.finish((bnum_bits(f.ctx(), n) + 7) / 8);
}
