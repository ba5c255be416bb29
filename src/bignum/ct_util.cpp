#include "bignum/ct_util.h"

namespace ct {

namespace {

// (hi, lo) = a·b + c + d, which never overflows 128 bits. Without a 128-bit type (32-bit
// targets) from 32-bit halves.
inline u64 mul_add(u64 a, u64 b, u64 c, u64 d, u64 *hi)
{
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 t = static_cast<unsigned __int128>(a) * b + c + d;
    *hi = static_cast<u64>(t >> 64);
    return static_cast<u64>(t);
#else
    const u64 al = a & 0xffffffff, ah = a >> 32, bl = b & 0xffffffff, bh = b >> 32;
    const u64 ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
    const u64 mid = (ll >> 32) + (lh & 0xffffffff) + (hl & 0xffffffff);
    u64 lo = (mid << 32) | (ll & 0xffffffff);
    u64 h = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    lo += c;
    h += lo < c;
    lo += d;
    h += lo < d;
    *hi = h;
    return lo;
#endif
}

} // namespace

u64 add(u64 *r, const u64 *a, const u64 *b, int n)
{
    u64 c = 0;
    for (int i = 0; i < n; i++) {
        const u64 s = a[i] + c;
        const u64 c1 = s < c;
        r[i] = s + b[i];
        c = c1 | (r[i] < s);
    }
    return c;
}

u64 sub(u64 *r, const u64 *a, const u64 *b, int n)
{
    u64 borrow = 0;
    for (int i = 0; i < n; i++) {
        const u64 d = a[i] - b[i];
        const u64 b1 = a[i] < b[i];
        r[i] = d - borrow;
        borrow = b1 | (d < borrow);
    }
    return borrow;
}

void mod_sub(u64 *r, const u64 *a, const u64 *b, const u64 *p, int n)
{
    // a - b, plus p when that borrowed: the addend is p or zero by mask.
    const u64 m = bit_mask(sub(r, a, b, n));
    u64 c = 0;
    for (int i = 0; i < n; i++) {
        const u64 s = r[i] + c;
        const u64 c1 = s < c;
        r[i] = s + (p[i] & m);
        c = c1 | (r[i] < s);
    }
}

void mul(u64 *r, const u64 *a, int an, const u64 *b, int bn)
{
    for (int i = 0; i < an + bn; i++)
        r[i] = 0;
    for (int i = 0; i < an; i++) {
        u64 c = 0;
        for (int j = 0; j < bn; j++)
            r[i + j] = mul_add(a[i], b[j], r[i + j], c, &c);
        r[i + bn] = c;
    }
}

u64 equal(const u64 *a, const u64 *b, int n)
{
    u64 diff = 0;
    for (int i = 0; i < n; i++)
        diff |= a[i] ^ b[i];
    return eq_mask(diff, 0);
}

void from_bytes(u64 *r, int n, const unsigned char *bytes, int len)
{
    for (int i = 0; i < n; i++)
        r[i] = 0;
    for (int i = 0; i < len && i < 8 * n; i++)
        r[i / 8] |= static_cast<u64>(bytes[len - 1 - i]) << (8 * (i % 8));
}

void to_bytes(unsigned char *out, int len, const u64 *a, int n)
{
    for (int i = 0; i < len; i++)
        out[len - 1 - i] = i < 8 * n ? static_cast<unsigned char>(a[i / 8] >> (8 * (i % 8))) : 0;
}

} // namespace ct
