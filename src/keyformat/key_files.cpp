// Key files in and out of the standard formats: what a key is, a key file exported, a standard
// key written as our key files.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "bignum/bnum_guard.h"
#include "environment.h"
#include "keyformat/ec_keyformat.h"
#include "keyformat/key_io.h"
#include "keyformat/key_text.h"
#include "keyformat/rsa_keyformat.h"
#include "norva.h"
#include "norvausr/new_file.h"
#include "norvausr/replace_file.h"
#include "norvausr/text_file.h"
#include "rsa/rsa_keys.h"

namespace {

// Whether a key text's one line looks like a P-256 point or scalar rather than an RSA modulus.
bool ec_shape(const keytext::KeyText &kt)
{
    if (kt.lines != 1)
        return false;
    const char *d = kt.line[0];
    while (*d == ' ' || *d == '\t' || *d == '+')
        ++d;
    const bool lead_compressed = d[0] == '0' && (d[1] == '2' || d[1] == '3');
    const bool lead_full = d[0] == '0' && (d[1] == '4' || d[1] == '6' || d[1] == '7');
    const std::size_t digits = kt.digits[0];
    return digits <= 2 * keyform::kP256Bytes || (digits == 66 && lead_compressed) || (digits == 130 && lead_full);
}

// An environment that a key text is loaded into, deleted (wiped) with its scope.
struct KeyEnv {
    NRVENV *env = nullptr;
    KeyEnv() = default;
    KeyEnv(const KeyEnv &) = delete;
    KeyEnv &operator=(const KeyEnv &) = delete;
    ~KeyEnv()
    {
        if (env != nullptr)
            nrv_delete_env(env);
    }
};

// Loads the RSA key of a well-formed key text (one line: public, two: private) into a new
// environment of the key's own size, so that the loaders' size check holds.
int load_key_text(const keytext::KeyText &kt, KeyEnv &out)
{
    const bool priv = kt.lines >= 2;
    const int bits = keytext::bits_of(kt, priv ? 2 : 1);
    int st = NRV_OK;
    out.env = nrv_create_env(bits > kNrvMinKeyBits ? bits : kNrvMinKeyBits, 0, &st);
    if (out.env == nullptr)
        return st != NRV_OK ? st : NRV_STATUS_NOMEM;
    if (out.env->bnctx == nullptr)
        return st != NRV_OK ? st : NRVERR_ENV_NOT_READY;
    return priv ? nrv_load_private_key(out.env, kt.line[0], kt.line[1]) : nrv_load_public_key(out.env, kt.line[0]);
}

bool exists(const std::string &name) { return nrv_name_taken(name.c_str()); }

bool plain_name(const char *name)
{
    if (name == nullptr || *name == '\0' || std::strlen(name) > 200)
        return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    return std::strpbrk(name, "/\\") == nullptr;
}

int write_rsa_files(const rsakf::Imported &key, const char *name)
{
    const std::string priv_path = std::string(name) + "_private.key";
    const std::string pub_path = std::string(name) + "_public.key";
    if (exists(priv_path))
        return NRVERR_PRIVKEY_FILE_EXISTS;
    if (exists(pub_path))
        return NRVERR_PUBKEY_FILE_EXISTS;
    BnumFrame ctx((key.bits - 1) / 32 + 1, 0);
    if (!ctx.made() || !ctx->active)
        return NRVERR_MEMORY;
    ctx->error_control = 1;
    // Both files are written completely first, then take names that must still be free: a file
    // that appeared since the checks above stays, and the import reports it.
    RSAPRIVKEY none{};
    RsaPairFiles files;
    const bool priv = key.priv != nullptr;
    int st = rsa_prepare_key_files(ctx, priv ? key.priv : &none, key.pub, priv ? priv_path.c_str() : nullptr,
                                   pub_path.c_str(), &files, true);
    if (st != NRV_OK)
        return st;
    if (!priv) {
        const PlaceResult placed = replace_place(&files.pub, true);
        if (placed != PlaceResult::placed)
            return placed == PlaceResult::exists ? NRVERR_PUBKEY_FILE_EXISTS : NRVERR_FILE_NOT_FOUND;
        return NRV_OK;
    }
    const PairPlaced placed = replace_place_new_pair(&files.priv, &files.pub);
    if (placed.first != PlaceResult::placed)
        return placed.first == PlaceResult::exists ? NRVERR_PRIVKEY_FILE_EXISTS : NRVERR_FILE_NOT_FOUND;
    if (placed.second != PlaceResult::placed)
        return placed.second == PlaceResult::exists ? NRVERR_PUBKEY_FILE_EXISTS : NRVERR_FILE_NOT_FOUND;
    return NRV_OK;
}

} // namespace

int nrv_identify_key(const unsigned char *data, int len, int flags, int *algorithm, int *which,
                     int *bits)
{
    keyio::SecretBuf der;
    keyform::Parts parts;
    const int status = keyio::read_key(data, len, flags, der, parts);
    if (status != NRV_OK)
        return status;
    const bool rsa = keyform::is_rsa(parts.form);
    if (algorithm != nullptr)
        *algorithm = rsa ? NRVPAR_KEY_RSA : NRVPAR_KEY_EC;
    if (which != nullptr)
        *which = keyform::is_private(parts.form) ? NRVPAR_PRIVKEY : NRVPAR_PUBKEY;
    if (bits != nullptr) {
        int b = 256;
        if (rsa) {
            b = static_cast<int>(parts.n.size()) * 8;
            for (std::uint8_t top = parts.n.empty() ? 0x80 : parts.n[0]; !(top & 0x80) && b > 0;
                 top = static_cast<std::uint8_t>(top << 1))
                --b;
        }
        *bits = b;
    }
    return NRV_OK;
}

int nrv_export_key_file(const char *path, int flags, unsigned char *out, int *len)
{
    if (path == nullptr || len == nullptr)
        return NRVERR_INVALID_NULL;
    // Read once, into memory of ours; the numbers go through the text loaders, which take keys
    // of any size the library accepts and report a malformed text without engine noise.
    keytext::KeyText kt;
    int status = keytext::read(path, kt);
    if (status != NRV_OK)
        return status;
    if (kt.lines == 0 || kt.malformed)
        return NRVERR_INVALID_KEY;
    if (ec_shape(kt)) {
        if (!keyio::valid_flags(flags, NRVPAR_KEY_PEM | NRVPAR_KEY_DER | NRVPAR_KEY_TRADITIONAL |
                                           NRVPAR_KEY_COMPRESSED))
            return NRVERR_INVALID_INPUT;
        return eckf::export_text(kt, flags, out, len);
    }
    if (flags & NRVPAR_KEY_COMPRESSED)
        return NRVERR_INVALID_INPUT;
    const bool priv = kt.lines >= 2;
    KeyEnv env;
    status = load_key_text(kt, env);
    if (status == NRV_OK)
        status = nrv_export_rsa_key(env.env, priv ? NRVPAR_PRIVKEY : NRVPAR_PUBKEY, flags, out, len);
    return status;
}

int nrv_import_key_files(const unsigned char *data, int len, int flags, const char *name,
                         int *algorithm, int *which)
{
    keyio::SecretBuf der;
    keyform::Parts parts;
    int status = keyio::read_key(data, len, flags, der, parts);
    if (status != NRV_OK)
        return status;
    const bool rsa = keyform::is_rsa(parts.form);
    if (rsa) {
        if (!plain_name(name))
            return name == nullptr ? NRVERR_INVALID_NULL : NRVERR_INVALID_INPUT;
        rsakf::Imported key;
        status = rsakf::build(parts, key);
        if (status == NRV_OK)
            status = write_rsa_files(key, name);
    } else {
        status = eckf::import_parts(parts, nullptr);
    }
    if (status == NRV_OK) {
        if (algorithm != nullptr)
            *algorithm = rsa ? NRVPAR_KEY_RSA : NRVPAR_KEY_EC;
        if (which != nullptr)
            *which = keyform::is_private(parts.form) ? NRVPAR_PRIVKEY : NRVPAR_PUBKEY;
    }
    return status;
}

int nrv_key_file_info(const char *path, int *which, int *bits)
{
    if (path == nullptr)
        return NRVERR_INVALID_NULL;
    keytext::KeyText kt;
    int status = keytext::read(path, kt);
    if (status != NRV_OK)
        return status;
    if (kt.lines == 0 || kt.malformed)
        return NRVERR_INVALID_KEY;
    // The modulus length exactly, as the environment for the key must have it: for a private
    // file that of p * q. The numbers are only parsed here; the loaders check them.
    BnumFrame ctx((keytext::bits_of(kt, 2) - 1) / 32 + 2, 0, nullptr, 3);
    if (!ctx.made() || !ctx.ok())
        return NRVERR_MEMORY;
    ctx->io_base = 16;
    BNUM *a = ctx.at(0), *b = ctx.at(1), *pq = ctx.at(2);
    bnum_from_text(ctx, a, kt.line[0]);
    if (kt.lines == 2) {
        bnum_from_text(ctx, b, kt.line[1]);
        bnum_mul(ctx, a, b, pq);
    } else {
        bnum_copy(a, pq);
    }
    if (ctx->ERNUM != 0)
        return NRVERR_INVALID_KEY;
    const int n_bits = bnum_bits(ctx, pq);
    if (which != nullptr)
        *which = kt.lines == 1 ? NRVPAR_PUBKEY : NRVPAR_PRIVKEY;
    if (bits != nullptr)
        *bits = n_bits;
    return NRV_OK;
}

int nrv_load_key_file(NRVENV *env, const char *path, int *which)
{
    if (env == nullptr || path == nullptr)
        return NRVERR_INVALID_NULL;
    keytext::KeyText kt;
    const int status = keytext::read(path, kt);
    if (status != NRV_OK)
        return status;
    if (kt.lines == 0 || kt.malformed)
        return NRVERR_INVALID_KEY;
    if (env->bnctx == nullptr)
        return NRVERR_ENV_NOT_READY;
    if (which != nullptr)
        *which = kt.lines == 1 ? NRVPAR_PUBKEY : NRVPAR_PRIVKEY;
    return kt.lines == 1 ? nrv_load_public_key(env, kt.line[0]) : nrv_load_private_key(env, kt.line[0], kt.line[1]);
}

namespace {

// A standard key file read whole, in binary, into wiped memory.
int read_key_input(const char *path, WipedBuffer &bytes, int *len)
{
    std::size_t n = 0;
    switch (nrv_read_text_file(path, keyio::kMaxInput, bytes, &n, true)) {
    case TextRead::ok: *len = static_cast<int>(n); return NRV_OK;
    case TextRead::cannot_open: return NRVERR_FILE_NOT_FOUND;
    case TextRead::too_long: return NRVERR_INPUT_TOO_BIG;
    case TextRead::failed: break;
    }
    return bytes.data() == nullptr ? NRV_STATUS_NOMEM : NRVERR_FILE_IO;
}

} // namespace

int nrv_identify_key_file(const char *path, int flags, int *algorithm, int *which, int *bits)
{
    if (path == nullptr)
        return NRVERR_INVALID_NULL;
    WipedBuffer bytes;
    int len = 0;
    const int status = read_key_input(path, bytes, &len);
    return status != NRV_OK ? status : nrv_identify_key(bytes.data(), len, flags, algorithm, which, bits);
}

int nrv_import_key_file(const char *path, int flags, const char *name, int *algorithm, int *which)
{
    if (path == nullptr)
        return NRVERR_INVALID_NULL;
    WipedBuffer bytes;
    int len = 0;
    const int status = read_key_input(path, bytes, &len);
    return status != NRV_OK ? status : nrv_import_key_files(bytes.data(), len, flags, name, algorithm, which);
}
