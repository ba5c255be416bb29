// Key files in and out of the standard formats: what a key is, a key file exported, a standard
// key written as our key files.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "bignum/bnum_guard.h"
#include "environment.h"
#include "keyformat/ec_keyformat.h"
#include "keyformat/key_io.h"
#include "keyformat/rsa_keyformat.h"
#include "norva.h"
#include "norvausr/file_guard.h"
#include "norvausr/new_file.h"
#include "norvausr/replace_file.h"
#include "rsa/rsa_keys.h"

namespace {

// Longest key file looked at when telling its kind: two lines of at most 1022 digits each.
constexpr std::size_t kMaxKeyFile = 4096;

struct FileShape {
    int lines = 0;          // non-empty lines
    std::size_t first = 0;  // hex digits of the first line
    std::size_t total = 0;  // hex digits of the first two lines
    char lead[2] = {};      // first two digits of the first line
    bool malformed = false; // a line that is not blanks, an optional "+" and hex digits
};

// Tells the kind of a key file from its lines without reading the numbers. Only lines the key
// readers take without complaint pass, so that a stray file never reaches them (their engine
// reports would land on standard output, in the middle of an exported key).
int file_shape(const char *path, FileShape &shape)
{
    std::FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return NRVERR_FILE_NOT_FOUND;
    NrvFileGuard guard(f);
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))
        return NRVERR_FILE_NOT_FOUND;
    enum { blanks, sign, digits_seen, cr } at = blanks;
    std::size_t digits = 0, seen = 0;
    auto end_line = [&] {
        if (digits > 0) {
            if (shape.lines == 0)
                shape.first = digits;
            if (shape.lines < 2)
                shape.total += digits;
            ++shape.lines;
        }
        digits = 0;
        at = blanks;
    };
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (++seen > kMaxKeyFile) {
            shape.malformed = true;
            break;
        }
        if (c == '\n') {
            end_line();
        } else if (at == cr) {
            shape.malformed = true;
        } else if (c == '\r') {
            at = cr;
        } else if ((c == ' ' || c == '\t') && at == blanks) {
        } else if (c == '+' && at == blanks) {
            at = sign;
        } else if (std::isxdigit(c)) {
            if (shape.lines == 0 && digits < 2)
                shape.lead[digits] = static_cast<char>(c);
            ++digits;
            at = digits_seen;
        } else {
            shape.malformed = true;
        }
    }
    end_line();
    if (shape.lines > 2)
        shape.malformed = true;
    return NRV_OK;
}

bool ec_shape(const FileShape &s)
{
    if (s.lines != 1)
        return false;
    const bool lead_compressed = s.lead[0] == '0' && (s.lead[1] == '2' || s.lead[1] == '3');
    const bool lead_full = s.lead[0] == '0' && (s.lead[1] == '4' || s.lead[1] == '6' || s.lead[1] == '7');
    return s.first <= 2 * keyform::kP256Bytes || (s.first == 66 && lead_compressed) ||
           (s.first == 130 && lead_full);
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
    if (priv) {
        const PlaceResult placed = replace_place(&files.priv, true);
        if (placed != PlaceResult::placed)
            return placed == PlaceResult::exists ? NRVERR_PRIVKEY_FILE_EXISTS : NRVERR_FILE_IO;
    }
    const PlaceResult placed = replace_place(&files.pub, true);
    if (placed != PlaceResult::placed) {
        if (priv)
            std::remove(priv_path.c_str()); // ours, placed a moment ago: no half pair stays
        return placed == PlaceResult::exists ? NRVERR_PUBKEY_FILE_EXISTS : NRVERR_FILE_IO;
    }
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
    FileShape shape;
    int status = file_shape(path, shape);
    if (status != NRV_OK)
        return status;
    if (shape.lines == 0 || shape.malformed)
        return NRVERR_INVALID_KEY;
    if (ec_shape(shape))
        return nrv_export_ec_key(path, flags, out, len);
    if (flags & NRVPAR_KEY_COMPRESSED)
        return NRVERR_INVALID_INPUT;
    // An environment of the file's own size, so that the readers' size check holds.
    const bool priv = shape.lines >= 2;
    const int bits = static_cast<int>(8 * (((priv ? shape.total : shape.first) + 1) / 2));
    int st = NRV_OK;
    NRVENV *env = nrv_create_env(bits > kNrvMinKeyBits ? bits : kNrvMinKeyBits, 0, &st);
    if (env == nullptr)
        return st;
    if (env->bnctx == nullptr) {
        nrv_delete_env(env);
        return st != NRV_OK ? st : NRVERR_ENV_NOT_READY;
    }
    status = priv ? nrv_read_private_key(env, path) : nrv_read_public_key(env, path);
    if (status == NRV_OK)
        status = nrv_export_rsa_key(env, priv ? NRVPAR_PRIVKEY : NRVPAR_PUBKEY, flags, out, len);
    nrv_delete_env(env);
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
