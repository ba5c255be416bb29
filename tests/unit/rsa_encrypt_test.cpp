// RSA blocks, the byte-stream codec and the message file, checked against OpenSSL.
#include <gtest/gtest.h>

#include "test_fs.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "rsa/rsa_block.h"
#include "rsa/rsa_ops.h"
#include "rsa_test_keys.h"

using namespace testkeys;

namespace {

// ---- OpenSSL side -------------------------------------------------------------------------

struct CtxFree {
    // unique_ptr runs this on every way out of the helpers below, including the throw in oaep_ctx.
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};

// Builds the context both OpenSSL helpers share: OAEP with SHA-256 for the label hash and for
// MGF1, and no label. Both sides must use the same two hashes, or every cross-check below fails in
// the padding.
std::unique_ptr<EVP_PKEY_CTX, CtxFree> oaep_ctx(EVP_PKEY *k, bool encrypt)
{
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> c(EVP_PKEY_CTX_new(k, nullptr));
    // The order matters: the init call fixes the operation, and OpenSSL takes the OAEP digest only
    // once OAEP padding is set. The null test comes first, so the init calls do not run on a
    // context that was not created.
    if (!c || (encrypt ? EVP_PKEY_encrypt_init(c.get()) : EVP_PKEY_decrypt_init(c.get())) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(c.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(c.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("oaep ctx");
    return c;
}

Bytes ossl_encrypt(EVP_PKEY *k, const Bytes &msg)
{
    auto c = oaep_ctx(k, true);
    size_t n = 0;
    // With a null output, OpenSSL only reports how much room the result needs; the second call
    // encrypts, and n then holds the true length.
    EVP_PKEY_encrypt(c.get(), nullptr, &n, msg.data(), msg.size());
    Bytes out(n);
    if (EVP_PKEY_encrypt(c.get(), out.data(), &n, msg.data(), msg.size()) <= 0)
        throw std::runtime_error("encrypt");
    out.resize(n);
    return out;
}

// A refused ciphertext gives nullopt rather than an exception, because some tests expect the
// refusal. An empty message is a valid result and stays distinct from it.
std::optional<Bytes> ossl_decrypt(EVP_PKEY *k, const Bytes &ct)
{
    auto c = oaep_ctx(k, false);
    // OAEP plaintext is shorter than the modulus, so room for one block of ciphertext is enough; n
    // is cut to the real length afterwards.
    size_t n = ct.size();
    Bytes out(n);
    if (EVP_PKEY_decrypt(c.get(), out.data(), &n, ct.data(), ct.size()) <= 0)
        return std::nullopt;
    out.resize(n);
    return out;
}

// x^exponent mod n on big-endian byte strings.
Bytes bn_modexp(const Bytes &x, const Bytes &exponent, const Bytes &n)
{
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *bx = BN_bin2bn(x.data(), static_cast<int>(x.size()), nullptr);
    BIGNUM *be = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    BIGNUM *bm = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM *r = BN_new();
    BN_mod_exp(r, bx, be, bm, ctx);
    // BN_num_bytes counts no leading zero bytes, so the result is the shortest form and zero
    // becomes an empty string. The raw operations return the same form, which lets the tests
    // compare the bytes directly.
    Bytes out(static_cast<size_t>(BN_num_bytes(r)));
    BN_bn2bin(r, out.data());
    BN_free(r);
    BN_free(bm);
    BN_free(be);
    BN_free(bx);
    BN_CTX_free(ctx);
    return out;
}

// The public exponent 65537, big-endian: 0x010001.
const Bytes kE = {0x01, 0x00, 0x01};

// ---- our side -----------------------------------------------------------------------------

int encrypt_block(NRVENV *env, const Bytes &msg, Bytes &out)
{
    // The buffer is 8 bytes longer than a block, and out_len starts at 0. The final resize uses
    // whatever length the call left in the block, also after a failure, so tests can check what a
    // refused call reports.
    out.assign(static_cast<size_t>(env->keybits / 8 + 8), 0);
    RSABLOCK b{msg.data(), static_cast<int>(msg.size()), out.data(), 0};
    const int st = rsa_encrypt_block(env, &b);
    out.resize(static_cast<size_t>(b.out_len));
    return st;
}

// Mirrors encrypt_block with the ciphertext as input. Which key is used depends on env->rsa_dir
// and not on this helper.
int decrypt_block(NRVENV *env, const Bytes &ct, Bytes &out)
{
    out.assign(static_cast<size_t>(env->keybits / 8 + 8), 0);
    RSABLOCK b{ct.data(), static_cast<int>(ct.size()), out.data(), 0};
    const int st = rsa_decrypt_block(env, &b);
    out.resize(static_cast<size_t>(b.out_len));
    return st;
}

// nrv_exd_bstream with an area sized exactly as the library says; checks that nothing is
// written past that size and that the output length matches the terminator.
int stream(NRVENV *env, const std::string &in, int mode, std::string &out)
{
    const size_t need = nrv_exd_bstream_size(env, in.c_str(), static_cast<int>(in.size()), mode);
    // The area is the computed size plus 16 guard characters. After the call, everything from
    // offset need on must still be '#'.
    std::string area(need + 16, '#');
    // The -1 shows whether the call set the length at all. If it stays negative, the call was
    // refused before any output and out is cleared; otherwise out gets the n bytes, even when the
    // status is an error, so a test can see the blocks recovered before a failure.
    int n = -1;
    const int st = nrv_exd_bstream(env, in.c_str(), static_cast<int>(in.size()), area.data(), &n, mode);
    EXPECT_EQ(std::string(16, '#'), area.substr(need)) << "wrote past the computed size";
    if (n >= 0) {
        // n must be strictly below need, because the computed size also counts the terminator that
        // follows the n bytes.
        EXPECT_LT(static_cast<size_t>(n), need);
        EXPECT_EQ('\0', area[static_cast<size_t>(n)]);
        out.assign(area.data(), static_cast<size_t>(n));
    } else {
        out.clear();
    }
    return st;
}

std::string to_string(const Bytes &b) { return {b.begin(), b.end()}; }
Bytes to_bytes(const std::string &s) { return {s.begin(), s.end()}; }

Bytes b64_decode(const std::string &text)
{
    // The buffer is sized from the text before decoding, and n then trims it to the bytes really
    // produced.
    Bytes out(nrv_b64_decode_size(text.c_str()));
    int n = 0;
    nrv_b64_decode(text.c_str(), 0, out.data(), &n);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string b64_encode(const Bytes &b)
{
    // Three bytes become four characters and a partial group is rounded up: 256 bytes give 258 / 3
    // * 4 = 344 characters. The string is not trimmed to n, so this formula has to give the exact
    // text length.
    std::string out((b.size() + 2) / 3 * 4, '\0');
    int n = 0;
    nrv_b64_encode(b.data(), static_cast<int>(b.size()), out.data(), &n);
    return out;
}

// The longest message M that fits one block. OAEP spends two 32-byte SHA-256 values and one
// separator byte, 65 in all, and (bits - 1) / 8 leaves out the leading zero byte. For 2048 bits
// that is 255 - 65 = 190, for 1024 bits 127 - 65 = 62.
int max_message(int bits) { return (bits - 1) / 8 - 65; }

} // namespace

TEST(RsaOps, RawOperationsMatchOpenSsl)
{
    // A fixed seed makes the operands the same in every run.
    std::mt19937 gen(5);
    for (int bits : {1024, 2048}) {
        TestKey k = make_key(bits);
        // d serves only the expected value. Our side works from the private record, so comparing
        // with plain x^d mod n checks that record as well as the arithmetic.
        const Bytes d = bn_bytes(k.pkey.get(), OSSL_PKEY_PARAM_RSA_D);
        RSAPUBKEY *pub = pub_record(k.parts);
        RSAPRIVKEY *priv = priv_record(k.parts);
        ScopedBytebuf in, out;
        ASSERT_TRUE(in.init(bits / 8 + 1) && out.init(bits / 8));
        for (int i = 0; i < 20; i++) {
            Bytes x = random_bytes(gen, static_cast<size_t>(bits / 8));
            x[0] &= 0x7F; // below n, whose top bit is set
            // The first round uses the single byte 2, which covers an operand much shorter than
            // the modulus.
            if (i == 0)
                x.assign(1, 2);
            // Appending adds to what the buffer holds, so it has to be emptied first or the
            // previous operand would stay in front of the new one.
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
        // The buffer is still empty from the zero case, so after this append it holds exactly n,
        // the smallest value out of range.
        bytebuf_append_bytes(k.parts.n.data(), static_cast<int>(k.parts.n.size()), &in.b);
        EXPECT_EQ(RSA_OP_RANGE, rsa_public_op(nullptr, pub, &in.b, &out.b));
        EXPECT_EQ(RSA_OP_RANGE, rsa_private_op(nullptr, priv, &in.b, &out.b));
        // n is a product of odd primes, so its last byte is odd and can drop by one without a
        // borrow. This gives n - 1, the largest operand that is accepted.
        in.b.bytes[in.b.length - 1] -= 1;
        EXPECT_EQ(0, rsa_private_op(nullptr, priv, &in.b, &out.b));
        EXPECT_EQ(static_cast<int>(k.parts.n.size()), rsa_private_modulus_bytes(priv));
        rsa_pubkey_delete(pub);
        rsa_privkey_delete(priv);
    }
}

// Direction 1: we encrypt with the public key and OpenSSL decrypts, OpenSSL encrypts and we
// decrypt with the private key; single blocks of 0..M bytes and one multi-block stream.
TEST(RsaEncrypt, InteroperatesWithOpenSslInDirectionOne)
{
    std::mt19937 gen(17);
    for (int bits : {1024, 2048, 3072, 4088}) {
        SCOPED_TRACE(bits);
        TestKey k = make_key(bits);
        Env pub = make_env(k.parts, kPublic, 1);
        Env priv = make_env(k.parts, kPrivate, 1);
        const int M = max_message(bits);
        // The lengths cover both ends of the range, 0 and M, their neighbours, and one drawn from
        // 0 to M - 1.
        for (int len : {0, 1, static_cast<int>(gen() % static_cast<unsigned>(M)), M - 1, M}) {
            const Bytes msg = random_bytes(gen, static_cast<size_t>(len));
            Bytes ct, back;
            ASSERT_EQ(0, encrypt_block(pub.get(), msg, ct));
            ASSERT_EQ(static_cast<size_t>(bits / 8), ct.size());
            // The fallback is a byte and not an empty string: for the empty message, an empty
            // fallback would equal msg and hide a failed decryption.
            EXPECT_EQ(msg, ossl_decrypt(k.pkey.get(), ct).value_or(Bytes{0xEE}));
            ASSERT_EQ(0, decrypt_block(priv.get(), ossl_encrypt(k.pkey.get(), msg), back));
            EXPECT_EQ(msg, back);
        }

        // Two and a half blocks of message, so the last block is a partial one. For 2048 bits, M *
        // 5 / 2 = 475 bytes, split as 190 + 190 + 95.
        const Bytes msg = random_bytes(gen, static_cast<size_t>(M * 5 / 2));
        std::string text, plain;
        ASSERT_EQ(0, stream(pub.get(), to_string(msg), NRVPAR_ENCRYPT, text));
        // The text is decoded as a whole, because base64 runs over the joined blocks and its
        // groups cross block borders: 256 is not a multiple of 3.
        const Bytes joined = b64_decode(text);
        ASSERT_EQ(static_cast<size_t>(3 * bits / 8), joined.size());
        Bytes theirs_plain, theirs_ct;
        // Each pass opens one of our blocks with OpenSSL and encrypts the matching piece of the
        // message for the way back. A failed block adds nothing to theirs_plain, which the
        // comparison after the loop then catches.
        for (size_t at = 0; at < joined.size(); at += static_cast<size_t>(bits / 8)) {
            const Bytes blk(joined.begin() + static_cast<long>(at), joined.begin() + static_cast<long>(at) + bits / 8);
            const Bytes part = ossl_decrypt(k.pkey.get(), blk).value_or(Bytes{});
            theirs_plain.insert(theirs_plain.end(), part.begin(), part.end());
            // Turns a ciphertext offset into a message offset. For 2048 bits, at = 512 is block 2,
            // so the piece starts at 2 * 190 = 380 and std::min ends it at 475.
            const size_t from = at / static_cast<size_t>(bits / 8) * static_cast<size_t>(M);
            const Bytes chunk(msg.begin() + static_cast<long>(from),
                              msg.begin() + static_cast<long>(std::min(msg.size(), from + static_cast<size_t>(M))));
            const Bytes c = ossl_encrypt(k.pkey.get(), chunk);
            theirs_ct.insert(theirs_ct.end(), c.begin(), c.end());
        }
        EXPECT_EQ(msg, theirs_plain);
        // OpenSSL's blocks are joined first and encoded once, the form the stream decoder expects.
        ASSERT_EQ(0, stream(priv.get(), b64_encode(theirs_ct), NRVPAR_DECRYPT, plain));
        EXPECT_EQ(msg, to_bytes(plain));
    }
}

// Direction 0 "encrypts" with the private key: only the public key opens it, OpenSSL's private
// decryption does not.
TEST(RsaEncrypt, DirectionZeroOpensWithThePublicKeyOnly)
{
    std::mt19937 gen(23);
    TestKey k = make_key(2048);
    Env priv = make_env(k.parts, kPrivate, 0);
    Env pub = make_env(k.parts, kPublic, 0);
    const Bytes msg = random_bytes(gen, 100);
    Bytes ct, back;
    ASSERT_EQ(0, encrypt_block(priv.get(), msg, ct));
    // OpenSSL applies the private exponent a second time instead of undoing it, so the padding
    // check has to fail.
    EXPECT_FALSE(ossl_decrypt(k.pkey.get(), ct).has_value());
    ASSERT_EQ(0, decrypt_block(pub.get(), ct, back));
    EXPECT_EQ(msg, back);

    // The same through OpenSSL: a raw public operation and its OAEP check.
    Bytes em = bn_modexp(ct, kE, k.parts.n);
    Bytes got(256);
    // em comes without its leading zero byte, so it is shorter than the modulus. The function
    // takes its real length and the modulus length of 256 separately and treats the missing front
    // bytes as zero. It returns the message length, or -1 when the padding is wrong.
    const int n = RSA_padding_check_PKCS1_OAEP_mgf1(got.data(), 256, em.data(), static_cast<int>(em.size()), 256,
                                                    nullptr, 0, EVP_sha256(), EVP_sha256());
    ASSERT_EQ(100, n);
    got.resize(100);
    EXPECT_EQ(msg, got);

    std::string text, plain;
    // 500 bytes need three blocks of 190 + 190 + 120, so direction 0 is also checked across block
    // borders.
    const std::string data = to_string(random_bytes(gen, 500));
    ASSERT_EQ(0, stream(priv.get(), data, NRVPAR_ENCRYPT, text));
    ASSERT_EQ(0, stream(pub.get(), text, NRVPAR_DECRYPT, plain));
    EXPECT_EQ(data, plain);
}

TEST(RsaEncrypt, BlocksAtTheSizeLimits)
{
    std::mt19937 gen(29);
    TestKey k = make_key(2048);
    Env env = make_env(k.parts, kBoth, 1);
    Bytes ct, ct2, back;
    // 191 bytes is one more than M = 190 for a 2048-bit key; such a message is refused and not
    // cut.
    EXPECT_EQ(NRVERR_OPERATION_FAILED, encrypt_block(env.get(), Bytes(191, 7), ct));
    const Bytes msg = random_bytes(gen, 190);
    ASSERT_EQ(0, encrypt_block(env.get(), msg, ct));
    ASSERT_EQ(0, encrypt_block(env.get(), msg, ct2));
    // OAEP mixes a fresh random seed into each block, so the same message must not encrypt to the
    // same bytes twice.
    EXPECT_NE(ct, ct2);
    ASSERT_EQ(0, decrypt_block(env.get(), ct2, back));
    EXPECT_EQ(msg, back);
    // A block must be exactly B bytes: a leading zero stripped off is refused.
    Bytes short_ct(ct.begin() + 1, ct.end());
    // short_ct holds 255 of the 256 bytes. After the refusal the reported output length is 0, so
    // the caller gets no partial message.
    EXPECT_EQ(NRVERR_OPERATION_FAILED, decrypt_block(env.get(), short_ct, back));
    EXPECT_EQ(0u, back.size());
    EXPECT_EQ(NRVERR_INVALID_NULL, rsa_encrypt_block(env.get(), nullptr));
    EXPECT_EQ(NRVERR_INVALID_NULL, rsa_decrypt_block(nullptr, nullptr));
}

// Encrypted numbers with leading zero bytes still come out as B bytes and decrypt.
TEST(RsaEncrypt, ShortNumbersArePaddedToTheBlockLength)
{
    TestKey k = make_key(1024);
    Env env = make_env(k.parts, kBoth, 1);
    const Bytes msg = {1, 2, 3};
    Bytes ct, back;
    // Roughly one block in 128 to 256 starts with a zero byte, so 5000 tries all but rule out a
    // miss. The small key keeps the loop quick.
    int tries = 0;
    do {
        ASSERT_EQ(0, encrypt_block(env.get(), msg, ct));
        ASSERT_EQ(128u, ct.size());
    } while (ct[0] != 0 && ++tries < 5000);
    ASSERT_EQ(0, ct[0]) << "no short number in 5000 blocks";
    ASSERT_EQ(0, decrypt_block(env.get(), ct, back));
    EXPECT_EQ(msg, back);
    // OpenSSL has to accept the padded block too, which shows that the zero was added at the
    // front.
    EXPECT_EQ(msg, ossl_decrypt(k.pkey.get(), ct).value_or(Bytes{}));
}

TEST(RsaEncrypt, EveryFlippedBitIsRefused)
{
    TestKey k = make_key(1024);
    Env env = make_env(k.parts, kBoth, 1);
    Bytes ct, back;
    ASSERT_EQ(0, encrypt_block(env.get(), Bytes(40, 0x5A), ct));
    // Walks all 1024 bits from the top of each byte down: bit 9 is byte 1 with mask 0x40. A flip
    // can push the number past n or merely spoil the padding, and both have to give the same
    // status.
    for (size_t bit = 0; bit < 8 * ct.size(); bit++) {
        Bytes bad = ct;
        bad[bit / 8] ^= static_cast<unsigned char>(0x80 >> (bit % 8));
        ASSERT_EQ(NRVERR_OPERATION_FAILED, decrypt_block(env.get(), bad, back)) << "bit " << bit;
    }
}

// With rsa_dir 0, encryption takes the private key and decryption the public one; with 1 it is the
// reverse. The environments with a missing or mismatched key show which key each call reaches for.
TEST(RsaEncrypt, TheDirectionPicksTheKey)
{
    TestKey k = make_key(1024);
    Env pub = make_env(k.parts, kPublic, 0);
    Env both = make_env(k.parts, kBoth, 0);
    std::string text, plain;
    // Direction 0 encrypts with the private key, which this environment lacks. The public key it
    // does hold is not used in its place.
    EXPECT_EQ(NRVERR_KEYS_NOT_LOADED, stream(pub.get(), "hello", NRVPAR_ENCRYPT, text));
    EXPECT_EQ("", text);
    nrv_set_rsa_dir(pub.get(), 7); // any non-zero flag is 1
    EXPECT_EQ(1, pub->rsa_dir);
    ASSERT_EQ(0, stream(pub.get(), "hello", NRVPAR_ENCRYPT, text));
    // In direction 1 decryption needs the private key, so the environment that wrote the text
    // cannot read it back.
    EXPECT_EQ(NRVERR_KEYS_NOT_LOADED, stream(pub.get(), text, NRVPAR_DECRYPT, plain));
    // Decrypting with the flag the other way: the wrong key fails the padding.
    EXPECT_EQ(NRVERR_OPERATION_FAILED, stream(both.get(), text, NRVPAR_DECRYPT, plain));
    nrv_set_rsa_dir(both.get(), 1);
    ASSERT_EQ(0, stream(both.get(), text, NRVPAR_DECRYPT, plain));
    EXPECT_EQ("hello", plain);
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_set_rsa_dir(nullptr, 1));
}

TEST(RsaStream, TextLengthsAndBlockCounts)
{
    std::mt19937 gen(31);
    TestKey k = make_key(2048);
    Env a = make_env(k.parts, kPublic, 1);
    Env b = make_env(k.parts, kPrivate, 1);
    // Pairs of message length and text length. With M = 190, 190 bytes fill one block and give 344
    // characters, 191 and 380 take two blocks (512 bytes, 684 characters), and 381 takes three
    // (768 bytes, 1024 characters).
    for (auto [len, chars] : {std::pair{190, 344}, {191, 684}, {380, 684}, {381, 1024}, {1, 344}}) {
        Bytes msg = random_bytes(gen, static_cast<size_t>(len));
        msg[0] = 0; // zero bytes travel like any other
        std::string text, plain;
        ASSERT_EQ(0, stream(a.get(), to_string(msg), NRVPAR_ENCRYPT, text));
        EXPECT_EQ(static_cast<size_t>(chars), text.size()) << len;
        // The text passed here is empty while len is not, so the encryption size has to come from
        // the length alone. The extra 1 is the terminator.
        EXPECT_EQ(static_cast<size_t>(chars) + 1, nrv_exd_bstream_size(a.get(), "", len, NRVPAR_ENCRYPT));
        ASSERT_EQ(0, stream(b.get(), text, NRVPAR_DECRYPT, plain));
        EXPECT_EQ(msg, to_bytes(plain));
    }
    std::string t1, t2;
    ASSERT_EQ(0, stream(a.get(), "same", NRVPAR_ENCRYPT, t1));
    ASSERT_EQ(0, stream(a.get(), "same", NRVPAR_ENCRYPT, t2));
    // Each stream gets new random padding, so equal texts do not show as equal ciphertexts.
    EXPECT_NE(t1, t2);
}

TEST(RsaStream, EmptyInputGivesNothing)
{
    TestKey k = make_key(1024);
    Env env = make_env(k.parts, kBoth, 1);
    for (int mode : {NRVPAR_ENCRYPT, NRVPAR_DECRYPT}) {
        // The filler and n = -1 prove that the call really writes: although it fails, it has to
        // leave a length of 0 and an empty string. A refused key size, by contrast, leaves both
        // untouched.
        char out[8] = "xxxxxxx";
        int n = -1;
        EXPECT_EQ(NRVERR_OPERATION_FAILED, nrv_exd_bstream(env.get(), "", 0, out, &n, mode));
        EXPECT_EQ(0, n);
        EXPECT_EQ('\0', out[0]);
    }
    // A text of nothing but foreign characters decodes to no bytes.
    std::string plain;
    // '=' and '-' count as foreign characters here, just like the blank and the newline.
    EXPECT_EQ(NRVERR_OPERATION_FAILED, stream(env.get(), " \n=-", NRVPAR_DECRYPT, plain));
}

TEST(RsaStream, DecryptionSkipsForeignCharactersAndKeepsBlocksBeforeAFailure)
{
    std::mt19937 gen(37);
    TestKey k = make_key(1024);
    Env env = make_env(k.parts, kBoth, 1);
    const int M = max_message(1024);
    // 2 * 62 + 3 = 127 bytes: two full blocks and a third with 3 bytes, which makes 384 bytes of
    // ciphertext.
    const std::string msg = to_string(random_bytes(gen, static_cast<size_t>(2 * M + 3)));
    std::string text, plain;
    ASSERT_EQ(0, stream(env.get(), msg, NRVPAR_ENCRYPT, text));

    std::string spaced;
    // Puts CR LF after every 64th character and a blank after those whose index is a multiple of
    // 7. At index 63 both apply and the line end wins.
    for (size_t i = 0; i < text.size(); i++)
        spaced += text.substr(i, 1) + (i % 64 == 63 ? "\r\n" : i % 7 == 0 ? " " : "");
    ASSERT_EQ(0, stream(env.get(), spaced, NRVPAR_DECRYPT, plain));
    EXPECT_EQ(msg, plain);

    // Cut the last block short: the first two blocks' bytes stay in the output.
    const Bytes joined = b64_decode(text);
    // 384 - 5 = 379 bytes leave 123 for the third block. The cut is made on the decoded bytes and
    // encoded again, so the base64 is well formed and only the block length is wrong.
    const Bytes cut(joined.begin(), joined.end() - 5);
    EXPECT_EQ(NRVERR_OPERATION_FAILED, stream(env.get(), b64_encode(cut), NRVPAR_DECRYPT, plain));
    EXPECT_EQ(msg.substr(0, static_cast<size_t>(2 * M)), plain);

    // A corrupted middle block stops there.
    Bytes bad = joined;
    // Byte 130 is the third byte of the second block, since blocks are 128 bytes long. Only the
    // first 62 message bytes may come out; the third block is intact but must not follow a gap.
    bad[130] ^= 1;
    EXPECT_EQ(NRVERR_OPERATION_FAILED, stream(env.get(), b64_encode(bad), NRVPAR_DECRYPT, plain));
    EXPECT_EQ(msg.substr(0, static_cast<size_t>(M)), plain);
}

TEST(RsaStream, RefusesEnvironmentsWithoutKeysOrArguments)
{
    char out[16] = {};
    int n = 0;
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_exd_bstream(nullptr, "x", 1, out, &n, 0));
    int st = 0;
    // A sound environment of 1024 bits that holds no key records yet.
    Env bare(nrv_create_env(1024, 0, &st));
    EXPECT_EQ(NRVERR_INVALID_ENV, nrv_exd_bstream(bare.get(), "x", 1, out, &n, 0));
    // 100 bits is too short for a key, and the environment is created with keybits 0. It has to be
    // refused like one without keys.
    Env nokeyctx(nrv_create_env(100, 0, &st));
    ASSERT_EQ(0, nokeyctx->keybits);
    EXPECT_EQ(NRVERR_INVALID_ENV, nrv_exd_bstream(nokeyctx.get(), "x", 1, out, &n, 0));
    TestKey k = make_key(1024);
    Env env = make_env(k.parts, kBoth, 1);
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_exd_bstream(env.get(), nullptr, 1, out, &n, 0));
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_exd_bstream(env.get(), "x", 1, out, nullptr, 0));
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_exd_bstream(env.get(), "x", 1, nullptr, &n, 0));
    // The size function has no status to return, so it reports 0 for an environment that cannot be
    // used.
    EXPECT_EQ(0u, nrv_exd_bstream_size(nullptr, "x", 1, 0));
    EXPECT_EQ(0u, nrv_exd_bstream_size(bare.get(), "x", 1, 0));
}

// Key sizes whose blocks would not be B bytes, and a size leaving no room for a message, are
// refused before anything is written.
TEST(RsaStream, KeySizesTheBlockFormatCannotCarry)
{
    TestKey odd = make_key(1028);
    TestKey k = make_key(1024);
    // env_bits is the size given to make_env. A non-zero forced_bits then overwrites keybits, for
    // a size that does not come from make_env. In the last case B = 520 / 8 = 65 and M = 519 / 8 -
    // 65 = -1.
    struct Case {
        const KeyParts *key;
        int env_bits;
        int forced_bits;
    };
    const Case cases[] = {
        {&odd.parts, 1028, 0}, // not a multiple of 8
        {&k.parts, 1032, 0},   // modulus one byte shorter than B
        {&k.parts, 1024, 520}, // M below 1
    };
    for (const Case &c : cases) {
        for (int dir : {0, 1}) {
            for (int mode : {NRVPAR_ENCRYPT, NRVPAR_DECRYPT}) {
                Env env = make_env(*c.key, kBoth, dir, c.env_bits);
                if (c.forced_bits)
                    env->keybits = c.forced_bits;
                // Filler text and n = -5 act as markers: both have to survive, which shows that
                // the size is checked before any output.
                char out[8] = "xxxxxxx";
                int n = -5;
                EXPECT_EQ(NRVERR_INVALID_KEYLEN, nrv_exd_bstream(env.get(), "QUJD", 4, out, &n, mode));
                EXPECT_STREQ("xxxxxxx", out);
                EXPECT_EQ(-5, n);
                Bytes blk;
                // Uses mode as a truth value, so it relies on NRVPAR_ENCRYPT being 0 and
                // NRVPAR_DECRYPT not.
                EXPECT_EQ(NRVERR_INVALID_KEYLEN, mode ? decrypt_block(env.get(), Bytes(128, 1), blk)
                                                      : encrypt_block(env.get(), Bytes(3, 1), blk));
                // The directory does not exist, so getting the key length status instead of an
                // open error shows that the key is checked before the file is touched.
                EXPECT_EQ(NRVERR_INVALID_KEYLEN, nrv_write_secretmsg(env.get(), "m", "/nonexistent/never"));
            }
        }
    }
    // A modulus one byte longer than B.
    Env env = make_env(k.parts, kBoth, 1, 1016);
    Bytes blk;
    // An environment of 1016 bits has B = 127, but the modulus has 128 bytes.
    EXPECT_EQ(NRVERR_INVALID_KEYLEN, encrypt_block(env.get(), Bytes(3, 1), blk));
}

class MessageFile : public ::testing::Test {
protected:
    // Only forms the path. No file is created, so exists() stays false until the code under test
    // writes one.
    void SetUp() override
    {
        dir_ = scratch_.path;
        path_ = dir_ + "/secret.msg";
    }
    testfs::TempDir scratch_{"norva_msg"};
    bool exists() const { return std::ifstream(path_).good(); }
    // Opens in binary mode so that the platform's line ends reach the tests unchanged.
    std::string read() const
    {
        std::ifstream f(path_, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string dir_, path_;
};

TEST_F(MessageFile, LayoutAndRoundTrip)
{
    TestKey k = make_key(2048);
    Env writer = make_env(k.parts, kBoth, 0);
    std::mt19937 gen(41);
    // 190 characters are the most one 2048-bit block can carry. They run from '!' to 'z', with no
    // zero byte, because nrv_write_secretmsg takes a C string and would stop there.
    std::string msg(190, 'a');
    for (auto &ch : msg)
        ch = static_cast<char>('!' + gen() % 90);
    ASSERT_EQ(0, nrv_write_secretmsg(writer.get(), msg.c_str(), path_.c_str()));
    // The message is written for the private key holder although rsa_dir is 0, as the reader below
    // shows. The writer's own direction has to be unchanged afterwards.
    EXPECT_EQ(0, writer->rsa_dir);

    std::istringstream lines(read());
    std::vector<std::string> l;
    for (std::string s; std::getline(lines, s);) {
        // Text mode: every line ends in the platform's line end.
        if (std::string(testfs::kEol) == "\r\n") {
            EXPECT_TRUE(!s.empty() && s.back() == '\r');
            if (!s.empty() && s.back() == '\r')
                s.pop_back();
        }
        l.push_back(s);
    }
    ASSERT_EQ(8u, l.size());
    EXPECT_EQ("#----- BEGIN USER MSG  -----", l[0]);
    std::string body;
    // One block gives 344 characters, wrapped as 5 lines of 64 and one of 24. The line breaks are
    // kept in body, because the decoder skips them.
    for (int i = 1; i <= 5; i++) {
        EXPECT_EQ(64u, l[static_cast<size_t>(i)].size());
        body += l[static_cast<size_t>(i)] + "\n";
    }
    EXPECT_EQ(24u, l[6].size());
    body += l[6];
    EXPECT_EQ("#----- END USER MSG -----", l[7]);
    EXPECT_EQ('\n', read().back());

    Env reader = make_env(k.parts, kPrivate, 1);
    std::string plain;
    ASSERT_EQ(0, stream(reader.get(), body, NRVPAR_DECRYPT, plain));
    EXPECT_EQ(msg, plain);
}

TEST_F(MessageFile, FailuresWriteNoFileAndKeepTheDirection)
{
    TestKey k = make_key(1024);
    Env both = make_env(k.parts, kBoth, 0);
    EXPECT_EQ(NRVERR_OPERATION_FAILED, nrv_write_secretmsg(both.get(), "", path_.c_str()));
    EXPECT_FALSE(exists());
    EXPECT_EQ(0, both->rsa_dir);

    // Direction 0 would encrypt with the private key held here, but message files need the public
    // key whatever the flag says.
    Env priv = make_env(k.parts, kPrivate, 0);
    EXPECT_EQ(NRVERR_KEYS_NOT_LOADED, nrv_write_secretmsg(priv.get(), "hi", path_.c_str()));
    EXPECT_FALSE(exists());
    EXPECT_EQ(0, priv->rsa_dir);

    // The parent directory is missing, so the file cannot be opened even though encryption can
    // succeed.
    const std::string nowhere = dir_ + "/missing/secret.msg";
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, nrv_write_secretmsg(both.get(), "hi", nowhere.c_str()));
    EXPECT_EQ(0, both->rsa_dir);
#ifndef _WIN32
    // A write that fails is reported, not taken for success.
    EXPECT_EQ(NRVERR_FILE_IO, nrv_write_secretmsg(both.get(), "hi", "/dev/full"));
#endif

    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_write_secretmsg(nullptr, "hi", path_.c_str()));
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_write_secretmsg(both.get(), nullptr, path_.c_str()));
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_write_secretmsg(both.get(), "hi", nullptr));
    int st = 0;
    Env bare(nrv_create_env(1024, 0, &st));
    EXPECT_EQ(NRVERR_INVALID_ENV, nrv_write_secretmsg(bare.get(), "hi", path_.c_str()));
    EXPECT_FALSE(exists());
}

TEST_F(MessageFile, ReplacesAFileAndStopsAtAZeroByte)
{
    TestKey k = make_key(1024);
    Env env = make_env(k.parts, kBoth, 1);
    // The temporary stream closes at the end of this statement, so the old contents are on disk
    // before the writer replaces them.
    std::ofstream(path_) << "old contents that are longer than nothing\n";
    // The array goes on after the zero byte, but the function gets no length and sees only "abc".
    const char msg[] = "abc\0def";
    ASSERT_EQ(0, nrv_write_secretmsg(env.get(), msg, path_.c_str()));
    EXPECT_EQ(1, env->rsa_dir);
    const std::string text = read();
    // Takes the text between the end of the first line and the last "#-----", which starts the
    // closing line.
    const std::string body = text.substr(text.find('\n') + 1, text.rfind("#-----") - text.find('\n') - 1);
    std::string plain;
    ASSERT_EQ(0, stream(env.get(), body, NRVPAR_DECRYPT, plain));
    EXPECT_EQ("abc", plain);
}
