// Every signature verifier and the new parsers on arbitrary input, against OpenSSL: ECDSA P-256
// (DER and P1363), Ed25519, RSA-PSS and RSA PKCS#1 v1.5 on fixed keys, with signatures that are
// either raw input or a valid signature with input bytes XORed in; also the strict DER reader
// (what it takes must be the one encoding of its values), Ed25519 key import and the ECDSA key
// reader. Verdicts must agree with OpenSSL's, statuses must be documented ones.
#include <cstdint>
#include <vector>

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_util.h"
#include "norva.h"
#include "sign/ecdsa_der.h"

namespace {

using Bytes = std::vector<unsigned char>;

EVP_PKEY *g_ec = nullptr, *g_ed = nullptr, *g_rsa = nullptr;
NRVENV *g_env = nullptr;
unsigned char g_ec_pub[65], g_ed_pub[32];
Bytes g_ec_sig, g_ed_sig, g_pss_sig, g_pkcs1_sig;
const Bytes kMsg = {'f', 'u', 'z', 'z'};

Bytes der_of(EVP_PKEY *k, bool priv)
{
    unsigned char *p = nullptr;
    const int n = priv ? i2d_PrivateKey(k, &p) : i2d_PUBKEY(k, &p);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

bool openssl_verify(EVP_PKEY *k, int rsa_padding, const Bytes &msg, const Bytes &sig)
{
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    bool ok = EVP_DigestVerifyInit(md, &pctx, k == g_ed ? nullptr : EVP_sha256(), nullptr, k) == 1;
    if (ok && rsa_padding) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, rsa_padding);
        if (rsa_padding == RSA_PKCS1_PSS_PADDING) {
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32);
            EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256());
        }
    }
    ok = ok && EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

Bytes p1363_of(const Bytes &der)
{
    Bytes rs(64, 0);
    if (!ecdsa_der_decode(der.data(), der.size(), rs.data()))
        fuzz::fail("our own DER");
    return rs;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_ec = EVP_EC_gen("P-256");
    g_ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    g_rsa = EVP_RSA_gen(2048);
    int st = 0;
    g_env = nrv_create_env(2048, 0, &st);
    fuzz::check(g_ec && g_ed && g_rsa && g_env && st == 0, "keys");
    const Bytes ec = der_of(g_ec, true), rsa = der_of(g_rsa, true);
    unsigned char d[32], seed[32];
    fuzz::check(nrv_ec_read_key(ec.data(), static_cast<int>(ec.size()), NRVPAR_KEY_DER, d, g_ec_pub, nullptr) == 0, "EC key");
    size_t n = 32;
    fuzz::check(EVP_PKEY_get_raw_private_key(g_ed, seed, &n) == 1, "Ed25519 key");
    nrv_ed25519_public_key(seed, g_ed_pub);
    fuzz::check(nrv_import_rsa_key(g_env, rsa.data(), static_cast<int>(rsa.size()), NRVPAR_KEY_DER, nullptr) == 0, "RSA key");
    unsigned char sig[256];
    int len = 72;
    fuzz::check(nrv_ecdsa_sign(d, 32, kMsg.data(), 4, NRVPAR_SIG_DER, sig, &len) == 0, "ECDSA sign");
    g_ec_sig.assign(sig, sig + len);
    fuzz::check(nrv_ed25519_sign(seed, kMsg.data(), 4, sig) == 0, "Ed25519 sign");
    g_ed_sig.assign(sig, sig + 64);
    len = 256;
    fuzz::check(nrv_rsa_sign(g_env, NRVPAR_SIG_PSS, kMsg.data(), 4, sig, &len) == 0, "PSS sign");
    g_pss_sig.assign(sig, sig + len);
    len = 256;
    fuzz::check(nrv_rsa_sign(g_env, NRVPAR_SIG_PKCS1, kMsg.data(), 4, sig, &len) == 0, "v1.5 sign");
    g_pkcs1_sig.assign(sig, sig + len);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int mode = in.ConsumeIntegralInRange(0, 7);
    const bool mutate = in.ConsumeBool();
    const Bytes msg = in.ConsumeBool() ? kMsg : in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange(0, 64));
    Bytes input = in.ConsumeRemainingBytes<unsigned char>();
    auto signature = [&](const Bytes &valid) {
        if (!mutate)
            return input;
        Bytes s = valid;
        for (size_t i = 0; i < input.size() && i < s.size(); i++)
            s[i] ^= input[i];
        if (input.size() > s.size()) // a longer input also lengthens the signature
            s.insert(s.end(), input.begin() + static_cast<long>(s.size()), input.end());
        return s;
    };
    const int n_msg = static_cast<int>(msg.size());
    switch (mode) {
    case 0: case 1: {
        const bool der = mode == 0;
        const Bytes sig = signature(der ? g_ec_sig : p1363_of(g_ec_sig));
        const int st = nrv_ecdsa_verify(g_ec_pub, 65, msg.data(), n_msg, der ? NRVPAR_SIG_DER : NRVPAR_SIG_P1363,
                                        sig.data(), static_cast<int>(sig.size()));
        fuzz::check(st == 0 || st == NRVERR_INVALID_INPUT, "ECDSA status");
        Bytes der_sig = sig;
        if (!der) { // OpenSSL takes DER: the raw form goes through our encoder when it is 64 bytes
            if (sig.size() != 64)
                break;
            unsigned char out[kEcdsaDerMax];
            der_sig.assign(out, out + ecdsa_der_encode(sig.data(), out));
        }
        fuzz::check((st == 0) == openssl_verify(g_ec, 0, msg, der_sig), "ECDSA verdict differs from OpenSSL");
        break;
    }
    case 2: {
        const Bytes sig = signature(g_ed_sig);
        const int st = nrv_ed25519_verify(g_ed_pub, msg.data(), n_msg, sig.data(), static_cast<int>(sig.size()));
        fuzz::check(st == 0 || st == NRVERR_INVALID_INPUT, "Ed25519 status");
        fuzz::check((st == 0) == openssl_verify(g_ed, 0, msg, sig), "Ed25519 verdict differs from OpenSSL");
        break;
    }
    case 3: case 4: {
        const bool pss = mode == 3;
        const Bytes sig = signature(pss ? g_pss_sig : g_pkcs1_sig);
        const int st = nrv_rsa_verify(g_env, pss ? NRVPAR_SIG_PSS : NRVPAR_SIG_PKCS1, msg.data(), n_msg, sig.data(),
                                      static_cast<int>(sig.size()));
        fuzz::check(st == 0 || st == NRVERR_INVALID_INPUT, "RSA status");
        fuzz::check((st == 0) == openssl_verify(g_rsa, pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING, msg, sig),
                    "RSA verdict differs from OpenSSL");
        break;
    }
    case 5: { // strict DER: only the one encoding of (r, s) is read
        unsigned char rs[64], again[kEcdsaDerMax];
        if (ecdsa_der_decode(input.data(), input.size(), rs)) {
            const int n = ecdsa_der_encode(rs, again);
            fuzz::check(static_cast<size_t>(n) == input.size() && std::memcmp(again, input.data(), input.size()) == 0,
                        "DER read something that is not its canonical encoding");
        }
        break;
    }
    case 6: { // an arbitrary point as the ECDSA public key
        const Bytes sig = g_ec_sig;
        const int st = nrv_ecdsa_verify(input.data(), static_cast<int>(input.size()), kMsg.data(), 4, NRVPAR_SIG_DER,
                                        sig.data(), static_cast<int>(sig.size()));
        fuzz::check(st == 0 || st == NRVERR_INVALID_INPUT || st == NRVERR_INVALID_KEY || st == NRVERR_INVALID_NULL,
                    "ECDSA key status");
        fuzz::check(st != 0 || (input.size() == 65 && std::memcmp(input.data(), g_ec_pub, 65) == 0) ||
                        input.size() == 33,
                    "a signature verified under another key");
        break;
    }
    default: { // Ed25519 and P-256 key readers
        unsigned char seed[32], pub[65];
        int which = 0;
        const int st = nrv_ed25519_import_key(input.data(), static_cast<int>(input.size()), 0, seed, pub, &which);
        fuzz::check(fuzz::one_of(st, {0, NRVERR_INVALID_NULL, NRVERR_INVALID_INPUT, NRVERR_INVALID_KEY, NRVERR_NOT_SUPPORTED,
                                      NRVERR_INPUT_TOO_BIG, NRV_STATUS_NOMEM}),
                    "Ed25519 import status");
        const int st2 = nrv_ec_read_key(input.data(), static_cast<int>(input.size()), 0, seed, pub, &which);
        fuzz::check(fuzz::one_of(st2, {0, NRVERR_INVALID_NULL, NRVERR_INVALID_INPUT, NRVERR_INVALID_KEY, NRVERR_NOT_SUPPORTED,
                                       NRVERR_INPUT_TOO_BIG, NRVERR_MEMORY, NRV_STATUS_NOMEM}),
                    "EC key status");
        break;
    }
    }
    return 0;
}
