// Reading a message hidden in a 24-bit BMP image.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norva.h"
#include "norvausr/file_guard.h"
#include "norvausr/readable_file.h"
#include "norvausr/replace_file.h"
#include "norvausr/secure_wipe.h"
#include "stegano/carrier.h"

namespace {

// Past the end of the image every byte reads as one whose lowest bit is 1.
unsigned read_bits(std::FILE *f)
{
    unsigned v = 0;
    for (int k = 0; k < 8; ++k) {
        const int c = std::getc(f);
        v = (v << 1) | (c == EOF ? 1u : static_cast<unsigned>(c) & 1u);
    }
    return v;
}

char *fail(int *status, int code)
{
    if (status)
        *status = code;
    return nullptr;
}

} // namespace

char *nrv_st_decode(const char *image, const char *output, int *status)
{
    // At most 54 + 8 * 256 bytes are read, so a pipe, a device or /dev/stdin is an image too.
    NrvFileGuard in{open_readable_file(image)};
    if (in.f == nullptr)
        return fail(status, NRVERR_UNABLE_TO_OPEN_FILE);

    // Skipped by reading, so that a file shorter than the header reads as one that ends early.
    for (std::size_t i = 0; i < stegano::kHeaderBytes && std::getc(in.f) != EOF; ++i) {
    }
    const unsigned n = read_bits(in.f);
    auto *text = static_cast<char *>(std::malloc(n + 1));
    if (text == nullptr)
        return fail(status, NRVERR_MEMORY);
    for (unsigned i = 0; i < n; ++i)
        text[i] = static_cast<char>(read_bits(in.f));
    text[n] = '\0';
    // A failed read is no short image: what follows would be made-up 0xFF bytes.
    if (std::ferror(in.f)) {
        nrv_secure_wipe(text, n + 1);
        std::free(text);
        return fail(status, NRVERR_FILE_IO);
    }

    // The message file is written only once the whole message is known, and appears complete
    // or not at all.
    if (output) {
        REPLACEFILE out;
        int code = NRV_OK;
        if (!replace_open(&out, output))
            code = NRVERR_UNABLE_TO_OPEN_FILE;
        else if (std::fwrite(text, 1, n, out.f) != n || !replace_commit(&out))
            code = NRVERR_FILE_IO;
        if (code != NRV_OK) {
            nrv_secure_wipe(text, n + 1);
            std::free(text);
            return fail(status, code);
        }
    }
    if (status)
        *status = NRV_OK;
    return text;
}
