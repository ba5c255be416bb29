// The standard key structures: PKCS#1 RSAPrivateKey and RSAPublicKey (RFC 8017), PKCS#8
// PrivateKeyInfo (RFC 5208), SubjectPublicKeyInfo (RFC 5280, RFC 5480 for EC) and SEC1
// ECPrivateKey (RFC 5915), RSA with e = 65537 and EC on prime256v1 only.
//
// Decoding checks structure only (the numbers are checked by the importers); the parts point
// into the DER given, which must outlive them. Encoding takes big-endian magnitudes.
#ifndef KEYFORMAT_KEY_FORMS_H
#define KEYFORMAT_KEY_FORMS_H

#include <cstddef>

#include "keyformat/der.h"

namespace keyform {

enum class Form {
    rsa_private_pkcs1, // "RSA PRIVATE KEY"
    rsa_private_pkcs8, // "PRIVATE KEY"
    rsa_public_pkcs1,  // "RSA PUBLIC KEY"
    rsa_public_spki,   // "PUBLIC KEY"
    ec_private_sec1,   // "EC PRIVATE KEY"
    ec_private_pkcs8,  // "PRIVATE KEY"
    ec_public_spki,    // "PUBLIC KEY"
};

const char *pem_label(Form form);
bool is_rsa(Form form);
bool is_private(Form form);

inline constexpr std::size_t kP256Bytes = 32;

struct Parts {
    Form form{};
    der::Bytes n, e, d, p, q, dp, dq, qinv; // RSA (public forms: n and e)
    der::Bytes s;                           // EC private scalar (1..32 bytes as stored)
    der::Bytes point;                       // EC public point as encoded; empty when absent
};

// Decodes one complete structure, telling the form from its shape. With a label (from PEM) the
// structure must be one of the label's forms. Returns 0, NRVERR_INVALID_INPUT (malformed,
// trailing bytes, a form that does not match the label, a wrong OID) or NRVERR_NOT_SUPPORTED
// (a well-formed key we do not take: e other than 65537, multi-prime, encrypted PKCS#8,
// another algorithm or curve, explicit curve parameters).
int decode(der::Bytes der, const char *label, Parts &out);

// Status of a PEM label: 0 for a key label, NRVERR_NOT_SUPPORTED for "ENCRYPTED PRIVATE KEY",
// NRVERR_INVALID_INPUT for anything else.
int check_label(const char *label);

// Writes form from parts into w (RSA private: n, e, d, p, q, dp, dq, qinv; RSA public: n, e;
// EC private: s padded to 32 bytes and point; EC public: point).
void encode(der::Writer &w, const Parts &parts);

} // namespace keyform

#endif
