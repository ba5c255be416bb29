// Canonical base64 for age headers.
#include "seal/age_base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

int age_b64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::string age_b64_encode(const unsigned char *in, std::size_t n)
{
    std::string out;
    out.reserve((n * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = static_cast<unsigned>(in[i]) << 16 | in[i + 1] << 8 | in[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += kAlphabet[(v >> s) & 63];
    }
    if (n - i == 1) {
        out += kAlphabet[in[i] >> 2];
        out += kAlphabet[(in[i] & 3) << 4];
    } else if (n - i == 2) {
        const unsigned v = static_cast<unsigned>(in[i]) << 8 | in[i + 1];
        out += kAlphabet[v >> 10];
        out += kAlphabet[(v >> 4) & 63];
        out += kAlphabet[(v & 15) << 2];
    }
    return out;
}

int age_b64_decode(const char *in, std::size_t len, unsigned char *out, std::size_t cap, std::size_t *out_len)
{
    *out_len = 0;
    if (len % 4 == 1)
        return 0;
    const std::size_t n = len / 4 * 3 + (len % 4 == 0 ? 0 : len % 4 - 1);
    if (n > cap)
        return 0;
    unsigned acc = 0;
    int bits = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < len; i++) {
        const int v = age_b64_value(static_cast<unsigned char>(in[i]));
        if (v < 0)
            return 0;
        acc = (acc << 6 | static_cast<unsigned>(v)) & 0xfff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[at++] = static_cast<unsigned char>(acc >> bits);
        }
    }
    if ((acc & ((1u << bits) - 1)) != 0)
        return 0;
    *out_len = at;
    return 1;
}

int age_b64_decode_padded(const char *in, std::size_t len, unsigned char *out, std::size_t cap, std::size_t *out_len)
{
    *out_len = 0;
    if (len % 4 != 0)
        return 0;
    std::size_t pad = 0;
    while (pad < 2 && pad < len && in[len - 1 - pad] == '=')
        pad++;
    return age_b64_decode(in, len - pad, out, cap, out_len);
}

std::string age_b64_encode_padded(const unsigned char *in, std::size_t n)
{
    std::string out = age_b64_encode(in, n);
    while (out.size() % 4 != 0)
        out += '=';
    return out;
}
