// The Baillie-PSW test against GMP on fresh primes and composites of the shapes that fool weaker
// tests, and the reason imported keys use it: a composite built to pass the seeded test's
// rounds (their bases are foreseeable) passes bnum_is_prime and is refused by the import.
#include <gtest/gtest.h>

#include <gmp.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "bignum/prime_bpsw.h"
#include "environment.h"
#include "norva.h"

namespace {

struct Ctx {
    BNUMCTX *ctx;
    BNUM *x;
    explicit Ctx(int words) : ctx(bnum_ctx_create(words, 0)), x(bnum_new(ctx, 0)) {}
    ~Ctx()
    {
        bnum_free(x);
        bnum_ctx_release(ctx);
    }
    void set(const mpz_t v)
    {
        std::vector<unsigned char> b((mpz_sizeinbase(v, 2) + 7) / 8);
        size_t n = 0;
        mpz_export(b.data(), &n, 1, 1, 1, 0, v);
        bnum_from_bytes(ctx, static_cast<int>(n), b.data(), x);
    }
};

int bpsw(const mpz_t v)
{
    Ctx c(64);
    c.set(v);
    const int r = bnum_is_prime_bpsw(c.ctx, c.x);
    EXPECT_EQ(0, c.ctx->ERNUM);
    return r;
}

TEST(PrimeBpsw, AgreesWithGmpOnPrimesAndOnCompositesThatFoolWeakerTests)
{
    gmp_randstate_t st;
    gmp_randinit_default(st);
    gmp_randseed_ui(st, 1975);
    mpz_t a, b, c, n;
    mpz_inits(a, b, c, n, nullptr);
    for (int bits : {11, 24, 40, 64, 100, 256, 521, 1024}) {
        for (int i = 0; i < 12; i++) {
            mpz_urandomb(a, st, static_cast<unsigned long>(bits));
            mpz_setbit(a, static_cast<unsigned long>(bits - 1));
            mpz_nextprime(a, a);
            EXPECT_EQ(1, bpsw(a)) << "prime of " << bits << " bits";
            mpz_urandomb(b, st, static_cast<unsigned long>(bits));
            mpz_setbit(b, 0);
            EXPECT_EQ(mpz_probab_prime_p(b, 40) != 0 ? 1 : 0, bpsw(b)) << "odd number of " << bits << " bits";
            mpz_nextprime(c, a);
            mpz_mul(n, a, c);
            EXPECT_EQ(0, bpsw(n)) << "product of two primes";
            mpz_mul(n, a, a);
            EXPECT_EQ(0, bpsw(n)) << "square of a prime";
        }
    }
    // Strong pseudoprimes to base 2 with every factor above the small-prime table: composite
    // Mersenne numbers 2^p - 1 (p prime) and Chernick's Carmichael numbers (6k+1)(12k+1)(18k+1).
    for (unsigned p : {41u, 43u, 47u, 53u, 59u, 67u, 71u}) {
        mpz_ui_pow_ui(n, 2, p);
        mpz_sub_ui(n, n, 1);
        EXPECT_EQ(0, bpsw(n)) << "2^" << p << " - 1";
    }
    int carmichael = 0;
    for (unsigned long k = 200; carmichael < 5; k++) {
        mpz_set_ui(a, 6 * k + 1), mpz_set_ui(b, 12 * k + 1), mpz_set_ui(c, 18 * k + 1);
        if (!mpz_probab_prime_p(a, 30) || !mpz_probab_prime_p(b, 30) || !mpz_probab_prime_p(c, 30))
            continue;
        mpz_mul(n, a, b);
        mpz_mul(n, n, c);
        EXPECT_EQ(0, bpsw(n)) << "Carmichael number of k = " << k;
        carmichael++;
    }
    mpz_clears(a, b, c, n, nullptr);
    gmp_randclear(st);
}

// The bases bnum_is_prime draws in a fresh context: the first two of its rule.
std::vector<unsigned long> fresh_bases(int words)
{
    BNUMCTX *ctx = bnum_ctx_create(words, 0);
    std::vector<unsigned long> bases;
    while (bases.size() < 2) {
        const int b = static_cast<int>(bnum_rand_word(ctx)) % (1 << 30);
        if (b >= 2)
            bases.push_back(static_cast<unsigned long>(b));
    }
    bnum_ctx_release(ctx);
    return bases;
}

// n = p·(2p - 1) with p = 3 mod 4 and q = 2p - 1 both prime. n - 1 = (2p + 1)(p - 1) = 2·odd,
// so n is a strong pseudoprime to b when b^((n-1)/2) is the same ±1 mod p and mod q: mod p it
// is (b/p); mod q (q = 5 mod 8) it is b^((q-1)/4) raised to the odd 2p + 1, which is ±1 when b
// is a square mod q. So each base asks for (b/q) = 1 and b^((q-1)/4) = (b/p) mod q. p of 360
// bits makes n above 710 bits, where bnum_is_prime with 50 rounds asked runs two.
void build_pseudoprime(const std::vector<unsigned long> &bases, mpz_t n)
{
    mpz_t p, q, e, t, bz;
    mpz_inits(p, q, e, t, bz, nullptr);
    mpz_set_ui(p, 1);
    mpz_mul_2exp(p, p, 359);
    for (;;) {
        mpz_nextprime(p, p);
        if (mpz_fdiv_ui(p, 4) != 3)
            continue;
        mpz_mul_2exp(q, p, 1);
        mpz_sub_ui(q, q, 1);
        if (!mpz_probab_prime_p(q, 30))
            continue;
        mpz_sub_ui(e, q, 1);
        mpz_fdiv_q_2exp(e, e, 2);
        bool ok = true;
        for (unsigned long b : bases) {
            mpz_set_ui(bz, b);
            mpz_powm(t, bz, e, q);
            const int want = mpz_ui_kronecker(b, p);
            ok = ok && mpz_ui_kronecker(b, q) == 1 && (want == 1 ? mpz_cmp_ui(t, 1) == 0 : (mpz_add_ui(t, t, 1), mpz_cmp(t, q) == 0));
        }
        if (ok)
            break;
    }
    mpz_mul(n, p, q);
    mpz_clears(p, q, e, t, bz, nullptr);
}

TEST(PrimeBpsw, RefusesAPseudoprimeBuiltForTheSeededTestsBases)
{
    mpz_t n, q;
    mpz_inits(n, q, nullptr);
    build_pseudoprime(fresh_bases(64), n);
    ASSERT_GT(mpz_sizeinbase(n, 2), 710u);
    {
        Ctx c(64);
        c.ctx->prime_rounds = 50; // as the key readers set it
        c.set(n);
        EXPECT_EQ(1, bnum_is_prime(c.ctx, c.x)) << "the seeded test's two rounds are fooled";
        EXPECT_EQ(0, bnum_is_prime_bpsw(c.ctx, c.x));
    }

    // As the first "prime" of a key beside a real one, the key loader refuses the key.
    mpz_set_ui(q, 1);
    mpz_mul_2exp(q, q, static_cast<unsigned long>(mpz_sizeinbase(n, 2)) - 1);
    mpz_nextprime(q, q);
    const int keybits = static_cast<int>((mpz_sizeinbase(n, 2) + mpz_sizeinbase(q, 2) + 7) / 8 * 8);
    char *ph = mpz_get_str(nullptr, 16, n), *qh = mpz_get_str(nullptr, 16, q);
    std::string pt = ph, qt = qh;
    free(ph);
    free(qh);
    for (std::string *t : {&pt, &qt})
        for (auto &ch : *t)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    int st = -1;
    NRVENV *env = nrv_create_env(keybits, 0, &st);
    ASSERT_NE(nullptr, env);
    EXPECT_EQ(NRVERR_INVALID_KEY, nrv_load_private_key(env, pt.c_str(), qt.c_str()));
    nrv_delete_env(env);
    mpz_clears(n, q, nullptr);
}

} // namespace
