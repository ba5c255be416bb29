// Wrapping and unwrapping the file key for each recipient kind, with the checks age asks of an
// identity: exact argument counts, canonical base64 of the right length, a 32-byte body before
// any decryption (against partitioning oracles).
#include "seal/age_stanzas.h"

#include <cstring>

#include "ciphers/chacha20_poly1305.h"
#include "curve25519/x25519.h"
#include "digests/hkdf_sha256.h"
#include "digests/sha256.h"
#include "kdf/scrypt.h"
#include "norvausr/os_entropy.h"
#include "norvausr/secure_wipe.h"
#include "norvausr/wiped_buffer.h"
#include "rsa/oaep_label.h"
#include "rsa_key_records.h"
#include "rsa/rsa_ops.h"
#include "seal/age_base64.h"

namespace {

constexpr char kX25519Info[] = "age-encryption.org/v1/X25519";
constexpr char kScryptLabel[] = "age-encryption.org/v1/scrypt";
constexpr char kSshRsaLabel[] = "age-encryption.org/v1/ssh-rsa";
const unsigned char kZeroNonce[12] = {0};

const unsigned char *bytes(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

// Decodes an argument that must be the canonical base64 of exactly n bytes.
bool arg_bytes(const std::string &arg, unsigned char *out, std::size_t n)
{
    std::size_t got = 0;
    return age_b64_decode(arg.data(), arg.size(), out, n, &got) && got == n;
}

void x25519_wrap_key(const unsigned char shared[32], const unsigned char share[32], const unsigned char recipient[32],
                     unsigned char key[32])
{
    unsigned char salt[64];
    std::memcpy(salt, share, 32);
    std::memcpy(salt + 32, recipient, 32);
    hkdf_sha256(salt, sizeof salt, shared, 32, bytes(kX25519Info), sizeof kX25519Info - 1, key, 32);
}

// The file key out of a 32-byte body under the wrap key.
bool open_body(const unsigned char key[32], const AgeStanza &s, unsigned char file_key[16])
{
    unsigned char body[32];
    std::memcpy(body, s.body.data(), 32);
    const bool ok = chacha20_poly1305_open(key, kZeroNonce, nullptr, 0, body, 16, file_key) == 1;
    nrv_secure_wipe(body, sizeof body);
    return ok;
}

void seal_body(const unsigned char key[32], const unsigned char file_key[16], AgeStanza &out)
{
    out.body.assign(32, 0);
    chacha20_poly1305_seal(key, kZeroNonce, nullptr, 0, file_key, 16, out.body.data());
}

void append_string(std::string &wire, const unsigned char *p, std::size_t n)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        wire += static_cast<char>((n >> shift) & 0xff);
    wire.append(reinterpret_cast<const char *>(p), n);
}

void append_mpint(std::string &wire, const unsigned char *p, std::size_t n)
{
    while (n > 0 && p[0] == 0)
        p++, n--;
    std::string v;
    if (n > 0 && (p[0] & 0x80))
        v += '\0';
    v.append(reinterpret_cast<const char *>(p), n);
    append_string(wire, bytes(v.data()), v.size());
}

bool read_u32(const unsigned char *&p, const unsigned char *end, std::size_t &v)
{
    if (end - p < 4)
        return false;
    v = static_cast<std::size_t>(p[0]) << 24 | static_cast<std::size_t>(p[1]) << 16 | static_cast<std::size_t>(p[2]) << 8 | p[3];
    p += 4;
    return true;
}

bool read_string(const unsigned char *&p, const unsigned char *end, const unsigned char *&s, std::size_t &n)
{
    if (!read_u32(p, end, n) || static_cast<std::size_t>(end - p) < n)
        return false;
    s = p;
    p += n;
    return true;
}

std::string ssh_rsa_tag(const RSAPUBKEY *pub)
{
    const std::string wire = age_ssh_rsa_wire(pub);
    SHA256STATE st;
    sha256_start(&st);
    sha256_add_bytes(&st, bytes(wire.data()), wire.size());
    unsigned char digest[32];
    sha256_finish(&st, digest);
    return age_b64_encode(digest, 4);
}

} // namespace

bool age_x25519_wrap(const unsigned char recipient[32], const unsigned char file_key[16], AgeStanza &out)
{
    unsigned char secret[32], share[32], shared[32], key[32];
    bool ok = nrv_os_entropy(secret, sizeof secret) == 1;
    ok = ok && x25519_base(share, secret) == 1;
    ok = ok && x25519(shared, secret, recipient) == 1; // a low-order recipient is refused
    if (ok) {
        x25519_wrap_key(shared, share, recipient, key);
        out.args = {"X25519", age_b64_encode(share, 32)};
        seal_body(key, file_key, out);
    }
    nrv_secure_wipe(secret, sizeof secret);
    nrv_secure_wipe(shared, sizeof shared);
    nrv_secure_wipe(key, sizeof key);
    return ok;
}

int age_x25519_unwrap(const unsigned char identity[32], const AgeStanza &s, unsigned char file_key[16], const char **why)
{
    if (s.args.empty() || s.args[0] != "X25519")
        return AGE_UNWRAP_NOT_MINE;
    unsigned char share[32];
    if (s.args.size() != 2 || !arg_bytes(s.args[1], share, 32))
        return *why = "malformed X25519 stanza", AGE_UNWRAP_BAD;
    if (s.body.size() != 32)
        return *why = "malformed X25519 stanza body", AGE_UNWRAP_BAD;
    unsigned char shared[32], recipient[32], key[32];
    x25519_base(recipient, identity);
    if (!x25519(shared, identity, share)) {
        nrv_secure_wipe(shared, sizeof shared);
        return *why = "X25519 stanza with a low-order share", AGE_UNWRAP_BAD;
    }
    x25519_wrap_key(shared, share, recipient, key);
    const bool ok = open_body(key, s, file_key);
    nrv_secure_wipe(shared, sizeof shared);
    nrv_secure_wipe(key, sizeof key);
    return ok ? AGE_UNWRAP_OK : AGE_UNWRAP_NOT_MINE;
}

namespace {

bool scrypt_key(const unsigned char *pass, std::size_t pass_len, const unsigned char salt[16], unsigned log2_n,
                unsigned char key[32])
{
    unsigned char s[sizeof kScryptLabel - 1 + 16];
    std::memcpy(s, kScryptLabel, sizeof kScryptLabel - 1);
    std::memcpy(s + sizeof kScryptLabel - 1, salt, 16);
    return scrypt(pass, pass_len, s, sizeof s, log2_n, 8, 1, key, 32) == 1;
}

} // namespace

bool age_scrypt_wrap(const unsigned char *pass, std::size_t pass_len, unsigned log2_n, const unsigned char file_key[16],
                     AgeStanza &out)
{
    unsigned char salt[16], key[32];
    if (!nrv_os_entropy(salt, sizeof salt) || !scrypt_key(pass, pass_len, salt, log2_n, key))
        return false;
    out.args = {"scrypt", age_b64_encode(salt, 16), std::to_string(log2_n)};
    seal_body(key, file_key, out);
    nrv_secure_wipe(key, sizeof key);
    return true;
}

int age_scrypt_unwrap(const unsigned char *pass, std::size_t pass_len, unsigned max_log2_n, const AgeStanza &s,
                      unsigned char file_key[16], const char **why)
{
    if (s.args.empty() || s.args[0] != "scrypt")
        return AGE_UNWRAP_NOT_MINE;
    unsigned char salt[16];
    if (s.args.size() != 3 || !arg_bytes(s.args[1], salt, 16))
        return *why = "malformed scrypt stanza", AGE_UNWRAP_BAD;
    // The work factor: a decimal number without leading zeros.
    const std::string &w = s.args[2];
    if (w.empty() || w.size() > 2 || w[0] < '1' || w[0] > '9' || (w.size() == 2 && (w[1] < '0' || w[1] > '9')))
        return *why = "malformed scrypt work factor", AGE_UNWRAP_BAD;
    const unsigned log2_n = static_cast<unsigned>(std::stoi(w));
    if (log2_n > max_log2_n)
        return *why = "the scrypt work factor is too large", AGE_UNWRAP_BAD;
    if (s.body.size() != 32)
        return *why = "malformed scrypt stanza body", AGE_UNWRAP_BAD;
    unsigned char key[32];
    if (!scrypt_key(pass, pass_len, salt, log2_n, key))
        return *why = "not enough memory for the scrypt work factor", AGE_UNWRAP_BAD;
    const bool ok = open_body(key, s, file_key);
    nrv_secure_wipe(key, sizeof key);
    return ok ? AGE_UNWRAP_OK : AGE_UNWRAP_NOT_MINE;
}

std::string age_ssh_rsa_wire(const RSAPUBKEY *pub)
{
    std::string wire;
    append_string(wire, bytes("ssh-rsa"), 7);
    const unsigned char e[3] = {0x01, 0x00, 0x01};
    append_mpint(wire, e, sizeof e);
    append_mpint(wire, pub->n.bytes, static_cast<std::size_t>(pub->n.length));
    return wire;
}

std::string age_ssh_rsa_line(const RSAPUBKEY *pub)
{
    const std::string wire = age_ssh_rsa_wire(pub);
    return "ssh-rsa " + age_b64_encode_padded(bytes(wire.data()), wire.size());
}

RSAPUBKEY *age_ssh_rsa_parse(const char *text, std::size_t len, const char **why)
{
    *why = "not an ssh-rsa public key";
    if (len < 8 || std::memcmp(text, "ssh-rsa ", 8) != 0)
        return nullptr;
    std::size_t end = 8;
    while (end < len && text[end] != ' ' && text[end] != '\t')
        end++;
    WipedBuffer wire((end - 8) / 4 * 3 + 3);
    std::size_t n = 0;
    if (!wire.data() || !age_b64_decode_padded(text + 8, end - 8, wire.data(), wire.size(), &n))
        return nullptr;
    const unsigned char *p = wire.data(), *stop = wire.data() + n, *s = nullptr;
    std::size_t sn = 0;
    if (!read_string(p, stop, s, sn) || sn != 7 || std::memcmp(s, "ssh-rsa", 7) != 0)
        return nullptr;
    const unsigned char *e = nullptr, *m = nullptr;
    std::size_t en = 0, mn = 0;
    if (!read_string(p, stop, e, en) || !read_string(p, stop, m, mn) || p != stop)
        return nullptr;
    if (en != 3 || e[0] != 1 || e[1] != 0 || e[2] != 1)
        return *why = "only RSA keys with e = 65537 are taken", nullptr;
    if (mn > 0 && (m[0] & 0x80))
        return nullptr; // a negative mpint
    while (mn > 0 && m[0] == 0)
        m++, mn--;
    const std::size_t bits = mn == 0 ? 0 : 8 * mn - static_cast<std::size_t>(__builtin_clz(m[0]) - 24);
    if (bits < 2048 || bits > 16384 || !(m[mn - 1] & 1))
        return *why = "the RSA key must be odd and of 2048 to 16384 bits", nullptr;
    RSAPUBKEY *pub = rsa_pubkey_new();
    if (!pub || !bytebuf_init(&pub->n, static_cast<int>(mn))) {
        rsa_pubkey_delete(pub);
        return *why = "out of memory", nullptr;
    }
    bytebuf_append_bytes(m, static_cast<int>(mn), &pub->n);
    pub->e = 65537;
    pub->words = static_cast<int>((bits - 1) / 32 + 1);
    *why = nullptr;
    return pub;
}

bool age_ssh_rsa_wrap(const RSAPUBKEY *pub, const unsigned char file_key[16], AgeStanza &out)
{
    const std::size_t k = static_cast<std::size_t>(pub->n.length);
    ScopedBytebuf em, c;
    if (!em.init(static_cast<int>(k)) || !c.init(static_cast<int>(k)))
        return false;
    if (!oaep_label_encode(file_key, 16, bytes(kSshRsaLabel), sizeof kSshRsaLabel - 1, k, em.b.bytes))
        return false;
    em.b.length = static_cast<int>(k);
    if (rsa_public_op(nullptr, pub, &em.b, &c.b) != 0)
        return false;
    out.args = {"ssh-rsa", ssh_rsa_tag(pub)};
    out.body.assign(k, 0);
    // The ciphertext is k bytes, with leading zeros where the number is shorter.
    std::memcpy(out.body.data() + (k - static_cast<std::size_t>(c.b.length)), c.b.bytes, static_cast<std::size_t>(c.b.length));
    return true;
}

int age_ssh_rsa_unwrap(const RSAPUBKEY *pub, const RSAPRIVKEY *priv, const AgeStanza &s, unsigned char file_key[16],
                       const char **why)
{
    if (s.args.empty() || s.args[0] != "ssh-rsa")
        return AGE_UNWRAP_NOT_MINE;
    unsigned char tag[4];
    if (s.args.size() != 2 || !arg_bytes(s.args[1], tag, 4))
        return *why = "malformed ssh-rsa stanza", AGE_UNWRAP_BAD;
    if (s.args[1] != ssh_rsa_tag(pub))
        return AGE_UNWRAP_NOT_MINE;
    const std::size_t k = static_cast<std::size_t>(pub->n.length);
    if (s.body.size() != k)
        return *why = "malformed ssh-rsa stanza body", AGE_UNWRAP_BAD;
    ScopedBytebuf c, em;
    if (!c.init(static_cast<int>(k)) || !em.init(static_cast<int>(k)))
        return *why = "out of memory", AGE_UNWRAP_BAD;
    std::size_t skip = 0;
    while (skip < k && s.body[skip] == 0)
        skip++; // the ciphertext is public
    bytebuf_append_bytes(s.body.data() + skip, static_cast<int>(k - skip), &c.b);
    if (rsa_private_op(nullptr, priv, &c.b, &em.b) != 0)
        return AGE_UNWRAP_NOT_MINE;
    WipedBuffer full(k);
    if (!full.data())
        return *why = "out of memory", AGE_UNWRAP_BAD;
    const std::size_t len = static_cast<std::size_t>(em.b.length);
    std::memcpy(full.data() + (k - len), em.b.bytes, len);
    const int ok = oaep_label_decode(full.data(), k, bytes(kSshRsaLabel), sizeof kSshRsaLabel - 1, file_key, 16);
    return ok ? AGE_UNWRAP_OK : AGE_UNWRAP_NOT_MINE;
}
