// HKDF-SHA256: extract a pseudorandom key, then expand it with a counter.
#include "digests/hkdf_sha256.h"

#include <cstring>

#include "digests/hmac_sha256.h"
#include "norvausr/secure_wipe.h"

void hkdf_sha256_extract(const unsigned char *salt, std::size_t salt_len, const unsigned char *ikm,
                         std::size_t ikm_len, unsigned char prk[32])
{
    static const unsigned char zeros[32] = {0};
    if (salt_len == 0)
        salt = zeros, salt_len = sizeof zeros;
    hmac_sha256(salt, salt_len, ikm, ikm_len, prk);
}

int hkdf_sha256_expand(const unsigned char *prk, std::size_t prk_len, const unsigned char *info,
                       std::size_t info_len, unsigned char *out, std::size_t out_len)
{
    if (out_len > HKDF_SHA256_MAX_BYTES)
        return 0;
    unsigned char t[32];
    std::size_t t_len = 0;
    for (unsigned char counter = 1; out_len > 0; counter++) {
        HmacSha256 st;
        hmac_sha256_init(&st, prk, prk_len);
        hmac_sha256_update(&st, t, t_len);
        hmac_sha256_update(&st, info, info_len);
        hmac_sha256_update(&st, &counter, 1);
        hmac_sha256_final(&st, t);
        t_len = sizeof t;
        const std::size_t n = out_len < t_len ? out_len : t_len;
        std::memcpy(out, t, n);
        out += n;
        out_len -= n;
    }
    nrv_secure_wipe(t, sizeof t);
    return 1;
}

int hkdf_sha256(const unsigned char *salt, std::size_t salt_len, const unsigned char *ikm, std::size_t ikm_len,
                const unsigned char *info, std::size_t info_len, unsigned char *out, std::size_t out_len)
{
    if (out_len > HKDF_SHA256_MAX_BYTES)
        return 0;
    unsigned char prk[32];
    hkdf_sha256_extract(salt, salt_len, ikm, ikm_len, prk);
    const int ok = hkdf_sha256_expand(prk, sizeof prk, info, info_len, out, out_len);
    nrv_secure_wipe(prk, sizeof prk);
    return ok;
}
