// RSA key records to and from the standard structures.
#ifndef KEYFORMAT_RSA_KEYFORMAT_H
#define KEYFORMAT_RSA_KEYFORMAT_H

#include "keyformat/key_forms.h"
#include "rsa_key_records.h"

namespace rsakf {

inline constexpr int kMaxBits = 16384;

// Exports a record (flags as nrv_export_rsa_key). Returns the status of nrv_export_rsa_key.
int export_private(const RSAPRIVKEY *priv, int flags, unsigned char *out, int *len);
int export_public(const RSAPUBKEY *pub, int flags, unsigned char *out, int *len);

// Records built and checked from decoded parts, owned here until taken.
struct Imported {
    RSAPRIVKEY *priv = nullptr; // null for a public key
    RSAPUBKEY *pub = nullptr;
    int bits = 0;
    Imported() = default;
    Imported(const Imported &) = delete;
    Imported &operator=(const Imported &) = delete;
    ~Imported();
};

// Builds and checks the records of an RSA key (see nrv_import_rsa_key for the checks and
// statuses). Returns 0 with both records (private forms) or the public one.
int build(const keyform::Parts &parts, Imported &out);

} // namespace rsakf

#endif
