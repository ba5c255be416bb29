// Constant-time building blocks for secret values: masks, selections and the few limb loops the
// private-key paths need, none of which branches or indexes memory on the values themselves.
//
// CT_SECRET and CT_DECLASSIFY mark memory for the timing check (`make test-ct`): built with
// NORVA_CT_VALIDATION, memcheck treats secret bytes as undefined, so any branch or address that
// depends on them is reported. Declassifying says a value may be public from here on (the
// modulus, a released result, a random value no secret can be recovered from).
#ifndef CT_CT_UTIL_H
#define CT_CT_UTIL_H

#include <cstddef>
#include <cstdint>

#if defined(NORVA_CT_VALIDATION)
#include <valgrind/memcheck.h>
#define CT_SECRET(p, n) VALGRIND_MAKE_MEM_UNDEFINED((p), (n))
#define CT_DECLASSIFY(p, n) VALGRIND_MAKE_MEM_DEFINED((p), (n))
// A verdict (accept or refuse a secret-derived value) is declassified where it is branched on,
// the one branch such a path takes. A timing check may keep verdicts undefined, to see memcheck
// report exactly that branch and no other.
extern bool ct_verdicts_stay_secret;
#define CT_VERDICT(p, n) (ct_verdicts_stay_secret ? (void)0 : (void)CT_DECLASSIFY(p, n))
#else
#define CT_SECRET(p, n) ((void)(p), (void)(n))
#define CT_DECLASSIFY(p, n) ((void)(p), (void)(n))
#define CT_VERDICT(p, n) ((void)(p), (void)(n))
#endif

namespace ct {

using u64 = std::uint64_t;

// Hides v from the optimiser so that mask arithmetic is not turned back into a branch.
inline u64 barrier(u64 v)
{
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// All ones when a == b, else zero. The result is hidden too: a compiler that knows a mask is 0
// or all ones may turn `value & mask` into a branch (clang does on 32-bit x86).
inline u64 eq_mask(u64 a, u64 b)
{
    const u64 x = barrier(a ^ b);
    return barrier(((x | (0 - x)) >> 63) - 1);
}
// All ones when bit is 1 (bit must be 0 or 1).
inline u64 bit_mask(u64 bit) { return 0 - barrier(bit); }
// All ones when a < b, else zero.
inline u64 lt_mask(u64 a, u64 b)
{
    // The borrow of a - b, from the top bits of both and of the difference.
    const u64 d = a - b;
    return bit_mask(barrier((~a & b) | ((~a | b) & d)) >> 63);
}
// mask ? a : b for one word.
inline u64 select_word(u64 mask, u64 a, u64 b) { return b ^ ((a ^ b) & barrier(mask)); }
// mask ? a : b for one byte (mask all ones or zero).
inline unsigned char select_byte(u64 mask, unsigned char a, unsigned char b)
{
    return static_cast<unsigned char>(select_word(mask, a, b));
}

// r = mask ? a : b over n limbs; r may be a or b.
inline void select(u64 *r, u64 mask, const u64 *a, const u64 *b, int n)
{
    mask = barrier(mask);
    for (int i = 0; i < n; i++)
        r[i] = b[i] ^ ((a[i] ^ b[i]) & mask);
}

// r = a + b over n limbs; returns the carry.
u64 add(u64 *r, const u64 *a, const u64 *b, int n);
// r = a - b over n limbs; returns the borrow.
u64 sub(u64 *r, const u64 *a, const u64 *b, int n);
// r = a - b mod p for a, b < p (n limbs).
void mod_sub(u64 *r, const u64 *a, const u64 *b, const u64 *p, int n);
// r[0..an+bn) = a·b, schoolbook; r must not overlap a or b.
void mul(u64 *r, const u64 *a, int an, const u64 *b, int bn);
// All ones when a == b over n limbs.
u64 equal(const u64 *a, const u64 *b, int n);

// r (n limbs) = the len big-endian bytes (the limbs above them zero; bytes beyond 8·n are
// dropped); out = the low len bytes of a, big-endian. Access depends on the lengths only.
void from_bytes(u64 *r, int n, const unsigned char *bytes, int len);
void to_bytes(unsigned char *out, int len, const u64 *a, int n);

} // namespace ct

#endif
