// The raw RSA operations against OpenSSL's modular power.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "rsa/rsa_ops.h"
#include "rsa_codec_util.h"

using namespace rsatest;

TEST(RsaOps, RawOperationsMatchOpenSsl)
{
    std::mt19937 gen(5);
    for (int bits : {1024, 2048}) {
        TestKey k = make_key(bits);
        const Bytes d = bn_bytes(k.pkey.get(), OSSL_PKEY_PARAM_RSA_D);
        RSAPUBKEY *pub = pub_record(k.parts);
        RSAPRIVKEY *priv = priv_record(k.parts);
        ScopedBytebuf in, out;
        ASSERT_TRUE(in.init(bits / 8 + 1) && out.init(bits / 8));
        for (int i = 0; i < 20; i++) {
            Bytes x = random_bytes(gen, static_cast<size_t>(bits / 8));
            x[0] &= 0x7F; // below n, whose top bit is set
            if (i == 0)
                x.assign(1, 2);
            bytebuf_clear(&in.b);
            bytebuf_append_bytes(x.data(), static_cast<int>(x.size()), &in.b);
            ASSERT_EQ(0, rsa_public_op(nullptr, pub, &in.b, &out.b));
            EXPECT_EQ(bn_modexp(x, kE, k.parts.n), Bytes(out.b.bytes, out.b.bytes + out.b.length));
            ASSERT_EQ(0, rsa_private_op(nullptr, priv, &in.b, &out.b));
            EXPECT_EQ(bn_modexp(x, d, k.parts.n), Bytes(out.b.bytes, out.b.bytes + out.b.length));
        }
        // Zero maps to the empty byte string; n and anything above it are refused.
        bytebuf_clear(&in.b);
        ASSERT_EQ(0, rsa_public_op(nullptr, pub, &in.b, &out.b));
        EXPECT_EQ(0, out.b.length);
        bytebuf_append_bytes(k.parts.n.data(), static_cast<int>(k.parts.n.size()), &in.b);
        EXPECT_EQ(NRV_INTERNAL_RANGE, rsa_public_op(nullptr, pub, &in.b, &out.b));
        EXPECT_EQ(NRV_INTERNAL_RANGE, rsa_private_op(nullptr, priv, &in.b, &out.b));
        in.b.bytes[in.b.length - 1] -= 1;
        EXPECT_EQ(0, rsa_private_op(nullptr, priv, &in.b, &out.b));
        EXPECT_EQ(static_cast<int>(k.parts.n.size()), rsa_private_modulus_bytes(priv));
        rsa_pubkey_delete(pub);
        rsa_privkey_delete(priv);
    }
}
