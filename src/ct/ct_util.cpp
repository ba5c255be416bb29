// Constant-time masks, selections and limb loops for secret values.
#include "ct/ct_util.h"

#include "ct/u128.h"

#if defined(NORVA_CT_VALIDATION)
bool ct_verdicts_stay_secret = false;
#endif

namespace ct {

#if defined(__SIZEOF_INT128__)
using u128 = unsigned __int128;
#else
using u128 = bn::U128; // 32-bit targets have no 128-bit type
#endif

u64 add(u64 *r, const u64 *a, const u64 *b, int n)
{
    u64 c = 0;
    for (int i = 0; i < n; i++) {
        const u128 s = static_cast<u128>(a[i]) + b[i] + c;
        r[i] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
    }
    return c;
}

u64 sub(u64 *r, const u64 *a, const u64 *b, int n)
{
    u64 borrow = 0;
    for (int i = 0; i < n; i++) {
        const u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
        r[i] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1;
    }
    return borrow;
}

void mod_sub(u64 *r, const u64 *a, const u64 *b, const u64 *p, int n)
{
    // a - b, plus p when that borrowed: the addend is p or zero by mask.
    const u64 m = bit_mask(sub(r, a, b, n));
    u64 c = 0;
    for (int i = 0; i < n; i++) {
        const u128 s = static_cast<u128>(r[i]) + (p[i] & m) + c;
        r[i] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
    }
}

void mul(u64 *r, const u64 *a, int an, const u64 *b, int bn)
{
    for (int i = 0; i < an + bn; i++)
        r[i] = 0;
    for (int i = 0; i < an; i++) {
        u64 c = 0;
        for (int j = 0; j < bn; j++) {
            const u128 s = static_cast<u128>(a[i]) * b[j] + r[i + j] + c;
            r[i + j] = static_cast<u64>(s);
            c = static_cast<u64>(s >> 64);
        }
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
