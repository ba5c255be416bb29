/*
 * bignum.h - the big-number engine: contexts, signed multi-precision numbers, the seeded
 * generator, integer arithmetic and conversions (and, below, modular arithmetic and curve points).
 *
 * Usable from C and C++. Numbers are signed, in base 2^32, least significant word first.
 *
 * Usage pattern: create a context sized for the work, allocate numbers, run a sequence of
 * operations without checking anything in between, read ctx->ERNUM once, free the numbers, then
 * release the context.
 *
 * Error convention. Every routine that can fail first returns with no effect (and a zero or null
 * result) while ctx->ERNUM is non-zero, so the first error sticks. A routine that detects an error
 * stores its number in ERNUM (only while ctx->error_control is set) and abandons its work; its
 * outputs are then unspecified, its inputs keep their values. Integer routines reject fractions
 * (see BNUM) with error 12. The basic routines (zero, copy, negate, set, compare, size, sign)
 * work regardless of ERNUM.
 *
 * Overflow check. While ctx->check_overflow is set (the default) a result needing more than
 * ctx->capacity words is error 3. Routines that build double-length intermediates clear it for
 * their duration and restore it; with it clear, results may take up to 2 * capacity + 1 words
 * (beyond that: error 3), and must then go to a double-length number (two consecutive slots of a
 * block, or one of the double-length workspace numbers ws0, ws5, ws6, ws7). An ordinary number
 * has room for exactly capacity words.
 *
 * Sharing. The result is always the last number argument and is overwritten. Unless a routine
 * says otherwise, any of its number arguments may be the same number.
 *
 * Scratch. The integer routines of this header (add ... text) use no workspace number ws0-ws15;
 * their scratch is the context's private limb area. Callers (modular and curve code) may pass
 * any workspace number to them. The workspace numbers are for the modular and curve routines,
 * which document who uses which.
 *
 * Threads: a context and its numbers belong to one thread at a time. No global state.
 */
#ifndef BIGNUM_BIGNUM_H
#define BIGNUM_BIGNUM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error numbers (values of ERNUM) ---------------------------------------------------- */

#define BNUM_ERR_IOBASE 1           /* text conversion with an I/O base the engine cannot use */
#define BNUM_ERR_DIVZERO 2          /* division by zero; zero product in batch inversion */
#define BNUM_ERR_OVERFLOW 3         /* result or text value longer than allowed */
#define BNUM_ERR_USUB 4             /* unsigned subtraction with a larger subtrahend */
#define BNUM_ERR_DIGIT 5            /* text character that is not a digit of the I/O base */
#define BNUM_ERR_BASE 6             /* context created with an unsupported base */
#define BNUM_ERR_SHARING 7          /* illegal sharing of arguments */
#define BNUM_ERR_NOMEM 8            /* out of memory */
#define BNUM_ERR_NEGROOT 9          /* even root of a negative number */
#define BNUM_ERR_NEGARG 10          /* negative exponent, power of two or shift count */
#define BNUM_ERR_ROOTORDER 11       /* root of order 0 or below */
#define BNUM_ERR_FRACTION 12        /* integer operation on a fraction */
#define BNUM_ERR_FRACPACK 13        /* fraction packing overflow or zero denominator */
#define BNUM_ERR_TOOBIG 14          /* context too big, bytes output too long, sieve bound */
#define BNUM_ERR_IOBUF 17           /* text line from a file reaching 1024 stored characters */
#define BNUM_ERR_INACTIVE 18        /* context not active */
#define BNUM_ERR_MODULUS 19         /* modulus not odd or not above 2 */
#define BNUM_ERR_NOMODULUS 20       /* Montgomery conversion with no modulus set */
#define BNUM_ERR_COMBSIZE 21        /* comb scalar longer than the comb was built for */
#define BNUM_ERR_COMBBASE 22        /* comb operations on a context that is not full-word */
#define BNUM_ERR_NOTINVERTIBLE 28   /* value not invertible modulo the curve prime */

/* ---- Numbers ------------------------------------------------------------------------------ */

/* Length word: bit 31 the sign (1 = negative), bits 0-15 the number of significant words,
 * bits 16-30 the word count of a denominator (0 for every integer). */
#define BNUM_SIGN_BIT 0x80000000u
#define BNUM_LEN_MASK 0x0000FFFFu
#define BNUM_DEN_SHIFT 16
#define BNUM_DEN_MASK 0x7FFF0000u

/* A signed number. Normal form: the most significant stored word is non-zero; zero has length
 * word 0 and never carries the sign. Words beyond the length that the number once used are kept
 * zero by every routine here. A fraction holds the numerator words, then the denominator words,
 * in one digit array; only the text reader makes fractions. */
typedef struct BNUM {
    uint32_t len;     /* length word, see above */
    uint32_t *digits; /* first (least significant) digit word */
} BNUM;

/* Words of one number slot: the record, one word of alignment slack, then the digits. On a
 * 32-bit target this is capacity + 3; with 8-byte pointers the record takes 4 words and the slot
 * is rounded to keep the records 8-byte aligned. A double-length number takes two slots. */
#define BNUM_HEAD_WORDS ((sizeof(BNUM) + 4) / 4)
#define BNUM_SLOT_WORDS(cap) \
    (((size_t)(cap) + BNUM_HEAD_WORDS + (sizeof(void *) / 4) - 1) / (sizeof(void *) / 4) * \
     (sizeof(void *) / 4))

/* ---- Context ------------------------------------------------------------------------------ */

#define BNUM_TRACE_LEVELS 24
#define BNUM_RAND_WORDS 37
#define BNUM_IO_BUFSIZE 1024
#define BNUM_WORKSPACE_NUMBERS 16

/* Called once per step of long operations; the prime test stops when it returns 0. */
typedef int (*BNUM_CALLBACK)(void);

typedef struct BNUMCTX {
    uint32_t base;            /* 1: number base, 0 = 2^32 (every context here is full-word) */
    uint32_t digit_base;      /* 2: base of text digits (0 or the creation base) */
    uint32_t digits_per_word; /* 3: digits of digit_base per word (1 for base 0, 8 for 16) */
    uint32_t bits_per_word;   /* 4: 32 */
    uint32_t base_pow2;       /* 5: base as a power of two, 0 for full words */
    BNUM_CALLBACK callback;   /* 6: null when unset */
    int capacity;             /* 7: digit words of an ordinary number */
    int depth;                /* 8: nesting level of engine routines running */
    int trace[BNUM_TRACE_LEVELS]; /* 9: routine number per nesting level */
    int check_overflow;       /* 10: error 3 for results longer than capacity (default on) */
    int text_to_file;         /* 11: set while bnum_write_line runs */
    int text_from_file;       /* 12: set while bnum_read_line runs */
    int active;               /* 13: creation completed */
    FILE *infile;             /* 14: input of bnum_read_line while it runs */
    FILE *outfile;            /* 15: output of bnum_write_line while it runs */
    uint32_t rand_state[BNUM_RAND_WORDS]; /* 16: seeded generator: lag table, */
    int rand_index;                       /*     position of the last word handed out, */
    uint32_t rand_borrow;                 /*     borrow of the recurrence (0 or 1) */
    uint32_t mont_ndash;      /* 17: -modulus^-1 mod 2^32 */
    BNUM *modulus;            /* 18: current Montgomery modulus, 0 when none */
    BNUM *shifted_modulus;    /* 19: modulus * 2^(32k), k its word length (double length) */
    int mont_flag;            /* 20: set at creation and kept set */
    int coord_mode;           /* 21: current curve: 0 projective, 1 affine */
    int curve_a_size;         /* 22: small value standing for a, or 2^30 when large, */
    int curve_b_size;         /*     and the same for b */
    BNUM *ws[BNUM_WORKSPACE_NUMBERS]; /* 23: workspace; ws0, ws5, ws6, ws7 are double length */
    BNUM *one;                /* 24: 1 in Montgomery form (0 until a modulus is set) */
    BNUM *curve_a;            /* 25: curve coefficient a in Montgomery form */
    BNUM *curve_b;            /* 26: curve coefficient b in Montgomery form */
    int io_bufsize;           /* 27: 1024 */
    int error_control;        /* 28: while set, errors are recorded in ERNUM */
    int ERNUM;                /* 29: first error number, 0 while none */
    int prime_rounds;         /* 30: rounds of the probabilistic prime test (default 6) */
    int input_length;         /* 31: when non-zero the text reader takes exactly that many
                                 characters; reset to 0 after each read */
    int io_base;              /* 32: base of text conversions (default 10) */
    int trace_enabled;        /* 33: 0; when set every routine entry calls the tracking hook */
    int *small_primes;        /* 34: zero-terminated table 2, 3, 5, ...; null until built */
    char *io_buffer;          /* 35: 1025 bytes, line buffer of bnum_read_line */
    uint32_t *workspace;      /* 36: the memory the workspace numbers live in */
    int modulus_mod8;         /* 37: current modulus mod 8 */
    /* Private to the integer routines: their limb scratch (inside the workspace allocation). */
    size_t workspace_bytes;
    void *limbs;
    size_t limbs_count;
} BNUMCTX;

/* Creates a context. digits > 0: the size in digits of base (in 32-bit words for base 0);
 * digits <= 0: the size in bytes, negated. base is 0 (full words) or 2, 4, 16, 256, 65536 (still
 * full-word, with that digit base). Capacity = words + 1. Returns null only when the record
 * cannot be allocated; an unsupported base (error 6) or a size whose 2 * capacity + 1 exceeds
 * 65535 (error 14) gives an inactive context carrying the error. Defaults: error control on,
 * overflow check on, I/O base 10, prime_rounds 6. */
BNUMCTX *bnum_ctx_create(int digits, int base);
/* Wipes and frees the workspace, generator state, I/O buffer, small-prime table and the record.
 * Null is accepted. All numbers and blocks must have been freed before. */
void bnum_ctx_release(BNUMCTX *ctx);
/* Stores the step callback (null clears). Error 18 on an inactive context. */
void bnum_set_callback(BNUMCTX *ctx, BNUM_CALLBACK fn);

/* A new number of ordinary capacity holding n; null when ERNUM is set, the context is inactive
 * (error 18) or memory runs out (error 8). Free with bnum_free before releasing the context. */
BNUM *bnum_new(BNUMCTX *ctx, int n);
/* Wipes the number's whole allocation and frees it. Null is accepted. */
void bnum_free(BNUM *x);

/* One zeroed allocation for count numbers (count * BNUM_SLOT_WORDS(capacity) words + slack);
 * null on failure (error 8) or while ERNUM is set. */
void *bnum_block_alloc(BNUMCTX *ctx, int count);
/* Number i of a block (zero when first taken). Null while ERNUM is set. A double-length number
 * takes indices i and i + 1 and is addressed as number i. */
BNUM *bnum_block_at(BNUMCTX *ctx, void *block, int i);
/* Wipes the block of count numbers and frees it. Null is accepted. */
void bnum_block_free(BNUMCTX *ctx, void *block, int count);

/* ---- Engine-internal services (for the engine's own sources) ------------------------------ */

/* Records error n in ERNUM when error control is on; does nothing else. */
void bnum_error(BNUMCTX *ctx, int n);
/* Zeroed allocation of bytes; null without allocating while ERNUM is set, error 8 on failure.
 * A null ctx allocates plainly. */
void *bnum_alloc(BNUMCTX *ctx, size_t bytes);
/* Wipes bytes at p and frees it. Null is accepted. */
void bnum_release_mem(void *p, size_t bytes);
/* Routine entry/exit bookkeeping (depth and trace); every public engine routine brackets its
 * work with these (C++ code uses the BnumTrace guard of bignum_internal.h). */
void bnum_enter(BNUMCTX *ctx, int routine);
void bnum_leave(BNUMCTX *ctx);

/* ---- Seeded pseudo-random generator ------------------------------------------------------- */

/* The next 32-bit word of the context's lagged-Fibonacci (subtract-with-borrow, lags 37/24)
 * sequence. Never fails, allocates nothing. */
unsigned bnum_rand_word(BNUMCTX *ctx);
/* Restarts the sequence from seed (0 is a valid seed); replaces the whole state. */
void bnum_rand_seed(BNUMCTX *ctx, unsigned seed);

/* ---- Basic operations (never raise errors) ------------------------------------------------ */

/* x = 0 (numerator and denominator words cleared). Null accepted. */
void bnum_zero(BNUM *x);
/* y = x; clears the words of y beyond x's that y used before. Nothing when x == y or y is null;
 * y = 0 when x is null. */
void bnum_copy(const BNUM *x, BNUM *y);
/* y = -x (zero stays zero). */
void bnum_negate(const BNUM *x, BNUM *y);
void bnum_set_uint(BNUMCTX *ctx, unsigned n, BNUM *x);
void bnum_set_int(BNUMCTX *ctx, int n, BNUM *x);
/* -1, 0, +1 as x <, =, > y (signed). */
int bnum_compare(const BNUM *x, const BNUM *y);
/* x itself when |x| < 2^30 and one word long, else +-2^30 by the sign; 0 for null or zero. */
int bnum_size(const BNUM *x);
/* -1 when the sign bit is set, else +1. */
int bnum_sign(const BNUM *x);
/* Gives x the sign of s (s < 0: negative); zero stays zero. */
void bnum_set_sign(int s, BNUM *x);
/* Drops high zero words; clears the sign when the length becomes 0. */
void bnum_normalise(BNUM *x);

/* ---- Integer arithmetic ----------------------------------------------------------------- */

/* z = x + y, z = x - y. Errors 3, 12. */
void bnum_add(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z);
void bnum_sub(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z);
/* z = x + n, z = x - n. Errors 3, 12. */
void bnum_add_int(BNUMCTX *ctx, const BNUM *x, int n, BNUM *z);
void bnum_sub_int(BNUMCTX *ctx, const BNUM *x, int n, BNUM *z);
/* Magnitudes only: z = |x| + |y|; z = |x| - |y| (error 4 when |y| > |x|). Result non-negative.
 * Errors 3, 4, 12. */
void bnum_add_mag(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z);
void bnum_sub_mag(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z);
/* z = x * y. With the overflow check on, error 3 when len(x) + len(y) > capacity (even when the
 * product would fit). Equal operands longer than 5 words take the squaring path. Errors 3, 12. */
void bnum_mul(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z);
/* z = n * x (0 gives 0, 1 copies, negative n negates). Errors 3, 12. */
void bnum_mul_int(BNUMCTX *ctx, const BNUM *x, int n, BNUM *z);
/* Truncating division: quotient toward zero, remainder with the sign of x.
 *  - x and z different, y and z different: x = remainder, z = quotient;
 *  - z the same as x: x = quotient (remainder dropped);
 *  - z the same as y: x = remainder (quotient dropped, y keeps its value).
 * x the same as y: error 7. y = 0: error 2. With the overflow check on, error 3 when
 * len(x) - len(y) + 1 > capacity. y is never modified. x may be double length.
 * Errors 2, 3, 7, 12. */
void bnum_divide(BNUMCTX *ctx, BNUM *x, const BNUM *y, BNUM *z);
/* q = (x*y + z) / w, r = (x*y + z) mod w (truncating; remainder with the sign of the sum).
 * The product is formed at double length with the overflow check off; z is added only when it
 * is a different number from both x and y (so muladd_div(a, a, a, n, n, r) gives r = a^2 mod n).
 * The quotient goes to q unless q is the same as w; the remainder goes to r unless q and r are the
 * same number (then only the quotient is stored). w the same as r: error 7. w = 0: error 2.
 * With the overflow check on, a quotient longer than capacity is error 3. Errors 2, 3, 7, 12. */
void bnum_muladd_div(BNUMCTX *ctx, const BNUM *x, const BNUM *y, const BNUM *z, const BNUM *w,
                     BNUM *q, BNUM *r);
/* z = x / n truncated toward zero; returns the remainder (sign of x). Errors 2, 12. */
int bnum_div_int(BNUMCTX *ctx, const BNUM *x, int n, BNUM *z);
/* x mod n with the sign of x; x unchanged. Errors 2, 12. */
int bnum_mod_int(BNUMCTX *ctx, const BNUM *x, int n);
/* w = x * 2^(32n) for n > 0, x / 2^(-32n) (magnitude truncated) for n < 0; sign kept (0 when
 * every word is shifted out). Errors 3, 12. */
void bnum_shift_words(BNUMCTX *ctx, const BNUM *x, int n, BNUM *w);
/* w = x * 2^n for n > 0, |x| / 2^-n with the sign of x for n < 0 (magnitude truncated).
 * Errors 3, 12. */
void bnum_shift_bits(BNUMCTX *ctx, const BNUM *x, int n, BNUM *w);
/* x = 2^n. Errors 3, 10 (n < 0). */
void bnum_pow2(BNUMCTX *ctx, int n, BNUM *x);
/* Bit length of |x| (0 for 0); bit n of |x| (0 for n < 0 or beyond the length). No errors. */
int bnum_bits(BNUMCTX *ctx, const BNUM *x);
int bnum_test_bit(BNUMCTX *ctx, const BNUM *x, int n);

/* ---- Conversions -------------------------------------------------------------------------- */

/* x = the unsigned big-endian value of len bytes (leading zero bytes skipped; len <= 0 gives 0).
 * Error 3 when it needs more than capacity words (overflow check on). */
void bnum_from_bytes(BNUMCTX *ctx, int len, const unsigned char *bytes, BNUM *x);
/* Writes |x| big-endian into bytes; returns the count written. max < 0: 0. Without justify:
 * the minimal L bytes (max = 0: no bound; L > max > 0: error 14, returns 0); x = 0 writes
 * nothing. With justify: left-padded with zero bytes to exactly max bytes, returns max
 * (L > max: error 14). Errors 12, 14. */
int bnum_to_bytes(BNUMCTX *ctx, int max, const BNUM *x, unsigned char *bytes, int justify);

/* Text in the I/O base ctx->io_base. Supported bases: 2 to 62 (digits 0-9, A-Z, then a-z for
 * bases above 16; for bases up to 16 a-f read as 10-15); other bases are error 1. Error 18 on
 * an inactive context. For bases up to 60 the reader skips leading blanks, takes an optional "-"
 * then an optional "+", drops one trailing "/", and reads "n/d" and "i.f" as fractions (which
 * every integer routine rejects with error 12; a zero denominator or a fraction whose two parts
 * do not fit together in capacity words is error 13). Any other non-digit is error 5. A value
 * longer than capacity words is error 3 (x not stored). The text ends at the first line feed or
 * zero byte, or after ctx->input_length characters when that is non-zero (reset after each read).
 * Returns the number of characters taken (0 on error). */
int bnum_from_text(BNUMCTX *ctx, BNUM *x, const char *text);
/* Writes x as zero-terminated text ("-" for negatives, no leading zeros, upper-case letters,
 * "0" for zero, fractions as numerator "/" denominator). text must hold bnum_text_size bytes.
 * Returns the characters before the terminator (0 on error). Errors 1, 18. */
int bnum_to_text(BNUMCTX *ctx, const BNUM *x, char *text);
/* A buffer size (terminator included) always sufficient for bnum_to_text of x in the current
 * I/O base. */
size_t bnum_text_size(BNUMCTX *ctx, const BNUM *x);
/* Reads one line (up to a line feed, a zero byte or end of file) through the context's I/O buffer
 * and parses it as bnum_from_text. Storing a 1024th character (so a line of more than 1022
 * characters before its line feed) is error 17. Returns the characters taken. */
int bnum_read_line(BNUMCTX *ctx, BNUM *x, FILE *file);
/* Writes x as bnum_to_text does, followed by a line feed. Returns the characters written before
 * the line feed (0 on error). Errors 1, 18. */
int bnum_write_line(BNUMCTX *ctx, const BNUM *x, FILE *file);

/* ---- Modular arithmetic and primes -------------------------------------------------------- */

/* ---- Curve points ------------------------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* BIGNUM_BIGNUM_H */
