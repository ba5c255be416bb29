// EMSA-PSS and EMSA-PKCS1-v1_5 with SHA-256.
#include "sign/rsa_sig_encoding.h"

#include <cstring>

#include "bytebuf.h"
#include "norvausr/secure_wipe.h"
#include "rsa/oaep.h"
#include "digests/sha256.h"

namespace {

constexpr int h = kSigHashLen;
constexpr int s_len = kPssSaltLen;

// H = SHA-256(0x00 * 8 || digest || salt), the hash of PSS's M'.
void pss_hash(const unsigned char digest[h], const unsigned char *salt, unsigned char out[h])
{
    static const unsigned char zeros[8] = {};
    SHA256STATE st;
    sha256_start(&st);
    sha256_add_bytes(&st, zeros, sizeof zeros);
    sha256_add_bytes(&st, digest, h);
    sha256_add_bytes(&st, salt, s_len);
    sha256_finish(&st, out);
    nrv_secure_wipe(&st, sizeof st);
}

// db ^= MGF1-SHA-256(seed, len). False when the mask's buffer cannot be had.
bool xor_mask(const unsigned char seed[h], unsigned char *db, int len)
{
    ScopedBytebuf mask;
    if (!mask.init(len))
        return false;
    const BYTEBUF seed_view{h, h, const_cast<unsigned char *>(seed)};
    mgf1(&seed_view, len, &mask.b);
    if (mask.b.length != len)
        return false;
    // XOR undoes itself, so the same call masks in pss_encode and unmasks in pss_verify.
    for (int i = 0; i < len; i++)
        db[i] ^= mask.b.bytes[i];
    return true;
}

// DigestInfo of SHA-256 (RFC 8017 section 9.2, note 1), followed by the 32 digest bytes.
constexpr unsigned char k_digest_info[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

} // namespace

bool pss_encode(const unsigned char digest[h], const unsigned char salt[s_len], int mod_bits, unsigned char *em)
{
    const int em_len = pss_em_len(mod_bits);
    // The shortest modulus that passes has 522 bits: em_len is 66, db_len is 33, and no zero
    // padding remains before the 0x01.
    if (mod_bits < 2 || em_len < h + s_len + 2)
        return false;
    const int db_len = em_len - h - 1;
    unsigned char *db = em, *hash = em + db_len;
    pss_hash(digest, salt, hash);
    std::memset(db, 0, static_cast<std::size_t>(db_len - s_len - 1));
    db[db_len - s_len - 1] = 0x01;
    std::memcpy(db + db_len - s_len, salt, s_len);
    if (!xor_mask(hash, db, db_len))
        return false;
    // The bits above mod_bits - 1 are cleared so that EM stays below the modulus.
    db[0] &= static_cast<unsigned char>(0xff >> (8 * em_len - (mod_bits - 1)));
    em[em_len - 1] = 0xbc;
    return true;
}

bool pss_verify(const unsigned char digest[h], const unsigned char *em, int mod_bits)
{
    const int em_len = pss_em_len(mod_bits);
    // The length test comes before the trailer test, so em is not indexed with a length too small
    // for the layout.
    if (mod_bits < 2 || em_len < h + s_len + 2 || em[em_len - 1] != 0xbc)
        return false;
    const unsigned top_mask = 0xff >> (8 * em_len - (mod_bits - 1));
    if (em[0] & ~top_mask & 0xff)
        return false;
    const int db_len = em_len - h - 1;
    ScopedBytebuf work;
    if (!work.init(db_len))
        return false;
    unsigned char *db = work.b.bytes;
    std::memcpy(db, em, static_cast<std::size_t>(db_len));
    const unsigned char *hash = em + db_len;
    if (!xor_mask(hash, db, db_len))
        return false;
    // The encoder cleared these bits after masking, so unmasking leaves the mask's own bits here.
    // Without this step a valid block could fail the zero padding test; for 2048 bits top_mask is
    // 0x7f and one bit is dropped.
    db[0] &= static_cast<unsigned char>(top_mask);
    const int ps_len = db_len - s_len - 1;
    for (int i = 0; i < ps_len; i++)
        if (db[i] != 0)
            return false;
    if (db[ps_len] != 0x01)
        return false;
    unsigned char expect[h];
    pss_hash(digest, db + db_len - s_len, expect);
    const bool same = std::memcmp(expect, hash, h) == 0;
    nrv_secure_wipe(expect, sizeof expect);
    return same;
}

bool pkcs1_sig_encode(const unsigned char digest[h], int k, unsigned char *em)
{
    const int t_len = static_cast<int>(sizeof k_digest_info) + h;
    if (k < t_len + 11)
        return false;
    em[0] = 0x00;
    em[1] = 0x01;
    // With k = 256, t_len is 51: 202 bytes of 0xff fill indexes 2 to 203, the zero is at 204, the
    // DigestInfo starts at 205 and the digest at 224.
    std::memset(em + 2, 0xff, static_cast<std::size_t>(k - t_len - 3));
    em[k - t_len - 1] = 0x00;
    std::memcpy(em + k - t_len, k_digest_info, sizeof k_digest_info);
    std::memcpy(em + k - h, digest, h);
    return true;
}
