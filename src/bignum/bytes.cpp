// Conversions between numbers and big-endian byte strings.
#include <cstring>

#include "bignum/bignum_internal.h"

using namespace bn;

extern "C" {

void bnum_from_bytes(BNUMCTX *ctx, int len, const unsigned char *bytes, BNUM *x)
{
    BnumTrace trace(ctx, R_FROM_BYTES);
    if (!ready(ctx, {}, {x}))
        return;
    if (len <= 0 || bytes == nullptr) {
        bnum_zero(x);
        return;
    }
    size_t n = static_cast<size_t>(len), first = 0;
    while (first < n && bytes[first] == 0)
        ++first;
    size_t words = (n - first + 3) / 4;
    if (words > max_words(ctx)) {
        bnum_error(ctx, BNUM_ERR_OVERFLOW);
        return;
    }
    size_t old = used_words(x);
    // Word k takes the 4 bytes ending 4k bytes before the end; the top word may be partial.
    for (size_t k = 0; k < words; ++k) {
        size_t end = n - 4 * k, start = end >= first + 4 ? end - 4 : first;
        uint32_t w = 0;
        for (size_t i = start; i < end; ++i)
            w = (w << 8) | bytes[i];
        x->digits[k] = w;
    }
    finish(x, words, old, false);
}

int bnum_to_bytes(BNUMCTX *ctx, int max, const BNUM *x, unsigned char *bytes, int justify)
{
    BnumTrace trace(ctx, R_TO_BYTES);
    if (!ready(ctx, {x}) || max < 0 || bytes == nullptr)
        return 0;
    if (max == 0 && justify)
        return 0;
    size_t lx = num_len(x);
    if (lx == 0) {
        if (!justify)
            return 0;
        std::memset(bytes, 0, static_cast<size_t>(max));
        return max;
    }
    size_t len = (static_cast<size_t>(bnum_bits(ctx, x)) + 7) / 8;
    if (max > 0 && len > static_cast<size_t>(max)) {
        bnum_error(ctx, BNUM_ERR_TOOBIG);
        return 0;
    }
    size_t pad = justify ? static_cast<size_t>(max) - len : 0;
    std::memset(bytes, 0, pad);
    unsigned char *out = bytes + pad;
    for (size_t i = 0; i < len; ++i) {
        size_t byte = len - 1 - i; // significance of out[i]
        out[i] = static_cast<unsigned char>(x->digits[byte / 4] >> (8 * (byte % 4)));
    }
    return static_cast<int>(pad + len);
}

} // extern "C"
