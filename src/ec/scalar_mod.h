// Arithmetic modulo a fixed odd 4-limb group order, in constant time: the scalars of P-256 and
// of Ed25519.
#ifndef EC_SCALAR_MOD_H
#define EC_SCALAR_MOD_H

/* Values are four 64-bit limbs, least significant first, fully reduced (0 <= a < n) unless said
 * otherwise. Every routine runs the same instructions and memory accesses whatever the values:
 * products are Montgomery products (R = 2^256) on the engine's branch-free kernels, reductions
 * and comparisons are masks. Outputs may share storage with inputs. Only the modulus's own
 * constants steer the work (the bits of n - 2 in the inverse). */

#include <cstdint>

struct ScalarModulus {
    std::uint64_t n[4];
    std::uint64_t n_minus_2[4];
    std::uint64_t rr[4];  // R^2 mod n
    std::uint64_t ninv;   // -n^-1 mod 2^64
};

/* r = a mod n for a below 2^256 + n - 1 when a carry word is added (a + carry·2^256 < 2n). */
void scalar_mod_reduce_once(const ScalarModulus &m, std::uint64_t r[4], const std::uint64_t a[4], std::uint64_t carry);
/* r = x mod n for any 512-bit x (eight limbs). */
void scalar_mod_reduce_wide(const ScalarModulus &m, std::uint64_t r[4], const std::uint64_t x[8]);
void scalar_mod_add(const ScalarModulus &m, std::uint64_t r[4], const std::uint64_t a[4], const std::uint64_t b[4]);
void scalar_mod_neg(const ScalarModulus &m, std::uint64_t r[4], const std::uint64_t a[4]);
void scalar_mod_mul(const ScalarModulus &m, std::uint64_t r[4], const std::uint64_t a[4], const std::uint64_t b[4]);
/* r = a^(n-2) (the inverse for prime n; 0 gives 0). */
void scalar_mod_inv(const ScalarModulus &m, std::uint64_t r[4], const std::uint64_t a[4]);
/* All ones when a < n (any 256-bit a), else zero. */
std::uint64_t scalar_mod_below(const ScalarModulus &m, const std::uint64_t a[4]);

#endif
