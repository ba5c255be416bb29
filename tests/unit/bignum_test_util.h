// Test helpers for the engine: RAII for contexts and numbers, conversion to and from GMP, and
// random operands with the shapes that break carry and normalisation code.
#ifndef TESTS_BIGNUM_TEST_UTIL_H
#define TESTS_BIGNUM_TEST_UTIL_H

#include <gmp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bignum/bignum.h"

namespace bt {

struct Ctx {
    BNUMCTX *c;
    explicit Ctx(int digits, int base = 0) : c(bnum_ctx_create(digits, base)) {}
    ~Ctx() { bnum_ctx_release(c); }
    Ctx(const Ctx &) = delete;
    Ctx &operator=(const Ctx &) = delete;
    BNUMCTX *operator->() const { return c; }
    operator BNUMCTX *() const { return c; }
};

struct Num {
    BNUM *p;
    explicit Num(BNUMCTX *c, int v = 0) : p(bnum_new(c, v)) {}
    ~Num() { bnum_free(p); }
    Num(const Num &) = delete;
    Num &operator=(const Num &) = delete;
    operator BNUM *() const { return p; }
    BNUM *operator->() const { return p; }
};

struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    explicit Mpz(const char *s, int base = 10) { mpz_init_set_str(v, s, base); }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz &) = delete;
    Mpz &operator=(const Mpz &) = delete;
    operator mpz_ptr() { return v; }
    operator mpz_srcptr() const { return v; }
};

inline size_t words(const BNUM *x) { return x->len & BNUM_LEN_MASK; }
inline bool negative(const BNUM *x) { return (x->len & BNUM_SIGN_BIT) != 0; }

inline void to_mpz(const BNUM *x, mpz_t out)
{
    mpz_import(out, words(x), -1, 4, 0, 0, x->digits);
    if (negative(x))
        mpz_neg(out, out);
}

// Sets x from v directly (bypassing the engine), in normal form.
inline void from_mpz(BNUM *x, mpz_srcptr v)
{
    size_t old = (x->len & BNUM_LEN_MASK) + ((x->len & BNUM_DEN_MASK) >> BNUM_DEN_SHIFT);
    for (size_t i = 0; i < old; ++i)
        x->digits[i] = 0;
    size_t n = 0;
    mpz_export(x->digits, &n, -1, 4, 0, 0, v);
    x->len = static_cast<uint32_t>(n) | (mpz_sgn(v) < 0 ? BNUM_SIGN_BIT : 0);
}

inline std::string hex(mpz_srcptr v)
{
    char *s = mpz_get_str(nullptr, 16, v);
    std::string r(s);
    void (*freefn)(void *, size_t);
    mp_get_memory_functions(nullptr, nullptr, &freefn);
    freefn(s, r.size() + 1);
    return r;
}

inline std::string hex(const BNUM *x)
{
    Mpz m;
    to_mpz(x, m);
    return hex(m);
}

// Checks that x is in normal form (no high zero word, no signed zero).
inline bool normal(const BNUM *x)
{
    size_t n = words(x);
    if (n == 0)
        return x->len == 0;
    return x->digits[n - 1] != 0;
}

// Random signed value of 1..max_words words with an edge shape now and then.
class Gen {
public:
    explicit Gen(uint64_t seed) : rng_(seed) {}
    uint32_t word() { return static_cast<uint32_t>(rng_()); }
    size_t below(size_t n) { return static_cast<size_t>(rng_() % n); }

    void value(mpz_t out, size_t max_words, bool allow_negative = true)
    {
        size_t n = 1 + below(max_words);
        std::vector<uint32_t> w(n);
        switch (below(8)) {
        case 0: // top word all ones
            for (auto &x : w)
                x = word();
            w[n - 1] = 0xFFFFFFFFu;
            break;
        case 1: // power of two
            w[n - 1] = 1u << below(32);
            break;
        case 2: // all ones
            for (auto &x : w)
                x = 0xFFFFFFFFu;
            break;
        case 3: // sparse
            w[n - 1] = word() | 1;
            w[below(n)] |= word();
            break;
        case 4: // one word
            w.assign(1, word() | 1);
            n = 1;
            break;
        default:
            for (auto &x : w)
                x = word();
        }
        mpz_import(out, w.size(), -1, 4, 0, 0, w.data());
        if (allow_negative && (rng_() & 1))
            mpz_neg(out, out);
    }

private:
    std::mt19937_64 rng_;
};

} // namespace bt

#endif
