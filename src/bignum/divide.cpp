// Division: the general long division, the fused multiply-add-divide, and division by an int.
#include <cstring>

#include "bignum/bignum_internal.h"

using namespace bn;

namespace {

// Divides the un-limb magnitude u by the vn-limb magnitude v (top limbs non-zero, u >= v):
// quotient to q (returns its limb count), remainder to u[0..*rn).
size_t divide_limbs(limb *q, limb *u, size_t un, const limb *v, size_t vn, limb *tmp, size_t *rn)
{
    if (vn == 1) {
        u[0] = divrem_1(q, u, un, v[0]);
        *rn = 1;
        return un;
    }
    divrem(q, u, un, v, vn, tmp);
    *rn = vn;
    return un - vn + 1;
}

} // namespace

extern "C" {

void bnum_divide(BNUMCTX *ctx, BNUM *x, const BNUM *y, BNUM *z)
{
    BnumTrace trace(ctx, R_DIVIDE);
    if (!ready(ctx, {x, y}, {z}))
        return;
    if (x == y) {
        bnum_error(ctx, BNUM_ERR_SHARING);
        return;
    }
    size_t lx = num_len(x), ly = num_len(y);
    if (ly == 0) {
        bnum_error(ctx, BNUM_ERR_DIVZERO);
        return;
    }
    if (ctx->check_overflow && lx >= ly && lx - ly + 1 > static_cast<size_t>(ctx->capacity)) {
        bnum_error(ctx, BNUM_ERR_OVERFLOW);
        return;
    }
    bool nx = is_neg(x), nq = is_neg(x) != is_neg(y);
    Scratch s = scratch(ctx);
    size_t un = pack(s.x, x->digits, lx), vn = pack(s.y, y->digits, ly);
    size_t qn = 0, rn = un;
    if (un > vn || (un == vn && cmp(s.x, s.y, vn) >= 0))
        qn = divide_limbs(s.q, s.x, un, s.y, vn, s.t, &rn);
    // Otherwise |x| < |y|: quotient 0, remainder x.
    if (z == x) {
        store_limbs(x, s.q, qn, nq);
    } else if (z == y) {
        store_limbs(x, s.x, rn, nx);
    } else {
        store_limbs(x, s.x, rn, nx);
        store_limbs(z, s.q, qn, nq);
    }
}

void bnum_muladd_div(BNUMCTX *ctx, const BNUM *x, const BNUM *y, const BNUM *z, const BNUM *w,
                     BNUM *q, BNUM *r)
{
    BnumTrace trace(ctx, R_MULADD_DIV);
    if (!ready(ctx, {x, y, w}, {q, r}))
        return;
    if (z != nullptr && !ready(ctx, {z}))
        return;
    if (w == r) {
        bnum_error(ctx, BNUM_ERR_SHARING);
        return;
    }
    size_t lx = num_len(x), ly = num_len(y), lw = num_len(w);
    if (lw == 0) {
        bnum_error(ctx, BNUM_ERR_DIVZERO);
        return;
    }
    // The product is a double-length intermediate whatever the overflow-check flag says.
    if (lx + ly > hard_max_words(ctx)) {
        bnum_error(ctx, BNUM_ERR_OVERFLOW);
        return;
    }
    Scratch s = scratch(ctx);
    size_t pn = 0;
    bool np = is_neg(x) != is_neg(y);
    if (lx != 0 && ly != 0) {
        size_t nx = pack(s.x, x->digits, lx);
        if (x == y && lx > 5) {
            sqr(s.p, s.x, nx, s.t);
            pn = 2 * nx;
        } else {
            size_t ny = pack(s.y, y->digits, ly);
            if (nx >= ny)
                bn::mul(s.p, s.x, nx, s.y, ny, s.t);
            else
                bn::mul(s.p, s.y, ny, s.x, nx, s.t);
            pn = nx + ny;
        }
        pn = norm(s.p, pn);
    }
    if (pn == 0)
        np = false;
    if (z != nullptr && z != x && z != y && num_len(z) != 0) {
        size_t zn = pack(s.y, z->digits, num_len(z));
        bool nz = is_neg(z);
        if (pn == 0 || nz == np) {
            if (pn < zn) {
                std::memset(s.p + pn, 0, (zn - pn) * sizeof(limb));
                pn = zn;
            }
            s.p[pn] = add_n(s.p, s.p, s.y, zn) ? add_1(s.p + zn, s.p + zn, pn - zn, 1) : 0;
            ++pn;
            np = nz;
        } else if (pn > zn || (pn == zn && cmp(s.p, s.y, pn) >= 0)) {
            if (sub_n(s.p, s.p, s.y, zn))
                sub_1(s.p + zn, s.p + zn, pn - zn, 1);
        } else {
            // |z| > |x*y|: the sum takes z's sign.
            std::memset(s.p + pn, 0, (zn - pn) * sizeof(limb));
            sub_n(s.p, s.y, s.p, zn);
            pn = zn;
            np = nz;
        }
        pn = norm(s.p, pn);
        if (pn == 0)
            np = false;
    }
    size_t wn = pack(s.y, w->digits, lw);
    size_t qn = 0, rn = pn;
    if (pn > wn || (pn == wn && cmp(s.p, s.y, wn) >= 0))
        qn = divide_limbs(s.q, s.p, pn, s.y, wn, s.t, &rn);
    bool nq = np != is_neg(w);
    if (q != w) {
        if (word_count(s.q, qn) > max_words(ctx)) {
            bnum_error(ctx, BNUM_ERR_OVERFLOW);
            return;
        }
        store_limbs(q, s.q, qn, nq);
    }
    if (q != r)
        store_limbs(r, s.p, rn, np);
}

int bnum_div_int(BNUMCTX *ctx, const BNUM *x, int n, BNUM *z)
{
    BnumTrace trace(ctx, R_DIV_INT);
    if (!ready(ctx, {x}, {z}))
        return 0;
    if (n == 0) {
        bnum_error(ctx, BNUM_ERR_DIVZERO);
        return 0;
    }
    size_t lx = num_len(x), old = used_words(z);
    bool nx = is_neg(x);
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    const uint32_t *xd = x->digits;
    uint32_t *r = z->digits;
    uint64_t rem = 0;
    // From the top down: word i of z is written after word i of x was read.
    for (size_t i = lx; i-- > 0;) {
        uint64_t cur = (rem << 32) | xd[i];
        r[i] = static_cast<uint32_t>(cur / m);
        rem = cur % m;
    }
    finish(z, lx, old, nx != (n < 0));
    int rv = static_cast<int>(rem);
    return nx ? -rv : rv;
}

int bnum_mod_int(BNUMCTX *ctx, const BNUM *x, int n)
{
    BnumTrace trace(ctx, R_MOD_INT);
    if (!ready(ctx, {x}))
        return 0;
    if (n == 0) {
        bnum_error(ctx, BNUM_ERR_DIVZERO);
        return 0;
    }
    size_t lx = num_len(x);
    if (lx == 0)
        return 0;
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    uint64_t rem;
    if (m == 2 || m == 8) {
        rem = x->digits[0] & (m - 1);
    } else {
        rem = 0;
        for (size_t i = lx; i-- > 0;)
            rem = ((rem << 32) | x->digits[i]) % m;
    }
    int rv = static_cast<int>(rem);
    return is_neg(x) ? -rv : rv;
}

} // extern "C"
