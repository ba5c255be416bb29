// nrv_hash_file: the digest of a text file's characters as hex.
#include <cstdio>
#include <cstring>

#include "digests/sha_size.h"
#include "norva.h"
#include "norvausr/text_file.h"
#include "norvausr/secure_wipe.h"

namespace {

constexpr std::size_t kMaxChars = 4096;

// Retained text and digest live here so that every return path wipes them.
struct Scratch {
    char text[kMaxChars + 1];
    unsigned char digest[256];
    ~Scratch() { nrv_secure_wipe(this, sizeof *this); }
};

} // namespace

int nrv_hash_file(const char *filename, char *out, int bits)
{
    if (filename == nullptr || out == nullptr)
        return NRVERR_INVALID_NULL;
    TextFileReader file;
    if (!nrv_open_text_file(file, filename))
        return NRVERR_FILE_NOT_FOUND;
    if (bits < 1)
        bits = 256;

    Scratch s;
    std::size_t kept = 0;
    int ch;
    while (kept < kMaxChars && (ch = std::getc(file.f)) != EOF)
        if (ch != '\r' && ch != '\n')
            s.text[kept++] = static_cast<char>(ch);
    // Hashing a text cut short by a failed read would pass a wrong value off as the file's.
    if (std::ferror(file.f))
        return NRVERR_FILE_IO;
    s.text[kept] = '\0';

    const int status = nrv_get_sha(s.text, static_cast<int>(std::strlen(s.text)),
                                   reinterpret_cast<char *>(s.digest), bits);
    if (status != NRV_OK)
        return status;
    const int n = nrv_sha_bytes(bits);
    const char *hex = nrv_base16(s.digest, n);
    std::memcpy(out, hex, 2 * static_cast<std::size_t>(n) + 1);
    return NRV_OK;
}
