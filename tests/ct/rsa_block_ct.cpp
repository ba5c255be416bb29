// The whole block path with the private key marked secret, as memcheck sees it: decryption of
// one block from the raw private operation to the status (valid blocks, bad padding with k - 1
// and with k significant bytes, a number not below the modulus, a key whose check fails), the
// stream codec decrypting in direction 1, and the private encryption of direction 0. No branch or
// address may depend on the key or on the raw result; the statuses and bytes must be right.
//
// With --verdict the verdicts stay secret as well: memcheck must then see exactly one branch on
// them, OAEP's verdict (tests/ct/run.sh counts the reports).
#include <gmp.h>

#include <cstring>
#include <string>
#include <vector>

#include "ct/ct_util.h"
#include "ct_check.h"
#include "norva.h"
#include "rsa/rsa_block.h"
#include "tests/unit/rsa_test_keys.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(const mpz_t v, size_t len = 0)
{
    Bytes out((mpz_sizeinbase(v, 2) + 7) / 8);
    size_t n = 0;
    mpz_export(out.data(), &n, 1, 1, 1, 0, v);
    out.resize(n);
    if (len > n)
        out.insert(out.begin(), len - n, 0);
    return out;
}

void prime(gmp_randstate_t st, mpz_t v, int bits)
{
    do {
        mpz_urandomb(v, st, static_cast<unsigned long>(bits));
        mpz_setbit(v, static_cast<unsigned long>(bits - 1));
        mpz_nextprime(v, v);
    } while (mpz_sizeinbase(v, 2) != static_cast<size_t>(bits));
}

// A key of exactly `bits` bits from primes of pbits and bits - pbits bits, and its d.
testkeys::KeyParts make_parts(gmp_randstate_t st, int bits, int pbits, mpz_t d)
{
    mpz_t p, q, n, e, lam, pm1, qm1, dp, dq, c;
    mpz_inits(p, q, n, e, lam, pm1, qm1, dp, dq, c, nullptr);
    mpz_set_ui(e, 65537);
    do {
        prime(st, p, pbits);
        prime(st, q, bits - pbits);
        mpz_mul(n, p, q);
        mpz_sub_ui(pm1, p, 1);
        mpz_sub_ui(qm1, q, 1);
        mpz_lcm(lam, pm1, qm1);
    } while (mpz_sizeinbase(n, 2) != static_cast<size_t>(bits) || !mpz_invert(d, e, lam) || !mpz_invert(c, q, p));
    mpz_mod(dp, d, pm1);
    mpz_mod(dq, d, qm1);
    testkeys::KeyParts k{bits, bytes_of(n), bytes_of(p), bytes_of(q), bytes_of(dp), bytes_of(dq), bytes_of(c)};
    mpz_clears(p, q, n, e, lam, pm1, qm1, dp, dq, c, nullptr);
    return k;
}

void mark_key(const RSAPRIVKEY *r, bool secret)
{
    for (const BYTEBUF *b : {&r->p, &r->q, &r->dp, &r->dq, &r->c})
        secret ? ct_secret(b->bytes, static_cast<size_t>(b->length)) : ct_public(b->bytes, static_cast<size_t>(b->length));
}

// c = y^e mod n for the raw block y (k bytes).
Bytes raw_encrypt(const testkeys::KeyParts &k, const Bytes &y)
{
    mpz_t n, v;
    mpz_inits(n, v, nullptr);
    mpz_import(n, k.n.size(), 1, 1, 1, 0, k.n.data());
    mpz_import(v, y.size(), 1, 1, 1, 0, y.data());
    mpz_powm_ui(v, v, 65537, n);
    Bytes out = bytes_of(v, k.n.size());
    mpz_clears(n, v, nullptr);
    return out;
}

struct Case {
    const char *what;
    Bytes in;
    int status;
    Bytes message; // for status 0
};

int decrypt(NRVENV *env, const Bytes &in, Bytes *message)
{
    unsigned char out[1024];
    RSABLOCK b{in.data(), static_cast<int>(in.size()), out, 0};
    const int st = rsa_decrypt_block(env, &b);
    ct_public(out, sizeof out);
    if (message)
        message->assign(out, out + b.out_len);
    return st;
}

int check_key(gmp_randstate_t st, int bits, int pbits, bool verdict_only)
{
    mpz_t d;
    mpz_init(d);
    const testkeys::KeyParts k = make_parts(st, bits, pbits, d);
    mpz_clear(d);
    testkeys::Env env = testkeys::make_env(k, testkeys::kBoth, 1);
    const size_t B = k.n.size();

    std::vector<Case> cases;
    for (int len : {0, 1, 37, rsa_layout(bits).message}) {
        Bytes msg(static_cast<size_t>(len));
        for (auto &c : msg)
            c = static_cast<unsigned char>(gmp_urandomb_ui(st, 8));
        Bytes ct(B);
        RSABLOCK b{msg.data(), len, ct.data(), 0};
        ct_require(rsa_encrypt_block(env.get(), &b) == 0, "public encryption");
        cases.push_back({"valid padding", ct, 0, msg});
    }
    // Raw blocks with bad padding: a zero top byte (k - 1 significant bytes, as every valid
    // block has), a non-zero one (k bytes), and both with the 0x01 missing.
    for (int top : {0x00, 0x01, 0x7f}) {
        Bytes y(B);
        for (auto &c : y)
            c = static_cast<unsigned char>(gmp_urandomb_ui(st, 8));
        y[0] = static_cast<unsigned char>(top & k.n[0]);
        cases.push_back({top ? "bad padding, k significant bytes" : "bad padding, k - 1 significant bytes",
                         raw_encrypt(k, y), NRVERR_OPERATION_FAILED, {}});
    }
    Bytes below = k.n;
    below.back() ^= 1; // n is odd: n - 1, the largest number below it
    cases.push_back({"n - 1", below, NRVERR_OPERATION_FAILED, {}});
    cases.push_back({"the modulus itself", k.n, NRVERR_OPERATION_FAILED, {}});
    cases.push_back({"all ones", Bytes(B, 0xff), NRVERR_OPERATION_FAILED, {}});

    if (verdict_only)
        ct_verdicts_stay_secret = true;
    mark_key(env->rsa_priv, true);
    for (const Case &c : cases) {
        Bytes got;
        const int status = decrypt(env.get(), c.in, &got);
        std::printf("  RSA-%d (%d-bit p) %s: status %d\n", bits, pbits, c.what, status);
        ct_require(status == c.status && (status != 0 || got == c.message), c.what);
    }
    if (verdict_only) {
        mark_key(env->rsa_priv, false);
        ct_verdicts_stay_secret = false;
        return 0;
    }

    // A fault: a wrong dq gives a result that does not raise back to the input; refused by the
    // same verdict, with the same status as a bad padding.
    mark_key(env->rsa_priv, false);
    env->rsa_priv->dq.bytes[env->rsa_priv->dq.length - 1] ^= 2;
    mark_key(env->rsa_priv, true);
    ct_require(decrypt(env.get(), cases[0].in, nullptr) == NRVERR_OPERATION_FAILED, "detected fault");
    mark_key(env->rsa_priv, false);
    env->rsa_priv->dq.bytes[env->rsa_priv->dq.length - 1] ^= 2;
    std::printf("  RSA-%d (%d-bit p) detected fault: status 19\n", bits, pbits);

    // The stream codec in direction 1: a text of three blocks encrypted with the public key.
    const std::string plain(2 * static_cast<size_t>(rsa_layout(bits).message) + 11, 'x');
    std::vector<char> text(4 * (3 * B / 3 + 3) + 8), back(plain.size() + 8);
    int len = 0;
    ct_require(nrv_exd_bstream(env.get(), plain.data(), static_cast<int>(plain.size()), text.data(), &len, 0) == 0,
               "stream encryption");
    mark_key(env->rsa_priv, true);
    int back_len = 0;
    const int sst = nrv_exd_bstream(env.get(), text.data(), len, back.data(), &back_len, 1);
    ct_public(back.data(), back.size());
    ct_require(sst == 0 && std::string(back.data(), static_cast<size_t>(back_len)) == plain, "stream decryption");
    std::printf("  RSA-%d stream in direction 1: %d bytes back\n", bits, back_len);

    // Direction 0: the private key encrypts; the public one must read the block back.
    nrv_set_rsa_dir(env.get(), 0);
    const Bytes msg(40, 0x5a);
    Bytes ct(B), out(B);
    RSABLOCK eb{msg.data(), static_cast<int>(msg.size()), ct.data(), 0};
    ct_require(rsa_encrypt_block(env.get(), &eb) == 0 && eb.out_len == static_cast<int>(B), "private encryption");
    mark_key(env->rsa_priv, false);
    RSABLOCK db{ct.data(), static_cast<int>(B), out.data(), 0};
    ct_require(rsa_decrypt_block(env.get(), &db) == 0 && Bytes(out.begin(), out.begin() + db.out_len) == msg,
               "direction 0 round trip");
    std::printf("  RSA-%d private encryption in direction 0: %d bytes\n", bits, eb.out_len);
    return 0;
}

int leaky_control()
{
    volatile unsigned char secret = 7;
    ct_secret(const_cast<unsigned char *>(&secret), 1);
    if (secret == 7)
        std::puts("  control: branched on a secret");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--control") == 0)
        return leaky_control();
    if (argc > 1 && std::strcmp(argv[1], "--verdict-file") == 0)
        return std::puts("verdict-file oaep_decode_verdict") < 0;
    const bool verdict = argc > 1 && std::strcmp(argv[1], "--verdict") == 0;
    gmp_randstate_t st;
    gmp_randinit_default(st);
    gmp_randseed_ui(st, 2027);
    check_key(st, 2048, 1024, verdict);
    if (!verdict)
        check_key(st, 2048, 1020, false); // unequal primes, the longer one a limb longer
    gmp_randclear(st);
    return 0;
}
