// Curve domains as byte strings and the key operations on them.
#ifndef NORVA_EC_DOMAIN_H
#define NORVA_EC_DOMAIN_H

/* Curve domains held as byte strings, and the key operations on them. Each operation creates
 * and releases an engine context of its own (sized by the domain's word count), so nothing
 * survives a call but the byte strings it writes.
 *
 * Statuses: 0 success (ec_domain_init: the field size in bytes), or a negative code of
 * internal_status.h: NRV_INTERNAL_INVALID_DOMAIN, NRV_INTERNAL_INVALID_KEY, NRV_INTERNAL_NO_SOURCE,
 * NRV_INTERNAL_NOMEM; an engine error n found at the end maps to NRV_INTERNAL_NOMEM (n = 8),
 * NRV_INTERNAL_DIVZERO (n = 2) or -1000 - n. */

#include "bignum/bignum.h"
#include "bytebuf.h"
#include "internal_status.h"
#include "strong_rng.h"

/* The domain texts in ec_domain_init order: bits (decimal), then p, a, b, r, Gx, Gy in hex. */
#define EC_DOMAIN_TEXTS 7

typedef struct ECDOMAIN {
    int words;           /* (bits - 1) / 32 + 1 */
    int field_bytes;     /* F = (bits - 1) / 8 + 1 */
    int order_bits;      /* bit length of r */
    /* Big-endian, minimal length (no leading zero bytes), capacity F each. a and b are stored
     * reduced to 0 <= value < p. */
    BYTEBUF p, a, b, r, gx, gy, cofactor, cofactor_inv;
    int half_order_bits; /* (order_bits + 1) / 2 */
    void *comb;          /* fixed-base comb; never built here (window 0) */
} ECDOMAIN;

/* Fills a zeroed record from the seven texts (hex parameters in either case; a and b may be
 * negative). The cofactor is floor((p + 2 isqrt(p) + 3) / r). Returns F, NRV_INTERNAL_NO_SOURCE
 * for a null text table or text, NRV_INTERNAL_INVALID_DOMAIN for a bit count outside 2..16384,
 * NRV_INTERNAL_NOMEM, or a mapped engine status. Release the record with ec_domain_release even
 * on failure. window must be 0. */
int ec_domain_init(ECDOMAIN *domain, const char *const texts[EC_DOMAIN_TEXTS], int window);

/* 0 when the domain passes every check (r, p at least 3; r > 4 isqrt(p); b < p; r != p; r and p
 * probable primes with 50 rounds; 4a^3 + 27b^2 != 0 mod p; G on the curve, not infinity, with
 * r*G = infinity in affine arithmetic; p^i != 1 mod r for i = 1..50), else
 * NRV_INTERNAL_INVALID_DOMAIN or a mapped engine status. */
int ec_domain_validate(BNUM_CALLBACK callback, const ECDOMAIN *domain);

/* With rng: draws the private key s uniformly below r and writes it to priv (minimal big-endian
 * bytes; priv needs capacity F). Without: s = priv's value mod r. Writes s*G to pub, compressed
 * (0x02 | parity of y, x in F bytes) when compress is non-zero, else hybrid (0x06 | parity, x,
 * y); pub needs capacity 1 + F or 1 + 2F. Returns 0, NRV_INTERNAL_INVALID_KEY when a buffer is
 * missing or too small, or a mapped engine status. */
int ec_keypair_generate(BNUM_CALLBACK callback, const ECDOMAIN *domain, STRONGRNG *rng,
                        BYTEBUF *priv, int compress, BYTEBUF *pub);

/* 0 when pub encodes a point of the curve other than infinity (with full: also r*W =
 * infinity), else NRV_INTERNAL_INVALID_KEY (or a mapped engine status). Bit 2 of the first byte
 * set: x and y follow (the parity bit is not compared with y), and the length must be 1 + 2F;
 * clear: compressed, y recovered from x and the parity in bit 0. Lengths outside 1 + F .. 1 + 2F
 * are invalid, as are coordinates not below p. */
int ec_public_key_validate(BNUM_CALLBACK callback, const ECDOMAIN *domain, int full,
                           const BYTEBUF *pub);

/* Wipes and frees the byte strings and zeroes the integer fields; the caller frees the record.
 * Null is accepted. */
void ec_domain_release(ECDOMAIN *domain);

#endif
