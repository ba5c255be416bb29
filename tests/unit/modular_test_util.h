// Helpers for the modular tests: random moduli and residues, and GMP views of Montgomery form.
#ifndef TESTS_MODULAR_TEST_UTIL_H
#define TESTS_MODULAR_TEST_UTIL_H

#include <vector>

#include "bignum_test_util.h"

namespace mt {

// A random odd modulus of exactly k words, at least 3; every fourth one has an all-ones top
// word, the carry-heavy case.
inline void random_modulus(bt::Gen &g, mpz_t p, size_t k)
{
    std::vector<uint32_t> w(k);
    for (auto &x : w)
        x = g.word();
    w[k - 1] |= 1u << g.below(32);
    if (g.below(4) == 0)
        w[k - 1] = 0xFFFFFFFFu;
    w[0] |= 1;
    mpz_import(p, k, -1, 4, 0, 0, w.data());
    if (mpz_cmp_ui(p, 3) < 0)
        mpz_set_ui(p, 3);
}

// A random prime of about k words with p mod 4 = want (1 or 3).
inline void random_prime(bt::Gen &g, mpz_t p, size_t k, unsigned want)
{
    do {
        random_modulus(g, p, k);
        mpz_nextprime(p, p);
    } while (mpz_fdiv_ui(p, 4) != want);
}

// Length of |v| in 32-bit words.
inline size_t words_of(mpz_srcptr v) { return (mpz_sizeinbase(v, 2) + 31) / 32; }

// A random value in [0, m), shaped by the generator (edge words, sparse, all ones).
inline void random_below(bt::Gen &g, mpz_t out, mpz_srcptr m)
{
    g.value(out, words_of(m) + 1, false);
    mpz_mod(out, out, m);
}

// R = 2^(32k) for the k-word modulus p.
inline void radix(mpz_t r, mpz_srcptr p)
{
    mpz_set_ui(r, 1);
    mpz_mul_2exp(r, r, 32 * words_of(p));
}

// out = v·R mod p, the residue of v.
inline void to_residue(mpz_t out, mpz_srcptr v, mpz_srcptr p)
{
    bt::Mpz r;
    radix(r, p);
    mpz_mul(out, v, r);
    mpz_mod(out, out, p);
}

// out = v·R^-1 mod p.
inline void from_residue(mpz_t out, mpz_srcptr v, mpz_srcptr p)
{
    bt::Mpz r;
    radix(r, p);
    mpz_invert(r, r, p);
    mpz_mul(out, v, r);
    mpz_mod(out, out, p);
}

inline std::string hex_of(const BNUM *x) { return bt::hex(x); }

constexpr const char *k_p256 = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";

} // namespace mt

#endif
