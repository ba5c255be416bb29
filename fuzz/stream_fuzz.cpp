// The byte-stream codec with one fixed key pair: decryption of arbitrary text in both
// directions, and encryption of arbitrary bytes, which must decrypt to the same bytes. The output
// area is exactly as large as the codec's own size bound, so a write past it is caught.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_util.h"
#include "norva.h"

namespace {

using fuzz::one_of;

NRVENV *g_env = nullptr;
// The smallest key the codec takes: 98-byte blocks, 32 message bytes each.
constexpr int kKeyBits = 784;
constexpr size_t kMaxInput = 4 * 32;

// Runs the codec into an area of exactly the promised size (one byte when nothing is promised).
int run(int mode, const std::string &input, std::string &out)
{
    const size_t need = nrv_exd_bstream_size(g_env, input.c_str(), static_cast<int>(input.size()), mode);
    auto area = std::make_unique<char[]>(need ? need : 1);
    int len = -1;
    const int status = nrv_exd_bstream(g_env, input.c_str(), static_cast<int>(input.size()), area.get(), &len, mode);
    fuzz::check(one_of(status, {NRV_OK, NRVERR_OPERATION_FAILED, NRVERR_KEYS_NOT_LOADED, NRV_STATUS_NOMEM}),
                "stream status");
    fuzz::check(len >= 0 && (need == 0 || static_cast<size_t>(len) < need), "output length within the area");
    out.assign(area.get(), static_cast<size_t>(len));
    return status;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    int status = -1;
    g_env = nrv_create_env(kKeyBits, 0, &status);
    if (!g_env || status != NRV_OK || nrv_new_keypair(g_env, kKeyBits) != NRV_OK)
        fuzz::fail("making the fixed key pair");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    nrv_set_rsa_dir(g_env, in.ConsumeBool() ? 1 : 0);
    const bool decrypt = in.ConsumeBool();
    // Up to 4 blocks each way: long enough for every multi-block path (a first, middle and last
    // block), short enough for a thousand inputs a second (a private-key block costs about
    // 0.3 ms under the sanitizers).
    std::string input = in.ConsumeRemainingBytesAsString();
    input.resize(std::min(input.size(), kMaxInput));
    std::string out;
    if (decrypt) {
        run(NRVPAR_DECRYPT, input, out);
        return 0;
    }
    // Encrypting takes the bytes with their length, zeros included; the text decrypts back.
    if (run(NRVPAR_ENCRYPT, input, out) != NRV_OK) {
        fuzz::check(input.empty(), "encrypting anything but nothing succeeds");
        return 0;
    }
    std::string back;
    fuzz::check(run(NRVPAR_DECRYPT, out, back) == NRV_OK && back == input, "round trip");
    return 0;
}
