// The negative results of the internal RSA and EC routines: one vocabulary for both, which the
// public operations turn into catalogue statuses.
#ifndef NORVA_INTERNAL_STATUS_H
#define NORVA_INTERNAL_STATUS_H

#include "bignum/bignum.h"

inline constexpr int NRV_INTERNAL_INVALID_DOMAIN = -1; // a curve domain fails its checks
inline constexpr int NRV_INTERNAL_INVALID_KEY = -2;    // an invalid public point; a key record
                                                       // whose context carries an engine error
inline constexpr int NRV_INTERNAL_NO_SOURCE = -5;      // a domain text is missing
inline constexpr int NRV_INTERNAL_NOMEM = -6;          // out of memory (engine error 8)
inline constexpr int NRV_INTERNAL_DIVZERO = -7;        // division by zero (engine error 2)
inline constexpr int NRV_INTERNAL_RANGE = -8;          // a value the routine does not take: input
                                                       // not below the modulus, no inverse, too
                                                       // long for its record
inline constexpr int NRV_INTERNAL_FAULT = -9;         // a private result that does not raise back
                                                       // to its input (wiped, not released), or a
                                                       // record that is no key
inline constexpr int NRV_INTERNAL_ENTROPY = -10;       // no entropy for a blinding source
inline constexpr int NRV_INTERNAL_ENGINE_BASE = -1000; // any other engine error n: -1000 - n

// result when the engine error number ernum is 0, else ernum's code above.
constexpr int nrv_internal_status(int ernum, int result)
{
    switch (ernum) {
    case 0: return result;
    case BNUM_ERR_NOMEM: return NRV_INTERNAL_NOMEM;
    case BNUM_ERR_DIVZERO: return NRV_INTERNAL_DIVZERO;
    default: return NRV_INTERNAL_ENGINE_BASE - ernum;
    }
}

#endif
