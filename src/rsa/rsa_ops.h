#ifndef NORVA_RSA_OPS_H
#define NORVA_RSA_OPS_H

/* Raw RSA with the key records. Each call makes and releases an engine context of its own
 * (sized by the record's words), so nothing survives a failure; every number is wiped.
 *
 * Results: 0, or RSA_OP_NOMEM (-6), RSA_OP_DIVZERO (-7), RSA_OP_RANGE (-8: input not below the
 * modulus, or an absent argument) and -1000 - n for any other engine error n (an output longer
 * than out's capacity gives -1014). out receives the result big-endian in its shortest form. */

#include "bignum/bignum.h"
#include "bytebuf.h"
#include "rsa/rsa_key_records.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { RSA_OP_NOMEM = -6, RSA_OP_DIVZERO = -7, RSA_OP_RANGE = -8 };

/* out = in^e mod n. */
int rsa_public_op(BNUM_CALLBACK cb, const RSAPUBKEY *pub, const BYTEBUF *in, BYTEBUF *out);

/* out = in^d mod p*q through the Chinese remainder values of the record. */
int rsa_private_op(BNUM_CALLBACK cb, const RSAPRIVKEY *priv, const BYTEBUF *in, BYTEBUF *out);

/* Byte length of the modulus p*q of a private record, or a negative result as above. */
int rsa_private_modulus_bytes(const RSAPRIVKEY *priv);

#ifdef __cplusplus
}
#endif

#endif
