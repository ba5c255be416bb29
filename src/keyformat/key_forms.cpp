// Reading and writing the standard key structures.
#include "keyformat/key_forms.h"

#include <cstring>

#include "norva.h"

namespace keyform {

namespace {

using der::Bytes;
using der::Reader;

// Turns DER into Parts and Parts back into DER. decode checks the whole tree first, then
// decode_any looks at the first two tags through a copy of the reader and hands the untouched
// reader to the matching parser, which fills the form and the byte views. encode goes the other
// way and builds each structure from its last element to its first, so that wrap can put a header
// in front of content whose length is already known.
constexpr std::uint8_t kRsaOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr std::uint8_t kEcOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr std::uint8_t kP256Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr std::uint8_t kE65537[] = {0x01, 0x00, 0x01};

constexpr int kBad = NRVERR_INVALID_INPUT;
constexpr int kUnsupported = NRVERR_NOT_SUPPORTED;

// An exact three-byte match. The size test comes first and keeps memcmp inside e; an exponent of
// 3, stored in one byte, already fails there.
bool is_65537(Bytes e)
{
    return e.size() == sizeof kE65537 && std::memcmp(e.data(), kE65537, sizeof kE65537) == 0;
}

// Reads a whole buffer as exactly one SEQUENCE.
bool open_sequence(Bytes der, Reader &seq)
{
    // seq ends up at the first element inside, while at_end on the outer reader rejects bytes that
    // follow the sequence.
    Reader r{der};
    return r.enter(der::kSequence, seq) && r.at_end();
}

// RSAPrivateKey, inside the sequence.
int rsa_private(Reader &seq, Parts &out)
{
    long version;
    if (!seq.small_uint(version))
        return kBad;
    if (!seq.uint(out.n) || !seq.uint(out.e) || !seq.uint(out.d) || !seq.uint(out.p) ||
        !seq.uint(out.q) || !seq.uint(out.dp) || !seq.uint(out.dq) || !seq.uint(out.qinv))
        return kBad;
    // Answered before the at_end test below, because the extra element would otherwise make an
    // unsupported key look malformed.
    if (version == 1) // otherPrimeInfos follow: a multi-prime key
        return kUnsupported;
    if (version != 0 || !seq.at_end())
        return kBad;
    // The exponent is judged last, so kUnsupported is given only once the rest of the structure
    // has held.
    return is_65537(out.e) ? 0 : kUnsupported;
}

// Takes exactly n and e; a third element is malformed. Serves both the bare PKCS#1 form and the
// sequence inside SubjectPublicKeyInfo.
int rsa_public(Reader &seq, Parts &out)
{
    if (!seq.uint(out.n) || !seq.uint(out.e) || !seq.at_end())
        return kBad;
    return is_65537(out.e) ? 0 : kUnsupported;
}

// The namedCurve parameter of an EC key (RFC 5480): prime256v1 only.
int ec_curve(Reader &r)
{
    if (r.oid(Bytes(kP256Oid)))
        return 0;
    // The peeks rely on a failed oid() leaving the reader on the same element.
    if (r.peek(der::kOid) || r.peek(der::kSequence) || r.peek(der::kNull))
        return kUnsupported; // another named curve, explicit parameters, implicitCurve
    return kBad;
}

enum class Algorithm { rsa, ec };

// Reads the identifier that PKCS#8 and SubjectPublicKeyInfo share and leaves r just after it. alg
// is set only for a known OID, so callers must look at the status before using it.
int algorithm_identifier(Reader &r, Algorithm &alg)
{
    Reader a;
    if (!r.enter(der::kSequence, a))
        return kBad;
    if (a.oid(Bytes(kRsaOid))) {
        alg = Algorithm::rsa;
        // The RSA parameters may be NULL or absent. Anything else stays unread and fails the
        // at_end test.
        if (a.peek(der::kNull) && !a.null())
            return kBad;
        return a.at_end() ? 0 : kBad;
    }
    if (a.oid(Bytes(kEcOid))) {
        alg = Algorithm::ec;
        const int st = ec_curve(a);
        if (st != 0)
            return st;
        return a.at_end() ? 0 : kBad;
    }
    // Neither known OID matched: a readable OID names some other algorithm, and anything else is
    // malformed.
    der::Item oid;
    return a.expect(der::kOid, oid) ? kUnsupported : kBad;
}

// ECPrivateKey (RFC 5915), inside the sequence; the curve parameters are required outside
// PKCS#8 and optional (but checked) inside.
int ec_private(Reader &seq, bool params_required, Parts &out)
{
    long version;
    der::Item s;
    // Only the length is tested here, not the scalar's range. A scalar stored in 31 bytes passes
    // and gets its leading zero back in write_ec_private.
    if (!seq.small_uint(version) || version != 1 || !seq.expect(der::kOctetString, s) ||
        s.body.empty() || s.body.size() > kP256Bytes)
        return kBad;
    out.s = s.body;
    Reader params, pub;
    if (seq.enter(der::kContext0, params)) {
        const int st = ec_curve(params);
        if (st != 0)
            return st;
        if (!params.at_end())
            return kBad;
    } else if (params_required) {
        return kBad;
    }
    // The public key is optional; without it out.point stays empty, as decode reset it, and
    // write_ec_private then leaves the element out.
    if (seq.enter(der::kContext1, pub)) {
        if (!pub.bit_string(out.point) || !pub.at_end())
            return kBad;
    }
    return seq.at_end() ? 0 : kBad;
}

// Unwraps PKCS#8: the algorithm decides how the octet string is parsed. out.form is set before the
// inner parser runs, since decode later compares it with the label.
int private_key_info(Reader &seq, Parts &out)
{
    long version;
    if (!seq.small_uint(version))
        return kBad;
    Algorithm alg{};
    int st = algorithm_identifier(seq, alg);
    if (st != 0)
        return st;
    der::Item key, attributes;
    if (!seq.expect(der::kOctetString, key))
        return kBad;
    // The result is ignored on purpose, as the attributes are optional; when present they must be
    // stepped over for at_end to hold.
    seq.expect(der::kContext0, attributes); // attributes carry nothing we use
    // Must come before the at_end test, which the additional public key field would fail as
    // malformed.
    if (version == 1)
        return kUnsupported; // OneAsymmetricKey with its own public key field
    if (version != 0 || !seq.at_end())
        return kBad;
    Reader inner;
    if (!open_sequence(key.body, inner))
        return kBad;
    if (alg == Algorithm::rsa) {
        out.form = Form::rsa_private_pkcs8;
        return rsa_private(inner, out);
    }
    out.form = Form::ec_private_pkcs8;
    // The curve was already required in the algorithm identifier, so the inner parameters may be
    // missing.
    return ec_private(inner, false, out);
}

int subject_public_key_info(Reader &seq, Parts &out)
{
    Algorithm alg{};
    int st = algorithm_identifier(seq, alg);
    if (st != 0)
        return st;
    Bytes key;
    if (!seq.bit_string(key) || !seq.at_end())
        return kBad;
    // An RSA key is a sequence of its own inside the bit string, whereas an EC key is the bare
    // point, so only the RSA branch opens another reader.
    if (alg == Algorithm::rsa) {
        out.form = Form::rsa_public_spki;
        Reader inner;
        if (!open_sequence(key, inner))
            return kBad;
        return rsa_public(inner, out);
    }
    out.form = Form::ec_public_spki;
    out.point = key;
    // The point is only required to be non-empty; its encoding is not looked at here.
    return key.empty() ? kBad : 0;
}

// Tells the structure from the tags of its first elements.
int decode_any(Bytes der, Parts &out)
{
    Reader seq;
    if (!open_sequence(der, seq))
        return kBad;
    // A copy does the looking, so seq still stands at the first element when a parser takes over.
    Reader look = seq;
    der::Item first, second;
    if (!look.next(first) || !look.next(second))
        return kBad;
    if (first.tag == der::kInteger) {
        switch (second.tag) {
        case der::kInteger: {
            // Two integers and nothing more are n and e. In the private form the same two places
            // hold the version and n, with more integers after them.
            if (look.at_end()) {
                out.form = Form::rsa_public_pkcs1;
                return rsa_public(seq, out);
            }
            out.form = Form::rsa_private_pkcs1;
            return rsa_private(seq, out);
        }
        case der::kSequence:
            return private_key_info(seq, out);
        case der::kOctetString:
            out.form = Form::ec_private_sec1;
            return ec_private(seq, true, out);
        default:
            return kBad;
        }
    }
    if (first.tag == der::kSequence) {
        if (second.tag == der::kBitString)
            return subject_public_key_info(seq, out);
        if (second.tag == der::kOctetString)
            return kUnsupported; // EncryptedPrivateKeyInfo
    }
    return kBad;
}

void write_curve(der::Writer &w)
{
    w.oid(Bytes(kP256Oid));
}

void write_algorithm(der::Writer &w, bool rsa)
{
    const std::size_t m = w.mark();
    if (rsa) {
        w.null();
        w.oid(Bytes(kRsaOid));
    } else {
        write_curve(w);
        w.oid(Bytes(kEcOid));
    }
    // Parameters went in before the OID because writing runs backwards; the wrap closes both into
    // one sequence.
    w.wrap(der::kSequence, m);
}

void write_rsa_private(der::Writer &w, const Parts &k)
{
    const std::size_t m = w.mark();
    // Reverse of the order rsa_private reads, with the version written last so that it comes
    // first.
    for (Bytes v : {k.qinv, k.dq, k.dp, k.q, k.p, k.d, k.e, k.n})
        w.uint(v);
    w.small_uint(0);
    w.wrap(der::kSequence, m);
}

void write_rsa_public(der::Writer &w, const Parts &k)
{
    const std::size_t m = w.mark();
    w.uint(k.e);
    w.uint(k.n);
    w.wrap(der::kSequence, m);
}

void write_ec_private(der::Writer &w, const Parts &k, bool with_params)
{
    const std::size_t m = w.mark();
    if (!k.point.empty()) {
        // Both marks are taken at the same place: b closes the bit string, then c closes the
        // context tag around it.
        const std::size_t c = w.mark();
        const std::size_t b = w.mark();
        w.bytes(k.point);
        w.wrap_bit_string(b);
        w.wrap(der::kContext1, c);
    }
    if (with_params) {
        const std::size_t c = w.mark();
        write_curve(w);
        w.wrap(der::kContext0, c);
    }
    // The scalar as an octet string of the order's length, leading zeros kept (RFC 5915).
    const std::size_t o = w.mark();
    // Zeros written after the scalar land in front of it. A 30-byte scalar gets two of them; one
    // of 32 bytes gets none.
    w.bytes(k.s);
    for (std::size_t i = k.s.size(); i < kP256Bytes; ++i)
        w.byte(0);
    w.wrap(der::kOctetString, o);
    w.small_uint(1);
    w.wrap(der::kSequence, m);
}

} // namespace

const char *pem_label(Form form)
{
    switch (form) {
    case Form::rsa_private_pkcs1: return "RSA PRIVATE KEY";
    case Form::rsa_public_pkcs1: return "RSA PUBLIC KEY";
    case Form::ec_private_sec1: return "EC PRIVATE KEY";
    case Form::rsa_private_pkcs8:
    case Form::ec_private_pkcs8: return "PRIVATE KEY";
    case Form::rsa_public_spki:
    case Form::ec_public_spki: return "PUBLIC KEY";
    }
    return "";
}

bool is_rsa(Form form)
{
    return form == Form::rsa_private_pkcs1 || form == Form::rsa_private_pkcs8 ||
           form == Form::rsa_public_pkcs1 || form == Form::rsa_public_spki;
}

bool is_private(Form form)
{
    return form == Form::rsa_private_pkcs1 || form == Form::rsa_private_pkcs8 ||
           form == Form::ec_private_sec1 || form == Form::ec_private_pkcs8;
}

// Runs before the structure is parsed, so an encrypted key is told from an unknown label by its
// label alone.
int check_label(const char *label)
{
    for (const char *l : {"RSA PRIVATE KEY", "RSA PUBLIC KEY", "EC PRIVATE KEY", "PRIVATE KEY",
                          "PUBLIC KEY"})
        if (std::strcmp(label, l) == 0)
            return 0;
    return std::strcmp(label, "ENCRYPTED PRIVATE KEY") == 0 ? kUnsupported : kBad;
}

int decode(Bytes der, const char *label, Parts &out)
{
    // Clears views left from an earlier call, which could point into a buffer that is gone.
    out = Parts{};
    // The whole tree first: a malformed element anywhere is malformed input, whatever the
    // elements before it say.
    if (!der::well_formed(der))
        return kBad;
    if (label != nullptr) {
        const int st = check_label(label);
        if (st != 0)
            return st;
    }
    const int st = decode_any(der, out);
    // An unsupported result also returns before the comparison below because out.form may not have
    // been set, as with an encrypted key.
    if (st == kBad || label == nullptr)
        return st;
    // A key we do not take still has to be what its label says to get that answer.
    if (st == kUnsupported)
        return st;
    // Both PKCS#8 forms share one label, so RSA and EC pass alike under "PRIVATE KEY"; a SEC1 key
    // under that label is malformed.
    return std::strcmp(pem_label(out.form), label) == 0 ? 0 : kBad;
}

// Uses k.form to choose the layout and trusts the caller to have filled the matching parts. The
// output depends only on k, which lets write_key run it once to count and again to write.
void encode(der::Writer &w, const Parts &k)
{
    switch (k.form) {
    case Form::rsa_private_pkcs1:
        write_rsa_private(w, k);
        break;
    case Form::rsa_public_pkcs1:
        write_rsa_public(w, k);
        break;
    case Form::ec_private_sec1:
        write_ec_private(w, k, true);
        break;
    case Form::rsa_private_pkcs8:
    case Form::ec_private_pkcs8: {
        const bool rsa = k.form == Form::rsa_private_pkcs8;
        const std::size_t m = w.mark();
        // The key is the last element of PrivateKeyInfo, so its octet string and the whole
        // sequence end at the same mark.
        const std::size_t o = w.mark();
        if (rsa)
            write_rsa_private(w, k);
        else
            write_ec_private(w, k, false);
        w.wrap(der::kOctetString, o);
        write_algorithm(w, rsa);
        w.small_uint(0);
        w.wrap(der::kSequence, m);
        break;
    }
    case Form::rsa_public_spki:
    case Form::ec_public_spki: {
        const bool rsa = k.form == Form::rsa_public_spki;
        const std::size_t m = w.mark();
        // As with PKCS#8, the bit string is the last element and shares its end with the outer
        // sequence.
        const std::size_t b = w.mark();
        if (rsa)
            write_rsa_public(w, k);
        else
            w.bytes(k.point);
        w.wrap_bit_string(b);
        write_algorithm(w, rsa);
        w.wrap(der::kSequence, m);
        break;
    }
    }
}

} // namespace keyform
