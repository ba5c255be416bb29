// HMAC-SHA256 (RFC 2104, FIPS 198-1) on this library's SHA-256.
#ifndef DIGESTS_HMAC_SHA256_H
#define DIGESTS_HMAC_SHA256_H

#include <cstddef>

#include "digests/sha256.h"

#define HMAC_SHA256_BYTES 32

// The inner hash runs as data arrives; the outer one is keyed and waits for the inner digest.
struct HmacSha256 {
    SHA256STATE inner;
    SHA256STATE outer;
};

// Keys the state. A key longer than the 64-byte block is hashed first, as the standard says.
void hmac_sha256_init(HmacSha256 *st, const unsigned char *key, std::size_t key_len);
void hmac_sha256_update(HmacSha256 *st, const unsigned char *data, std::size_t len);
// Writes the 32-byte tag and wipes the state (init again for another message).
void hmac_sha256_final(HmacSha256 *st, unsigned char out[HMAC_SHA256_BYTES]);

// The three in one call.
void hmac_sha256(const unsigned char *key, std::size_t key_len, const unsigned char *data, std::size_t len,
                 unsigned char out[HMAC_SHA256_BYTES]);

// All ones (1) when the n bytes of a and b are equal, else 0; the time depends on n only.
int hmac_sha256_tags_equal(const unsigned char *a, const unsigned char *b, std::size_t n);

#endif
