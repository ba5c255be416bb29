// The environment record and the set-up and release of its key context.
#ifndef NORVA_ENVIRONMENT_H
#define NORVA_ENVIRONMENT_H

#include <cstdint>

#include "bignum/bignum.h"
#include "norva.h"
#include "rsa_key_records.h" // the key records the environment owns
#include "strong_rng.h"

struct NRVERRROW; // a catalogue row (catalogue.h)

inline constexpr int kNrvMinKeyBits = 784;
inline constexpr int kNrvDefaultAuxBits = 256;
inline constexpr int kNrvErrctxSize = 1024;

// Allocated zero-filled; fields in this order. Everything behind a pointer is owned except
// errtab. bnctx and the three working numbers exist exactly while keybits > 0.
struct NRVENV {
    BNUMCTX *bnctx;           // engine context of keywords words
    RSAPRIVKEY *rsa_priv;     // null until made or loaded
    RSAPUBKEY *rsa_pub;       // null until made or loaded
    BNUM *num_p;              // receives the first prime when keys are loaded
    BNUM *num_q;              // receives the second prime
    BNUM *num_n;              // receives the modulus
    std::int32_t keybits;     // >= 784 while a key context exists, else 0
    std::int32_t keywords;    // (keybits - 1) / 32 + 1, or 0
    std::int32_t auxbits;     // kept across key-context rebuilds; read by nothing else
    STRONGRNG *strong_rng;    // seeded at creation; null when it could not be made or seeded
    const NRVERRROW *errtab;  // bound to the built-in catalogue by the first lookup
    std::int32_t last_error;  // last nrv_set_lasterr value or lookup status
    char errctx[kNrvErrctxSize];
    std::int32_t rsa_dir;     // RSA direction flag, 0 or 1
};

// Builds a fresh key context for keybits, releasing the old one (and the key records) first.
// Returns 0; NRVERR_INVALID_NULL for a null env; NRVERR_SHORT_KEY for keybits < 784, leaving env
// unchanged; NRV_STATUS_NOMEM when the engine context or a working number cannot be made, leaving
// env without key context.
int nrv_keyctx_init(NRVENV *env, int keybits, int auxbits);

// Releases (wiping) the key records, the working numbers and the engine context; keybits and
// keywords become 0. Everything else stays. Safe to repeat; a null env does nothing.
void nrv_keyctx_release(NRVENV *env);

#endif
