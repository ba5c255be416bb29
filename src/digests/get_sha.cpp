// nrv_get_sha: SHA-1 and Keccak digests of a byte string.
#include <cstdlib>
#include <cstring>

#include "digests/keccak.h"
#include "digests/sha1.h"
#include "digests/sha_size.h"
#include "norva.h"
#include "norvausr/wiped_buffer.h"

namespace {

// Whole blocks go through the block path, the tail byte by byte: the same digest as feeding
// every byte, without a call and a branch per byte.
void sha1_digest(const unsigned char *p, std::size_t len, unsigned char *out)
{
    SHA1STATE s;
    sha1_start(&s);
    sha1_absorb_blocks(&s, p, len / 64);
    for (std::size_t i = len - len % 64; i < len; ++i)
        sha1_add_byte(&s, p[i]);
    sha1_finish(&s, out);
}

void keccak_digest(const unsigned char *p, std::size_t len, unsigned n, unsigned char *out)
{
    KECCAKSTATE s;
    keccak_start(&s, n);
    keccak_absorb_blocks(&s, p, len / s.rate);
    for (std::size_t i = len - len % s.rate; i < len; ++i)
        keccak_add_byte(&s, p[i]);
    keccak_finish(&s, out);
}

} // namespace

int nrv_get_sha(const char *data, int len, char *out, int bits)
{
    if (out == nullptr)
        return NRVERR_INVALID_NULL;
    const int n = nrv_sha_bytes(bits);
    if (n == 0)
        return NRVERR_INVALID_INPUT;
    const std::size_t count = len > 0 ? static_cast<std::size_t>(len) : 0;
    if (data == nullptr && count > 0)
        return NRVERR_INVALID_NULL;

    // The digest is built apart from out, so out stays untouched unless everything worked.
    WipedBuffer area(static_cast<std::size_t>(n) + 1);
    unsigned char *scratch = area.data();
    if (scratch == nullptr)
        return NRV_STATUS_NOMEM;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    if (n == 20)
        sha1_digest(bytes, count, scratch);
    else
        keccak_digest(bytes, count, static_cast<unsigned>(n), scratch);
    std::memcpy(out, scratch, static_cast<std::size_t>(n));
    out[n] = '\0';
    return NRV_OK;
}
