// Byte-string and text conversions: GMP round trips, the parsing rules, file lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bignum_test_util.h"

using bt::Ctx;
using bt::Mpz;
using bt::Num;

namespace {

// Converts in the context's current io_base and checks the writer's contract on the way: the
// return value counts characters without the terminator, and bnum_text_size must leave room for
// that terminator, hence the strict comparison.
std::string to_text(BNUMCTX *c, const BNUM *x)
{
    std::vector<char> buf(bnum_text_size(c, x));
    int n = bnum_to_text(c, x, buf.data());
    std::string s(buf.data());
    EXPECT_EQ(static_cast<size_t>(n), s.size());
    EXPECT_LT(s.size(), buf.size());
    return s;
}

// Only a to z are changed, so digits and a minus sign pass through. It brings GMP's hex into the
// upper case that the writer uses.
std::string upper(std::string s)
{
    for (char &ch : s)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

struct TempFile {
    FILE *f = std::tmpfile();
    ~TempFile()
    {
        if (f)
            std::fclose(f);
    }
    // Leaves the stream at its start. C also requires a repositioning call such as rewind between
    // writing to a stream and reading from it.
    void fill(const std::string &s)
    {
        std::fwrite(s.data(), 1, s.size(), f);
        std::rewind(f);
    }
};

} // namespace

TEST(BnumBytes, RoundTripWithGmp)
{
    Ctx c(80);
    Num x(c);
    bt::Gen gen(0xB17E5);
    Mpz a, got;
    for (int iter = 0; iter < 2000; ++iter) {
        gen.value(a, 70, false);
        size_t len = 0;
        // 70 words make 280 bytes, so 300 leaves room for up to three leading zeros here and for
        // up to four bytes of padding in the output buffer below.
        std::vector<unsigned char> bytes(300, 0);
        size_t lead = gen.below(4); // leading zero bytes are skipped
        // The arguments ask for single bytes, most significant first, which is the order
        // bnum_from_bytes reads. For a zero value GMP reports a length of 0.
        mpz_export(bytes.data() + lead, &len, 1, 1, 1, 0, a);
        bnum_from_bytes(c, static_cast<int>(lead + len), bytes.data(), x);
        bt::to_mpz(x, got);
        ASSERT_EQ(0, mpz_cmp(a, got));
        ASSERT_TRUE(bt::normal(x));

        // The 0xEE filler shows whether the writer touches the byte just past the value. A maximum
        // of 0 means no limit, so the first call must return exactly len.
        std::vector<unsigned char> out(300, 0xEE);
        ASSERT_EQ(static_cast<int>(len), bnum_to_bytes(c, 0, x, out.data(), 0));
        ASSERT_EQ(0, std::memcmp(out.data(), bytes.data() + lead, len));
        ASSERT_EQ(0xEE, out[len]);
        // With the last argument at 1 the value is right-aligned in max bytes: max - len zeros
        // come first, and the return value is max instead of len.
        int max = static_cast<int>(len + gen.below(5));
        ASSERT_EQ(max, bnum_to_bytes(c, max, x, out.data(), 1));
        for (size_t i = 0; i < static_cast<size_t>(max) - len; ++i)
            ASSERT_EQ(0, out[i]);
        ASSERT_EQ(0, std::memcmp(out.data() + max - len, bytes.data() + lead, len));
    }
    EXPECT_EQ(0, c->ERNUM);
}

TEST(BnumBytes, EdgeCases)
{
    Ctx c(8);
    Num x(c, 99);
    unsigned char buf[40];
    // buf is still uninitialised, so a length of 0 must give zero without reading it. x starts at
    // 99 to show that the old value is really replaced.
    bnum_from_bytes(c, 0, buf, x);
    EXPECT_EQ(0u, x->len);
    const unsigned char zeros[5] = {0, 0, 0, 0, 0};
    bnum_set_int(c, 5, x);
    bnum_from_bytes(c, 5, zeros, x);
    EXPECT_EQ(0u, x->len);
    const unsigned char five[5] = {0, 0, 1, 2, 3};
    bnum_from_bytes(c, 5, five, x);
    EXPECT_EQ(0x010203u, x->digits[0]);
    EXPECT_EQ(1u, x->len);

    // 31 significant bytes (between 2^240 and 2^248).
    bnum_pow2(c, 247, x);
    // 2^247 has its top bit in byte 31, so that byte is 0x80 and the highest word contributes only
    // three of its four bytes. Right-aligned in 32 bytes, the value gets one zero in front.
    EXPECT_EQ(31, bnum_to_bytes(c, 0, x, buf, 0));
    EXPECT_EQ(0x80, buf[0]);
    EXPECT_EQ(32, bnum_to_bytes(c, 32, x, buf, 1));
    EXPECT_EQ(0, buf[0]);
    EXPECT_EQ(0x80, buf[1]);

    // Zero writes nothing unless justified.
    bnum_zero(x);
    buf[0] = 0xAA;
    EXPECT_EQ(0, bnum_to_bytes(c, 8, x, buf, 0));
    EXPECT_EQ(0xAA, buf[0]);
    EXPECT_EQ(8, bnum_to_bytes(c, 8, x, buf, 1));
    EXPECT_EQ(0, buf[7]);
    // With a maximum of 0 there is no field to pad, so even the justified form writes nothing for
    // zero.
    EXPECT_EQ(0, bnum_to_bytes(c, 0, x, buf, 1));
    EXPECT_EQ(0, bnum_to_bytes(c, -1, x, buf, 0));
    // The sign is not written.
    bnum_set_int(c, -258, x);
    // 258 is 0x0102, so the two bytes are 1 and 2 whatever the sign.
    EXPECT_EQ(2, bnum_to_bytes(c, 0, x, buf, 0));
    EXPECT_EQ(1, buf[0]);
    EXPECT_EQ(2, buf[1]);
    EXPECT_EQ(0, c->ERNUM);

    // 65536 is 0x010000 and needs three bytes, so a limit of two is refused in both modes instead
    // of dropping the top byte.
    bnum_set_int(c, 65536, x);
    EXPECT_EQ(0, bnum_to_bytes(c, 2, x, buf, 0));
    EXPECT_EQ(BNUM_ERR_TOOBIG, c->ERNUM);
    c->ERNUM = 0;
    EXPECT_EQ(0, bnum_to_bytes(c, 2, x, buf, 1));
    EXPECT_EQ(BNUM_ERR_TOOBIG, c->ERNUM);
    c->ERNUM = 0;

    // 9 words fit capacity 9, 37 significant bytes do not.
    std::vector<unsigned char> big(37, 0xFF);
    // 36 bytes fill the nine words exactly. Every byte is 0xFF, so byte 37 cannot be skipped as a
    // leading zero and would need a tenth word.
    bnum_from_bytes(c, 36, big.data(), x);
    EXPECT_EQ(0, c->ERNUM);
    EXPECT_EQ(9u, x->len);
    bnum_from_bytes(c, 37, big.data(), x);
    EXPECT_EQ(BNUM_ERR_OVERFLOW, c->ERNUM);
}

TEST(BnumText, RoundTripWithGmpInSeveralBases)
{
    Ctx c(80);
    Num x(c), y(c);
    bt::Gen gen(0x7E47);
    Mpz a, got;
    for (int base : {16, 10, 2, 8, 36, 3, 7, 62, 32}) {
        c->io_base = base;
        for (int iter = 0; iter < 300; ++iter) {
            gen.value(a, 70, base <= 60); // no sign above base 60
            bt::from_mpz(x, a);
            std::string s = to_text(c, x);
            // A negative base makes GMP write upper-case letters up to base 36. Above that, a
            // positive base gives upper case for 10 to 35 and lower case from 36 on, which is the
            // alphabet the writer uses.
            char *ref = mpz_get_str(nullptr, base <= 36 ? -base : base, a);
            ASSERT_EQ(std::string(ref), s) << base;
            // GMP allocated the string, so it is released through GMP's own free function, which
            // also takes the size including the terminator.
            void (*freefn)(void *, size_t);
            mp_get_memory_functions(nullptr, nullptr, &freefn);
            freefn(ref, std::strlen(ref) + 1);
            ASSERT_EQ(static_cast<int>(s.size()), bnum_from_text(c, y, s.c_str())) << base;
            bt::to_mpz(y, got);
            ASSERT_EQ(0, mpz_cmp(a, got)) << base << " " << s;
            ASSERT_TRUE(bt::normal(y));
        }
    }
    EXPECT_EQ(0, c->ERNUM);
}

// The count returned includes leading blanks, signs and a dropped trailing slash, but not the
// newline. Failures return 0, and so does an empty string, so only ERNUM tells them apart. Two
// values worked out: ZZ in base 36 is 35 * 36 + 35 = 1295 = 0x50F, and z in base 62 is 61 = 0x3D.
TEST(BnumText, ParsingTable)
{
    struct Case {
        int base;
        const char *text;
        int consumed;     // return value
        int error;        // ERNUM afterwards
        const char *value; // expected value as upper-case hex of the writer (base 16) or null
    } cases[] = {
        {16, "  -ff", 5, 0, "-FF"},
        {16, "+1A", 3, 0, "1A"},
        {16, "-+1a", 4, 0, "-1A"},
        {16, "1A/", 3, 0, "1A"}, // one trailing slash is dropped
        {16, "", 0, 0, "0"},
        {16, "-", 1, 0, "0"},     // never a negative zero
        {16, "-0", 2, 0, "0"},
        {16, "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001", 103, 0, "1"},
        {16, "ff\nrest", 2, 0, "FF"},
        {16, "f f", 0, BNUM_ERR_DIGIT, nullptr},
        {16, "ff\r", 0, BNUM_ERR_DIGIT, nullptr},
        {16, "ff ", 0, BNUM_ERR_DIGIT, nullptr},
        {16, "+-1", 0, BNUM_ERR_DIGIT, nullptr},
        {16, "1g", 0, BNUM_ERR_DIGIT, nullptr},
        {10, "12a", 0, BNUM_ERR_DIGIT, nullptr},
        {10, "-4294967296", 11, 0, "-100000000"},
        {36, "zz", 0, BNUM_ERR_DIGIT, nullptr}, // lower case is 36..61 above base 16
        {36, "ZZ", 2, 0, "50F"},
        {62, "z", 1, 0, "3D"},
        {62, "-1", 0, BNUM_ERR_DIGIT, nullptr}, // no sign above base 60
        {16, "1/0", 0, BNUM_ERR_FRACPACK, nullptr},
        {16, "1//", 0, BNUM_ERR_FRACPACK, nullptr},
        {16, "1/2/3", 0, BNUM_ERR_DIGIT, nullptr},
        {16, "1.2.3", 0, BNUM_ERR_DIGIT, nullptr},
        // capacity 9 words = 72 hex digits
        {16, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 72, 0,
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
        {16, "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 0,
         BNUM_ERR_OVERFLOW, nullptr},
    };
    // Each row gets a fresh context, because an error left by one row would make the next parse a
    // no-op.
    for (const Case &k : cases) {
        Ctx c(8);
        Num x(c, 12345);
        c->io_base = k.base;
        EXPECT_EQ(k.consumed, bnum_from_text(c, x, k.text)) << k.base << " '" << k.text << "'";
        EXPECT_EQ(k.error, c->ERNUM) << k.base << " '" << k.text << "'";
        // Values are written back in base 16 whatever base they were read in, so the table needs
        // only one notation. Failing rows carry null, and the content of x is not checked for
        // them.
        if (k.value) {
            c->io_base = 16;
            EXPECT_EQ(k.value, to_text(c, x)) << k.text;
            EXPECT_TRUE(bt::normal(x));
        }
        EXPECT_EQ(0u, c->digit_base); // restored
    }
}

// Fractions are kept as written and not reduced. Each decimal place scales the other part by the
// base: 1.5/2 becomes 15/(2 * 10) = 15/20, and 3/1.5 becomes 30/15.
TEST(BnumText, Fractions)
{
    Ctx c(8);
    Num x(c), z(c);
    c->io_base = 10;
    struct Case {
        const char *text, *written;
    } cases[] = {
        {"22/7", "22/7"}, {"-3/4", "-3/4"}, {"1.25", "125/100"}, {"0/5", "0/5"},
        {"1.5/2", "15/20"}, {"3/1.5", "30/15"}, {"5.", "5/1"},
    };
    // In bases just above a power of two each part can take one digit more than its bits give
    // at the power's rate: the writer's buffer size must allow for it in both parts.
    struct Wide {
        // Each part is 2^32 - 1, the largest one-word value, and takes seven digits. In base 32,
        // 3VVVVVV is 4 * 32^6 - 1 = 2^32 - 1.
        int base;
        const char *text;
    } wide[] = {{32, "-3VVVVVV/3VVVVVV"}, {36, "-1Z141Z3/1Z141Z3"}, {40, "-11bSYMF/11bSYMF"}};
    for (const Wide &k : wide) {
        c->io_base = k.base;
        ASSERT_EQ(static_cast<int>(std::strlen(k.text)), bnum_from_text(c, x, k.text)) << k.text;
        EXPECT_EQ(k.text, to_text(c, x));
    }
    c->io_base = 10;
    for (const Case &k : cases) {
        ASSERT_EQ(static_cast<int>(std::strlen(k.text)), bnum_from_text(c, x, k.text)) << k.text;
        ASSERT_EQ(0, c->ERNUM) << k.text;
        // The denominator's size sits in the BNUM_DEN_MASK bits of len. Those bits must be set
        // even for 0/5 and 5., which stay fractions although their values are whole.
        EXPECT_NE(0u, x->len & BNUM_DEN_MASK) << k.text;
        EXPECT_EQ(k.written, to_text(c, x));
        bnum_add(c, x, x, z);
        EXPECT_EQ(BNUM_ERR_FRACTION, c->ERNUM);
        c->ERNUM = 0;
    }
    // Numerator and denominator must fit together in one number.
    std::string half(9 * 9, '9'); // about 269 bits: 9 words
    // Each part alone fits the nine words of the context, so only storing the two together can
    // fail.
    EXPECT_EQ(0, bnum_from_text(c, x, (half + "/" + half).c_str()));
    EXPECT_EQ(BNUM_ERR_FRACPACK, c->ERNUM);
}

TEST(BnumText, InputLengthAndBaseChecks)
{
    Ctx c(8);
    Num x(c, 7);
    c->io_base = 16;
    // input_length limits a single call: two characters are read, giving 0x12, and the field goes
    // back to 0, so the next call reads up to the terminator again.
    c->input_length = 2;
    EXPECT_EQ(2, bnum_from_text(c, x, "12345"));
    EXPECT_EQ(0x12, bnum_size(x));
    EXPECT_EQ(0, c->input_length);
    EXPECT_EQ(5, bnum_from_text(c, x, "12345"));
    EXPECT_EQ(0x12345, bnum_size(x));

    // The values lie on both sides of the accepted range, which includes 2 and 62. A refused base
    // must leave y at 7.
    for (int base : {0, 1, 63, 256, 257, -16}) {
        Ctx d(8);
        Num y(d, 7);
        d->io_base = base;
        EXPECT_EQ(0, bnum_from_text(d, y, "1"));
        EXPECT_EQ(BNUM_ERR_IOBASE, d->ERNUM);
        EXPECT_EQ(7, bnum_size(y));
        // The error is cleared so that the writer's own base check is seen and not the one left by
        // the parser.
        d->ERNUM = 0;
        char buf[8] = "x";
        EXPECT_EQ(0, bnum_to_text(d, y, buf));
        EXPECT_EQ(BNUM_ERR_IOBASE, d->ERNUM);
    }
}

TEST(BnumText, WriterFormats)
{
    Ctx c(8);
    Num x(c, -255);
    c->io_base = 16;
    char buf[80];
    EXPECT_EQ(3, bnum_to_text(c, x, buf));
    EXPECT_STREQ("-FF", buf);
    bnum_zero(x);
    EXPECT_EQ(1, bnum_to_text(c, x, buf));
    EXPECT_STREQ("0", buf);
    c->io_base = 10;
    bnum_set_int(c, INT32_MIN, x);
    EXPECT_EQ("-2147483648", to_text(c, x));
    bnum_pow2(c, 64, x);
    EXPECT_EQ("18446744073709551616", to_text(c, x));
    c->io_base = 2;
    bnum_set_int(c, 5, x);
    EXPECT_EQ("101", to_text(c, x));
    c->io_base = 40;
    // The digits are 39 and 36. Lower-case letters start with a for 36, so 39 is d.
    bnum_set_int(c, 39 * 40 + 36, x);
    EXPECT_EQ("da", to_text(c, x)); // 36 and above are lower-case letters
}

TEST(BnumText, FileLinesAndTheBufferLimit)
{
    // 1023 hex digits need 128 words, well within this capacity, so the refusal of the long line
    // below can only come from the text buffer.
    Ctx c(400);
    Num x(c);
    c->io_base = 16;
    {
        TempFile t;
        // io_bufsize is 1024 by default: 1022 characters, the newline and the terminator fill it
        // exactly, and one character more does not fit.
        t.fill("  -ff\n1A\n\n" + std::string(1022, '1') + "\n" + std::string(1023, '2') + "\n");
        EXPECT_EQ(5, bnum_read_line(c, x, t.f));
        EXPECT_EQ(-255, bnum_size(x));
        EXPECT_EQ(2, bnum_read_line(c, x, t.f));
        EXPECT_EQ(26, bnum_size(x));
        EXPECT_EQ(0, bnum_read_line(c, x, t.f)); // empty line
        EXPECT_EQ(0u, x->len);
        EXPECT_EQ(1022, bnum_read_line(c, x, t.f));
        EXPECT_EQ(0, c->ERNUM);
        EXPECT_EQ(std::string(1022, '1'), to_text(c, x));
        EXPECT_EQ(0, bnum_read_line(c, x, t.f));
        EXPECT_EQ(BNUM_ERR_IOBUF, c->ERNUM);
        // The flag marking file input must be cleared on the failing path too, or it would still
        // be set for later parses.
        EXPECT_EQ(0, c->text_from_file);
    }
    {
        // Whatever the characters: a 1023-character line of blanks is refused by length.
        Ctx d(8);
        Num y(d);
        d->io_base = 16;
        TempFile t;
        t.fill(std::string(1023, ' ') + "\n");
        EXPECT_EQ(0, bnum_read_line(d, y, t.f));
        EXPECT_EQ(BNUM_ERR_IOBUF, d->ERNUM);
    }
    {
        // The refused line above left BNUM_ERR_IOBUF pending, and every write below would be a
        // no-op with it.
        c->ERNUM = 0;
        TempFile t;
        Mpz a;
        bt::Gen gen(5);
        std::string expect;
        for (int i = 0; i < 20; ++i) {
            gen.value(a, 60);
            bt::from_mpz(x, a);
            int n = bnum_write_line(c, x, t.f);
            std::string s = upper(bt::hex(a));
            EXPECT_EQ(static_cast<int>(s.size()), n);
            expect += s + "\n";
        }
        EXPECT_EQ(0, c->text_to_file);
        std::rewind(t.f);
        std::string content;
        // ch is an int so that EOF stays distinct from every byte value.
        for (int ch; (ch = std::fgetc(t.f)) != EOF;)
            content += static_cast<char>(ch);
        EXPECT_EQ(expect, content);
        std::rewind(t.f);
        for (int i = 0; i < 20; ++i) {
            bnum_read_line(c, x, t.f);
            // The first line of expect is compared and then cut off, so the string always starts
            // with the number to be read next.
            EXPECT_EQ(expect.substr(0, expect.find('\n')), to_text(c, x));
            expect.erase(0, expect.find('\n') + 1);
        }
        EXPECT_EQ(0, c->ERNUM);
    }
}
