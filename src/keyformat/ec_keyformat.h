// P-256 keys between our ".ecs" files and the standard key structures.
#ifndef KEYFORMAT_EC_KEYFORMAT_H
#define KEYFORMAT_EC_KEYFORMAT_H

#include <cstddef>
#include <cstdint>

#include "ec/ec_domain.h"
#include "keyformat/key_forms.h"
#include "keyformat/key_io.h"
#include "keyformat/key_text.h"

namespace eckf {

// A validated public point in both standard encodings.
struct Point {
    std::uint8_t compressed[keyform::kP256Bytes + 1];       // 0x02 | parity, x
    std::uint8_t uncompressed[2 * keyform::kP256Bytes + 1]; // 0x04, x, y
};

// Checks an encoded point (compressed, uncompressed or hybrid) with the full public-key check
// and gives both forms. Returns 0, NRVERR_INVALID_KEY, NRVERR_MEMORY or NRV_STATUS_NOMEM.
int point_forms(const ECDOMAIN *dom, der::Bytes point, Point &out);

// The public point of scalar s, which must lie in 1..r-1. Statuses as point_forms.
int public_from_scalar(const ECDOMAIN *dom, der::Bytes s, Point &out);

// The bytes of the single hex line of a ".ecs" file read by keytext::read. Returns 0,
// NRVERR_INVALID_KEY (not one line of an even number of hex digits, at most 130) or
// NRV_STATUS_NOMEM.
int ecs_bytes(const keytext::KeyText &kt, keyio::SecretBuf &bytes, std::size_t &n);

// True when b has the length and first byte of a point encoding (else it is a scalar).
bool is_point_encoding(der::Bytes b);

// Exports the key held in b (a point or a scalar), as nrv_export_ec_key does.
int export_bytes(der::Bytes b, int flags, unsigned char *out, int *len);

// Exports the key of a ".ecs" file read by keytext::read.
int export_text(const keytext::KeyText &kt, int flags, unsigned char *out, int *len);

// Writes decoded EC parts into the two ".ecs" files, as nrv_import_ec_key does.
int import_parts(const keyform::Parts &parts, int *which);

} // namespace eckf

#endif
