// HMAC-SHA256: H((K ^ opad) || H((K ^ ipad) || m)).
#include "digests/hmac_sha256.h"

#include <cstring>

#include "norvausr/secure_wipe.h"

void hmac_sha256_init(HmacSha256 *st, const unsigned char *key, std::size_t key_len)
{
    unsigned char block[64] = {0};
    if (key_len > sizeof block) {
        sha256_start(&st->inner);
        sha256_add_bytes(&st->inner, key, key_len);
        sha256_finish(&st->inner, block);
    } else if (key_len > 0) {
        std::memcpy(block, key, key_len);
    }
    unsigned char pad[64];
    for (int i = 0; i < 64; i++)
        pad[i] = static_cast<unsigned char>(block[i] ^ 0x36);
    sha256_start(&st->inner);
    sha256_add_bytes(&st->inner, pad, sizeof pad);
    for (int i = 0; i < 64; i++)
        pad[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
    sha256_start(&st->outer);
    sha256_add_bytes(&st->outer, pad, sizeof pad);
    nrv_secure_wipe(pad, sizeof pad);
    nrv_secure_wipe(block, sizeof block);
}

void hmac_sha256_update(HmacSha256 *st, const unsigned char *data, std::size_t len)
{
    if (len > 0)
        sha256_add_bytes(&st->inner, data, len);
}

void hmac_sha256_final(HmacSha256 *st, unsigned char out[HMAC_SHA256_BYTES])
{
    unsigned char inner[32];
    sha256_finish(&st->inner, inner);
    sha256_add_bytes(&st->outer, inner, sizeof inner);
    sha256_finish(&st->outer, out);
    nrv_secure_wipe(inner, sizeof inner);
    nrv_secure_wipe(st, sizeof *st);
}

void hmac_sha256(const unsigned char *key, std::size_t key_len, const unsigned char *data, std::size_t len,
                 unsigned char out[HMAC_SHA256_BYTES])
{
    HmacSha256 st;
    hmac_sha256_init(&st, key, key_len);
    hmac_sha256_update(&st, data, len);
    hmac_sha256_final(&st, out);
}

int hmac_sha256_tags_equal(const unsigned char *a, const unsigned char *b, std::size_t n)
{
    unsigned diff = 0;
    for (std::size_t i = 0; i < n; i++)
        diff |= static_cast<unsigned>(a[i] ^ b[i]);
    return static_cast<int>(1 & ((diff - 1) >> 8));
}
