// One OAEP-padded RSA block each way, with the key the direction flag picks.
#ifndef NORVA_RSA_BLOCK_H
#define NORVA_RSA_BLOCK_H

/* One message block to one RSA block and back: OAEP padding (SHA-256, empty label, seed from the
 * environment's strong generator) and the key chosen by the environment's direction flag:
 *
 *   rsa_dir 0: encrypt with the private key, decrypt with the public key;
 *   rsa_dir 1: encrypt with the public key,  decrypt with the private key.
 *
 * For a key size S = keybits: B = S / 8 bytes per encrypted block, M = (S - 1) / 8 - 65 bytes at
 * most per message block. The block format carries only keys with S a multiple of 8, M >= 1 and
 * a modulus of exactly B bytes; other keys are refused with NRVERR_INVALID_KEYLEN before anything
 * is written. Every temporary holding key-dependent or message data is wiped. */

#include "environment.h"

struct RSABLOCK {
    const unsigned char *in; /* input bytes */
    int in_len;
    unsigned char *out;      /* receives the result: B bytes when encrypting, M decrypting */
    int out_len;             /* set to the result's length */
};

/* B and M for a key size; both 0 when the block format cannot carry S. */
struct RsaLayout {
    int block;   /* B */
    int message; /* M */
};
RsaLayout rsa_layout(int keybits);

/* 1 when the key used for this way (encrypting or not) under env's direction flag is the private
 * one. */
bool rsa_uses_private(const NRVENV *env, bool encrypt);

/* Whether env can run blocks this way: 0; NRVERR_INVALID_NULL for a null env;
 * NRVERR_KEYS_NOT_LOADED when the key the direction needs is missing; NRVERR_INVALID_KEYLEN when
 * the key size or the key's modulus length does not fit the block format; NRV_STATUS_NOMEM. */
int rsa_block_check(const NRVENV *env, bool encrypt);

/* out = exactly B bytes (leading zeros kept). Returns 0; NRVERR_INVALID_NULL (null env or
 * block), NRVERR_KEYS_NOT_LOADED, NRVERR_INVALID_KEYLEN, NRV_STATUS_NOMEM as rsa_block_check;
 * NRVERR_OPERATION_FAILED when the message is longer than M, the padding or the RSA operation
 * fails. */
int rsa_encrypt_block(NRVENV *env, RSABLOCK *block);

/* out = the message bytes, out_len their count (at most M). Returns 0; the statuses of
 * rsa_block_check as above; NRVERR_OPERATION_FAILED when the input is not below the modulus or
 * the padding does not check. */
int rsa_decrypt_block(NRVENV *env, RSABLOCK *block);

/* The same without the key check, for callers that ran rsa_block_check once for many blocks. */
int rsa_encrypt_checked_block(NRVENV *env, RSABLOCK *block);
int rsa_decrypt_checked_block(NRVENV *env, RSABLOCK *block);

#endif
