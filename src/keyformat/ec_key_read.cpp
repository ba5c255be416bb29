// P-256 keys read into caller bytes (for signing), from PEM/DER or from a ".ecs" key file.
#include <cstdlib>
#include <cstring>

#include "ec/ec_keypair.h"
#include "keyformat/ec_keyformat.h"
#include "keyformat/key_text.h"
#include "norva.h"

namespace {

constexpr std::size_t F = keyform::kP256Bytes;

// The scalar (when private) or the point of a key, validated, into priv (32 bytes, padded)
// and pub (uncompressed, 65 bytes). given is a point stored with a private key (may be empty):
// it must be the scalar's.
int key_bytes(der::Bytes key, bool is_private, der::Bytes given, unsigned char *priv, unsigned char *pub,
              int *which)
{
    int size = 0, status = NRV_OK;
    ECDOMAIN *dom = ec_p256_domain_create(256, &size, &status);
    if (dom == nullptr && status == NRV_OK)
        status = NRV_STATUS_NOMEM;
    eckf::Point ours{}, theirs{};
    if (status == NRV_OK)
        status = is_private ? eckf::public_from_scalar(dom, key, ours) : eckf::point_forms(dom, key, ours);
    if (status == NRV_OK && is_private && !given.empty()) {
        status = eckf::point_forms(dom, given, theirs);
        if (status == NRV_OK && std::memcmp(theirs.uncompressed, ours.uncompressed, sizeof ours.uncompressed) != 0)
            status = NRVERR_INVALID_KEY;
    }
    ec_domain_release(dom);
    std::free(dom);
    if (status != NRV_OK)
        return status;
    if (is_private && priv != nullptr) {
        std::memset(priv, 0, F);
        while (!key.empty() && key[0] == 0)
            key = key.subspan(1);
        std::memcpy(priv + F - key.size(), key.data(), key.size());
    }
    if (pub != nullptr)
        std::memcpy(pub, ours.uncompressed, sizeof ours.uncompressed);
    if (which != nullptr)
        *which = is_private ? NRVPAR_PRIVKEY : NRVPAR_PUBKEY;
    return NRV_OK;
}

} // namespace

int nrv_ec_read_key(const unsigned char *data, int len, int flags, unsigned char *priv, unsigned char *pub, int *which)
{
    keyio::SecretBuf der;
    keyform::Parts parts;
    const int status = keyio::read_key(data, len, flags, der, parts);
    if (status != NRV_OK)
        return status;
    if (keyform::is_rsa(parts.form))
        return NRVERR_NOT_SUPPORTED;
    const bool is_private = keyform::is_private(parts.form);
    return key_bytes(is_private ? parts.s : parts.point, is_private, is_private ? parts.point : der::Bytes(), priv,
                     pub, which);
}

int nrv_ec_read_key_file(const char *path, unsigned char *priv, unsigned char *pub, int *which)
{
    if (path == nullptr)
        return NRVERR_INVALID_NULL;
    keytext::KeyText kt;
    int status = keytext::read(path, kt);
    if (status != NRV_OK)
        return status;
    keyio::SecretBuf key;
    std::size_t n = 0;
    status = eckf::ecs_bytes(kt, key, n);
    if (status != NRV_OK)
        return status;
    const der::Bytes b(key.p, n);
    return key_bytes(b, !eckf::is_point_encoding(b), der::Bytes(), priv, pub, which);
}
