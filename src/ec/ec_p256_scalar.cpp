// P-256 private scalars in fixed width: drawn by rejection, reduced and written by masks.
#include "ec/ec_p256_scalar.h"

#include <cstring>

#include "ct/ct_util.h"
#include "norvausr/secure_wipe.h"

namespace {

using u64 = uint64_t;

// All ones when 0 < s < n.
u64 in_range(const u64 s[4], const u64 order[4])
{
    u64 t[4];
    const u64 below = ct::bit_mask(ct::sub(t, s, order, 4));
    nrv_secure_wipe(t, sizeof t);
    return below & ~ct::eq_mask(s[0] | s[1] | s[2] | s[3], 0);
}

} // namespace

bool ec_scalar_draw(STRONGRNG *rng, const u64 order[4], u64 s[4])
{
    unsigned char bytes[32];
    for (int attempt = 0; attempt < 64; attempt++) {
        for (auto &b : bytes)
            b = static_cast<unsigned char>(srng_byte(rng));
        ct::from_bytes(s, 4, bytes, 32);
        u64 ok = in_range(s, order);
        CT_DECLASSIFY(&ok, sizeof ok);
        if (ok) {
            nrv_secure_wipe(bytes, sizeof bytes);
            return true;
        }
    }
    nrv_secure_wipe(bytes, sizeof bytes);
    std::memset(s, 0, 4 * sizeof(u64));
    return false;
}

void ec_scalar_reduce(const unsigned char *bytes, int len, const u64 order[4], u64 s[4])
{
    ct::from_bytes(s, 4, bytes, len < 32 ? len : 32);
    u64 t[4];
    const u64 below = ct::bit_mask(ct::sub(t, s, order, 4));
    ct::select(s, below, s, t, 4);
    nrv_secure_wipe(t, sizeof t);
}

int ec_scalar_to_bytes(const u64 s[4], unsigned char out[32])
{
    ct::to_bytes(out, 32, s, 4);
    u64 seen = 0, lead = 0;
    for (int i = 0; i < 32; i++) {
        seen |= ~ct::eq_mask(out[i], 0);
        lead += ~seen & 1;
    }
    int zeros = static_cast<int>(lead);
    CT_DECLASSIFY(&zeros, sizeof zeros);
    std::memmove(out, out + zeros, static_cast<size_t>(32 - zeros));
    std::memset(out + 32 - zeros, 0, static_cast<size_t>(zeros));
    return 32 - zeros;
}
