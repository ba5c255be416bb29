// The engine's number text reader: arbitrary text in every I/O base (and a few it refuses),
// lines read from a file, and a differential check against GMP for plain digit strings.
#include <gmp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "bignum/bignum.h"
#include "fuzz_util.h"

namespace {

struct Ctx {
    BNUMCTX *c;
    explicit Ctx(int words) : c(bnum_ctx_create(words, 0)) {}
    ~Ctx() { bnum_ctx_release(c); }
};

struct Num {
    BNUM *p;
    explicit Num(BNUMCTX *c) : p(bnum_new(c, 0)) {}
    ~Num() { bnum_free(p); }
};

// Into a heap area of exactly the promised size (a std::string would hide a one-byte overrun
// in its own terminator).
std::string to_text(BNUMCTX *c, const BNUM *x)
{
    const size_t size = bnum_text_size(c, x);
    auto area = std::make_unique<char[]>(size);
    const int n = bnum_to_text(c, x, area.get());
    fuzz::check(n >= 0 && static_cast<size_t>(n) < size, "text fits its size");
    return std::string(area.get(), static_cast<size_t>(n));
}

// The digit of value v in the engine's alphabet (upper case first, then lower case).
char digit(int v)
{
    return "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"[v];
}

void raw_text(BNUMCTX *c, int base, const std::string &text)
{
    Num x(c);
    c->io_base = base;
    const int taken = bnum_from_text(c, x.p, text.c_str());
    fuzz::check(taken >= 0 && static_cast<size_t>(taken) <= std::strlen(text.c_str()), "characters taken");
    if (c->ERNUM != 0) {
        fuzz::check(taken == 0, "a failed read takes nothing");
        return;
    }
    // Whatever was read is written back and reads the same again.
    const std::string once = to_text(c, x.p);
    Num y(c);
    fuzz::check(bnum_from_text(c, y.p, once.c_str()) == static_cast<int>(once.size()) && c->ERNUM == 0,
                "reading the written text");
    fuzz::check(to_text(c, y.p) == once, "text round trip");
}

void plain_digits(BNUMCTX *c, int words, int base, bool negative, const std::string &bytes)
{
    std::string digits;
    for (unsigned char b : bytes)
        digits += digit(b % base);
    if (digits.empty())
        return;
    mpz_t want;
    mpz_init(want);
    fuzz::check(mpz_set_str(want, digits.c_str(), base) == 0, "gmp reads the digits");
    if (negative)
        mpz_neg(want, want);
    const std::string text = (negative ? "-" : "") + digits;

    Num x(c);
    c->io_base = base;
    const int taken = bnum_from_text(c, x.p, text.c_str());
    const bool fits = mpz_sizeinbase(want, 2) <= 32u * static_cast<unsigned>(words + 1);
    if (!fits) {
        fuzz::check(taken == 0 && c->ERNUM == BNUM_ERR_OVERFLOW, "too long a value is refused");
    } else {
        fuzz::check(taken == static_cast<int>(text.size()) && c->ERNUM == 0, "plain digits read");
        char *ref = mpz_get_str(nullptr, base <= 36 ? -base : base, want);
        fuzz::check(to_text(c, x.p) == ref, "value differs from gmp");
        void (*freefn)(void *, size_t);
        mp_get_memory_functions(nullptr, nullptr, &freefn);
        freefn(ref, std::strlen(ref) + 1);
    }
    mpz_clear(want);
}

void file_lines(BNUMCTX *c, const std::string &bytes)
{
    FILE *f = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "r");
    if (!f)
        return;
    c->io_base = 16;
    Num x(c);
    for (int line = 0; line < 8; ++line) {
        const int taken = bnum_read_line(c, x.p, f);
        fuzz::check(taken >= 0 && taken <= 1023, "characters taken from a line");
        if (std::feof(f))
            break;
    }
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int words = in.ConsumeIntegralInRange<int>(1, 140);
    const int mode = in.ConsumeIntegralInRange<int>(0, 2);
    const int base = in.ConsumeIntegralInRange<int>(0, 64);
    const bool negative = in.ConsumeBool();
    const std::string rest = in.ConsumeRemainingBytesAsString();
    Ctx ctx(words);
    fuzz::check(ctx.c != nullptr && ctx.c->ERNUM == 0, "context");
    if (mode == 0)
        raw_text(ctx.c, base, rest);
    else if (mode == 1 && base >= 2 && base <= 62)
        plain_digits(ctx.c, words, base, negative && base <= 60, rest);
    else
        file_lines(ctx.c, rest);
    return 0;
}
