// SHA-256.
#ifndef NORVA_SHA256_H
#define NORVA_SHA256_H

/* SHA-256 (FIPS 180-4) fed one byte at a time. */

#include <stddef.h>
#include <stdint.h>

typedef struct SHA256STATE {
    uint32_t h[8];      /* chaining words */
    uint32_t bits_lo;   /* message length in bits, low and high halves */
    uint32_t bits_hi;
    uint32_t block[16]; /* current block, bytes shifted in big-endian */
} SHA256STATE;

/* Loads the initial chaining values and clears the length and block. */
void sha256_start(SHA256STATE *st);

/* Appends one byte; only the low 8 bits of `byte` count. Compresses after every 64 bytes. */
void sha256_add_byte(SHA256STATE *st, int byte);

/* Appends len bytes: the same state as len calls of sha256_add_byte, whole blocks at once. */
void sha256_add_bytes(SHA256STATE *st, const unsigned char *bytes, size_t len);

/* Pads, writes the 32-byte digest to out and restarts the state for a new message (the
 * previous message's block is wiped by the restart). */
void sha256_finish(SHA256STATE *st, unsigned char out[32]);

/* The compression in use: "SHA-NI" where the processor has the SHA extensions, else
 * "portable". Tests set nrv_sha256_force_portable to compare the two (same digests). */
const char *sha256_kernel_name(void);
extern int nrv_sha256_force_portable;

#endif
