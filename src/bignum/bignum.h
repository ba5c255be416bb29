/*
 * bignum.h - the big-number engine: contexts, signed multi-precision numbers, the seeded
 * generator, integer arithmetic and conversions (and, below, modular arithmetic and primes; the
 * curve points built on it are in ec/ec_point.h).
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
    int *small_primes;        /* 34: zero-terminated table 2, 3, 5, ...; null until built;
                                 allocated with bnum_alloc as (count + 1) ints, released (and
                                 wiped) by bnum_ctx_release */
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

/* The Montgomery modulus p (odd, above 2, k words) lives in the context: ctx->modulus (0 when
 * none is set), ctx->mont_ndash = -p^-1 mod 2^32, ctx->shifted_modulus = p * 2^(32k),
 * ctx->modulus_mod8 and ctx->one = R mod p, R = 2^(32k). Only one modulus is set at a time;
 * bnum_mont_prepare, bnum_powmod (odd n) and the curve set-up replace it.
 *
 * Residues. A residue in Montgomery form stands for a as a*R mod p, 0 <= value < p. The
 * bnum_mont_* routines take and give residues; they never allocate, are exact (results are the
 * fully reduced residue) and take any sharing of their arguments unless stated. With no modulus
 * set they raise error 20. Speed: for moduli of up to 256 words the product, square and
 * reduction run in fixed-size kernels (64-bit limbs for an even word count); they are not
 * constant-time in their control flow around the kernels.
 *
 * Workspace. The integer routines use none (see above). Below, each routine lists the workspace
 * numbers it overwrites; a caller must not keep a live value in them across the call, and must
 * not pass one of them as an argument unless that is allowed there. The residue operations
 * bnum_to_mont ... bnum_mont_mul_int use only ws0, and accept ws0 as an argument. */

/* Makes p the modulus and returns p' = -p^-1 mod 2^32. Returns at once, changing nothing, when p
 * equals the current modulus. Error 19 when p is not above 2 or is even (returns 0), error 3 when
 * p is longer than capacity. Uses ws0. */
uint32_t bnum_mont_prepare(BNUMCTX *ctx, const BNUM *p);
/* Sets the modulus to 0 (no modulus). ctx->one keeps its value. */
void bnum_mont_release(BNUMCTX *ctx);
/* y = x*R mod p for any integer x (reduced mod p first, negatives made non-negative). Error 20.
 * Uses ws0. */
void bnum_to_mont(BNUMCTX *ctx, const BNUM *x, BNUM *y);
/* y = x*R^-1 mod p, Montgomery reduction, for 0 <= x < p*R (x may be double length). Uses ws0. */
void bnum_from_mont(BNUMCTX *ctx, const BNUM *x, BNUM *y);

/* z = x*y*R^-1 mod p; z = 0 when x or y is null or zero (also while ERNUM is set). Uses ws0. */
void bnum_mont_mul(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z);
/* z = x + y mod p; z = x - y mod p; y = p - x (0 for x = 0); y = x/2 mod p. Operands that are
 * not residues (negative, or longer than p) are reduced mod p. Use ws0 for such operands only. */
void bnum_mont_add(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z);
void bnum_mont_sub(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z);
void bnum_mont_neg(BNUMCTX *ctx, const BNUM *x, BNUM *y);
void bnum_mont_half(BNUMCTX *ctx, const BNUM *x, BNUM *y);
/* z = n*x mod p for an int n (negative n gives the negated residue, 0 gives 0). |n| <= 6 by
 * modular additions, larger by one integer product and reduction (ws0). */
void bnum_mont_mul_int(BNUMCTX *ctx, const BNUM *x, int n, BNUM *z);
/* w = x / y as residues. Returns bnum_size(gcd(y, p)): 1 when y is invertible; otherwise
 * w = 0 (so y = 0 returns bnum_size(p)). x and y the same number: error 7. Uses ws0-ws9; x and
 * y may be ws10-ws15, w any number. */
int bnum_mont_div(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *w);
/* w[i] = 1/x[i] for i < m with a single inversion (Montgomery's trick); the w[i] are used for the
 * prefix products, so no w[j] may be one of the x[i]. Returns 1; m = 0 returns 1 and m < 0
 * returns 0. x and w the same array: error 7. A zero product: error 2, returns 0. A product
 * that is not invertible (composite p): every w[i] = 0, returns 0. Uses ws0-ws9; the x[i] and
 * w[i] must not be among them. */
int bnum_mont_batch_inverse(BNUMCTX *ctx, int m, BNUM *const x[], BNUM *const w[]);
/* w = a square root of the residue x modulo the prime p. Returns 1, or 0 with w = 0 when x is
 * not a square. p = 3 mod 4 (the P-256 prime) takes x^((p+1)/4); p = 1 mod 4 a Lucas sequence.
 * Uses ws0-ws15; x must not be a workspace number (w may be). */
int bnum_mont_sqrt(BNUMCTX *ctx, const BNUM *x, BNUM *w);
/* w = x^y for a residue x and an integer y >= 0 (error 10 when negative), by a sliding window
 * over 12 stored odd powers. x = 0 gives 0 (one when y = 0); y = 0 gives one. Calls the callback
 * once per window. Uses ws0, ws2 (moduli over 256 words) and ws3-ws15 for its table; x and w
 * may be any numbers, y must not be ws0 or ws2-ws15. */
void bnum_mont_pow(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *w);
/* w = a^y in Montgomery form for an int a (error 10 when y < 0); y = 0 gives one. Calls the
 * callback once per exponent bit. Uses ws0, ws1; y must not be one of them. */
void bnum_mont_pow_small(BNUMCTX *ctx, int a, const BNUM *y, BNUM *w);

/* w = x^y mod n, y >= 0 (error 10). Odd n: n becomes the modulus (it stays set; error 19 for
 * n <= 2) and the result is in [0, n). Even n: binary exponentiation by division, the result
 * taking the sign of x's remainder; n and w the same number is error 7; x = 0 gives 0. Uses
 * ws0-ws15; y must not be a workspace number. */
void bnum_powmod(BNUMCTX *ctx, const BNUM *x, const BNUM *y, const BNUM *n, BNUM *w);
/* w = a^y mod n for an int a; returns bnum_size(w). For odd n with no modulus set it prepares n
 * and releases it afterwards; when n is the modulus it keeps it; otherwise (even n or another
 * modulus set) binary exponentiation by division, where n and w the same number is error 7.
 * Errors 10, 19 (odd n <= 2 with no modulus set). Uses ws0-ws2; y must not be one of them. */
int bnum_powmod_small(BNUMCTX *ctx, int a, const BNUM *y, const BNUM *n, BNUM *w);
/* w = x^e mod n for an int e >= 0 (error 10); with n and w the same number, w = x^e with no
 * reduction (error 3 when it outgrows the capacity). x = 0 gives 0; e = 0 gives 1. Uses ws14,
 * ws15. */
void bnum_power(BNUMCTX *ctx, const BNUM *x, int e, const BNUM *n, BNUM *w);
/* w = the integer n-th root of x (floor of |x|^(1/n), negated for negative x and odd n). Returns
 * 1 when exact. x = 0 or n = 1 copies x. Errors 9 (even n, negative x), 11 (n <= 0). Uses ws5-
 * ws7, ws10, ws11. */
int bnum_root(BNUMCTX *ctx, const BNUM *x, int n, BNUM *w);

/* z = gcd(|x|, |y|) by Lehmer's method; returns bnum_size(z). Uses ws1, ws2. */
int bnum_gcd(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *z);
/* g = gcd(x, y) with xd*x + yd*y = g; returns bnum_size(g). xd is Euclid's cofactor made
 * non-negative by adding |y| (for coprime x and y > 1: xd = x^-1 mod y, in 1 .. y-1). z = g
 * unless z is the same number as xd or yd; yd is not computed when xd and yd are the same
 * number (otherwise y = 0 is error 2). Any argument may be the same as any other. Uses
 * ws1-ws8. */
int bnum_xgcd(BNUMCTX *ctx, const BNUM *x, const BNUM *y, BNUM *xd, BNUM *yd, BNUM *z);
/* z = x^-1 mod n: bnum_xgcd(ctx, x, n, z, z, z). Returns bnum_size of the gcd, so 1 exactly when
 * the inverse exists. */
int bnum_invmod(BNUMCTX *ctx, const BNUM *x, const BNUM *n, BNUM *z);
/* Jacobi symbol (a/n) for odd n > 0: -1, 0 or 1; 0 when a = 0, n <= 0 or n even (and while
 * ERNUM is set). Uses ws1, ws2. */
int bnum_jacobi(BNUMCTX *ctx, const BNUM *a, const BNUM *n);

/* Builds the small-prime table ctx->small_primes (2, the odd primes up to max(bound, 1000) + 1,
 * then 0), replacing any previous one; bound <= 0 frees it. Errors 8, 14 (bound >= 2^30). */
void bnum_sieve(BNUMCTX *ctx, int bound);
/* Trial division of x by the table primes (built with bound 1000 when missing), with y
 * receiving what is left of x (when x and y are the same number it is never changed). Returns 0
 * composite (a factor found and x is not that prime; with x and y distinct: y keeps being
 * divided until a factor leaves 1), 1 prime or fully factored, 2 undecided. Uses ws0. */
int bnum_smallprime_divide(BNUMCTX *ctx, const BNUM *x, BNUM *y);
/* 1 probable prime, 0 composite: small-prime division, then Miller-Rabin rounds with bases
 * from the context's seeded generator. Rounds: min(prime_rounds, 100), and for more than 220
 * bits 10*t / (bits - 210) + 2. The callback runs after each round; its 0 stops the test with 0.
 * While ERNUM is set (also an error arising inside) the answer is 1: test ERNUM in search
 * loops. Uses ws0-ws2, ws8-ws10; x must not be one of them. */
int bnum_is_prime(BNUMCTX *ctx, const BNUM *x);

#ifdef __cplusplus
}
#endif

#endif /* BIGNUM_BIGNUM_H */
