// OAEP with a label, for keys used the standard way (age's ssh-rsa stanzas).
#include "rsa/oaep_label.h"

#include <cstdint>

#include "digests/sha256.h"
#include "norvausr/os_entropy.h"
#include "norvausr/wiped_buffer.h"
#include "norvausr/secure_wipe.h"

namespace {

constexpr std::size_t h = 32;

void sha256_bytes(const unsigned char *p, std::size_t n, unsigned char out[h])
{
    SHA256STATE st;
    sha256_start(&st);
    if (n > 0)
        sha256_add_bytes(&st, p, n);
    sha256_finish(&st, out);
}

// out[0..n) ^= MGF1-SHA-256(seed)[0..n).
void mgf1_xor(const unsigned char *seed, std::size_t seed_len, unsigned char *out, std::size_t n)
{
    unsigned char t[h];
    for (std::uint32_t counter = 0; static_cast<std::size_t>(counter) * h < n; counter++) {
        SHA256STATE st;
        sha256_start(&st);
        sha256_add_bytes(&st, seed, seed_len);
        for (int shift = 24; shift >= 0; shift -= 8)
            sha256_add_byte(&st, static_cast<int>(counter >> shift));
        sha256_finish(&st, t);
        const std::size_t at = counter * h, left = n - at;
        for (std::size_t i = 0; i < (left < h ? left : h); i++)
            out[at + i] ^= t[i];
    }
    nrv_secure_wipe(t, sizeof t);
}

} // namespace

int oaep_label_encode(const unsigned char *m, std::size_t m_len, const unsigned char *label, std::size_t label_len,
                      std::size_t k, unsigned char *em)
{
    if (k < 2 * h + 2 || m_len > k - 2 * h - 2)
        return 0;
    unsigned char *seed = em + 1, *db = em + 1 + h;
    const std::size_t db_len = k - h - 1;
    em[0] = 0;
    sha256_bytes(label, label_len, db);
    for (std::size_t i = h; i < db_len - m_len - 1; i++)
        db[i] = 0;
    db[db_len - m_len - 1] = 0x01;
    for (std::size_t i = 0; i < m_len; i++)
        db[db_len - m_len + i] = m[i];
    if (!nrv_os_entropy(seed, h)) {
        nrv_secure_wipe(em, k);
        return 0;
    }
    mgf1_xor(seed, h, db, db_len);
    mgf1_xor(db, db_len, seed, h);
    return 1;
}

int oaep_label_decode(const unsigned char *em, std::size_t k, const unsigned char *label, std::size_t label_len,
                      unsigned char *m, std::size_t m_len)
{
    for (std::size_t i = 0; i < m_len; i++)
        m[i] = 0;
    if (k < 2 * h + 2 || m_len > k - 2 * h - 2)
        return 0;
    WipedBuffer work(k);
    if (!work.data())
        return 0;
    unsigned char *w = work.data();
    for (std::size_t i = 0; i < k; i++)
        w[i] = em[i];
    unsigned char *seed = w + 1, *db = w + 1 + h;
    const std::size_t db_len = k - h - 1;
    mgf1_xor(db, db_len, seed, h);
    mgf1_xor(seed, h, db, db_len);

    // The message of m_len bytes sits at a fixed place, so every check is a fixed comparison.
    unsigned char lhash[h];
    sha256_bytes(label, label_len, lhash);
    unsigned bad = w[0];
    for (std::size_t i = 0; i < h; i++)
        bad |= static_cast<unsigned>(db[i] ^ lhash[i]);
    const std::size_t one_at = db_len - m_len - 1;
    for (std::size_t i = h; i < one_at; i++)
        bad |= db[i];
    bad |= static_cast<unsigned>(db[one_at] ^ 0x01);
    const unsigned keep = 0u - (1u & ((bad - 1u) >> 8)); // all ones when bad == 0
    for (std::size_t i = 0; i < m_len; i++)
        m[i] = static_cast<unsigned char>(db[one_at + 1 + i] & keep);
    return static_cast<int>(keep & 1u);
}
