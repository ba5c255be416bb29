// RSA signatures with SHA-256 on an environment's keys: RSASSA-PSS and RSASSA-PKCS1-v1_5.
#include <cstring>

#include "environment.h"
#include "norva.h"
#include "rsa/rsa_ops.h"
#include "digests/sha256.h"
#include "sign/rsa_sig_encoding.h"
#include "strong_rng.h"

namespace {

// Signs and verifies with the RSA keys held by an environment. The message calls hash their input
// and pass the digest to the digest calls, which do the RSA work. Signing encodes the digest, runs
// the private operation and pads the result to the modulus length k; verifying checks the length,
// runs the public operation and tests the recovered block for the chosen scheme. Internal failures
// reach the caller as public status codes, with out of memory kept apart from the general failure.
int catalogue_status(int internal)
{
    return internal == NRV_INTERNAL_NOMEM ? NRV_STATUS_NOMEM : NRVERR_OPERATION_FAILED;
}

// Counts down from the full byte length: 256 bytes starting with 0x03 give 2048 - 6 = 2042, as six
// shifts bring 0x03 to 0xc0. The result 0 means no usable modulus; a leading zero byte must be
// refused first, because shifting zero would never end the loop.
int public_bits(const RSAPUBKEY *pub)
{
    const BYTEBUF &n = pub->n;
    if (n.length <= 0 || n.bytes[0] == 0)
        return 0;
    int bits = 8 * n.length;
    for (unsigned top = n.bytes[0]; top < 0x80; top <<= 1)
        bits--;
    return bits;
}

void digest_of(const unsigned char *msg, int len, unsigned char out[kSigHashLen])
{
    SHA256STATE st;
    sha256_start(&st);
    sha256_add_bytes(&st, msg, static_cast<size_t>(len));
    sha256_finish(&st, out);
}

// The modulus's bit length: the public record's when it is loaded (a public number), else p·q
// computed from the private record.
int modulus_bits(const NRVENV *env)
{
    if (env->rsa_pub && public_bits(env->rsa_pub) > 0)
        return public_bits(env->rsa_pub);
    return rsa_private_modulus_bits(env->rsa_priv);
}

bool scheme_known(int scheme) { return scheme == NRVPAR_SIG_PSS || scheme == NRVPAR_SIG_PKCS1; }

} // namespace

int nrv_rsa_signature_size(NRVENV *env, int *len)
{
    if (!env || !len)
        return NRVERR_INVALID_NULL;
    if (env->rsa_priv) {
        const int bits = modulus_bits(env);
        // A result that is not positive is no length and may be an internal code, so out of memory
        // is told apart from a bad key.
        if (bits <= 0)
            return bits == NRV_INTERNAL_NOMEM ? NRV_STATUS_NOMEM : NRVERR_INVALID_KEY;
        *len = (bits + 7) / 8;
        return NRV_OK;
    }
    // public_bits accepts only a nonzero top byte, so n.length equals (bits + 7) / 8 here.
    if (env->rsa_pub && public_bits(env->rsa_pub) > 0) {
        *len = env->rsa_pub->n.length;
        return NRV_OK;
    }
    return env->rsa_pub ? NRVERR_INVALID_KEY : NRVERR_KEYS_NOT_LOADED;
}

int nrv_rsa_sign_digest(NRVENV *env, int scheme, const unsigned char *digest, unsigned char *sig, int *siglen)
{
    if (!env || !digest || !siglen)
        return NRVERR_INVALID_NULL;
    if (!scheme_known(scheme))
        return NRVERR_INVALID_INPUT;
    if (!env->rsa_priv)
        return NRVERR_PRIVKEY_NOT_LOADED;
    const int bits = modulus_bits(env);
    if (bits <= 0)
        return bits == NRV_INTERNAL_NOMEM ? NRV_STATUS_NOMEM : NRVERR_INVALID_KEY;
    const int k = (bits + 7) / 8;
    // A null sig is a size query: it stores k and returns NRV_OK without signing. A buffer that is
    // too short also gets k in *siglen, but with an error; the old value is saved first because
    // the status depends on it.
    if (!sig || *siglen < k) {
        const int capacity = *siglen;
        *siglen = k;
        return sig && capacity < k ? NRVERR_INPUT_TOO_BIG : NRV_OK;
    }
    ScopedBytebuf em, out;
    if (!em.init(k) || !out.init(k))
        return NRV_STATUS_NOMEM;
    bool encoded;
    if (scheme == NRVPAR_SIG_PSS) {
        // Only PSS draws a salt, so v1.5 signs without a generator.
        if (!env->strong_rng)
            return NRVERR_ENV_NOT_READY;
        ScopedBytebuf salt;
        if (!salt.init(kPssSaltLen))
            return NRV_STATUS_NOMEM;
        bytebuf_fill_random(env->strong_rng, kPssSaltLen, &salt.b);
        // The PSS block can be one byte shorter than the modulus: 2049 bits give k = 257 but an
        // encoded length of 256, which fits the k bytes allocated.
        em.b.length = pss_em_len(bits);
        encoded = salt.b.length == kPssSaltLen && pss_encode(digest, salt.b.bytes, bits, em.b.bytes);
    } else {
        em.b.length = k;
        encoded = pkcs1_sig_encode(digest, k, em.b.bytes);
    }
    if (!encoded)
        return NRVERR_SHORT_KEY;
    // The blinded private operation, which checks its result with the public exponent.
    const int st = rsa_private_op(nullptr, env->rsa_priv, &em.b, &out.b);
    if (st != 0)
        return catalogue_status(st);
    // A signature has a fixed width of k bytes, so a numerically small result needs its leading
    // zeros back before k bytes are copied.
    if (!bytebuf_pad_left(&out.b, k))
        return NRVERR_OPERATION_FAILED;
    std::memcpy(sig, out.b.bytes, static_cast<size_t>(k));
    *siglen = k;
    return NRV_OK;
}

int nrv_rsa_verify_digest(NRVENV *env, int scheme, const unsigned char *digest, const unsigned char *sig,
                          int siglen)
{
    // A null sig with length 0 passes here and is refused by the length test below, since k is at
    // least 1.
    if (!env || !digest || (!sig && siglen != 0))
        return NRVERR_INVALID_NULL;
    if (!scheme_known(scheme))
        return NRVERR_INVALID_INPUT;
    if (!env->rsa_pub)
        return NRVERR_PUBKEY_NOT_LOADED;
    const int bits = public_bits(env->rsa_pub);
    if (bits <= 0)
        return NRVERR_INVALID_KEY;
    const int k = (bits + 7) / 8;
    // A signature is exactly k bytes and below the modulus (the public operation refuses
    // the rest): no other representative of the same number is taken.
    if (siglen != k)
        return NRVERR_INVALID_INPUT;
    const BYTEBUF s{k, k, const_cast<unsigned char *>(sig)};
    ScopedBytebuf m, expect;
    if (!m.init(k) || !expect.init(k))
        return NRV_STATUS_NOMEM;
    const int st = rsa_public_op(nullptr, env->rsa_pub, &s, &m.b);
    if (st == NRV_INTERNAL_RANGE)
        return NRVERR_INVALID_INPUT;
    if (st != 0)
        return catalogue_status(st);
    if (scheme == NRVPAR_SIG_PSS) {
        const int em_len = pss_em_len(bits);
        // The recovered number is brought to the exact width pss_verify indexes by. For 2049 bits
        // that is 256 bytes, one less than k, so a longer result cannot be an encoded message.
        if (m.b.length > em_len || !bytebuf_pad_left(&m.b, em_len))
            return NRVERR_INVALID_INPUT;
        return pss_verify(digest, m.b.bytes, bits) ? NRV_OK : NRVERR_INVALID_INPUT;
    }
    // v1.5: the one valid encoding is rebuilt and compared whole, so no parser is fooled.
    if (!bytebuf_pad_left(&m.b, k) || !pkcs1_sig_encode(digest, k, expect.b.bytes))
        return NRVERR_INVALID_INPUT;
    return std::memcmp(m.b.bytes, expect.b.bytes, static_cast<size_t>(k)) == 0 ? NRV_OK : NRVERR_INVALID_INPUT;
}

int nrv_rsa_sign(NRVENV *env, int scheme, const unsigned char *msg, int msglen, unsigned char *sig, int *siglen)
{
    if (!env || (!msg && msglen != 0) || !siglen)
        return NRVERR_INVALID_NULL;
    // Must come before digest_of, whose cast to size_t would turn a negative length into a huge
    // one.
    if (msglen < 0)
        return NRVERR_INVALID_INPUT;
    unsigned char digest[kSigHashLen];
    digest_of(msg, msglen, digest);
    return nrv_rsa_sign_digest(env, scheme, digest, sig, siglen);
}

int nrv_rsa_verify(NRVENV *env, int scheme, const unsigned char *msg, int msglen, const unsigned char *sig,
                   int siglen)
{
    if (!env || (!msg && msglen != 0) || (!sig && siglen != 0))
        return NRVERR_INVALID_NULL;
    if (msglen < 0)
        return NRVERR_INVALID_INPUT;
    unsigned char digest[kSigHashLen];
    digest_of(msg, msglen, digest);
    return nrv_rsa_verify_digest(env, scheme, digest, sig, siglen);
}
