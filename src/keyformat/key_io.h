// Standard key input and output: PEM or DER around the structures of key_forms.h, with the
// size rules of the C functions (a null output asks for the size).
#ifndef KEYFORMAT_KEY_IO_H
#define KEYFORMAT_KEY_IO_H

#include <cstddef>
#include <cstdint>

#include "keyformat/key_forms.h"

namespace keyio {

// Largest input read as a key: far above a 16384-bit private key in PEM.
inline constexpr int kMaxInput = 1 << 16;

// Heap bytes that are wiped before they are freed.
struct SecretBuf {
    std::uint8_t *p = nullptr;
    std::size_t n = 0;
    SecretBuf() = default;
    SecretBuf(const SecretBuf &) = delete;
    SecretBuf &operator=(const SecretBuf &) = delete;
    ~SecretBuf();
    bool alloc(std::size_t size);
};

// The flags a caller may pass; false for unknown bits or PEM and DER together.
bool valid_flags(int flags, int allowed);

// Reads data (PEM or DER as flags demand; the form is detected when they name neither) into der
// and decodes it into parts, which point into der. Returns 0, NRVERR_INVALID_NULL,
// NRVERR_INVALID_INPUT, NRVERR_NOT_SUPPORTED, NRVERR_INPUT_TOO_BIG (more than kMaxInput bytes)
// or NRV_STATUS_NOMEM.
int read_key(const unsigned char *data, int len, int flags, SecretBuf &der, keyform::Parts &parts);

// Encodes parts as PEM (or DER with NRVPAR_KEY_DER in flags) into out, whose capacity is *len;
// *len receives the length. A null out only reports the length (status 0); a capacity that is
// too small gives NRVERR_INPUT_TOO_BIG, the length needed in *len, and writes nothing.
int write_key(const keyform::Parts &parts, int flags, unsigned char *out, int *len);

} // namespace keyio

#endif
