// Key files, C-source export, and building and loading key records from numbers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <sys/stat.h>

#include "bignum/bnum_guard.h"
#include "environment.h"
#include "norva.h"
#include "norvausr/replace_file.h"
#include "norvausr/text_mode.h"
#include "norvausr/secure_wipe.h"
#include "rsa/rsa_c_source.h"
#include "rsa/rsa_keys.h"

namespace {

// Writes each record number as one hexadecimal line into w and finishes it, unplaced. The
// engine error is checked before the file is opened, so that a context that can no longer
// convert numbers never turns an existing key file into empty lines.
int write_key_lines(BNUMCTX *ctx, std::initializer_list<const BYTEBUF *> values, const char *path,
                    ReplaceMode mode, REPLACEFILE *w)
{
    if (ctx == nullptr || path == nullptr)
        return NRVERR_INVALID_NULL;
    if (ctx->ERNUM != 0)
        return NRVERR_INVALID_KEY;
    BnumGuard a(bnum_new(ctx, 0)), b(bnum_new(ctx, 0));
    BNUM *nums[] = {a, b};
    int i = 0;
    for (const BYTEBUF *v : values)
        bnum_from_bytes(ctx, v->length, v->bytes, nums[i++]);
    if (ctx->ERNUM != 0)
        return NRVERR_INVALID_KEY;
    if (!replace_open_mode(w, path, mode))
        return NRVERR_FILE_NOT_FOUND;
    nrv_text_mode(w->f);
    ctx->io_base = 16;
    for (int k = 0; k < i; ++k)
        bnum_write_line(ctx, nums[k], w->f);
    if (ctx->ERNUM != 0) { // the old file stays: the new one is dropped unplaced
        replace_abort(w);
        return NRVERR_INVALID_KEY;
    }
    return replace_finish(w) ? 0 : NRVERR_FILE_IO;
}

int write_one(BNUMCTX *ctx, std::initializer_list<const BYTEBUF *> values, const char *path, ReplaceMode mode)
{
    REPLACEFILE w;
    const int status = write_key_lines(ctx, values, path, mode, &w);
    if (status != 0)
        return status;
    return replace_place(&w) == PlaceResult::placed ? 0 : NRVERR_FILE_IO;
}

// Hexadecimal text of a byte string in a wiped heap buffer.
struct HexText {
    char *text = nullptr;
    std::size_t size = 0;
    HexText(const HexText &) = delete;
    HexText &operator=(const HexText &) = delete;
    HexText() = default;
    ~HexText()
    {
        nrv_secure_wipe(text, size);
        std::free(text);
    }
    bool alloc(const BYTEBUF &b)
    {
        size = 2 * static_cast<std::size_t>(b.length) + 2; // room for "0" when b is empty
        text = static_cast<char *>(std::calloc(size, 1));
        return text != nullptr;
    }
};

bool fits(BNUMCTX *ctx, const BNUM *x, const BYTEBUF &b)
{
    return (bnum_bits(ctx, x) + 7) / 8 <= b.capacity;
}

void store(BNUMCTX *ctx, const BNUM *x, BYTEBUF *b)
{
    b->length = bnum_to_bytes(ctx, b->capacity, x, b->bytes, 0);
}

// A key file opened for reading. A directory opens as a stream on POSIX, yet it is no key file:
// reading it would replace the held record by an empty one, so it counts as a file that cannot
// be opened. The stream reads through a buffer of ours, wiped at close: the C library's own
// would go back to the heap holding the key's digits.
struct KeyFileReader {
    std::FILE *f = nullptr;
    char buffer[BUFSIZ];

    explicit KeyFileReader(const char *path) : f(std::fopen(path, "r"))
    {
        struct stat st;
        if (f != nullptr && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode) ||
                             std::setvbuf(f, buffer, _IOFBF, sizeof buffer) != 0)) {
            std::fclose(f);
            f = nullptr;
        }
    }
    KeyFileReader(const KeyFileReader &) = delete;
    KeyFileReader &operator=(const KeyFileReader &) = delete;
    ~KeyFileReader()
    {
        if (f != nullptr)
            std::fclose(f);
        nrv_secure_wipe(buffer, sizeof buffer);
    }
};

// Replaces env's public record by one built from num_n and checks it against the key size.
int finish_public(NRVENV *env)
{
    rsa_pubkey_delete(env->rsa_pub);
    env->rsa_pub = rsa_pubkey_new();
    if (env->rsa_pub == nullptr)
        return NRV_STATUS_NOMEM;
    if (rsa_pubkey_from_modulus(env->bnctx, env->num_n, RSA_PUBLIC_EXPONENT, env->rsa_pub) != 0)
        return NRVERR_INVALID_KEY;
    const int a = env->rsa_pub->n.length - env->keybits / 8;
    return a >= 2 || a <= -2 ? NRVERR_KEYSIZE_MISMATCH_ENV : NRV_OK;
}

// The same for the private record from num_p and num_q, after testing both for primality.
int finish_private(NRVENV *env)
{
    BNUMCTX *ctx = env->bnctx;
    const bool primes = bnum_is_prime(ctx, env->num_p) && bnum_is_prime(ctx, env->num_q);
    rsa_privkey_delete(env->rsa_priv);
    env->rsa_priv = rsa_privkey_new();
    if (env->rsa_priv == nullptr)
        return NRV_STATUS_NOMEM;
    if (rsa_privkey_from_primes(ctx, env->num_p, env->num_q, RSA_PUBLIC_EXPONENT, env->rsa_priv) != 0)
        return NRVERR_INVALID_KEY;
    if (!primes)
        return NRVERR_INVALID_KEY;
    const int b = env->rsa_priv->p.length + env->rsa_priv->q.length - env->keybits / 8;
    return b > 1 || b < -1 ? NRVERR_KEYSIZE_MISMATCH_ENV : NRV_OK;
}

} // namespace

int rsa_write_private_file(BNUMCTX *ctx, const RSAPRIVKEY *priv, const char *path)
{
    if (priv == nullptr)
        return NRVERR_INVALID_NULL;
    return write_one(ctx, {&priv->p, &priv->q}, path, ReplaceMode::secret);
}

int rsa_write_public_file(BNUMCTX *ctx, const RSAPUBKEY *pub, const char *path)
{
    if (pub == nullptr)
        return NRVERR_INVALID_NULL;
    return write_one(ctx, {&pub->n}, path, ReplaceMode::owner_only);
}

int rsa_prepare_key_files(BNUMCTX *ctx, const RSAPRIVKEY *priv, const RSAPUBKEY *pub,
                          const char *private_path, const char *public_path, RsaPairFiles *files)
{
    if (priv == nullptr || pub == nullptr)
        return NRVERR_INVALID_NULL;
    if (private_path != nullptr) {
        const int status = write_key_lines(ctx, {&priv->p, &priv->q}, private_path, ReplaceMode::secret, &files->priv);
        if (status != 0)
            return status;
    }
    if (public_path != nullptr) {
        const int status = write_key_lines(ctx, {&pub->n}, public_path, ReplaceMode::owner_only, &files->pub);
        if (status != 0) {
            replace_abort(&files->priv);
            return status;
        }
    }
    return NRV_OK;
}

int rsa_place_pair(RsaPairFiles *files)
{
    // Both are complete: the public file follows the private one at once. A path that was not
    // given left its file unused.
    if (files->priv.finished && files->pub.finished)
        return replace_place_pair(&files->priv, &files->pub) ? NRV_OK : NRVERR_FILE_IO;
    const bool priv = !files->priv.finished || replace_place(&files->priv) == PlaceResult::placed;
    const bool pub = !files->pub.finished || replace_place(&files->pub) == PlaceResult::placed;
    return priv && pub ? NRV_OK : NRVERR_FILE_IO;
}

int nrv_write_keypair(NRVENV *env, const char *private_path, const char *public_path)
{
    if (env == nullptr)
        return NRVERR_INVALID_NULL;
    if (env->rsa_priv == nullptr || env->rsa_pub == nullptr)
        return NRVERR_NOT_AVAILABLE;
    if (private_path == nullptr && public_path == nullptr)
        return NRV_OK;
    RsaPairFiles files;
    const int status = rsa_prepare_key_files(env->bnctx, env->rsa_priv, env->rsa_pub, private_path, public_path, &files);
    return status != 0 ? status : rsa_place_pair(&files);
}

int rsa_prepare_c_source(const RSAPRIVKEY *priv, const RSAPUBKEY *pub, const char *private_path,
                         const char *public_path, const char *product_id, RsaPairFiles *files)
{
    if (priv == nullptr || pub == nullptr)
        return NRVERR_NOT_AVAILABLE;
    HexText p, q, n;
    if (!p.alloc(priv->p) || !q.alloc(priv->q) || !n.alloc(pub->n))
        return NRV_STATUS_NOMEM;
    const int status = rsa_key_hex_texts(priv, pub, p.text, q.text, n.text);
    if (status != NRV_OK)
        return status == -1 ? NRVERR_INVALID_KEY : status;
    return rsa_prepare_c_source_files(p.text, q.text, n.text, private_path, public_path, product_id,
                                      &files->priv, &files->pub);
}

int rsa_export_c_source(const RSAPRIVKEY *priv, const RSAPUBKEY *pub, const char *private_path,
                        const char *public_path, const char *product_id)
{
    RsaPairFiles files;
    const int status = rsa_prepare_c_source(priv, pub, private_path, public_path, product_id, &files);
    return status != 0 ? status : rsa_place_pair(&files);
}

int nrv_write_keypair_carr(NRVENV *env, const char *private_path, const char *public_path)
{
    if (env == nullptr)
        return NRVERR_INVALID_NULL;
    return rsa_export_c_source(env->rsa_priv, env->rsa_pub, private_path, public_path, nullptr);
}

int rsa_pubkey_from_modulus(BNUMCTX *ctx, const BNUM *n, int e, RSAPUBKEY *pub)
{
    rsa_pubkey_release(pub);
    const int b = bnum_bits(ctx, n);
    if (!bytebuf_init(&pub->n, (b - 1) / 8 + 1))
        return -6;
    pub->words = (b - 1) / 32 + 1;
    pub->e = e;
    ctx->error_control = 1;
    ctx->prime_rounds = 50;
    bnum_set_callback(ctx, nullptr);
    store(ctx, n, &pub->n);
    return ctx->ERNUM != 0 ? -2 : 0;
}

int rsa_privkey_from_primes(BNUMCTX *ctx, const BNUM *p, const BNUM *q, int e, RSAPRIVKEY *priv)
{
    rsa_privkey_release(priv);
    ctx->error_control = 1;
    ctx->prime_rounds = 50;
    bnum_set_callback(ctx, nullptr);
    int result = 0;
    {
        BnumBlockGuard block(ctx, 7);
        if (ctx->ERNUM != 0)
            result = ctx->ERNUM == BNUM_ERR_NOMEM ? -6 : -2;
        else if (block.block == nullptr)
            result = -6;
        else
            result = [&] {
                BNUM *pq = block.at(0), *pm1 = block.at(1), *qm1 = block.at(2), *lam = block.at(3),
                     *d = block.at(4), *t = block.at(5), *x = block.at(6);
                bnum_mul(ctx, p, q, pq);
                const int b = bnum_bits(ctx, pq);
                const int k = (b - 1) / 8 + 1;
                for (BYTEBUF *buf : {&priv->p, &priv->q, &priv->dp, &priv->dq, &priv->c})
                    if (!bytebuf_init(buf, k / 2 + 2))
                        return -6;
                priv->words = (b - 1) / 32 + 1;
                if (ctx->ERNUM != 0)
                    return -2;

                if (rsa_private_exponent(ctx, p, q, e, pm1, qm1, lam, t, x, d) != 1)
                    return ctx->ERNUM != 0 ? -2 : -8;
                // Nothing below divides by zero: p - 1 and q - 1 are non-zero once lambda is.
                bnum_copy(d, t);
                bnum_divide(ctx, t, pm1, pm1); // t = d mod (p - 1)
                bnum_copy(d, x);
                bnum_divide(ctx, x, qm1, qm1); // x = d mod (q - 1)
                bnum_zero(lam);
                const int gcd = bnum_invmod(ctx, q, p, lam); // lam = q^-1 mod p when gcd is 1
                if (ctx->ERNUM != 0)
                    return -2;
                if (gcd != 1)
                    return -8;
                // A pair whose primes differ widely in length does not fit the record.
                for (auto [v, buf] : {std::pair{p, &priv->p}, {q, &priv->q}, {t, &priv->dp},
                                      {x, &priv->dq}, {lam, &priv->c}})
                    if (!fits(ctx, v, *buf))
                        return -8;
                store(ctx, p, &priv->p);
                store(ctx, q, &priv->q);
                store(ctx, t, &priv->dp);
                store(ctx, x, &priv->dq);
                store(ctx, lam, &priv->c);
                return ctx->ERNUM != 0 ? -2 : 0;
            }();
    }
    if (ctx->ERNUM != 0)
        std::printf("ERNUM: %d\n", ctx->ERNUM);
    return result;
}

int nrv_read_public_key(NRVENV *env, const char *path)
{
    if (env == nullptr || path == nullptr)
        return NRVERR_INVALID_NULL;
    KeyFileReader f(path);
    if (f.f == nullptr)
        return NRVERR_FILE_NOT_FOUND;
    if (env->bnctx == nullptr)
        return NRVERR_ENV_NOT_READY;
    env->bnctx->io_base = 16;
    bnum_read_line(env->bnctx, env->num_n, f.f);
    return finish_public(env);
}

int nrv_read_private_key(NRVENV *env, const char *path)
{
    if (env == nullptr || path == nullptr)
        return NRVERR_INVALID_NULL;
    KeyFileReader f(path);
    if (f.f == nullptr)
        return NRVERR_FILE_NOT_FOUND;
    if (env->bnctx == nullptr)
        return NRVERR_ENV_NOT_READY;
    env->bnctx->io_base = 16;
    bnum_read_line(env->bnctx, env->num_p, f.f);
    bnum_read_line(env->bnctx, env->num_q, f.f);
    return finish_private(env);
}

namespace {

// Parses a key text up to its zero byte or first line end, where a CR right before the LF is
// part of the line end (a line taken from a file written in Windows text mode).
void parse_key_text(BNUMCTX *ctx, BNUM *x, const char *text)
{
    const char *lf = std::strchr(text, '\n');
    if (lf != nullptr && lf > text && lf[-1] == '\r') {
        if (lf - 1 == text) {
            bnum_from_text(ctx, x, "");
            return;
        }
        ctx->input_length = static_cast<int>(lf - 1 - text);
    }
    bnum_from_text(ctx, x, text);
}

} // namespace

int nrv_load_public_key(NRVENV *env, const char *n_text)
{
    if (env == nullptr || n_text == nullptr)
        return NRVERR_INVALID_NULL;
    if (env->bnctx == nullptr)
        return NRVERR_ENV_NOT_READY;
    env->bnctx->io_base = 16;
    parse_key_text(env->bnctx, env->num_n, n_text);
    return finish_public(env);
}

int nrv_load_private_key(NRVENV *env, const char *p_text, const char *q_text)
{
    if (env == nullptr || p_text == nullptr || q_text == nullptr)
        return NRVERR_INVALID_NULL;
    if (env->bnctx == nullptr)
        return NRVERR_ENV_NOT_READY;
    env->bnctx->io_base = 16;
    parse_key_text(env->bnctx, env->num_p, p_text);
    parse_key_text(env->bnctx, env->num_q, q_text);
    return finish_private(env);
}

int nrv_parse_keypair(NRVENV *env)
{
    if (env == nullptr)
        return NRVERR_INVALID_NULL;
    if (env->bnctx == nullptr)
        return NRVERR_ENV_NOT_READY;
    if (env->rsa_pub == nullptr && (env->rsa_pub = rsa_pubkey_new()) == nullptr)
        return NRV_STATUS_NOMEM;
    if (env->rsa_priv == nullptr && (env->rsa_priv = rsa_privkey_new()) == nullptr)
        return NRV_STATUS_NOMEM;
    if (env->rsa_priv->words != 0)
        return NRVERR_ALREADY_LOADED;
    BNUMCTX *ctx = env->bnctx;
    if (rsa_privkey_from_primes(ctx, env->num_p, env->num_q, RSA_PUBLIC_EXPONENT, env->rsa_priv) != 0)
        return NRVERR_INVALID_KEY;
    if (env->rsa_pub->words != 0)
        return NRVERR_ALREADY_LOADED;
    if (rsa_pubkey_from_modulus(ctx, env->num_n, RSA_PUBLIC_EXPONENT, env->rsa_pub) != 0)
        return NRVERR_INVALID_KEY;
    BnumGuard pq(bnum_new(ctx, 0));
    bnum_mul(ctx, env->num_p, env->num_q, pq);
    if (ctx->ERNUM != 0)
        return NRVERR_INVALID_KEY;
    env->keybits = bnum_bits(ctx, pq);
    return bnum_compare(pq, env->num_n) != 0 ? NRVERR_INVALID_KEY : NRV_OK;
}
