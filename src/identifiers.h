// The letter generator behind the identifier operations and the key pair command.
#ifndef NORVA_IDENTIFIERS_H
#define NORVA_IDENTIFIERS_H

#include "bignum/bignum.h"

inline constexpr int kRandomTextMax = 254;

// Writes n letters and a terminator to dst, each alphabet[word mod size] for successive words of
// ctx's seeded generator. base 32 and 64 pick the base32 and base64 letter sets; any other
// base gives upper-case hex. seed > 0 re-seeds with seed, 0 with the current time (seconds,
// low 32 bits), < 0 continues the sequence; n = 0 still applies that rule. Returns 0, or
// NRVERR_INVALID_KEYLEN for n outside 0..254 and NRVERR_INVALID_NULL for a null ctx or dst,
// in which cases nothing is drawn or written.
int random_text(BNUMCTX *ctx, int seed, int n, int base, char *dst);

#endif
