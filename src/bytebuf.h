// Bounded byte strings (BYTEBUF).
#ifndef NORVA_BYTEBUF_H
#define NORVA_BYTEBUF_H

/* A bounded byte string: `length` bytes in use out of `capacity` owned bytes. A buffer never
 * grows; every append stops at the capacity. Fresh storage is not zero-filled, bytes past the
 * length are undefined. Release with bytebuf_free, which wipes the whole capacity.
 *
 * Every operation accepts a null buffer (and a null source) and then does nothing; functions
 * returning int give 0 for it. The strong generator's fills and reseeding from a buffer are
 * declared with the generator, in strong_rng.h. */

#include <stdint.h>
#include <stdio.h>


typedef struct BYTEBUF {
    int length;
    int capacity;
    unsigned char *bytes;
} BYTEBUF;

/* Length 0, capacity n, n bytes allocated. Returns 1, or 0 (and capacity 0) when n < 0 or the
 * storage cannot be allocated. Does not release what buf held before. */
int bytebuf_init(BYTEBUF *buf, int n);

/* Zeroes the bytes in use; length 0. */
void bytebuf_clear(BYTEBUF *buf);

/* Zeroes the whole capacity, frees the storage; length and capacity 0, bytes null. */
void bytebuf_free(BYTEBUF *buf);

/* dst[i] ^= src[i] for every i below both lengths. src may be dst. */
void bytebuf_xor(const BYTEBUF *src, BYTEBUF *dst);

/* Zeroes dst's bytes in use, then dst holds the first min(src length, dst capacity) bytes of
 * src. Copying a buffer onto itself leaves it unchanged. */
void bytebuf_copy(const BYTEBUF *src, BYTEBUF *dst);

/* Makes the length exactly n by moving the content right and zero-filling the front.
 * Returns 0 (nothing changed) when n exceeds the capacity or is below the length, else 1. */
int bytebuf_pad_left(BYTEBUF *buf, int n);

/* Appends src's bytes in use; when they do not all fit, dst is filled up to its capacity. */
void bytebuf_append(const BYTEBUF *src, BYTEBUF *dst);

/* When n >= 1 and n more bytes fit: appends value as n bytes big-endian (zero bytes in front
 * beyond 4). Otherwise appends nothing. */
void bytebuf_append_int(uint32_t value, int n, BYTEBUF *buf);

/* Appends the characters of a zero-terminated text, stopping at the capacity. */
void bytebuf_append_text(const char *text, BYTEBUF *buf);

/* Appends up to len bytes, stopping at the capacity. */
void bytebuf_append_bytes(const unsigned char *bytes, int len, BYTEBUF *buf);

/* Appends count copies of byte, stopping at the capacity. */
void bytebuf_append_repeat(int byte, int count, BYTEBUF *buf);

/* Writes each byte in use as two lower-case hex digits, then "\n". */
void bytebuf_print_hex(FILE *file, const BYTEBUF *buf);

/* A buffer that is freed (and wiped) when the scope ends, so early returns cannot leak it. */
struct ScopedBytebuf {
    BYTEBUF b{};
    ScopedBytebuf() = default;
    ScopedBytebuf(const ScopedBytebuf &) = delete;
    ScopedBytebuf &operator=(const ScopedBytebuf &) = delete;
    ~ScopedBytebuf() { bytebuf_free(&b); }
    bool init(int n) { return bytebuf_init(&b, n) == 1; }
};

#endif
