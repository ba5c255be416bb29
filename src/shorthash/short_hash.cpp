// The short hashes nrv_get_hash16, nrv_get_hash12 and nrv_get_hash8.
#include <cstdint>
#include <cstring>

#include "norva.h"
#include "norvausr/format_text.h"
#include "shorthash/pair_hash.h"

namespace {

// Shared checks; the caller's area is written only for a valid call.
int check(const char *data, int len, const char *out)
{
    // Null data passes when len is 0, so empty input can be hashed; with a negative len it falls
    // through to the length test.
    if (out == nullptr || (data == nullptr && len > 0))
        return NRVERR_INVALID_NULL;
    return len < 0 ? NRVERR_INVALID_INPUT : NRV_OK;
}

void hash(const char *data, int len, std::uint32_t seed1, std::uint32_t seed2,
          std::uint32_t &primary, std::uint32_t &secondary)
{
    primary = seed1;
    secondary = seed2;
    // check has already refused a negative len, which this cast would turn into a huge size.
    pair_hash32(data, static_cast<std::size_t>(len), &primary, &secondary);
}

} // namespace

int nrv_get_hash16(const char *data, int len, char *out)
{
    if (int status = check(data, len, out))
        return status;
    std::uint32_t primary, secondary;
    hash(data, len, PAIRHASH_SEED_A, PAIRHASH_SEED_B, primary, secondary);
    // Zero padding keeps the width at 16 digits, so out needs 17 bytes.
    nrv_format_text(out, "%08X%08X", static_cast<unsigned>(primary), static_cast<unsigned>(secondary));
    return NRV_OK;
}

int nrv_get_hash12(const char *data, int len, char *out)
{
    if (int status = check(data, len, out))
        return status;
    std::uint32_t primary, secondary;
    hash(data, len, PAIRHASH_SEED_C, PAIRHASH_SEED_B, primary, secondary);
    // Printed in full, then cut: out holds only 13 bytes.
    char full[17];
    // Both products wrap modulo 2^32, so primary loses its top two bits: 0x40000001 prints as
    // 00000004. The cut then keeps the upper four digits of the doubled secondary, which are bits
    // 15 to 30 of secondary.
    nrv_format_text(full, "%08X%08X", static_cast<unsigned>(primary * 4u),
                    static_cast<unsigned>(secondary * 2u));
    std::memcpy(out, full, 12);
    out[12] = '\0';
    return NRV_OK;
}

int nrv_get_hash8(const char *data, int len, char *out)
{
    if (int status = check(data, len, out))
        return status;
    std::uint32_t primary, secondary;
    hash(data, len, PAIRHASH_SEED_A, PAIRHASH_SEED_C, primary, secondary);
    // Sum and product wrap modulo 2^32, and the factor 4 makes the last digit 0, 4, 8 or C.
    nrv_format_text(out, "%08X", static_cast<unsigned>((primary + secondary) * 4u));
    return NRV_OK;
}
