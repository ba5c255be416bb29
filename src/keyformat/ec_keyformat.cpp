// P-256 key files to and from the standard key structures.
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "ec/ec_domain.h"
#include "ec/ec_point.h"
#include "bignum/bnum_guard.h"
#include "ec/ec_keyfiles.h"
#include "ec/ec_keypair.h"
#include "keyformat/ec_keyformat.h"
#include "keyformat/key_io.h"
#include "norva.h"
#include "norvausr/secure_wipe.h"

namespace eckf {

namespace {

using der::Bytes;
constexpr std::size_t F = keyform::kP256Bytes;

struct DomainHolder {
    ECDOMAIN *d = nullptr;
    int status = NRV_OK;
    DomainHolder()
    {
        int size = 0;
        d = ec_p256_domain_create(256, &size, &status);
        if (d == nullptr && status == NRV_OK)
            status = NRV_STATUS_NOMEM;
    }
    DomainHolder(const DomainHolder &) = delete;
    DomainHolder &operator=(const DomainHolder &) = delete;
    ~DomainHolder()
    {
        ec_domain_release(d);
        std::free(d);
    }
};

int domain_status(int ec_status)
{
    return ec_status == NRV_INTERNAL_NOMEM ? NRVERR_MEMORY : NRVERR_INVALID_KEY;
}

struct PointGuard {
    ECPOINT *P;
    ~PointGuard() { bnum_ec_point_free(P); }
};

// y of a compressed point already known to be on the curve.
int decompress(const ECDOMAIN *dom, const std::uint8_t *comp, std::uint8_t *y_out)
{
    BnumFrame ctx(dom->words, 0);
    if (!ctx.made() || !ctx->active)
        return NRVERR_MEMORY;
    ctx->error_control = 1;
    BnumBlockGuard block(ctx, 5);
    PointGuard W{bnum_ec_point_new(ctx)};
    if (block.block == nullptr || W.P == nullptr)
        return NRVERR_MEMORY;
    BNUM *p = block.at(0), *a = block.at(1), *b = block.at(2), *x = block.at(3), *y = block.at(4);
    bnum_from_bytes(ctx, dom->p.length, dom->p.bytes, p);
    bnum_from_bytes(ctx, dom->a.length, dom->a.bytes, a);
    bnum_from_bytes(ctx, dom->b.length, dom->b.bytes, b);
    bnum_from_bytes(ctx, static_cast<int>(F), comp + 1, x);
    bnum_ec_curve_init(ctx, a, b, p, 0);
    if (bnum_ec_point_set(ctx, x, x, comp[0] & 1, W.P) != 1 || ctx->ERNUM != 0)
        return NRVERR_INVALID_KEY;
    bnum_ec_point_get(ctx, W.P, x, y);
    bnum_to_bytes(ctx, static_cast<int>(F), y, y_out, 1);
    return ctx->ERNUM != 0 ? NRVERR_INVALID_KEY : NRV_OK;
}

} // namespace

int point_forms(const ECDOMAIN *dom, Bytes point, Point &out)
{
    ScopedBytebuf buf;
    if (!buf.init(static_cast<int>(2 * F + 1)))
        return NRV_STATUS_NOMEM;
    const bool compressed = point.size() == F + 1 && (point[0] == 0x02 || point[0] == 0x03);
    const bool full = point.size() == 2 * F + 1 && (point[0] == 0x04 || point[0] == 0x06 || point[0] == 0x07);
    if (!compressed && !full)
        return NRVERR_INVALID_KEY;
    if (compressed) {
        bytebuf_append_bytes(point.data(), static_cast<int>(point.size()), &buf.b);
    } else {
        const int parity = point[2 * F] & 1;
        // A hybrid encoding states the parity of y twice; both must agree.
        if (point[0] != 0x04 && (point[0] & 1) != parity)
            return NRVERR_INVALID_KEY;
        bytebuf_append_int(static_cast<std::uint32_t>(0x06 | parity), 1, &buf.b);
        bytebuf_append_bytes(point.data() + 1, static_cast<int>(2 * F), &buf.b);
    }
    const int v = ec_public_key_validate(nullptr, dom, 1, &buf.b);
    if (v != 0)
        return domain_status(v);
    out.compressed[0] = static_cast<std::uint8_t>(0x02 | (buf.b.bytes[0] & 1));
    std::memcpy(out.compressed + 1, point.data() + 1, F);
    out.uncompressed[0] = 0x04;
    std::memcpy(out.uncompressed + 1, point.data() + 1, F);
    if (!compressed) {
        std::memcpy(out.uncompressed + 1 + F, point.data() + 1 + F, F);
        return NRV_OK;
    }
    return decompress(dom, point.data(), out.uncompressed + 1 + F);
}

int public_from_scalar(const ECDOMAIN *dom, Bytes s, Point &out)
{
    while (!s.empty() && s[0] == 0)
        s = s.subspan(1);
    if (s.empty() || s.size() > F)
        return NRVERR_INVALID_KEY;
    // s < r, compared as equal-length big-endian numbers.
    if (s.size() == F && static_cast<std::size_t>(dom->r.length) == F &&
        std::memcmp(s.data(), dom->r.bytes, F) >= 0)
        return NRVERR_INVALID_KEY;
    ScopedBytebuf priv, pub;
    if (!priv.init(static_cast<int>(F)) || !pub.init(static_cast<int>(2 * F + 1)))
        return NRV_STATUS_NOMEM;
    bytebuf_append_bytes(s.data(), static_cast<int>(s.size()), &priv.b);
    const int g = ec_keypair_generate(nullptr, dom, nullptr, &priv.b, 0, &pub.b);
    if (g != 0 || pub.b.length != static_cast<int>(2 * F + 1))
        return g == NRV_INTERNAL_NOMEM ? NRVERR_MEMORY : NRVERR_INVALID_KEY;
    return point_forms(dom, Bytes(pub.b.bytes, 2 * F + 1), out);
}

int ecs_bytes(const keytext::KeyText &kt, keyio::SecretBuf &bytes, std::size_t &n)
{
    // One line of hex digits, perhaps after blanks: no sign, nothing after the digits.
    constexpr std::size_t kMaxDigits = 2 * (2 * F + 1);
    if (kt.lines != 1 || kt.malformed || kt.digits[0] > kMaxDigits || kt.digits[0] % 2 != 0)
        return NRVERR_INVALID_KEY;
    const char *digits = kt.line[0];
    while (*digits == ' ' || *digits == '\t')
        ++digits;
    if (std::strlen(digits) != kt.digits[0])
        return NRVERR_INVALID_KEY;
    if (!bytes.alloc(kt.digits[0] / 2))
        return NRV_STATUS_NOMEM;
    auto hex = [](char h) { return std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i < kt.digits[0] / 2; ++i)
        bytes.p[i] = static_cast<std::uint8_t>(hex(digits[2 * i]) << 4 | hex(digits[2 * i + 1]));
    n = kt.digits[0] / 2;
    return NRV_OK;
}

bool is_point_encoding(Bytes b)
{
    return (b.size() == F + 1 && (b[0] == 0x02 || b[0] == 0x03)) ||
           (b.size() == 2 * F + 1 && (b[0] == 0x04 || b[0] == 0x06 || b[0] == 0x07));
}

int export_bytes(Bytes key, int flags, unsigned char *out, int *len)
{
    DomainHolder dom;
    if (dom.status != NRV_OK)
        return dom.status;
    Point pt;
    keyform::Parts parts;
    const bool compressed = (flags & NRVPAR_KEY_COMPRESSED) != 0;
    int status;
    if (is_point_encoding(key)) {
        status = point_forms(dom.d, key, pt);
        parts.form = keyform::Form::ec_public_spki;
    } else {
        status = public_from_scalar(dom.d, key, pt);
        parts.form = (flags & NRVPAR_KEY_TRADITIONAL) ? keyform::Form::ec_private_sec1
                                                      : keyform::Form::ec_private_pkcs8;
        while (!key.empty() && key[0] == 0)
            key = key.subspan(1);
        parts.s = key;
    }
    if (status != NRV_OK)
        return status;
    parts.point = compressed ? Bytes(pt.compressed) : Bytes(pt.uncompressed);
    return keyio::write_key(parts, flags, out, len);
}

int export_text(const keytext::KeyText &kt, int flags, unsigned char *out, int *len)
{
    keyio::SecretBuf key;
    std::size_t n = 0;
    const int status = ecs_bytes(kt, key, n);
    return status != NRV_OK ? status : export_bytes(der::Bytes(key.p, n), flags, out, len);
}

int import_parts(const keyform::Parts &parts, int *which)
{
    if (keyform::is_rsa(parts.form))
        return NRVERR_NOT_SUPPORTED;
    DomainHolder dom;
    if (dom.status != NRV_OK)
        return dom.status;
    Point ours;
    const bool priv = keyform::is_private(parts.form);
    int status = priv ? public_from_scalar(dom.d, parts.s, ours) : point_forms(dom.d, parts.point, ours);
    if (status != NRV_OK)
        return status;
    if (priv && !parts.point.empty()) {
        Point given;
        status = point_forms(dom.d, parts.point, given);
        if (status != NRV_OK)
            return status;
        if (std::memcmp(given.uncompressed, ours.uncompressed, sizeof ours.uncompressed) != 0)
            return NRVERR_INVALID_KEY;
    }
    ScopedBytebuf pub, s;
    if (!pub.init(static_cast<int>(F + 1)) || !s.init(static_cast<int>(F)))
        return NRV_STATUS_NOMEM;
    bytebuf_append_bytes(ours.compressed, static_cast<int>(F + 1), &pub.b);
    if (priv) {
        Bytes v = parts.s;
        while (!v.empty() && v[0] == 0)
            v = v.subspan(1);
        bytebuf_append_bytes(v.data(), static_cast<int>(v.size()), &s.b);
    }
    status = ec_write_key_files(&pub.b, priv ? &s.b : nullptr);
    if (status == NRV_OK && which != nullptr)
        *which = priv ? NRVPAR_PRIVKEY : NRVPAR_PUBKEY;
    return status;
}

} // namespace eckf

int nrv_export_ec_key(const char *path, int flags, unsigned char *out, int *len)
{
    if (path == nullptr || len == nullptr)
        return NRVERR_INVALID_NULL;
    if (!keyio::valid_flags(flags, NRVPAR_KEY_PEM | NRVPAR_KEY_DER | NRVPAR_KEY_TRADITIONAL |
                                       NRVPAR_KEY_COMPRESSED))
        return NRVERR_INVALID_INPUT;
    keytext::KeyText kt;
    const int status = keytext::read(path, kt);
    return status != NRV_OK ? status : eckf::export_text(kt, flags, out, len);
}

int nrv_import_ec_key(const unsigned char *data, int len, int flags, int *which)
{
    keyio::SecretBuf der;
    keyform::Parts parts;
    const int status = keyio::read_key(data, len, flags, der, parts);
    if (status != NRV_OK)
        return status;
    return eckf::import_parts(parts, which);
}
