// Strict DER for ECDSA signatures: one encoding per signature, so none can be malleated.
#include "sign/ecdsa_der.h"

#include <cstring>

namespace {

// The INTEGER of a 32-byte magnitude: leading zeros dropped, one 0x00 put back in front of a
// top bit that is set.
int put_integer(const unsigned char *v, unsigned char *out)
{
    int skip = 0;
    while (skip < 31 && v[skip] == 0)
        skip++;
    const int pad = v[skip] >= 0x80 ? 1 : 0;
    const int len = 32 - skip + pad;
    out[0] = 0x02;
    out[1] = static_cast<unsigned char>(len);
    out[2] = 0;
    std::memcpy(out + 2 + pad, v + skip, static_cast<std::size_t>(32 - skip));
    return 2 + len;
}

bool get_integer(const unsigned char *&p, const unsigned char *end, unsigned char out[32])
{
    if (end - p < 2 || p[0] != 0x02)
        return false;
    const std::size_t len = p[1];
    p += 2;
    if (len == 0 || len > 33 || static_cast<std::size_t>(end - p) < len)
        return false;
    if (p[0] & 0x80) // negative
        return false;
    if (p[0] == 0 && (len == 1 || !(p[1] & 0x80))) // a zero that is not needed
        return len == 1 ? (std::memset(out, 0, 32), p += 1, true) : false;
    std::size_t skip = p[0] == 0 ? 1 : 0;
    if (len - skip > 32)
        return false;
    std::memset(out, 0, 32);
    std::memcpy(out + 32 - (len - skip), p + skip, len - skip);
    p += len;
    return true;
}

} // namespace

int ecdsa_der_encode(const unsigned char rs[64], unsigned char out[kEcdsaDerMax])
{
    unsigned char body[kEcdsaDerMax];
    int n = put_integer(rs, body);
    n += put_integer(rs + 32, body + n);
    out[0] = 0x30;
    out[1] = static_cast<unsigned char>(n);
    std::memcpy(out + 2, body, static_cast<std::size_t>(n));
    return n + 2;
}

bool ecdsa_der_decode(const unsigned char *der, std::size_t len, unsigned char rs[64])
{
    // The body is at most 70 bytes, so its length has the short form only.
    if (len < 2 || der[0] != 0x30 || der[1] >= 0x80 || static_cast<std::size_t>(der[1]) + 2 != len)
        return false;
    const unsigned char *p = der + 2, *end = der + len;
    return get_integer(p, end, rs) && get_integer(p, end, rs + 32) && p == end;
}
