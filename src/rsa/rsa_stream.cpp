// The byte-stream codec: the block loop, nrv_exd_bstream and the size of its output.
#include "rsa/rsa_stream.h"

#include <climits>
#include <cstdint>

#include "bytebuf.h"
#include "rsa/rsa_block.h"

namespace {

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

bool has_any_key(const NRVENV *env) { return env->rsa_priv || env->rsa_pub; }

// Bytes of ciphertext and of base64 text for L input bytes.
std::uint64_t cipher_bytes(std::uint64_t L, const RsaLayout &lay) { return ceil_div(L, lay.message) * lay.block; }
std::uint64_t text_chars(std::uint64_t L, const RsaLayout &lay) { return ceil_div(cipher_bytes(L, lay), 3) * 4; }

// The key check's verdict for the whole stream: 0 or 34 let the loop run; anything else
// (23, 99999) ends the call before a byte is written.
bool stops_early(int key_status) { return key_status != NRV_OK && key_status != NRVERR_KEYS_NOT_LOADED; }

} // namespace

size_t nrv_exd_bstream_size(const NRVENV *env, const char *input, int input_len, int mode)
{
    if (!env || !input || env->keybits == 0 || !has_any_key(env))
        return 0;
    const RsaLayout lay = rsa_layout(env->keybits);
    if (lay.block == 0)
        return 0;
    if (mode == NRVPAR_ENCRYPT)
        return static_cast<size_t>(text_chars(input_len > 0 ? input_len : 0, lay) + 1);
    return static_cast<size_t>(ceil_div(nrv_b64_decode_size(input), lay.block) * lay.message + 1);
}

int rsa_process_stream(NRVENV *env, const unsigned char *input, int len, unsigned char *output,
                       int *output_len, int mode)
{
    if (!env)
        return NRVERR_INVALID_NULL;
    if (env->keybits == 0)
        return NRVERR_INVALID_ENV;
    if (!output || !output_len || (!input && len > 0))
        return NRVERR_INVALID_NULL;
    const bool encrypt = mode == NRVPAR_ENCRYPT;
    const int key_status = rsa_block_check(env, encrypt);
    if (stops_early(key_status))
        return key_status;

    // A missing key (34) fails the first chunk, so an empty input still gives 19.
    const RsaLayout lay = rsa_layout(env->keybits);
    const int chunk = encrypt ? lay.message : lay.block;
    int status = len > 0 ? NRV_OK : NRVERR_OPERATION_FAILED;
    int written = 0;
    for (int at = 0; at < len; at += chunk) {
        RSABLOCK b{input + at, len - at < chunk ? len - at : chunk, output + written, 0};
        status = key_status ? key_status
                 : encrypt  ? rsa_encrypt_checked_block(env, &b)
                            : rsa_decrypt_checked_block(env, &b);
        if (status != NRV_OK)
            break;
        written += b.out_len;
    }
    output[written] = 0;
    *output_len = written;
    return status;
}

int nrv_exd_bstream(NRVENV *env, const char *input, int input_len, char *output, int *output_len,
                    int mode)
{
    if (!env)
        return NRVERR_INVALID_NULL;
    if (env->keybits == 0 || !has_any_key(env))
        return NRVERR_INVALID_ENV;
    if (!input || !output || !output_len)
        return NRVERR_INVALID_NULL;
    const RsaLayout lay = rsa_layout(env->keybits);
    const bool encrypt = mode == NRVPAR_ENCRYPT;
    const int key_status = lay.block ? rsa_block_check(env, encrypt) : NRVERR_INVALID_KEYLEN;
    if (stops_early(key_status))
        return key_status;

    auto *out = reinterpret_cast<unsigned char *>(output);
    if (encrypt) {
        const int L = input_len > 0 ? input_len : 0;
        // The text length travels as an int.
        if (text_chars(static_cast<std::uint64_t>(L), lay) >= INT_MAX)
            return NRV_STATUS_NOMEM;
        ScopedBytebuf cipher;
        if (!cipher.init(static_cast<int>(cipher_bytes(static_cast<std::uint64_t>(L), lay)) + 1))
            return NRV_STATUS_NOMEM;
        int n = 0;
        const int status = rsa_process_stream(env, reinterpret_cast<const unsigned char *>(input), L,
                                              cipher.b.bytes, &n, NRVPAR_ENCRYPT);
        // Encoded whatever the outcome, so a failure still hands back the blocks before it.
        int text_len = 0;
        nrv_b64_encode(cipher.b.bytes, n, output, &text_len);
        output[text_len] = 0;
        *output_len = text_len;
        return status;
    }

    const std::size_t decoded_size = nrv_b64_decode_size(input);
    if (decoded_size >= INT_MAX)
        return NRV_STATUS_NOMEM;
    ScopedBytebuf decoded;
    if (!decoded.init(static_cast<int>(decoded_size)))
        return NRV_STATUS_NOMEM;
    nrv_b64_decode(input, input_len, decoded.b.bytes, &decoded.b.length);
    // The plaintext goes straight to the caller's area: no second copy of it to wipe.
    return rsa_process_stream(env, decoded.b.bytes, decoded.b.length, out, output_len, mode);
}
