// The pair hash behind the short hashes.
#include "shorthash/pair_hash.h"

namespace {

constexpr std::uint32_t rot(std::uint32_t x, unsigned k) { return (x << k) | (x >> (32 - k)); }

void mix(std::uint32_t &p, std::uint32_t &q, std::uint32_t &r)
{
    p -= r; p ^= rot(r, 4);  r += q;
    q -= p; q ^= rot(p, 6);  p += r;
    r -= q; r ^= rot(q, 8);  q += p;
    p -= r; p ^= rot(r, 16); r += q;
    q -= p; q ^= rot(p, 19); p += r;
    r -= q; r ^= rot(q, 4);  q += p;
}

void final_mix(std::uint32_t &p, std::uint32_t &q, std::uint32_t &r)
{
    r ^= q; r -= rot(q, 14);
    p ^= r; p -= rot(r, 11);
    q ^= p; q -= rot(p, 25);
    r ^= q; r -= rot(q, 16);
    p ^= r; p -= rot(r, 4);
    q ^= p; q -= rot(p, 14);
    r ^= q; r -= rot(q, 24);
}

std::uint32_t load32_le(const unsigned char *b, std::size_t n)
{
    std::uint32_t v = 0;
    for (std::size_t i = n; i-- > 0;)
        v = (v << 8) | b[i];
    return v;
}

} // namespace

void pair_hash32_with(std::uint32_t init, const void *data, std::size_t len,
                      std::uint32_t *primary, std::uint32_t *secondary)
{
    const auto *b = static_cast<const unsigned char *>(data);
    std::uint32_t p, q, r;
    p = q = r = init + static_cast<std::uint32_t>(len) + *primary;
    r += *secondary;

    // The last 1..12 bytes always go to the final step, even when they form a whole block.
    for (; len > 12; len -= 12, b += 12) {
        p += load32_le(b, 4);
        q += load32_le(b + 4, 4);
        r += load32_le(b + 8, 4);
        mix(p, q, r);
    }
    if (len > 0) {
        // Short words of the tail are zero-filled at the top, as the published hash does.
        p += load32_le(b, len < 4 ? len : 4);
        if (len > 4)
            q += load32_le(b + 4, len < 8 ? len - 4 : 4);
        if (len > 8)
            r += load32_le(b + 8, len - 8);
        final_mix(p, q, r);
    }
    *primary = r;
    *secondary = q;
}

void pair_hash32(const void *data, std::size_t len, std::uint32_t *primary,
                 std::uint32_t *secondary)
{
    pair_hash32_with(PAIRHASH_INIT, data, len, primary, secondary);
}
