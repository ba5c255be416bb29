// Bech32 with constant-time letter lookup and checksum.
#include "keyformat/bech32.h"

#include <cstdint>
#include <cstring>

#include "ct/ct_util.h"
#include "norvausr/secure_wipe.h"

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr char kAlphabet[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

u32 polymod_step(u32 chk, u32 value)
{
    static constexpr u32 kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    const u32 top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ value;
    for (int i = 0; i < 5; i++)
        chk ^= kGen[i] & (0u - ((top >> i) & 1u));
    return chk;
}

u32 hrp_checksum_start(const char *hrp, std::size_t n)
{
    u32 chk = 1;
    for (std::size_t i = 0; i < n; i++)
        chk = polymod_step(chk, static_cast<unsigned char>(hrp[i]) >> 5);
    chk = polymod_step(chk, 0);
    for (std::size_t i = 0; i < n; i++)
        chk = polymod_step(chk, static_cast<unsigned char>(hrp[i]) & 31);
    return chk;
}

// The value of a data letter (either case) and all ones in *valid when it is one; a scan of
// the whole alphabet, so the time and the addresses read do not depend on c.
u32 letter_value(unsigned char c, u64 *valid)
{
    const u64 is_upper = ct::eq_mask(((c - u64{'A'}) >> 63) | ((u64{'Z'} - c) >> 63), 0);
    const u64 lower = c | (0x20 & is_upper);
    u64 found = 0, value = 0;
    for (u64 i = 0; i < 32; i++) {
        const u64 hit = ct::eq_mask(lower, static_cast<unsigned char>(kAlphabet[i]));
        found |= hit;
        value |= i & hit;
    }
    *valid &= found;
    return static_cast<u32>(value);
}

} // namespace

std::size_t bech32_encode(char *out, std::size_t cap, const char *hrp, const unsigned char *data, std::size_t len)
{
    const std::size_t hrp_len = std::strlen(hrp);
    if (hrp_len < 1 || hrp_len > 83)
        return 0;
    for (std::size_t i = 0; i < hrp_len; i++)
        if (hrp[i] < 33 || hrp[i] > 126 || (hrp[i] >= 'A' && hrp[i] <= 'Z'))
            return 0;
    const std::size_t groups = (len * 8 + 4) / 5;
    const std::size_t total = hrp_len + 1 + groups + 6;
    if (cap < total + 1)
        return 0;
    std::memcpy(out, hrp, hrp_len);
    out[hrp_len] = '1';
    char *p = out + hrp_len + 1;
    u32 chk = hrp_checksum_start(hrp, hrp_len);
    u32 acc = 0;
    int bits = 0;
    std::size_t at = 0;
    for (std::size_t g = 0; g < groups; g++) {
        while (bits < 5) {
            acc = (acc << 8) | (at < len ? data[at] : 0);
            at++, bits += 8;
        }
        const u32 v = (acc >> (bits - 5)) & 31;
        bits -= 5;
        chk = polymod_step(chk, v);
        // A table lookup on the value would index by secret data: select by scan instead.
        unsigned char letter = 0;
        for (u64 i = 0; i < 32; i++)
            letter |= static_cast<unsigned char>(kAlphabet[i] & ct::eq_mask(v, i));
        *p++ = static_cast<char>(letter);
    }
    for (int i = 0; i < 6; i++)
        chk = polymod_step(chk, 0);
    chk ^= 1;
    for (int i = 0; i < 6; i++)
        *p++ = kAlphabet[(chk >> (5 * (5 - i))) & 31]; // the checksum is as public as the text
    *p = '\0';
    nrv_secure_wipe(&acc, sizeof acc);
    return total;
}

int bech32_decode(const char *text, std::size_t len, std::size_t max_len, char *hrp, std::size_t hrp_cap,
                  unsigned char *out, std::size_t out_cap, std::size_t *out_len)
{
    *out_len = 0;
    if (len < 8 || (max_len > 0 && len > max_len))
        return 0;
    // Printable ASCII only, one case only, and the separator is the last '1'.
    u64 ok = ~u64{0}, has_lower = 0, has_upper = 0, sep = 0;
    for (std::size_t i = 0; i < len; i++) {
        const u64 c = static_cast<unsigned char>(text[i]);
        ok &= ct::eq_mask((c - 33) >> 63 | (126 - c) >> 63, 0);
        has_lower |= ct::eq_mask((c - 'a') >> 63 | (static_cast<u64>('z') - c) >> 63, 0);
        has_upper |= ct::eq_mask((c - 'A') >> 63 | (static_cast<u64>('Z') - c) >> 63, 0);
        sep ^= (sep ^ i) & ct::eq_mask(c, '1');
    }
    ok &= ~(has_lower & has_upper);
    CT_DECLASSIFY(&sep, sizeof sep);
    const std::size_t hrp_len = static_cast<std::size_t>(sep);
    if (hrp_len < 1 || text[hrp_len] != '1' || hrp_len + 7 > len || hrp_len + 1 > hrp_cap)
        return 0;
    for (std::size_t i = 0; i < hrp_len; i++) {
        const char c = text[i];
        hrp[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; // the human-readable part is public
    }
    hrp[hrp_len] = '\0';

    const std::size_t groups = len - hrp_len - 1 - 6;
    const std::size_t bytes = groups * 5 / 8;
    const int pad_bits = static_cast<int>(groups * 5 % 8);
    if (bytes > out_cap || pad_bits > 4)
        return 0;
    u32 chk = hrp_checksum_start(hrp, hrp_len);
    u32 acc = 0;
    int bits = 0;
    std::size_t at = 0;
    for (std::size_t g = 0; g < groups + 6; g++) {
        const u32 v = letter_value(static_cast<unsigned char>(text[hrp_len + 1 + g]), &ok);
        chk = polymod_step(chk, v);
        if (g >= groups)
            continue;
        acc = ((acc << 5) | v) & 0xfff;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out[at++] = static_cast<unsigned char>(acc >> bits);
        }
    }
    // The padding bits left over must be zero.
    ok &= ct::eq_mask(acc & ((1u << bits) - 1), 0);
    ok &= ct::eq_mask(chk, 1);
    CT_DECLASSIFY(&ok, sizeof ok);
    nrv_secure_wipe(&acc, sizeof acc);
    if (!ok) {
        nrv_secure_wipe(out, bytes);
        return 0;
    }
    *out_len = bytes;
    return 1;
}
