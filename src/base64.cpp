// Base64 (RFC 4648 alphabet, "=" padding) encoding and decoding, and the sizes they write.

#include <array>
#include <climits>
#include <cstring>

#include "norva.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kFirstCode = 43; // '+'
constexpr int kLastCode = 122; // 'z'
constexpr signed char kNotInAlphabet = -1;
// The longest input whose text length, 4 * ceil(len / 3), still fits the int that reports it.
constexpr int kMaxEncodeLen = INT_MAX / 4 * 3;

constexpr auto kDecodeTable = [] {
    std::array<signed char, kLastCode - kFirstCode + 1> t{};
    for (auto &v : t)
        v = kNotInAlphabet;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i]) - kFirstCode] = static_cast<signed char>(i);
    return t;
}();

int value_of(unsigned char ch)
{
    if (ch < kFirstCode || ch > kLastCode)
        return kNotInAlphabet;
    return kDecodeTable[ch - kFirstCode];
}

} // namespace

void nrv_b64_encode(const unsigned char *src, int len, char *dst, int *dstlen)
{
    int out = 0;
    if (src && dst && len <= kMaxEncodeLen) {
        for (int i = 0; i < len; i += 3) {
            const int left = len - i;
            const unsigned b0 = src[i];
            const unsigned b1 = left > 1 ? src[i + 1] : 0;
            const unsigned b2 = left > 2 ? src[i + 2] : 0;
            dst[out++] = kAlphabet[b0 >> 2];
            dst[out++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
            dst[out++] = left > 1 ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
            dst[out++] = left > 2 ? kAlphabet[b2 & 63] : '=';
        }
    }
    if (dstlen)
        *dstlen = out;
}

namespace {

// Whether the bytes decoded from src can be counted in an int. Three bytes per four characters
// at most, so only a text of more than about 2.8 GB needs its alphabet characters counted.
bool decoded_size_fits_int(const char *src)
{
    const std::size_t chars = std::strlen(src);
    return chars / 4 * 3 + 2 <= static_cast<std::size_t>(INT_MAX) ||
           nrv_b64_decode_size(src) <= static_cast<std::size_t>(INT_MAX);
}

} // namespace

void nrv_b64_decode(const char *src, int /*len: the text ends at its terminator*/,
                    unsigned char *dst, int *dstlen)
{
    int out = 0;
    // Like the encoder: an output whose length no int can report decodes to nothing.
    if (src && dst && decoded_size_fits_int(src)) {
        unsigned c[4];
        int n = 0;
        auto flush = [&] {
            for (int k = n; k < 4; ++k)
                c[k] = 0;
            const unsigned char o[3] = {
                static_cast<unsigned char>((c[0] << 2) | (c[1] >> 4)),
                static_cast<unsigned char>(((c[1] & 15) << 4) | (c[2] >> 2)),
                static_cast<unsigned char>(((c[2] & 3) << 6) | c[3]),
            };
            for (int k = 0; k + 1 < n; ++k)
                dst[out++] = o[k];
            n = 0;
        };
        // Anything outside the alphabet, padding included, is skipped and does not end a group.
        for (const char *p = src; *p; ++p) {
            const int v = value_of(static_cast<unsigned char>(*p));
            if (v == kNotInAlphabet)
                continue;
            c[n++] = static_cast<unsigned>(v);
            if (n == 4)
                flush();
        }
        if (n > 0)
            flush();
    }
    if (dstlen)
        *dstlen = out;
}

size_t nrv_b64_encode_size(int len)
{
    return len > 0 ? (static_cast<size_t>(len) + 2) / 3 * 4 : 0;
}

size_t nrv_b64_decode_size(const char *src)
{
    if (!src)
        return 0;
    size_t values = 0;
    for (const char *p = src; *p; ++p)
        if (value_of(static_cast<unsigned char>(*p)) != kNotInAlphabet)
            ++values;
    const size_t rest = values % 4;
    return values / 4 * 3 + (rest ? rest - 1 : 0);
}
