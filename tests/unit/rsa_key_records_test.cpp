// Release of the RSA key records: every byte string freed, every size field zero, repeatable.
#include <gtest/gtest.h>

#include <cstring>

#include "rsa_key_records.h"

namespace {

void fill(BYTEBUF &b, int capacity, int length)
{
    ASSERT_EQ(1, bytebuf_init(&b, capacity));
    std::memset(b.bytes, 0xA5, static_cast<size_t>(capacity));
    b.length = length;
}

void expect_released(const BYTEBUF &b)
{
    EXPECT_EQ(nullptr, b.bytes);
    EXPECT_EQ(0, b.length);
    EXPECT_EQ(0, b.capacity);
}

TEST(RsaKeyRecords, ReleaseClearsEveryField)
{
    RSAPUBKEY *pub = rsa_pubkey_new();
    RSAPRIVKEY *priv = rsa_privkey_new();
    ASSERT_NE(nullptr, pub);
    ASSERT_NE(nullptr, priv);
    pub->words = 32;
    pub->e = 65537;
    fill(pub->n, 128, 128);
    priv->words = 32;
    for (BYTEBUF *b : {&priv->p, &priv->q, &priv->dp, &priv->dq, &priv->c})
        fill(*b, 66, 64);

    rsa_pubkey_release(pub);
    rsa_privkey_release(priv);
    EXPECT_EQ(0, pub->words);
    EXPECT_EQ(0, pub->e);
    expect_released(pub->n);
    EXPECT_EQ(0, priv->words);
    for (const BYTEBUF *b : {&priv->p, &priv->q, &priv->dp, &priv->dq, &priv->c})
        expect_released(*b);

    // a second release (and the deletes after it) must not free anything twice
    rsa_pubkey_release(pub);
    rsa_privkey_release(priv);
    rsa_pubkey_delete(pub);
    rsa_privkey_delete(priv);
    rsa_pubkey_delete(nullptr);
    rsa_privkey_delete(nullptr);
    rsa_pubkey_release(nullptr);
    rsa_privkey_release(nullptr);
}

} // namespace
