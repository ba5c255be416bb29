// Random identifiers: letters, UUIDs and product ids from the seeded generator.
#include "identifiers.h"

#include <cstring>
#include <ctime>
#include <string_view>

#include "bignum/bignum.h"
#include "environment.h"
#include "norva.h"

namespace {

// Draws random letters from the engine context's seeded generator and shapes them into keys, UUIDs
// and product ids. The public operations check the environment first and then hand its context to
// random_text, which applies the seed rule and writes the text. Because the generator lives in the
// context, a negative seed carries on from whatever the previous call left.
constexpr std::string_view kBase16 = "0123456789ABCDEF";
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Checks shared by the three identifier operations: the environment and its engine context.
int check_env(NRVENV *env, char *out)
{
    if (!env || !out)
        return NRVERR_INVALID_NULL;
    return env->bnctx ? NRV_OK : NRVERR_ENV_NOT_READY;
}

} // namespace

int random_text(BNUMCTX *ctx, int seed, int n, int base, char *dst)
{
    if (n < 0 || n > kRandomTextMax)
        return NRVERR_INVALID_KEYLEN;
    if (!ctx || !dst)
        return NRVERR_INVALID_NULL;
    const std::string_view letters = base == 32 ? kBase32 : base == 64 ? kBase64 : kBase16;
    if (seed == 0)
        bnum_rand_seed(ctx, static_cast<unsigned>(std::time(nullptr)));
    else if (seed > 0)
        bnum_rand_seed(ctx, static_cast<unsigned>(seed));
    // The set sizes 16, 32 and 64 are powers of two, so the remainder favours no letter when the
    // words are 32 bits wide.
    for (int i = 0; i < n; ++i)
        dst[i] = letters[bnum_rand_word(ctx) % letters.size()];
    dst[n] = '\0';
    return NRV_OK;
}

// out needs room for len letters and the terminator, so 255 bytes at the largest len.
int nrv_gen_rkey(NRVENV *env, int seed, int len, int base, char *out)
{
    if (int st = check_env(env, out))
        return st;
    return random_text(env->bnctx, seed, len, base, out);
}

int nrv_gen_uuid(NRVENV *env, int seed, char *out)
{
    if (int st = check_env(env, out))
        return st;
    char tmp[37] = {};
    const int st = random_text(env->bnctx, seed, 32, 16, tmp);
    // Version 4 in the 13th digit, variant bits 10 in the 17th.
    tmp[12] = '4';
    // The index divided by 4 keeps the digit's top two bits: 'D' is 13, 13 / 4 is 3, which gives
    // 'B'.
    tmp[16] = "89AB"[kBase16.find(tmp[16]) / 4];
    // Copies 32 digits and the terminator; the text has no hyphens.
    std::memcpy(out, tmp, 33);
    return st;
}

int nrv_gen_product_id(NRVENV *env, int seed, char *out)
{
    if (int st = check_env(env, out))
        return st;
    return random_text(env->bnctx, seed, 12, 16, out);
}
