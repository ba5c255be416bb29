/* Internal RSA key routines shared by key generation, the key files and the key pair command.
 * Negative results are the codes of internal_status.h. */
#ifndef NORVA_RSA_KEYS_H
#define NORVA_RSA_KEYS_H

#include "bignum/bignum.h"
#include "norvausr/replace_file.h"
#include "rsa_key_records.h"
#include "strong_rng.h"

#define RSA_PUBLIC_EXPONENT 65537

/* ---- Generation (rsa_keygen.cpp) ---- */

/* Fills two zero-filled records with a fresh key pair of exactly ks bits (ks >= 784) drawn from
 * generator, in a context of its own: the same generator state and ks always give the same
 * keys. Byte-string capacities: n gets m = (ks - 1) / 8 + 1, the private values m / 2 + 2.
 * Returns m, or NRV_INTERNAL_NOMEM, NRV_INTERNAL_DIVZERO and -1000 - n for any other engine
 * error n; on failure the records may hold storage and must still be released. */
int rsa_generate(STRONGRNG *generator, int ks, int e, RSAPRIVKEY *priv, RSAPUBKEY *pub);

/* Maps a negative result of rsa_generate to a status: NRVERR_MEMORY for NRV_INTERNAL_NOMEM,
 * otherwise NRVERR_OPERATION_FAILED. */
int rsa_generate_status(int result);

/* ---- Records from numbers (rsa_key_build.cpp) ---- */

/* d = e^-1 mod lambda with lambda = (p - 1)(q - 1) / gcd(p - 1, q - 1), through bnum_xgcd.
 * Leaves p - 1 in pm1, q - 1 in qm1 and lambda in lam; t and x are scratch. Returns
 * gcd(e, lambda): d is valid only when that is 1. */
int rsa_private_exponent(BNUMCTX *ctx, const BNUM *p, const BNUM *q, int e, BNUM *pm1, BNUM *qm1,
                         BNUM *lam, BNUM *t, BNUM *x, BNUM *d);

/* Builds pub (released first) from n: capacity and length the byte length of n. Sets error
 * control on, 50 prime rounds and no callback in ctx. Returns 0, NRV_INTERNAL_NOMEM, or
 * NRV_INTERNAL_INVALID_KEY when ctx carries an engine error afterwards. */
int rsa_pubkey_from_modulus(BNUMCTX *ctx, const BNUM *n, int e, RSAPUBKEY *pub);

/* Builds priv (released first) from p and q: the Chinese-remainder values from
 * d = e^-1 mod lcm(p - 1, q - 1), capacities k / 2 + 2 for k the byte length of p * q. Returns 0;
 * NRV_INTERNAL_NOMEM; NRV_INTERNAL_INVALID_KEY when ctx carries an engine error;
 * NRV_INTERNAL_RANGE when e has no inverse, q has none modulo p, or a value does not fit its
 * capacity. Prints "ERNUM: %d\n" on standard output when ctx carries an engine error at the end. */
int rsa_privkey_from_primes(BNUMCTX *ctx, const BNUM *p, const BNUM *q, int e, RSAPRIVKEY *priv);

/* ---- Hexadecimal texts (rsa_key_texts.cpp) ---- */

/* Writes p and q of priv and n of pub as upper-case hex (no sign, no leading zeros, "0" for
 * zero) into each output that is not null; an output needs 2 * length + 2 bytes. Returns 0,
 * NRVERR_MEMORY when the engine context cannot be made, or the negative code of the engine's
 * error when a conversion failed. */
int rsa_key_hex_texts(const RSAPRIVKEY *priv, const RSAPUBKEY *pub, char *p_text, char *q_text,
                      char *n_text);

/* ---- Key files (rsa_key_files.cpp) ---- */

/* Write p and q (private, two lines) or n (public, one line) as upper-case hexadecimal lines to
 * a file created 0600, which replaces an existing file only once it is completely written (the
 * private file only to a regular file or a discarding sink, never to a pipe or device). The
 * numbers go through ctx, whose I/O base becomes 16. Return 0; NRVERR_INVALID_NULL for a null
 * record, context or path; NRVERR_INVALID_KEY without touching the file when ctx already
 * carries an engine error or the record does not convert; NRVERR_FILE_NOT_FOUND when the file
 * cannot be created; NRVERR_FILE_IO when writing it fails (an existing file then stays as it
 * was). */
int rsa_write_private_file(BNUMCTX *ctx, const RSAPRIVKEY *priv, const char *path);
int rsa_write_public_file(BNUMCTX *ctx, const RSAPUBKEY *pub, const char *path);

// The files of a pair, written completely before either takes its name: prepared by
// rsa_prepare_key_files or rsa_prepare_c_source (rsa_c_source.h), then placed with
// rsa_place_pair (or dropped by going out of scope).
struct RsaPairFiles {
    REPLACEFILE priv, pub;
};

// Writes and finishes the key files of the given paths (a null path is skipped). Statuses as
// for rsa_write_private_file; on failure nothing is left behind. new_files: for names that must
// not exist yet, to be placed with no_replace (replace_open_new).
int rsa_prepare_key_files(BNUMCTX *ctx, const RSAPRIVKEY *priv, const RSAPUBKEY *pub,
                          const char *private_path, const char *public_path, RsaPairFiles *files,
                          bool new_files = false);

// Places both prepared files, replacing what is there: 0, or cannot_place when a file cannot
// take its name (another program holds the target open on Windows): the status of a file that
// cannot be created, NRVERR_FILE_NOT_FOUND for key files, NRVERR_UNABLE_TO_OPEN_FILE for C sources.
int rsa_place_pair(RsaPairFiles *files, int cannot_place);

#endif
