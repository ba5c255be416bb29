// EME-OAEP encoding and decoding with SHA-256.
#include "rsa/oaep.h"

#include "ct/ct_util.h"
#include "norvausr/secure_wipe.h"
#include "digests/sha256.h"

namespace {

constexpr int h = OAEP_HASH_LEN;

// A counter, when given, is hashed after the data, most significant byte first, so 1 adds 0, 0, 0,
// 1.
void sha256_of(const BYTEBUF *data, const uint32_t *counter, unsigned char out[h])
{
    SHA256STATE st;
    sha256_start(&st);
    if (data && data->length > 0)
        sha256_add_bytes(&st, data->bytes, static_cast<size_t>(data->length));
    if (counter)
        for (int shift = 24; shift >= 0; shift -= 8)
            sha256_add_byte(&st, static_cast<int>(*counter >> shift));
    sha256_finish(&st, out);
    nrv_secure_wipe(&st, sizeof st);
}

// SHA-256 of the empty label.
void label_hash(unsigned char out[h]) { sha256_of(nullptr, nullptr, out); }

} // namespace

void digest_bytes(const BYTEBUF *data, const uint32_t *counter, BYTEBUF *out)
{
    if (!out)
        return;
    unsigned char t[h];
    // Hashed before out is cleared, so out may be the same buffer as data.
    sha256_of(data, counter, t);
    bytebuf_clear(out);
    bytebuf_append_bytes(t, h, out);
    nrv_secure_wipe(t, sizeof t);
}

// Appends hashes of seed and counter until L bytes are written, cutting the last one: with 32-byte
// hashes, L = 48 takes 32 bytes, then 16. out is cleared first, so it must not be seed.
void mgf1(const BYTEBUF *seed, int L, BYTEBUF *out)
{
    if (!out)
        return;
    bytebuf_clear(out);
    unsigned char t[h];
    for (uint32_t counter = 0; static_cast<int64_t>(counter) * h < L; counter++) {
        sha256_of(seed, &counter, t);
        const int missing = L - static_cast<int>(counter) * h;
        bytebuf_append_bytes(t, missing < h ? missing : h, out);
    }
    nrv_secure_wipe(t, sizeof t);
}

int oaep_encode(const BYTEBUF *m, STRONGRNG *generator, int sbits, BYTEBUF *f)
{
    if (!m || !generator || !f || m == f || sbits < 0)
        return 0;
    const int olen = sbits / 8;
    // Zero bytes left for padding: with sbits 2047, olen is 255 and ps is 190 minus the message
    // length, so 190 bytes is the longest message.
    const int ps = olen - 2 * h - 1 - m->length;
    if (ps < 0 || f->capacity < olen)
        return 0;

    ScopedBytebuf seed, masked_db;
    if (!seed.init(h) || !masked_db.init(olen - h))
        return 0;

    // f = DB = lHash || PS || 0x01 || M
    unsigned char lhash[h];
    label_hash(lhash);
    bytebuf_clear(f);
    bytebuf_append_bytes(lhash, h, f);
    bytebuf_append_repeat(0, ps, f);
    bytebuf_append_repeat(0x01, 1, f);
    bytebuf_append(m, f);

    bytebuf_fill_random(generator, h, &seed.b);
    mgf1(&seed.b, olen - h, &masked_db.b);
    // The result goes into masked_db, which frees f to take the seed mask next.
    bytebuf_xor(f, &masked_db.b);

    mgf1(&masked_db.b, h, f);
    bytebuf_xor(&seed.b, f);
    bytebuf_append(&masked_db.b, f);
    return 1;
}

int oaep_decode(BYTEBUF *f, int sbits, BYTEBUF *out) { return oaep_decode_verdict(f, sbits, out, ~uint64_t{0}); }

int oaep_decode_verdict(BYTEBUF *f, int sbits, BYTEBUF *out, uint64_t accept)
{
    if (!f || !out || sbits < 0)
        return 0;
    const int olen = sbits / 8;
    if (olen < 2 * h + 1 || !bytebuf_pad_left(f, olen + 1))
        return 0;

    ScopedBytebuf seed, db;
    if (!seed.init(h) || !db.init(olen - h))
        return 0;

    // maskedDB lives in f from offset h + 1; a view over it feeds the mask generator.
    BYTEBUF masked_db{olen - h, olen - h, f->bytes + 1 + h};
    mgf1(&masked_db, h, &seed.b);
    for (int i = 0; i < h; i++)
        seed.b.bytes[i] ^= f->bytes[1 + i];
    mgf1(&seed.b, olen - h, &db.b);
    bytebuf_xor(&masked_db, &db.b);

    // Every check folds into one mask, and so does the place of the 0x01: no branch, index or
    // early exit depends on the block until the verdict, so the time does not tell which check
    // failed, nor where the message starts.
    unsigned char lhash[h];
    label_hash(lhash);
    uint64_t good = accept & ct::eq_mask(f->bytes[0], 0);
    uint64_t diff = 0;
    for (int i = 0; i < h; i++)
        diff |= static_cast<uint64_t>(db.b.bytes[i] ^ lhash[i]);
    good &= ct::eq_mask(diff, 0);
    uint64_t looking = ~uint64_t{0}; // still inside the zero run
    uint64_t one_at = 0;
    for (int i = h; i < db.b.length; i++) {
        const uint64_t byte = db.b.bytes[i];
        const uint64_t first_non_zero = looking & ~ct::eq_mask(byte, 0);
        good &= ~first_non_zero | ct::eq_mask(byte, 0x01);
        one_at = ct::select_word(first_non_zero, static_cast<uint64_t>(i), one_at);
        looking &= ct::eq_mask(byte, 0);
    }
    good &= ~looking;
    CT_VERDICT(&good, sizeof good);
    if (!good)
        return 0;

    // Accepted: where the message starts is its length, which the caller is given.
    CT_DECLASSIFY(&one_at, sizeof one_at);
    const int at = static_cast<int>(one_at);
    bytebuf_clear(out);
    bytebuf_append_bytes(db.b.bytes + at + 1, db.b.length - at - 1, out);
    return 1;
}
