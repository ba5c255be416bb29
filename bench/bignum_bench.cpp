// Engine integer arithmetic against GMP on the same operands: a 2048 x 2048-bit product,
// a 2048-bit square, a 4096-by-2048-bit division and the fused square-and-reduce of RSA.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <random>
#include <vector>

#include "bignum/bignum.h"

namespace {

// Times four integer operations, each in an engine version and a GMP version. Fixed pseudo-random
// operands are built once and shared, and a benchmark loads them into its own set of numbers
// before the loop, so loading costs no measured time. The engine versions check the context's
// error number once the loop is over. DoNotOptimize on a result keeps the compiler from dropping
// the work.
struct Operands {
    std::vector<uint32_t> a, b, n, big; // 2048, 2048, 2048 (top bit set), 4096 bits
    Operands()
    {
        std::mt19937 rng(2048);
        auto fill = [&](std::vector<uint32_t> &v, size_t words) {
            v.resize(words);
            for (auto &w : v)
                w = rng();
            // The top bit gives the operands their exact sizes: 64 words are 2048 bits and 128
            // words are 4096, with no leading zero word. It also keeps the divisor n from being
            // zero.
            v.back() |= 0x80000000u;
        };
        fill(a, 64);
        fill(b, 64);
        fill(n, 64);
        fill(big, 128);
    }
};

const Operands &operands()
{
    static const Operands ops;
    return ops;
}

// Writes the words straight into the digits, least significant first, and sets len to match. The
// caller must pass an x with room for w.size() words, up to 128 for big.
void set(BNUM *x, const std::vector<uint32_t> &w)
{
    for (size_t i = 0; i < w.size(); ++i)
        x->digits[i] = w[i];
    x->len = static_cast<uint32_t>(w.size());
}

// Order -1 means least significant word first, in 4-byte words of native byte order, so GMP gets
// the same value as the engine.
void set(mpz_t x, const std::vector<uint32_t> &w) { mpz_import(x, w.size(), -1, 4, 0, 0, w.data()); }

struct Engine {
    // Declared first because members are initialised in this order and the numbers below are made
    // from c; the destructor frees them before releasing it.
    BNUMCTX *c = bnum_ctx_create(128, 0);
    BNUM *x = bnum_new(c, 0), *y = bnum_new(c, 0), *z = bnum_new(c, 0), *r = bnum_new(c, 0);
    ~Engine()
    {
        bnum_free(x);
        bnum_free(y);
        bnum_free(z);
        bnum_free(r);
        bnum_ctx_release(c);
    }
};

struct Gmp {
    mpz_t x, y, z, r;
    Gmp() { mpz_inits(x, y, z, r, nullptr); }
    ~Gmp() { mpz_clears(x, y, z, r, nullptr); }
};

void mul2048_ours(benchmark::State &state)
{
    Engine e;
    set(e.x, operands().a);
    set(e.y, operands().b);
    for (auto _ : state) {
        bnum_mul(e.c, e.x, e.y, e.z);
        benchmark::DoNotOptimize(e.z->digits[0]);
    }
    if (e.c->ERNUM)
        state.SkipWithError("engine error");
}

void mul2048_gmp(benchmark::State &state)
{
    Gmp g;
    set(g.x, operands().a);
    set(g.y, operands().b);
    for (auto _ : state) {
        mpz_mul(g.z, g.x, g.y);
        benchmark::DoNotOptimize(g.z);
    }
}

void sqr2048_ours(benchmark::State &state)
{
    Engine e;
    set(e.x, operands().a);
    for (auto _ : state) {
        bnum_mul(e.c, e.x, e.x, e.z);
        benchmark::DoNotOptimize(e.z->digits[0]);
    }
    if (e.c->ERNUM)
        state.SkipWithError("engine error");
}

void sqr2048_gmp(benchmark::State &state)
{
    Gmp g;
    set(g.x, operands().a);
    for (auto _ : state) {
        mpz_mul(g.z, g.x, g.x);
        benchmark::DoNotOptimize(g.z);
    }
}

void div4096_ours(benchmark::State &state)
{
    // r only stores the dividend here, so that x can be refilled from it on each turn; the
    // remainder ends up in x.
    Engine e;
    set(e.r, operands().big);
    set(e.y, operands().n);
    for (auto _ : state) {
        bnum_copy(e.r, e.x); // the division consumes its dividend; the copy is timed too
        bnum_divide(e.c, e.x, e.y, e.z); // x = remainder, z = quotient
        benchmark::DoNotOptimize(e.x->digits[0]);
    }
    if (e.c->ERNUM)
        state.SkipWithError("engine error");
}

void div4096_gmp(benchmark::State &state)
{
    Gmp g;
    set(g.x, operands().big);
    set(g.y, operands().n);
    for (auto _ : state) {
        // GMP leaves x as it was, so no copy is needed on this side.
        mpz_tdiv_qr(g.z, g.r, g.x, g.y);
        benchmark::DoNotOptimize(g.r);
    }
}

void sqrmod2048_ours(benchmark::State &state)
{
    Engine e;
    set(e.x, operands().a);
    set(e.y, operands().n);
    for (auto _ : state) {
        bnum_muladd_div(e.c, e.x, e.x, e.x, e.y, e.y, e.r); // r = x^2 mod n
        benchmark::DoNotOptimize(e.r->digits[0]);
    }
    if (e.c->ERNUM)
        state.SkipWithError("engine error");
}

void sqrmod2048_gmp(benchmark::State &state)
{
    Gmp g;
    set(g.x, operands().a);
    set(g.y, operands().n);
    for (auto _ : state) {
        // Two calls where the engine has one: the full square, up to 4096 bits, goes to z, then
        // its remainder to r.
        mpz_mul(g.z, g.x, g.x);
        mpz_tdiv_r(g.r, g.z, g.y);
        benchmark::DoNotOptimize(g.r);
    }
}

} // namespace

BENCHMARK(mul2048_ours)->Name("mul2048x2048/ours");
BENCHMARK(mul2048_gmp)->Name("mul2048x2048/gmp");
BENCHMARK(sqr2048_ours)->Name("sqr2048/ours");
BENCHMARK(sqr2048_gmp)->Name("sqr2048/gmp");
BENCHMARK(div4096_ours)->Name("div4096by2048/ours");
BENCHMARK(div4096_gmp)->Name("div4096by2048/gmp");
BENCHMARK(sqrmod2048_ours)->Name("sqrmod2048/ours");
BENCHMARK(sqrmod2048_gmp)->Name("sqrmod2048/gmp");
