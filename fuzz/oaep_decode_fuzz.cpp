// OAEP decoding of arbitrary blocks for key sizes from tiny to 4096 bits, with output buffers
// that are too small or shared with the input, and the encode/decode round trip.
#include <cstdint>
#include <cstring>

#include <fuzzer/FuzzedDataProvider.h>

#include "bytebuf.h"
#include "fuzz_util.h"
#include "rsa/oaep.h"
#include "strong_rng.h"

// Each input drives two passes that share only the size and the block bytes. The first decodes raw
// bytes, where a refusal is acceptable and only a success is bounded. The second encodes the
// message, expects success exactly when it fits, and decodes it back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int sbits = in.ConsumeIntegralInRange<int>(0, 4095);
    const int olen = sbits / 8;
    const int extra = in.ConsumeIntegralInRange<int>(0, 3);
    const int out_mode = in.ConsumeIntegralInRange<int>(0, 2); // 0 separate, 1 short, 2 aliased
    // Drawn in every mode, so the mode does not shift how the remaining input is split.
    const int out_cap = in.ConsumeIntegralInRange<int>(0, olen + 1);
    // Yields fewer bytes when the input runs out, so truncated blocks are covered too.
    const auto block = in.ConsumeBytes<unsigned char>(olen + 1 + extra);
    const auto message = in.ConsumeRemainingBytes<unsigned char>();

    ScopedBytebuf f, out;
    fuzz::check(f.init(olen + 1 + extra), "block buffer");
    bytebuf_append_bytes(block.data(), static_cast<int>(block.size()), &f.b);
    fuzz::check(out.init(out_mode == 1 ? out_cap : olen + 1), "output buffer");
    BYTEBUF *dest = out_mode == 2 ? &f.b : &out.b;
    // With olen below 65 the bound is negative, so any successful decode fails the check.
    if (oaep_decode(&f.b, sbits, dest) == 1)
        fuzz::check(dest->length >= 0 && dest->length <= dest->capacity && dest->length <= olen - 65,
                    "decoded message length");

    // Whatever fits the padding comes back unchanged.
    STRONGRNG rng{};
    srng_seed(&rng, static_cast<int>(block.size()), block.data(), 0);
    ScopedBytebuf m, g, back;
    fuzz::check(m.init(static_cast<int>(message.size())) && g.init(olen + 1) && back.init(olen + 1),
                "round-trip buffers");
    bytebuf_append_bytes(message.data(), static_cast<int>(message.size()), &m.b);
    // The signed cast matters: olen 64 gives a limit of -1, which refuses even an empty message,
    // while an unsigned comparison would wrap and accept it.
    const bool fits = static_cast<int>(message.size()) <= olen - 65;
    const int enc = oaep_encode(&m.b, &rng, sbits, &g.b);
    fuzz::check(enc == (fits ? 1 : 0), "encode accepts exactly the messages that fit");
    if (enc == 1) {
        fuzz::check(g.b.length == olen, "padded block length");
        fuzz::check(oaep_decode(&g.b, sbits, &back.b) == 1, "decode of a fresh encoding");
        fuzz::check(back.b.length == m.b.length &&
                        std::memcmp(back.b.bytes, m.b.bytes, static_cast<size_t>(m.b.length)) == 0,
                    "round trip");
    }
    return 0;
}
