// Base64 decoding of arbitrary text into an area of exactly the announced size, and the round
// trip of arbitrary bytes through encoding.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_util.h"
#include "norva.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Decoding: the text ends at its first zero byte; the area is exactly the size the helper
    // promises, so any write past it is caught by the address checker.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const size_t need = nrv_b64_decode_size(text.c_str());
    auto out = std::make_unique<unsigned char[]>(need);
    int outlen = -1;
    nrv_b64_decode(text.c_str(), static_cast<int>(size), out.get(), &outlen);
    fuzz::check(outlen >= 0 && static_cast<size_t>(outlen) == need, "decoded size differs from the helper's");

    // Encoding then decoding gives the bytes back, in areas of exactly the documented sizes.
    const int len = static_cast<int>(size);
    const size_t enc_size = (size + 2) / 3 * 4;
    auto enc = std::make_unique<char[]>(enc_size + 1);
    int enclen = -1;
    nrv_b64_encode(data, len, enc.get(), &enclen);
    fuzz::check(enclen >= 0 && static_cast<size_t>(enclen) == enc_size, "encoded length");
    enc[enc_size] = '\0';
    fuzz::check(nrv_b64_decode_size(enc.get()) == size, "decoded size of an encoding");
    auto back = std::make_unique<unsigned char[]>(size);
    int backlen = -1;
    nrv_b64_decode(enc.get(), enclen, back.get(), &backlen);
    fuzz::check(static_cast<size_t>(backlen) == size && std::memcmp(back.get(), data, size) == 0,
                "round trip");
    return 0;
}
