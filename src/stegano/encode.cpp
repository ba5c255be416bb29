// Hiding a message in the lowest bits of a 24-bit BMP image.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "norva.h"
#include "norvausr/file_guard.h"
#include "norvausr/regular_file.h"
#include "norvausr/replace_file.h"
#include "norvausr/wiped_buffer.h"
#include "stegano/carrier.h"

namespace {

// n bytes in use of a wiped area.
struct Buffer {
    WipedBuffer area;
    std::size_t n = 0;
    unsigned char *p() const { return area.data(); }
};

// Reads the whole image, as long as it was when opened; false when it cannot be opened or read,
// or is no regular file a BMP can describe.
bool read_all(const char *path, Buffer &out)
{
    std::uint64_t size = 0;
    NrvFileGuard f(open_regular_file(path, stegano::kMaxImageBytes, &size));
    if (f.f == nullptr || !out.area.allocate(static_cast<std::size_t>(size)))
        return false;
    out.n = std::fread(out.p(), 1, static_cast<std::size_t>(size), f.f);
    return !std::ferror(f.f);
}

std::int32_t load32_le(const unsigned char *p)
{
    const std::uint32_t v = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                            (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    return static_cast<std::int32_t>(v);
}

// Three colour bytes per pixel, one bit each; a negative height (a top-down image) gives a
// negative capacity. The pixel count fits 64 bits (|w h| <= 2^62) but three times it need not,
// so the division comes first: with q and r of one sign, (8q + r) * 3 / 8 = 3q + 3r / 8.
std::int64_t capacity(const Buffer &cover)
{
    if (cover.n < 26)
        return 0;
    const std::int64_t width = load32_le(cover.p() + 18), height = load32_le(cover.p() + 22);
    const std::int64_t pixels = width * height;
    return pixels / 8 * 3 + pixels % 8 * 3 / 8;
}

std::size_t embed(unsigned char *carrier, unsigned value)
{
    for (int k = 0; k < 8; ++k)
        carrier[k] = static_cast<unsigned char>((carrier[k] & 0xfe) | ((value >> (7 - k)) & 1));
    return 8;
}

} // namespace

int nrv_st_encode(const char *cover, const char *message, const char *output)
{
    Buffer image;
    if (!read_all(cover, image))
        return NRVERR_UNABLE_TO_OPEN_FILE;
    const std::int64_t k = capacity(image);
    if (k == 0)
        return NRVERR_UNABLE_TO_OPEN_FILE;
    if (message == nullptr)
        return NRVERR_INVALID_NULL;
    const std::size_t n = std::strlen(message);
    if (n > stegano::kMaxMessage)
        return NRVERR_FILE_TOO_SMALL;

    WipedBuffer text(n + 1);
    if (text.data() == nullptr)
        return NRVERR_INTERNAL;
    std::memcpy(text.data(), message, n + 1);

    if (k < static_cast<std::int64_t>(n) || image.n < stegano::kHeaderBytes + 8 * (n + 1))
        return NRVERR_FILE_TOO_SMALL;

    // The carrier is built in memory; the output appears only once it is completely written.
    unsigned char *at = image.p() + stegano::kHeaderBytes;
    at += embed(at, static_cast<unsigned>(n));
    for (std::size_t i = 0; i < n; ++i)
        at += embed(at, text.data()[i]);

    REPLACEFILE out;
    if (!replace_open(&out, output))
        return NRVERR_UNABLE_TO_OPEN_FILE;
    if (std::fwrite(image.p(), 1, image.n, out.f) != image.n)
        return NRVERR_FILE_IO; // the destructor removes the partial file
    if (!replace_commit(&out))
        return NRVERR_FILE_IO;
    return NRV_OK;
}
