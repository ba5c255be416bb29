// The image codec on arbitrary files: decoding any file, and hiding any message in any cover.
// A successful encoding must keep the cover's length and header, touch only the lowest bits of
// the carrier bytes, and decode to the message again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_util.h"
#include "norva.h"

namespace {

bool is_status(int s)
{
    return s == NRV_OK || s == NRVERR_UNABLE_TO_OPEN_FILE || s == NRVERR_FILE_TOO_SMALL ||
           s == NRVERR_INTERNAL || s == NRVERR_INVALID_NULL || s == NRVERR_FILE_IO ||
           s == NRVERR_MEMORY;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::enter_scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool to_file = in.ConsumeBool();
    std::string message = in.ConsumeRandomLengthString(64);
    message = message.substr(0, message.find('\0'));
    const auto cover = in.ConsumeRemainingBytes<unsigned char>();
    fuzz::check(fuzz::write_file("cover.bmp", cover.data(), cover.size()), "writing the cover");
    std::remove("out.bmp");
    std::remove("msg.txt");

    // Decoding whatever the file holds.
    int status = -1;
    char *text = nrv_st_decode("cover.bmp", to_file ? "msg.txt" : nullptr, &status);
    fuzz::check(is_status(status), "decode status");
    fuzz::check((status == NRV_OK) == (text != nullptr), "decode text exactly on success");
    if (text) {
        fuzz::check(std::strlen(text) <= 255, "decoded text length");
        if (to_file) {
            const std::string written = fuzz::read_file("msg.txt");
            fuzz::check(written.size() <= 255 && written.compare(0, std::strlen(text), text) == 0,
                        "message file holds the decoded bytes");
        }
        std::free(text);
    }

    // Encoding the message into the cover.
    status = nrv_st_encode("cover.bmp", message.c_str(), "out.bmp");
    fuzz::check(is_status(status), "encode status");
    const std::string out = fuzz::read_file("out.bmp");
    if (status != NRV_OK) {
        fuzz::check(out.empty(), "a refused encoding leaves no output file");
        return 0;
    }
    fuzz::check(out.size() == cover.size(), "output has the cover's length");
    const size_t last = 54 + 8 * (message.size() + 1);
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char a = cover[i], b = static_cast<unsigned char>(out[i]);
        if (i < 54 || i >= last)
            fuzz::check(a == b, "bytes outside the carrier unchanged");
        else
            fuzz::check((a & 0xfe) == (b & 0xfe), "carrier bytes keep their upper bits");
    }
    text = nrv_st_decode("out.bmp", nullptr, &status);
    fuzz::check(status == NRV_OK && text != nullptr && message == text, "round trip");
    std::free(text);
    return 0;
}
