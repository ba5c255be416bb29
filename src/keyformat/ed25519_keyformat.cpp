// Ed25519 keys as PKCS#8 PrivateKeyInfo and SubjectPublicKeyInfo (RFC 8410, OID 1.3.101.112),
// in PEM or DER. Both structures have exactly one DER encoding for a key, so they are written
// and read as fixed templates around the 32 key bytes: anything else is not one of these keys.
#include <cstring>

#include "curve25519/ed25519.h"
#include "keyformat/key_io.h"
#include "keyformat/pem.h"
#include "norva.h"
#include "norvausr/secure_wipe.h"

namespace {

// PrivateKeyInfo v0: SEQUENCE { INTEGER 0, SEQUENCE { OID 1.3.101.112 }, OCTET STRING {
// OCTET STRING (32 bytes) } }, the form OpenSSL writes.
constexpr unsigned char k_private_prefix[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                              0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
// SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { OID 1.3.101.112 }, BIT STRING (0 unused, 32 bytes) }.
constexpr unsigned char k_public_prefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                             0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr std::size_t k_private_len = sizeof k_private_prefix + 32;
constexpr std::size_t k_public_len = sizeof k_public_prefix + 32;

int parse_der(const unsigned char *der, std::size_t n, const char *label, unsigned char *seed, unsigned char *pub,
              int *which)
{
    const bool is_private = n == k_private_len && std::memcmp(der, k_private_prefix, sizeof k_private_prefix) == 0;
    const bool is_public = n == k_public_len && std::memcmp(der, k_public_prefix, sizeof k_public_prefix) == 0;
    if (!is_private && !is_public)
        return NRVERR_INVALID_INPUT;
    if (label != nullptr && std::strcmp(label, is_private ? "PRIVATE KEY" : "PUBLIC KEY") != 0)
        return NRVERR_INVALID_INPUT;
    unsigned char point[32];
    if (is_private) {
        ed25519_public_key(der + sizeof k_private_prefix, point);
        if (seed != nullptr)
            std::memcpy(seed, der + sizeof k_private_prefix, 32);
    } else {
        std::memcpy(point, der + sizeof k_public_prefix, 32);
        if (!ed25519_public_key_valid(point))
            return NRVERR_INVALID_KEY;
    }
    if (pub != nullptr)
        std::memcpy(pub, point, 32);
    if (which != nullptr)
        *which = is_private ? NRVPAR_PRIVKEY : NRVPAR_PUBKEY;
    return NRV_OK;
}

} // namespace

int nrv_ed25519_export_key(const unsigned char *seed, const unsigned char *pub, int flags, unsigned char *out, int *len)
{
    if ((seed == nullptr && pub == nullptr) || len == nullptr)
        return NRVERR_INVALID_NULL;
    if (!keyio::valid_flags(flags, NRVPAR_KEY_DER))
        return NRVERR_INVALID_INPUT;
    unsigned char der[k_private_len];
    std::size_t n;
    if (seed != nullptr) {
        std::memcpy(der, k_private_prefix, sizeof k_private_prefix);
        std::memcpy(der + sizeof k_private_prefix, seed, 32);
        n = k_private_len;
    } else {
        if (!ed25519_public_key_valid(pub))
            return NRVERR_INVALID_KEY;
        std::memcpy(der, k_public_prefix, sizeof k_public_prefix);
        std::memcpy(der + sizeof k_public_prefix, pub, 32);
        n = k_public_len;
    }
    const char *label = seed != nullptr ? "PRIVATE KEY" : "PUBLIC KEY";
    const bool as_der = (flags & NRVPAR_KEY_DER) != 0;
    const std::size_t need = as_der ? n : pem::encoded_size(label, n);
    int status = NRV_OK;
    if (out == nullptr || static_cast<std::size_t>(*len) < need) {
        status = out == nullptr ? NRV_OK : NRVERR_INPUT_TOO_BIG;
    } else if (as_der) {
        std::memcpy(out, der, n);
    } else {
        pem::encode(label, std::span<const std::uint8_t>(der, n), reinterpret_cast<char *>(out));
    }
    *len = static_cast<int>(need);
    nrv_secure_wipe(der, sizeof der);
    return status;
}

int nrv_ed25519_import_key(const unsigned char *data, int len, int flags, unsigned char *seed, unsigned char *pub,
                           int *which)
{
    if (data == nullptr)
        return NRVERR_INVALID_NULL;
    if (len < 0 || !keyio::valid_flags(flags, NRVPAR_KEY_PEM | NRVPAR_KEY_DER))
        return NRVERR_INVALID_INPUT;
    if (len > keyio::kMaxInput)
        return NRVERR_INPUT_TOO_BIG;
    const std::span<const std::uint8_t> in(data, static_cast<std::size_t>(len));
    const bool as_pem = (flags & NRVPAR_KEY_PEM) || (!(flags & NRVPAR_KEY_DER) && pem::looks_like_pem(in));
    if (!as_pem)
        return parse_der(data, in.size(), nullptr, seed, pub, which);
    keyio::SecretBuf der;
    if (!der.alloc(in.size() * 3 / 4 + 3))
        return NRV_STATUS_NOMEM;
    char label[pem::kMaxLabel + 1];
    std::size_t n = 0;
    switch (pem::decode(in, label, der.p, n)) {
    case pem::Result::ok:
        return parse_der(der.p, n, label, seed, pub, which);
    case pem::Result::encrypted:
        return NRVERR_NOT_SUPPORTED;
    default:
        return NRVERR_INVALID_INPUT;
    }
}
