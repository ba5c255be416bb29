// The small-prime table, trial division by it, and the probable-prime test.
#include "bignum/fixed_kernel.h"
#include "norvausr/secure_wipe.h"
#include "ct/fe256.h"
#include "bignum/modular_internal.h"

namespace {

using namespace bn;

// Divisibility by a small odd prime q without division: for x of up to 8 words, s = the sum of
// word i times 2^(32 i) mod q is below 2^49 and congruent to x, and q divides s exactly when
// s q^-1 mod 2^64 <= (2^64 - 1) / q.
struct OddPrimeTest {
    uint64_t inverse, limit;
    uint16_t power[8];
};
constexpr int kTestedPrimeBound = 1 << 14;
constexpr int kTestedWords = 8;

struct OddPrimeTests {
    int count = 0;
    int prime[kTestedPrimeBound / 2];
    OddPrimeTest test[kTestedPrimeBound / 2];
    OddPrimeTests()
    {
        static unsigned char composite[kTestedPrimeBound];
        for (int q = 3; q < kTestedPrimeBound; q += 2) {
            if (composite[q])
                continue;
            for (int m = 3 * q; m < kTestedPrimeBound; m += 2 * q)
                composite[m] = 1;
            OddPrimeTest &t = test[count];
            uint64_t inv = static_cast<uint64_t>(q); // right to 3 bits, doubled per step
            for (int i = 0; i < 5; i++)
                inv *= 2 - static_cast<uint64_t>(q) * inv;
            t.inverse = inv;
            t.limit = ~uint64_t{0} / static_cast<uint64_t>(q);
            uint64_t pw = 1;
            for (int i = 0; i < kTestedWords; i++) {
                t.power[i] = static_cast<uint16_t>(pw);
                pw = (pw << 32) % static_cast<uint64_t>(q);
            }
            prime[count++] = q;
        }
    }
};

const OddPrimeTests &odd_prime_tests()
{
    static const OddPrimeTests tests;
    return tests;
}

// True when some prime of the table divides x (2..8 words, positive): then the exact search
// must run to find it. False when none does.
bool table_prime_divides(const BNUMCTX *ctx, const BNUM *x)
{
    const int len = static_cast<int>(num_len(x));
    const uint32_t *w = x->digits;
    const OddPrimeTests &t = odd_prime_tests();
    int i = 0;
    for (const int *q = ctx->small_primes; *q != 0; q++) {
        if (*q == 2) {
            if ((w[0] & 1) == 0)
                return true;
            continue;
        }
        // The table is the primes in order: entry i of the odd ones is prime i above 2.
        if (i < t.count && t.prime[i] == *q) {
            const OddPrimeTest &c = t.test[i++];
            uint64_t sum = 0;
            for (int k = 0; k < len; k++)
                sum += static_cast<uint64_t>(w[k]) * c.power[k];
            if (sum * c.inverse <= c.limit)
                return true;
            continue;
        }
        uint64_t rem = 0;
        for (int k = len - 1; k >= 0; k--)
            rem = ((rem << 32) | w[k]) % static_cast<uint64_t>(*q);
        if (rem == 0)
            return true;
    }
    return false;
}

// The rounds of the probable-prime test for an odd x of eight words on the fixed-size kernel:
// z = b^q mod x by the same left-to-right square and multiply, then the same squarings, all as
// residues of R = 2^256, compared with the residues of 1 and x - 1.
struct FixedRounds {
    ec::Kernel kernel;
    fe256::Modulus m;
    fe256::Fe r2, minus_one;
    const uint32_t *q;
    int qbits, s;

    static uint64_t limb(const uint32_t *w, int i)
    {
        return w[2 * i] | static_cast<uint64_t>(w[2 * i + 1]) << 32;
    }

    // False when no fixed-size kernel is to be used (none chosen, or x not of eight words).
    bool init(const BNUM *x, const BNUM *qn, int sn)
    {
        kernel = ec::fixed_kernel_any();
        if (kernel == ec::Kernel::none || num_len(x) != kTestedWords || den_len(x) != 0 ||
            (x->digits[0] & 1) == 0)
            return false;
        for (int i = 0; i < 4; i++)
            m.p.v[i] = limb(x->digits, i);
        m.n0 = fe256::neg_inverse(m.p.v[0]);
        // 2^256 and 2^512 mod x by doubling 1.
        fe256::Fe t = {{1, 0, 0, 0}};
        for (int i = 0; i < 512; i++) {
            if (i == 256)
                m.one = t;
            fe256::add(m, t, t, t);
        }
        r2 = t;
        const fe256::Fe zero = {{0, 0, 0, 0}};
        fe256::sub(m, minus_one, zero, m.one);
        q = qn->digits;
        qbits = 0;
        for (int i = static_cast<int>(num_len(qn)) * 32 - 1; i >= 0 && qbits == 0; i--)
            if ((q[i >> 5] >> (i & 31)) & 1)
                qbits = i + 1;
        s = sn;
        return qbits > 0;
    }

    template <class M> int round_on(const M &mm, int b) const
    {
        // z = b^q by a sliding window over q with the odd powers b, b^3, ..., b^15.
        const fe256::Fe bp = {{static_cast<uint64_t>(b), 0, 0, 0}};
        fe256::Fe odd[8], z, b2;
        fe256::mul(mm, odd[0], bp, r2);
        fe256::sqr(mm, b2, odd[0]);
        for (int i = 1; i < 8; i++)
            fe256::mul(mm, odd[i], odd[i - 1], b2);
        auto bit = [&](int j) { return static_cast<int>((q[j >> 5] >> (j & 31)) & 1); };
        bool started = false;
        for (int i = qbits - 1; i >= 0;) {
            if (!bit(i)) {
                fe256::sqr(mm, z, z); // the top bit is set, so z has started here
                i--;
                continue;
            }
            int j = i - 3 < 0 ? 0 : i - 3;
            while (!bit(j))
                j++;
            int value = 0;
            for (int k = i; k >= j; k--)
                value = 2 * value + bit(k);
            if (started) {
                for (int k = i; k >= j; k--)
                    fe256::sqr(mm, z, z);
                fe256::mul(mm, z, z, odd[value / 2]);
            } else {
                z = odd[value / 2];
                started = true;
            }
            i = j - 1;
        }
        nrv_secure_wipe(odd, sizeof odd);
        nrv_secure_wipe(&b2, sizeof b2);
        int result = 1;
        for (int j = 0;; j++) {
            if (j == 0 && fe256::equal(z, m.one))
                break;
            if (fe256::equal(z, minus_one))
                break;
            if ((j + 1 > 1 && fe256::equal(z, m.one)) || j + 1 == s) {
                result = 0;
                break;
            }
            fe256::sqr(mm, z, z);
        }
        nrv_secure_wipe(&z, sizeof z);
        return result;
    }

    // 1: x passes the round with base b (1 < b < x), 0: x is composite.
    int round(int b) const
    {
#ifdef FE256_ADX
        if (kernel == ec::Kernel::any256_adx) {
            fe256::ModulusAdx ma;
            static_cast<fe256::Modulus &>(ma) = m;
            return round_on(ma, b);
        }
#endif
        return round_on(m, b);
    }
};

std::size_t table_bytes(const int *table)
{
    std::size_t n = 0;
    while (table[n] != 0)
        n++;
    return (n + 1) * sizeof(int);
}

void free_table(BNUMCTX *ctx)
{
    if (ctx->small_primes != nullptr)
        bnum_release_mem(ctx->small_primes, table_bytes(ctx->small_primes));
    ctx->small_primes = nullptr;
}

} // namespace

extern "C" {

void bnum_sieve(BNUMCTX *ctx, int bound)
{
    BnumTrace tr(ctx, R_SIEVE);
    if (ctx == nullptr || ctx->ERNUM != 0)
        return;
    if (bound <= 0) {
        free_table(ctx);
        return;
    }
    if (bound >= (1 << 30)) {
        bnum_error(ctx, BNUM_ERR_TOOBIG);
        return;
    }
    // Cell i stands for 2i + 3.
    const std::size_t cells = static_cast<std::size_t>(bound < 1000 ? 1001 : bound + 1) / 2;
    auto *marks = static_cast<unsigned char *>(bnum_alloc(ctx, cells));
    if (marks == nullptr)
        return;
    std::size_t count = 1;
    for (std::size_t i = 0; i < cells; i++)
        marks[i] = 1;
    for (std::size_t i = 0; i < cells; i++) {
        if (!marks[i])
            continue;
        count++;
        // The multiples 3p, 5p, ... of p = 2i + 3 sit at cells 3i + 3 + j·p.
        const std::size_t step = 2 * i + 3;
        for (std::size_t j = 3 * i + 3; j < cells; j += step)
            marks[j] = 0;
    }
    auto *table = static_cast<int *>(bnum_alloc(ctx, (count + 1) * sizeof(int)));
    if (table == nullptr) {
        bnum_release_mem(marks, cells);
        return;
    }
    std::size_t n = 0;
    table[n++] = 2;
    for (std::size_t i = 0; i < cells; i++)
        if (marks[i])
            table[n++] = static_cast<int>(2 * i + 3);
    table[n] = 0;
    bnum_release_mem(marks, cells);
    free_table(ctx);
    ctx->small_primes = table;
}

int bnum_smallprime_divide(BNUMCTX *ctx, const BNUM *x, BNUM *y)
{
    BnumTrace tr(ctx, R_SMALLPRIME_DIVIDE);
    if (!ready(ctx, {x, y}))
        return 0;
    const bool same = x == y;
    bnum_copy(x, y);
    if (ctx->small_primes == nullptr) {
        bnum_sieve(ctx, 1000);
        if (ctx->ERNUM != 0)
            return 0;
    }
    // From three words on, x / q never has a small size, so with no factor in the table the
    // search below ends with 2 and y = x; only a factor needs the exact search.
    if (num_len(x) >= 3 && num_len(x) <= static_cast<std::size_t>(kTestedWords) &&
        den_len(x) == 0 && !is_neg(x) && ec::fixed_kernel_any() != ec::Kernel::none &&
        !table_prime_divides(ctx, x)) {
        bnum_zero(ws(ctx, 0));
        return 2;
    }
    BNUM *quot = ws(ctx, 0);
    int result = 2;
    for (const int *q = ctx->small_primes; *q != 0 && result == 2; q++) {
        int rem;
        while ((rem = bnum_div_int(ctx, y, *q, quot)) == 0 && ctx->ERNUM == 0) {
            const bool unit = bnum_size(quot) == 1;
            if (same || unit) {
                result = unit ? 1 : 0;
                break;
            }
            bnum_copy(quot, y);
        }
        // No factor up to q is left and y / q <= q: what remains of y is 1 or a prime.
        if (result == 2 && *q >= bnum_size(quot))
            result = 1;
    }
    bnum_zero(quot);
    return result;
}

int bnum_is_prime(BNUMCTX *ctx, const BNUM *x)
{
    BnumTrace tr(ctx, R_IS_PRIME);
    if (ctx == nullptr || ctx->ERNUM != 0)
        return 1;
    if (x == nullptr || bnum_size(x) <= 1)
        return 0;
    BNUM *xx = const_cast<BNUM *>(x);
    const int sd = bnum_smallprime_divide(ctx, x, xx);
    if (ctx->ERNUM != 0)
        return 1;
    if (sd != 2)
        return sd;
    BNUM *q = ws(ctx, 8), *z = ws(ctx, 9), *xm1 = ws(ctx, 10);
    bnum_sub_int(ctx, x, 1, xm1);
    bnum_copy(xm1, q);
    int s = 0;
    while ((word_at(q, 0) & 1) == 0 && num_len(q) != 0) {
        bnum_shift_bits(ctx, q, -1, q);
        s++;
    }
    int t = ctx->prime_rounds < 100 ? ctx->prime_rounds : 100;
    const int bits = bnum_bits(ctx, x);
    if (bits > 220)
        t = 10 * t / (bits - 210) + 2;
    const int xsize = bnum_size(x);
    int result = 1;
    // A callback runs once per exponent bit inside each round, which only the general rounds
    // do, so the fixed-size ones are kept to contexts without one.
    FixedRounds fixed;
    const bool use_fixed = ctx->callback == nullptr && fixed.init(x, q, s);
    for (int round = 0; round < t && result == 1 && ctx->ERNUM == 0; round++) {
        int b;
        do {
            // C++ remainders keep the sign of the dividend, as the base rule wants.
            b = static_cast<int>(bnum_rand_word(ctx)) % (1 << 30);
            if (xsize < (1 << 30))
                b %= xsize;
        } while (b < 2);
        if (use_fixed) {
            result = fixed.round(b);
            continue;
        }
        bnum_powmod_small(ctx, b, q, x, z);
        int j = 0;
        while (!(j == 0 && bnum_size(z) == 1) && bnum_compare(z, xm1) != 0 && ctx->ERNUM == 0) {
            j++;
            if ((j > 1 && bnum_size(z) == 1) || j == s) {
                result = 0;
                break;
            }
            bnum_muladd_div(ctx, z, z, z, x, xx, z);
        }
        if (result == 1 && ctx->callback != nullptr && ctx->callback() == 0)
            result = 0;
    }
    bnum_zero(q);
    bnum_zero(z);
    bnum_zero(xm1);
    return ctx->ERNUM != 0 ? 1 : result;
}

} // extern "C"
