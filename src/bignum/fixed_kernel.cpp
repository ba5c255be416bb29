// Which fixed-size kernel serves a modulus, and the eight-word conversions.
#include "bignum/fixed_kernel.h"

#include <atomic>

#include "ct/limbs_adx.h"

namespace ec {

// Converts between 32-bit digits and four 64-bit limbs, and chooses the kernel for a modulus. The
// choice starts from the modulus's length and value, the build and the CPU flag; a process-wide
// atomic cap may then lower it. Both selectors read that cap afresh on each call, so forcing takes
// effect without touching any context.
void load_fe(const BNUM *x, fe256::Fe &v)
{
    // A null or short x leaves the remaining words zero; digits past the eighth are dropped.
    uint32_t w[8] = {};
    const int n = x ? static_cast<int>(x->len & BNUM_LEN_MASK) : 0;
    for (int i = 0; i < n && i < 8; i++)
        w[i] = x->digits[i];
    for (int i = 0; i < 4; i++)
        v.v[i] = w[2 * i] | static_cast<uint64_t>(w[2 * i + 1]) << 32;
}

void store_fe(const fe256::Fe &v, BNUM *x)
{
    // Read before len is overwritten: it bounds the stale high words to clear.
    const int old = static_cast<int>(x->len & BNUM_LEN_MASK);
    for (int i = 0; i < 4; i++) {
        x->digits[2 * i] = static_cast<uint32_t>(v.v[i]);
        x->digits[2 * i + 1] = static_cast<uint32_t>(v.v[i] >> 32);
    }
    for (int i = 8; i < old; i++)
        x->digits[i] = 0;
    int n = 8;
    // Zero ends with n = 0; 2^32 gives digits {0, 1, 0, ...} and length 2.
    while (n > 0 && x->digits[n - 1] == 0)
        n--;
    x->len = static_cast<uint32_t>(n);
}

namespace {

// Below every enumerator, so Kernel::none (0) remains usable as a cap.
constexpr int kNotForced = -1;
std::atomic<int> forced{kNotForced};

Kernel natural_kernel(const BNUMCTX *ctx)
{
    const BNUM *p = ctx->modulus;
    // len is compared unmasked, so a modulus with a flag bit set gets none too.
    if (p == nullptr || p->len != 8 || ctx->capacity < 8)
        return Kernel::none;
    for (int i = 0; i < 4; i++) {
        const uint64_t limb = p->digits[2 * i] | static_cast<uint64_t>(p->digits[2 * i + 1]) << 32;
        // One differing limb settles it; only a full match gets past the loop.
        if (limb != fe256::P256::p.v[i]) {
#if defined(FE256_ADX) && defined(BN_ADX_KERNELS)
            if (bn::adx::available)
                return Kernel::any256_adx;
#endif
            return Kernel::any256;
        }
    }
#if defined(FE256_ADX) && defined(BN_ADX_KERNELS)
    if (bn::adx::available)
        return Kernel::p256_adx;
#endif
    return Kernel::p256;
}

} // namespace

Kernel fast_kernel(const BNUMCTX *ctx)
{
    const Kernel k = natural_kernel(ctx);
    const int limit = forced.load(std::memory_order_relaxed);
    // Relies on enumerator order: p256_adx (4) under cap any256 (1) becomes any256, while none (0)
    // stays none.
    if (limit != kNotForced && static_cast<int>(k) > limit)
        return static_cast<Kernel>(limit);
    return k;
}

Kernel fixed_kernel_any()
{
    Kernel k = Kernel::any256;
#if defined(FE256_ADX) && defined(BN_ADX_KERNELS)
    if (bn::adx::available)
        k = Kernel::any256_adx;
#endif
    const int limit = forced.load(std::memory_order_relaxed);
    if (limit != kNotForced && static_cast<int>(k) > limit)
        return static_cast<Kernel>(limit);
    return k;
}

// Relaxed order is enough, since the cap publishes no other data.
void force_kernel(Kernel k) { forced.store(static_cast<int>(k), std::memory_order_relaxed); }

void force_kernel_off() { forced.store(kNotForced, std::memory_order_relaxed); }

} // namespace ec
