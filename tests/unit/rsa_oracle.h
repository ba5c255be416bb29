// Independent checks of RSA key records: GMP for the number theory, OpenSSL's key check for
// the key as a whole. Test-only.
#ifndef TESTS_RSA_ORACLE_H
#define TESTS_RSA_ORACLE_H

#include <gmp.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "rsa_key_records.h"

namespace oracle {

struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    explicit Mpz(const BYTEBUF &b)
    {
        mpz_init(v);
        if (b.length > 0)
            mpz_import(v, static_cast<size_t>(b.length), 1, 1, 1, 0, b.bytes);
    }
    explicit Mpz(const char *hex) { mpz_init_set_str(v, hex, 16); }
    Mpz(const Mpz &) = delete;
    Mpz &operator=(const Mpz &) = delete;
    ~Mpz() { mpz_clear(v); }
    std::string hex() const
    {
        std::vector<char> buf(mpz_sizeinbase(v, 16) + 2);
        mpz_get_str(buf.data(), -16, v); // upper case
        return buf.data();
    }
};

inline std::vector<unsigned char> bytes_of(const BYTEBUF &b)
{
    return std::vector<unsigned char>(b.bytes, b.bytes + b.length);
}

inline BIGNUM *bn(const mpz_t x)
{
    std::vector<unsigned char> buf((mpz_sizeinbase(x, 2) + 7) / 8 + 1);
    size_t n = 0;
    mpz_export(buf.data(), &n, 1, 1, 1, 0, x);
    return BN_bin2bn(buf.data(), static_cast<int>(n), nullptr);
}

// True when OpenSSL accepts the key built from n, e, d, p, q, dp, dq and q^-1 mod p, with d
// computed here from p and q as e^-1 mod lcm(p - 1, q - 1).
inline bool openssl_accepts(const RSAPRIVKEY &priv, const RSAPUBKEY &pub)
{
    Mpz n(pub.n), p(priv.p), q(priv.q), dp(priv.dp), dq(priv.dq), c(priv.c), e, lam, pm1, qm1, d;
    mpz_set_ui(e.v, static_cast<unsigned long>(pub.e));
    mpz_sub_ui(pm1.v, p.v, 1);
    mpz_sub_ui(qm1.v, q.v, 1);
    mpz_lcm(lam.v, pm1.v, qm1.v);
    if (mpz_invert(d.v, e.v, lam.v) == 0)
        return false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    RSA *rsa = RSA_new();
    RSA_set0_key(rsa, bn(n.v), bn(e.v), bn(d.v));
    RSA_set0_factors(rsa, bn(p.v), bn(q.v));
    RSA_set0_crt_params(rsa, bn(dp.v), bn(dq.v), bn(c.v));
    const bool ok = RSA_check_key(rsa) == 1;
    RSA_free(rsa);
#pragma GCC diagnostic pop
    return ok;
}

// The whole independent verdict on a generated pair of ks bits.
inline void expect_valid_pair(const RSAPRIVKEY &priv, const RSAPUBKEY &pub, int ks)
{
    Mpz n(pub.n), p(priv.p), q(priv.q), pq;
    mpz_mul(pq.v, p.v, q.v);
    EXPECT_EQ(0, mpz_cmp(pq.v, n.v)) << "n != p * q";
    EXPECT_EQ(static_cast<size_t>(ks), mpz_sizeinbase(n.v, 2));
    EXPECT_GT(mpz_probab_prime_p(p.v, 40), 0);
    EXPECT_GT(mpz_probab_prime_p(q.v, 40), 0);
    EXPECT_EQ(65537, pub.e);
    EXPECT_TRUE(openssl_accepts(priv, pub)) << "ks " << ks;
}

} // namespace oracle

#endif
