// PBKDF2-HMAC-SHA256: T_i = U_1 ^ ... ^ U_c with U_1 = HMAC(P, S || INT(i)).
#include "kdf/pbkdf2_sha256.h"

#include "digests/hmac_sha256.h"
#include "norvausr/secure_wipe.h"

void pbkdf2_sha256(const unsigned char *pass, std::size_t pass_len, const unsigned char *salt, std::size_t salt_len,
                   std::uint32_t iterations, unsigned char *out, std::size_t out_len)
{
    // The password is keyed once; every U_j starts from a copy of that state.
    HmacSha256 keyed;
    hmac_sha256_init(&keyed, pass, pass_len);
    unsigned char u[32], t[32];
    for (std::uint32_t block = 1; out_len > 0; block++) {
        const unsigned char index[4] = {static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                                        static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        HmacSha256 st = keyed;
        hmac_sha256_update(&st, salt, salt_len);
        hmac_sha256_update(&st, index, sizeof index);
        hmac_sha256_final(&st, u);
        for (int i = 0; i < 32; i++)
            t[i] = u[i];
        for (std::uint32_t j = 1; j < iterations; j++) {
            st = keyed;
            hmac_sha256_update(&st, u, sizeof u);
            hmac_sha256_final(&st, u);
            for (int i = 0; i < 32; i++)
                t[i] ^= u[i];
        }
        const std::size_t n = out_len < 32 ? out_len : 32;
        for (std::size_t i = 0; i < n; i++)
            out[i] = t[i];
        out += n, out_len -= n;
    }
    nrv_secure_wipe(u, sizeof u);
    nrv_secure_wipe(t, sizeof t);
    nrv_secure_wipe(&keyed, sizeof keyed);
}
