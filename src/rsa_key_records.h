// RSA key records (RSAPUBKEY, RSAPRIVKEY) and their lifetime.
#ifndef NORVA_RSA_KEY_RECORDS_H
#define NORVA_RSA_KEY_RECORDS_H

/* RSA key records. Every number is a BYTEBUF holding its big-endian bytes in the shortest form
 * (zero has length 0); the capacity is fixed when the record is set up and is what release
 * wipes. The public exponent is always 65537; the private exponent is never stored, only the
 * primes and the three Chinese-remainder values. */

#include "bytebuf.h"


typedef struct RSAPUBKEY {
    int words; /* engine words for the modulus: (bits - 1) / 32 + 1 */
    int e;     /* 65537 */
    BYTEBUF n; /* modulus */
} RSAPUBKEY;

typedef struct RSAPRIVKEY {
    int words;  /* as in RSAPUBKEY */
    BYTEBUF p;  /* first prime */
    BYTEBUF q;  /* second prime */
    BYTEBUF dp; /* d mod (p - 1) */
    BYTEBUF dq; /* d mod (q - 1) */
    BYTEBUF c;  /* q^-1 mod p */
} RSAPRIVKEY;

/* A zero-filled record on the heap (no storage in its byte strings yet), or null. */
RSAPUBKEY *rsa_pubkey_new(void);
RSAPRIVKEY *rsa_privkey_new(void);

/* Wipes every byte string over its whole capacity and frees its storage; lengths, capacities,
 * words and e become 0. The record itself stays. Null is accepted. */
void rsa_pubkey_release(RSAPUBKEY *key);
void rsa_privkey_release(RSAPRIVKEY *key);

/* Release, then free a record made by rsa_*_new. Null is accepted. */
void rsa_pubkey_delete(RSAPUBKEY *key);
void rsa_privkey_delete(RSAPRIVKEY *key);


#endif
