// PEM or DER in, PEM or DER out.
#include "keyformat/key_io.h"

#include <cstdlib>
#include <cstring>

#include "keyformat/pem.h"
#include "norva.h"
#include "norvausr/secure_wipe.h"

namespace keyio {

namespace {

// ECParameters naming prime256v1 (RFC 5480), as an "EC PARAMETERS" block holds it.
constexpr std::uint8_t kP256Parameters[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

} // namespace

// Wipes before freeing, so key bytes do not stay behind in the heap.
SecretBuf::~SecretBuf()
{
    nrv_secure_wipe(p, n);
    std::free(p);
}

// Replaces the old content, wiping it first. A size of 0 still allocates one byte, so a null p
// means failure and not an empty buffer.
bool SecretBuf::alloc(std::size_t size)
{
    nrv_secure_wipe(p, n);
    std::free(p);
    // Reset before the allocation, so that a failure leaves n at 0 beside the null pointer.
    n = 0;
    p = static_cast<std::uint8_t *>(std::calloc(size > 0 ? size : 1, 1));
    if (p != nullptr)
        n = size;
    return p != nullptr;
}

// Rejects bits outside allowed, and PEM and DER together. Neither of the two is valid and leaves
// the choice to the caller's default.
bool valid_flags(int flags, int allowed)
{
    return (flags & ~allowed) == 0 && (flags & (NRVPAR_KEY_PEM | NRVPAR_KEY_DER)) !=
                                          (NRVPAR_KEY_PEM | NRVPAR_KEY_DER);
}

// Copies or decodes the input into der, and parts then points into that buffer, so der must stay
// alive and unchanged while parts is in use.
int read_key(const unsigned char *data, int len, int flags, SecretBuf &der, keyform::Parts &parts)
{
    if (data == nullptr)
        return NRVERR_INVALID_NULL;
    if (len < 0 || !valid_flags(flags, NRVPAR_KEY_PEM | NRVPAR_KEY_DER))
        return NRVERR_INVALID_INPUT;
    if (len > kMaxInput)
        return NRVERR_INPUT_TOO_BIG;
    std::span<const std::uint8_t> in(data, static_cast<std::size_t>(len));
    // An explicit flag wins; the content is examined only when neither is given.
    const bool as_pem = (flags & NRVPAR_KEY_PEM) || (!(flags & NRVPAR_KEY_DER) && pem::looks_like_pem(in));
    if (!as_pem) {
        if (!der.alloc(in.size()))
            return NRV_STATUS_NOMEM;
        if (!in.empty())
            std::memcpy(der.p, in.data(), in.size());
        return keyform::decode(der::Bytes(der.p, der.n), nullptr, parts);
    }
    // Base64 turns four characters into three bytes, so this holds the decoded text with a little
    // room: 400 characters give 303 bytes.
    if (!der.alloc(in.size() * 3 / 4 + 3))
        return NRV_STATUS_NOMEM;
    char label[pem::kMaxLabel + 1];
    std::size_t n = 0, rest = 0;
    bool curve_given = false;
    // `openssl ecparam -genkey` puts the curve in a block of its own before the key: taken
    // when it names prime256v1, and the key block must follow.
    if (pem::decode(in, label, der.p, n, &rest) == pem::Result::ok &&
        std::strcmp(label, "EC PARAMETERS") == 0) {
        // The size is compared first, which keeps memcmp within the table.
        if (n != sizeof kP256Parameters || std::memcmp(der.p, kP256Parameters, n) != 0)
            return NRVERR_NOT_SUPPORTED;
        in = in.subspan(rest);
        curve_given = true;
    }
    // Starts again from in, which has moved only if a curve block was taken. A failure ignored in
    // the first attempt is therefore reported here.
    switch (pem::decode(in, label, der.p, n)) {
    case pem::Result::ok:
        break;
    case pem::Result::encrypted:
        return NRVERR_NOT_SUPPORTED;
    case pem::Result::malformed:
        return NRVERR_INVALID_INPUT;
    }
    const int st = keyform::decode(der::Bytes(der.p, n), label, parts);
    if (st == NRV_OK && curve_given && parts.form != keyform::Form::ec_private_sec1)
        return NRVERR_INVALID_INPUT; // the curve block belongs to an EC private key
    return st;
}

int write_key(const keyform::Parts &parts, int flags, unsigned char *out, int *len)
{
    if (len == nullptr)
        return NRVERR_INVALID_NULL;
    // A writer without a buffer only counts, giving the exact DER size before anything is written.
    der::Writer count;
    keyform::encode(count, parts);
    const bool as_der = (flags & NRVPAR_KEY_DER) != 0;
    const char *label = keyform::pem_label(parts.form);
    const std::size_t total = as_der ? count.used : pem::encoded_size(label, count.used);
    // Checked before the cast below, so that the size fits an int.
    if (total > static_cast<std::size_t>(kMaxInput) * 4)
        return NRVERR_INPUT_TOO_BIG;
    const int need = static_cast<int>(total);
    if (out == nullptr) {
        *len = need;
        return NRV_OK;
    }
    // The caller learns the needed size and out is left untouched.
    if (*len < need) {
        *len = need;
        return NRVERR_INPUT_TOO_BIG;
    }
    SecretBuf area;
    if (!as_der && !area.alloc(count.used))
        return NRV_STATUS_NOMEM;
    // DER goes straight into out; for PEM it is built in area, which is wiped on return.
    der::Writer w{as_der ? out : area.p, count.used};
    keyform::encode(w, parts);
    // The second pass must match the count exactly, or the sizes worked out above would not hold.
    if (w.overflow || w.used != count.used)
        return NRVERR_INTERNAL;
    if (!as_der)
        pem::encode(label, w.result(), reinterpret_cast<char *>(out));
    *len = need;
    return NRV_OK;
}

} // namespace keyio
