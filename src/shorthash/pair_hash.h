// The two-result hash behind the short hashes: lookup3's hashlittle2 with this library's own
// initial constant in place of 0xdeadbeef.
#ifndef SHORTHASH_PAIR_HASH_H
#define SHORTHASH_PAIR_HASH_H

#include <cstddef>
#include <cstdint>

// Fixed for good: every short hash ever printed depends on these four values.
constexpr std::uint32_t PAIRHASH_INIT = 0x3c6ef372;
constexpr std::uint32_t PAIRHASH_SEED_A = 17;
constexpr std::uint32_t PAIRHASH_SEED_B = 31;
constexpr std::uint32_t PAIRHASH_SEED_C = 53;

// On entry *primary and *secondary are the two initial values, on return the two results.
// Reads exactly len bytes.
void pair_hash32(const void *data, std::size_t len, std::uint32_t *primary,
                 std::uint32_t *secondary);

// The same core with another initial constant (0xdeadbeef gives the published lookup3).
void pair_hash32_with(std::uint32_t init, const void *data, std::size_t len,
                      std::uint32_t *primary, std::uint32_t *secondary);

#endif
