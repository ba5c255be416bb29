// EME-OAEP with SHA-256 and MGF1.
#ifndef NORVA_OAEP_H
#define NORVA_OAEP_H

/* EME-OAEP (RFC 8017, 7.1) with SHA-256 for the label hash and MGF1, and an empty label.
 * The padded block is olen = (S - 1) / 8 bytes for a modulus of S bits: the encoded message
 * without its leading zero byte. Every temporary is wiped before it is freed. */

#include <stdint.h>

#include "bytebuf.h"
#include "strong_rng.h"


enum { OAEP_HASH_LEN = 32 };

/* out = the first min(32, out capacity) bytes of SHA-256(data bytes in use || counter as 4
 * bytes big-endian). data may be null (no bytes); counter null means no counter. */
void digest_bytes(const BYTEBUF *data, const uint32_t *counter, BYTEBUF *out);

/* out = MGF1-SHA-256(seed, L), stopping at out's capacity; L <= 0 leaves out empty. */
void mgf1(const BYTEBUF *seed, int L, BYTEBUF *out);

/* Pads message m into f (capacity >= olen) with a seed of 32 bytes from the generator;
 * sbits is S - 1. Returns 1, or 0 when m is longer than olen - 65 bytes, m and f are the
 * same buffer, f is too small, or a work buffer cannot be allocated. */
int oaep_encode(const BYTEBUF *m, STRONGRNG *generator, int sbits, BYTEBUF *f);

/* Checks and strips the padding of f, which is first padded on the left to olen + 1 bytes (so f
 * needs that capacity and changes). out receives the message, truncated to its capacity; out
 * may be f. Returns 1, or 0 for any padding fault (one answer for all of them) or when a work
 * buffer cannot be allocated. */
int oaep_decode(BYTEBUF *f, int sbits, BYTEBUF *out);

/* The same with one more condition: accept (all ones or zero, typically still secret: the raw
 * RSA operation's own verdict) is folded into the padding's verdict, and the two are decided by
 * one branch. Up to that branch no branch or memory address depends on f's bytes or on accept;
 * the message's length becomes public only when it is accepted. */
int oaep_decode_verdict(BYTEBUF *f, int sbits, BYTEBUF *out, uint64_t accept);


#endif
