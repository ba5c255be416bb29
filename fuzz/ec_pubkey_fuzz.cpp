// P-256 public key validation of arbitrary encodings, against OpenSSL for the encodings both
// understand (0x02/0x03 compressed, 0x04 uncompressed).
#include <cstdint>
#include <vector>

#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "bytebuf.h"
#include "ec/ec_keypair.h"
#include "fuzz_util.h"
#include "norva.h"

namespace {

// Both hold the same curve, one for each side of the comparison; they are made once at startup and
// reused for every input.
ECDOMAIN *g_domain = nullptr;
EC_GROUP *g_group = nullptr;

// The && order matters: the infinity and curve checks run only after decoding has succeeded and
// filled pt.
bool openssl_accepts(const std::vector<unsigned char> &enc)
{
    EC_POINT *pt = EC_POINT_new(g_group);
    const bool ok = EC_POINT_oct2point(g_group, pt, enc.data(), enc.size(), nullptr) == 1 &&
                    EC_POINT_is_at_infinity(g_group, pt) == 0 &&
                    EC_POINT_is_on_curve(g_group, pt, nullptr) == 1;
    EC_POINT_free(pt);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    int size = 0, status = -1;
    g_domain = ec_p256_domain_create(256, &size, &status);
    g_group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    if (!g_domain || status != NRV_OK || size != 32 || !g_group)
        fuzz::fail("P-256 domain");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int full = in.ConsumeBool() ? 1 : 0;
    const auto enc = in.ConsumeRemainingBytes<unsigned char>();

    ScopedBytebuf pub;
    // At least 65 bytes, one form byte plus two 32-byte coordinates, and more when the input is
    // longer: 10 bytes get a capacity of 65, 200 bytes get 200.
    const int cap = enc.size() > 65 ? static_cast<int>(enc.size()) : 65;
    fuzz::check(pub.init(cap), "key buffer");
    bytebuf_append_bytes(enc.data(), static_cast<int>(enc.size()), &pub.b);
    const int status = ec_public_key_validate(nullptr, g_domain, full, &pub.b);
    fuzz::check(status == 0 || status == NRV_INTERNAL_INVALID_KEY, "validation status");

    // The length is tested before enc[0], so an empty input never reads a first byte. Encodings
    // outside these forms are held only to the status check above. The verdicts must agree
    // whichever value full has.
    const bool shared_form = (enc.size() == 33 && (enc[0] == 2 || enc[0] == 3)) ||
                             (enc.size() == 65 && enc[0] == 4);
    if (shared_form)
        fuzz::check((status == 0) == openssl_accepts(enc), "validity differs from OpenSSL");
    return 0;
}
