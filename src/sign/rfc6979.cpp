// HMAC-DRBG nonces of RFC 6979 section 3.2 on our HMAC-SHA256.
#include "sign/rfc6979.h"

#include <cstring>

#include "digests/hmac_sha256.h"
#include "norvausr/secure_wipe.h"

namespace {

// K = HMAC_K(V || sep || x || h || extra); V = HMAC_K(V).
void rekey(Rfc6979 *st, unsigned char sep, const unsigned char *x, const unsigned char *h, const unsigned char *extra,
           std::size_t extra_len)
{
    HmacSha256 mac;
    hmac_sha256_init(&mac, st->K, 32);
    hmac_sha256_update(&mac, st->V, 32);
    hmac_sha256_update(&mac, &sep, 1);
    if (x) {
        hmac_sha256_update(&mac, x, 32);
        hmac_sha256_update(&mac, h, 32);
        if (extra_len > 0)
            hmac_sha256_update(&mac, extra, extra_len);
    }
    hmac_sha256_final(&mac, st->K);
    hmac_sha256(st->K, 32, st->V, 32, st->V);
}

} // namespace

void rfc6979_start(Rfc6979 *st, const unsigned char x[32], const unsigned char h[32], const unsigned char *extra,
                   std::size_t extra_len)
{
    std::memset(st->V, 0x01, 32);
    std::memset(st->K, 0x00, 32);
    rekey(st, 0x00, x, h, extra, extra_len);
    rekey(st, 0x01, x, h, extra, extra_len);
    st->drawn = false;
}

void rfc6979_next(Rfc6979 *st, unsigned char k[32])
{
    if (st->drawn)
        rekey(st, 0x00, nullptr, nullptr, nullptr, 0);
    // One HMAC output is exactly the order's 256 bits, so T is V itself.
    hmac_sha256(st->K, 32, st->V, 32, st->V);
    std::memcpy(k, st->V, 32);
    st->drawn = true;
}

void rfc6979_wipe(Rfc6979 *st) { nrv_secure_wipe(st, sizeof *st); }
