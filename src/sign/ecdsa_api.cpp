// The C functions of ECDSA P-256 with SHA-256.
#include <cstdlib>
#include <cstring>

#include "ec/ec_keypair.h"
#include "keyformat/ec_keyformat.h"
#include "norva.h"
#include "norvausr/os_entropy.h"
#include "norvausr/secure_wipe.h"
#include "digests/sha256.h"
#include "sign/ecdsa_der.h"
#include "sign/ecdsa_p256.h"

namespace {

bool form_known(int form) { return form == NRVPAR_SIG_DER || form == NRVPAR_SIG_P1363; }

int sig_capacity(int form) { return form == NRVPAR_SIG_DER ? kEcdsaDerMax : 64; }

void digest_of(const unsigned char *msg, int len, unsigned char out[32])
{
    SHA256STATE st;
    sha256_start(&st);
    sha256_add_bytes(&st, msg, static_cast<size_t>(len));
    sha256_finish(&st, out);
}

// The uncompressed point (0x04, x, y) of a compressed or uncompressed encoding; hybrid
// encodings are refused. Returns 0, NRVERR_INVALID_KEY, NRVERR_MEMORY or NRV_STATUS_NOMEM.
int uncompressed_point(const unsigned char *pub, int publen, unsigned char out[65])
{
    if (publen == 65 && pub[0] == 0x04) {
        std::memcpy(out, pub, 65);
        return NRV_OK; // checked on the curve by the verifier
    }
    if (publen != 33 || (pub[0] != 0x02 && pub[0] != 0x03))
        return NRVERR_INVALID_KEY;
    int size = 0, status = NRV_OK;
    ECDOMAIN *dom = ec_p256_domain_create(256, &size, &status);
    eckf::Point forms{};
    if (status == NRV_OK && dom != nullptr)
        status = eckf::point_forms(dom, der::Bytes(pub, 33), forms);
    else if (status == NRV_OK)
        status = NRV_STATUS_NOMEM;
    ec_domain_release(dom);
    std::free(dom);
    if (status == NRV_OK)
        std::memcpy(out, forms.uncompressed, 65);
    return status;
}

} // namespace

int nrv_ecdsa_sign_digest(const unsigned char *priv, int privlen, const unsigned char *digest, int form,
                          unsigned char *sig, int *siglen)
{
    if (!priv || !digest || !siglen)
        return NRVERR_INVALID_NULL;
    if (!form_known(form))
        return NRVERR_INVALID_INPUT;
    if (privlen < 1 || privlen > 32)
        return NRVERR_INVALID_KEY;
    const int need = sig_capacity(form);
    if (!sig || *siglen < need) {
        const int capacity = *siglen;
        *siglen = need;
        return sig && capacity < need ? NRVERR_INPUT_TOO_BIG : NRV_OK;
    }
    unsigned char d[32] = {0}, extra[32], rs[64];
    std::memcpy(d + 32 - privlen, priv, static_cast<size_t>(privlen));
    int status = NRV_OK;
    // Fresh entropy in the nonce's seed: a fault or a repeated state cannot repeat a nonce
    // across different messages, and a weak generator alone cannot reveal it.
    if (!nrv_os_entropy(extra, sizeof extra)) {
        status = NRVERR_SYSTEM;
    } else {
        const int st = ecdsa_p256_sign(d, digest, extra, sizeof extra, rs);
        status = st == 0 ? NRV_OK
                 : st == NRV_INTERNAL_INVALID_KEY ? NRVERR_INVALID_KEY
                 : st == NRV_INTERNAL_NOMEM ? NRV_STATUS_NOMEM
                                            : NRVERR_OPERATION_FAILED;
    }
    if (status == NRV_OK) {
        if (form == NRVPAR_SIG_DER) {
            *siglen = ecdsa_der_encode(rs, sig);
        } else {
            std::memcpy(sig, rs, 64);
            *siglen = 64;
        }
    }
    nrv_secure_wipe(d, sizeof d);
    nrv_secure_wipe(extra, sizeof extra);
    return status;
}

int nrv_ecdsa_verify_digest(const unsigned char *pub, int publen, const unsigned char *digest, int form,
                            const unsigned char *sig, int siglen)
{
    if (!pub || !digest || (!sig && siglen != 0))
        return NRVERR_INVALID_NULL;
    if (!form_known(form))
        return NRVERR_INVALID_INPUT;
    unsigned char point[65], rs[64];
    const int status = uncompressed_point(pub, publen, point);
    if (status != NRV_OK)
        return status;
    const bool parsed = form == NRVPAR_SIG_DER ? siglen > 0 && ecdsa_der_decode(sig, static_cast<size_t>(siglen), rs)
                                               : siglen == 64 && (std::memcpy(rs, sig, 64), true);
    // An unparsable signature is still checked against a valid point, so a bad key is told first.
    if (!parsed)
        std::memset(rs, 0, sizeof rs);
    const int st = ecdsa_p256_verify(point + 1, point + 33, digest, rs);
    if (st == NRV_INTERNAL_INVALID_KEY)
        return NRVERR_INVALID_KEY;
    if (st < 0)
        return st == NRV_INTERNAL_NOMEM ? NRV_STATUS_NOMEM : NRVERR_OPERATION_FAILED;
    return st == 1 && parsed ? NRV_OK : NRVERR_INVALID_INPUT;
}

int nrv_ecdsa_sign(const unsigned char *priv, int privlen, const unsigned char *msg, int msglen, int form,
                   unsigned char *sig, int *siglen)
{
    if (!msg && msglen != 0)
        return NRVERR_INVALID_NULL;
    if (msglen < 0)
        return NRVERR_INVALID_INPUT;
    unsigned char digest[32];
    digest_of(msg, msglen, digest);
    return nrv_ecdsa_sign_digest(priv, privlen, digest, form, sig, siglen);
}

int nrv_ecdsa_verify(const unsigned char *pub, int publen, const unsigned char *msg, int msglen, int form,
                     const unsigned char *sig, int siglen)
{
    if (!msg && msglen != 0)
        return NRVERR_INVALID_NULL;
    if (msglen < 0)
        return NRVERR_INVALID_INPUT;
    unsigned char digest[32];
    digest_of(msg, msglen, digest);
    return nrv_ecdsa_verify_digest(pub, publen, digest, form, sig, siglen);
}
