// Text reading and writing in the context's I/O base, to and from strings and files.
#include <cstdio>
#include <cstring>

#include "norvausr/secure_wipe.h"
#include "bignum/bignum_internal.h"

using namespace bn;

namespace {

constexpr int MIN_IO_BASE = 2, MAX_IO_BASE = 62;
// Bases up to this one know signs, blanks and the "/" and "." fraction marks.
constexpr int MAX_MARKED_BASE = 60;

// log2 of a power-of-two base, else 0.
unsigned pow2_bits(unsigned base)
{
    return (base & (base - 1)) == 0 ? static_cast<unsigned>(__builtin_ctz(base)) : 0;
}

// Digits per chunk and the chunk radix: the largest power of base not above 2^31.
struct Chunking {
    unsigned digits;
    uint32_t radix;
};
Chunking chunking(unsigned base)
{
    Chunking c{1, base};
    while (static_cast<uint64_t>(c.radix) * base <= 0x80000000u) {
        c.radix *= base;
        ++c.digits;
    }
    return c;
}

unsigned digit_value(unsigned char c, unsigned base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return base <= 16 ? c - 'a' + 10 : c - 'a' + 36;
    return 0xFFu;
}

char digit_char(unsigned v)
{
    if (v < 10)
        return static_cast<char>('0' + v);
    if (v < 36)
        return static_cast<char>('A' + v - 10);
    return static_cast<char>('a' + v - 36);
}

bool usable_base(BNUMCTX *ctx)
{
    if (ctx->io_base < MIN_IO_BASE || ctx->io_base > MAX_IO_BASE) {
        bnum_error(ctx, BNUM_ERR_IOBASE);
        return false;
    }
    if (!ctx->active) {
        bnum_error(ctx, BNUM_ERR_INACTIVE);
        return false;
    }
    return true;
}

// Keeps the digit-base field on the I/O base while a text routine runs.
struct DigitBaseScope {
    BNUMCTX *ctx;
    uint32_t saved;
    explicit DigitBaseScope(BNUMCTX *c) : ctx(c), saved(c->digit_base)
    {
        ctx->digit_base = static_cast<uint32_t>(ctx->io_base);
    }
    ~DigitBaseScope() { ctx->digit_base = saved; }
};

// The digits of one side of a "/" while they are read from the right: packed bits for a
// power-of-two base, else chunks of Chunking::digits digits, least significant first.
struct Part {
    uint32_t *words;
    size_t room;        // words available
    size_t digits = 0;  // digits read
    size_t point = 0;   // digits right of the "." (when seen)
    bool has_point = false;
    size_t used = 0;    // words touched
};

// Adds the digit that is next in significance. False when a non-zero digit falls outside the
// room, which means the value is too long for any number.
bool put_digit(Part &p, unsigned d, unsigned bits, const Chunking &ch, const uint32_t *powers)
{
    size_t i = p.digits++;
    if (bits) {
        size_t pos = i * bits, w = pos / 32;
        unsigned sh = static_cast<unsigned>(pos % 32);
        if (d == 0)
            return true;
        if (w >= p.room || (sh + bits > 32 && w + 1 >= p.room))
            return false;
        p.words[w] |= d << sh;
        if (sh + bits > 32)
            p.words[w + 1] |= d >> (32 - sh);
        p.used = w + 2 < p.room ? w + 2 : p.room;
        return true;
    }
    size_t w = i / ch.digits;
    if (d == 0)
        return true;
    if (w >= p.room)
        return false;
    p.words[w] += d * powers[i % ch.digits];
    if (w + 1 > p.used)
        p.used = w + 1;
    return true;
}

// Turns a part into its binary value in out (at most room words); returns the word count, or
// -1 when the value needs more than room words.
long part_value(const Part &p, unsigned bits, const Chunking &ch, uint32_t *out, size_t room)
{
    if (bits) {
        size_t n = p.used;
        while (n > 0 && p.words[n - 1] == 0)
            --n;
        if (n > room)
            return -1;
        std::memcpy(out, p.words, n * 4);
        return static_cast<long>(n);
    }
    // Horner's rule over the chunks, from the most significant one.
    size_t n = 0;
    for (size_t c = p.used; c-- > 0;) {
        uint64_t carry = p.words[c];
        for (size_t i = 0; i < n; ++i) {
            carry += static_cast<uint64_t>(out[i]) * ch.radix;
            out[i] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        if (carry) {
            if (n >= room)
                return -1;
            out[n++] = static_cast<uint32_t>(carry);
        }
    }
    return static_cast<long>(n);
}

// v = v * base^e in place (n words, at most room); returns the new length or -1.
long scale_by_power(uint32_t *v, size_t n, unsigned base, size_t e, size_t room)
{
    if (n == 0)
        return 0;
    while (e > 0) {
        uint32_t m = 1;
        while (e > 0 && static_cast<uint64_t>(m) * base <= 0xFFFFFFFFu) {
            m *= base;
            --e;
        }
        uint64_t carry = 0;
        for (size_t i = 0; i < n; ++i) {
            carry += static_cast<uint64_t>(v[i]) * m;
            v[i] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        if (carry) {
            if (n >= room)
                return -1;
            v[n++] = static_cast<uint32_t>(carry);
        }
    }
    return static_cast<long>(n);
}

// Parses len characters of text into x (see bnum_from_text). Returns len, or 0 on error.
int parse(BNUMCTX *ctx, BNUM *x, const char *text, size_t len)
{
    const unsigned base = static_cast<unsigned>(ctx->io_base);
    const unsigned bits = pow2_bits(base);
    const Chunking ch = chunking(base);
    uint32_t powers[32];
    powers[0] = 1;
    for (unsigned i = 1; i < ch.digits; ++i)
        powers[i] = powers[i - 1] * base;

    size_t start = 0, end = len;
    bool negative = false;
    if (base <= MAX_MARKED_BASE) {
        if (end > start && text[end - 1] == '/')
            --end;
        while (start < end && (text[start] == ' ' || text[start] == '\t'))
            ++start;
        if (start < end && text[start] == '-') {
            negative = true;
            ++start;
        }
        if (start < end && text[start] == '+')
            ++start;
    }

    // Two parts: the one right of the "/" (or the whole value) and the one left of it.
    Scratch s = scratch(ctx);
    const size_t room = 2 * s.region; // words of one scratch region
    const size_t cap = static_cast<size_t>(ctx->capacity);
    Part parts[2] = {Part{reinterpret_cast<uint32_t *>(s.x), room},
                     Part{reinterpret_cast<uint32_t *>(s.y), room}};
    // Words any part can touch: bounded by the text length as well as by the room.
    size_t need = bits ? (end - start) * bits / 32 + 2 : (end - start) / ch.digits + 2;
    size_t clear = need < room ? need : room;
    std::memset(parts[0].words, 0, clear * 4);
    std::memset(parts[1].words, 0, clear * 4);

    int cur = 0;
    bool slash = false;
    for (size_t i = end; i-- > start;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (base <= MAX_MARKED_BASE && c == '/' && !slash) {
            slash = true;
            cur = 1;
            continue;
        }
        if (base <= MAX_MARKED_BASE && c == '.' && !parts[cur].has_point) {
            parts[cur].has_point = true;
            parts[cur].point = parts[cur].digits;
            continue;
        }
        unsigned d = digit_value(c, base);
        if (d >= base) {
            bnum_error(ctx, BNUM_ERR_DIGIT);
            return 0;
        }
        if (!put_digit(parts[cur], d, bits, ch, powers)) {
            bnum_error(ctx, BNUM_ERR_OVERFLOW);
            return 0;
        }
    }

    const Part &num_part = slash ? parts[1] : parts[0];
    bool fraction = slash || parts[0].has_point || parts[1].has_point;
    uint32_t *num = reinterpret_cast<uint32_t *>(s.p), *den = reinterpret_cast<uint32_t *>(s.t);
    long nn = part_value(num_part, bits, ch, num, room);
    long dn = 1;
    den[0] = 1;
    if (nn >= 0 && slash)
        dn = part_value(parts[0], bits, ch, den, room);
    if (nn >= 0 && dn >= 0 && fraction) {
        // (N / b^pn) / (D / b^pd) = N b^pd / (D b^pn)
        size_t pn = num_part.point, pd = slash ? parts[0].point : 0;
        nn = scale_by_power(num, static_cast<size_t>(nn), base, pd, room);
        if (nn >= 0)
            dn = scale_by_power(den, static_cast<size_t>(dn), base, pn, room);
    }
    if (nn < 0 || dn < 0 || static_cast<size_t>(nn) > cap || (fraction && static_cast<size_t>(dn) > cap)) {
        bnum_error(ctx, BNUM_ERR_OVERFLOW);
        return 0;
    }
    if (fraction && (dn == 0 || static_cast<size_t>(nn + dn) > cap)) {
        bnum_error(ctx, BNUM_ERR_FRACPACK);
        return 0;
    }

    size_t old = used_words(x);
    if (!fraction) {
        store(x, num, static_cast<size_t>(nn), negative);
        return static_cast<int>(len);
    }
    std::memcpy(x->digits, num, static_cast<size_t>(nn) * 4);
    std::memcpy(x->digits + nn, den, static_cast<size_t>(dn) * 4);
    size_t total = static_cast<size_t>(nn + dn);
    if (old > total)
        std::memset(x->digits + total, 0, (old - total) * 4);
    x->len = static_cast<uint32_t>(nn) | (static_cast<uint32_t>(dn) << BNUM_DEN_SHIFT) |
             (negative && nn > 0 ? BNUM_SIGN_BIT : 0);
    return static_cast<int>(len);
}

// Where text goes: a caller's buffer or a file.
struct Sink {
    char *text;
    FILE *file;
    size_t count = 0;
    void put(char c)
    {
        if (text != nullptr)
            text[count] = c;
        else
            std::fputc(c, file);
        ++count;
    }
};

// Writes the magnitude of n words (n > 0) without leading zeros.
void write_magnitude(BNUMCTX *ctx, const uint32_t *w, size_t n, Sink &out)
{
    const unsigned base = static_cast<unsigned>(ctx->io_base);
    const unsigned bits = pow2_bits(base);
    if (bits) {
        size_t total = (n - 1) * 32 + (32 - static_cast<size_t>(__builtin_clz(w[n - 1])));
        size_t digits = (total + bits - 1) / bits;
        for (size_t i = digits; i-- > 0;) {
            size_t pos = i * bits, k = pos / 32;
            unsigned sh = static_cast<unsigned>(pos % 32);
            uint32_t d = w[k] >> sh;
            if (sh + bits > 32 && k + 1 < n)
                d |= w[k + 1] << (32 - sh);
            out.put(digit_char(d & ((1u << bits) - 1)));
        }
        return;
    }
    // Chunks of the radix by repeated short division of a copy, least significant first.
    const Chunking ch = chunking(base);
    Scratch s = scratch(ctx);
    uint32_t *v = reinterpret_cast<uint32_t *>(s.x), *chunks = reinterpret_cast<uint32_t *>(s.t);
    std::memcpy(v, w, n * 4);
    size_t count = 0;
    while (n > 0) {
        uint64_t rem = 0;
        for (size_t i = n; i-- > 0;) {
            uint64_t cur = (rem << 32) | v[i];
            v[i] = static_cast<uint32_t>(cur / ch.radix);
            rem = cur % ch.radix;
        }
        chunks[count++] = static_cast<uint32_t>(rem);
        while (n > 0 && v[n - 1] == 0)
            --n;
    }
    char buf[32];
    for (size_t c = count; c-- > 0;) {
        uint32_t value = chunks[c];
        unsigned k = 0;
        for (unsigned i = 0; i < ch.digits; ++i) {
            buf[k++] = digit_char(value % base);
            value /= base;
        }
        if (c == count - 1)
            while (k > 1 && buf[k - 1] == '0')
                --k;
        while (k > 0)
            out.put(buf[--k]);
    }
}

size_t write_number(BNUMCTX *ctx, const BNUM *x, Sink &out)
{
    size_t nl = num_len(x), dl = den_len(x);
    if (nl == 0 && dl == 0) {
        out.put('0');
        return out.count;
    }
    if (is_neg(x) && nl != 0)
        out.put('-');
    if (nl == 0)
        out.put('0');
    else
        write_magnitude(ctx, x->digits, nl, out);
    if (dl != 0) {
        out.put('/');
        write_magnitude(ctx, x->digits + nl, dl, out);
    }
    return out.count;
}

} // namespace

extern "C" {

int bnum_from_text(BNUMCTX *ctx, BNUM *x, const char *text)
{
    BnumTrace trace(ctx, R_FROM_TEXT);
    if (ctx == nullptr || ctx->ERNUM != 0 || x == nullptr)
        return 0;
    if (!usable_base(ctx))
        return 0;
    DigitBaseScope scope(ctx);
    size_t limit = static_cast<size_t>(ctx->input_length);
    ctx->input_length = 0;
    if (text == nullptr)
        text = "";
    size_t len = 0;
    if (limit > 0) {
        while (len < limit && text[len] != '\0')
            ++len;
    } else {
        while (text[len] != '\0' && text[len] != '\n')
            ++len;
    }
    int saved = ctx->check_overflow;
    ctx->check_overflow = 0;
    int r = parse(ctx, x, text, len);
    ctx->check_overflow = saved;
    return r;
}

int bnum_read_line(BNUMCTX *ctx, BNUM *x, FILE *file)
{
    BnumTrace trace(ctx, R_READ_LINE);
    if (ctx == nullptr || ctx->ERNUM != 0 || x == nullptr || file == nullptr)
        return 0;
    if (!usable_base(ctx))
        return 0;
    ctx->text_from_file = 1;
    ctx->infile = file;
    char *buf = ctx->io_buffer;
    size_t n = 0;
    bool overflow = false;
    for (int c; (c = std::fgetc(file)) != EOF && c != 0;) {
        // A CR right before the LF belongs to the line end, so lines written in Windows text
        // mode read here as they do there; any other CR stays and is a bad digit.
        if (c == '\r') {
            const int next = std::fgetc(file);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, file);
        }
        // A stored 1024th character is a line too long for the buffer.
        if (n + 1 >= static_cast<size_t>(ctx->io_bufsize)) {
            overflow = true;
            break;
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    int r = 0;
    if (overflow)
        bnum_error(ctx, BNUM_ERR_IOBUF);
    else
        r = bnum_from_text(ctx, x, buf);
    // The line may be a secret key's digits: they stay nowhere once parsed.
    nrv_secure_wipe(buf, n + 1);
    ctx->input_length = 0;
    ctx->text_from_file = 0;
    ctx->infile = nullptr;
    return r;
}

int bnum_to_text(BNUMCTX *ctx, const BNUM *x, char *text)
{
    BnumTrace trace(ctx, R_TO_TEXT);
    if (ctx == nullptr || ctx->ERNUM != 0 || x == nullptr || text == nullptr)
        return 0;
    if (!usable_base(ctx))
        return 0;
    DigitBaseScope scope(ctx);
    Sink out{text, nullptr};
    size_t n = write_number(ctx, x, out);
    text[n] = '\0';
    return static_cast<int>(n);
}

size_t bnum_text_size(BNUMCTX *ctx, const BNUM *x)
{
    unsigned base = ctx != nullptr ? static_cast<unsigned>(ctx->io_base) : 2;
    if (base < 2)
        base = 2;
    unsigned per_digit = 0; // whole bits every digit carries at least
    while ((2u << per_digit) <= base)
        ++per_digit;
    size_t bits = x != nullptr ? used_words(x) * 32 : 0;
    return bits / per_digit + 5; // sign, "/", a spare digit per part, terminator
}

int bnum_write_line(BNUMCTX *ctx, const BNUM *x, FILE *file)
{
    BnumTrace trace(ctx, R_WRITE_LINE);
    if (ctx == nullptr || ctx->ERNUM != 0 || x == nullptr || file == nullptr)
        return 0;
    if (!usable_base(ctx))
        return 0;
    DigitBaseScope scope(ctx);
    ctx->text_to_file = 1;
    ctx->outfile = file;
    Sink out{nullptr, file};
    size_t n = write_number(ctx, x, out);
    std::fputc('\n', file);
    ctx->text_to_file = 0;
    ctx->outfile = nullptr;
    return static_cast<int>(n);
}

} // extern "C"
