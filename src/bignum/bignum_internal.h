// Helpers shared by the engine's sources: routine bookkeeping, length-word access, the result
// store that keeps stale words cleared, and the carving of the private limb scratch.
#ifndef BIGNUM_BIGNUM_INTERNAL_H
#define BIGNUM_BIGNUM_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "bignum/bignum.h"
#include "ct/limbs.h"

namespace bn {

// Routine numbers recorded in the trace. Only distinctness matters.
enum Routine : int {
    R_CTX_CREATE = 1,
    R_NEW,
    R_BLOCK,
    R_CALLBACK,
    R_ADD,
    R_SUB,
    R_ADD_INT,
    R_SUB_INT,
    R_ADD_MAG,
    R_SUB_MAG,
    R_MUL,
    R_MUL_INT,
    R_DIVIDE,
    R_MULADD_DIV,
    R_DIV_INT,
    R_MOD_INT,
    R_SHIFT_WORDS,
    R_SHIFT_BITS,
    R_POW2,
    R_FROM_BYTES,
    R_TO_BYTES,
    R_FROM_TEXT,
    R_TO_TEXT,
    R_READ_LINE,
    R_WRITE_LINE,
    R_FIRST_FREE = 64 // the modular and curve routines number themselves from here
};

// Brackets a public routine: depth and trace on entry, depth back on every exit path.
struct BnumTrace {
    BNUMCTX *ctx;
    BnumTrace(BNUMCTX *c, int routine) : ctx(c) { bnum_enter(c, routine); }
    ~BnumTrace() { bnum_leave(ctx); }
    BnumTrace(const BnumTrace &) = delete;
    BnumTrace &operator=(const BnumTrace &) = delete;
};

inline std::size_t num_len(const BNUM *x) { return x->len & BNUM_LEN_MASK; }
inline std::size_t den_len(const BNUM *x) { return (x->len & BNUM_DEN_MASK) >> BNUM_DEN_SHIFT; }
inline std::size_t used_words(const BNUM *x) { return num_len(x) + den_len(x); }
inline bool is_neg(const BNUM *x) { return (x->len & BNUM_SIGN_BIT) != 0; }
inline bool is_frac(const BNUM *x) { return (x->len & BNUM_DEN_MASK) != 0; }

// Longest result the overflow-check flag allows now.
inline std::size_t max_words(const BNUMCTX *ctx)
{
    return ctx->check_overflow ? static_cast<std::size_t>(ctx->capacity)
                               : 2 * static_cast<std::size_t>(ctx->capacity) + 1;
}
// Longest number any routine accepts or makes (a double-length number).
inline std::size_t hard_max_words(const BNUMCTX *ctx) { return 2 * static_cast<std::size_t>(ctx->capacity) + 1; }

// Common entry test of routines that can fail: false (nothing to do) while ERNUM is set or an
// argument is missing; error 12 for a fraction input, error 3 for an input longer than any
// number can be. Outputs are only tested for presence.
bool ready(BNUMCTX *ctx, std::initializer_list<const BNUM *> inputs,
           std::initializer_list<const BNUM *> outputs = {});

// Finishes a result whose first n words are already in z->digits: normalises, clears every
// word from the new length up to max(n, old_used) (old_used: words z held before), sets the
// length word with the sign (zero gets no sign).
void finish(BNUM *z, std::size_t n, std::size_t old_used, bool negative);
// z = the n words at w with the given sign (w may lie in z's own digits).
void store(BNUM *z, const std::uint32_t *w, std::size_t n, bool negative);
// Same from limbs.
void store_limbs(BNUM *z, const limb *w, std::size_t nlimbs, bool negative);

// The private limb scratch, carved into fixed regions (see context.cpp for the sizes).
struct Scratch {
    limb *x, *y, *p, *q, *t;
    std::size_t region; // limbs of x, y, q; p has region + 2; t has t_limbs
};
Scratch scratch(BNUMCTX *ctx);
std::size_t scratch_region_limbs(int capacity);
std::size_t scratch_total_limbs(int capacity);

} // namespace bn

#endif
