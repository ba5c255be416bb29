// PEM armour: writing in lines of 64, strict reading of one block.
#include "keyformat/pem.h"

#include <cstring>

#include "norva.h"

namespace pem {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::size_t kLineBytes = 48; // 64 base64 characters

bool is_space(std::uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

int b64_value(std::uint8_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

struct Text {
    std::span<const std::uint8_t> s;
    std::size_t pos = 0;

    bool starts_with(std::string_view w) const
    {
        return s.size() - pos >= w.size() && std::memcmp(s.data() + pos, w.data(), w.size()) == 0;
    }
    // Position just past the end of the current line (after its LF), or the end of the text.
    std::size_t line_end() const
    {
        std::size_t p = pos;
        while (p < s.size() && s[p] != '\n')
            ++p;
        return p < s.size() ? p + 1 : p;
    }
};

// Labels (RFC 7468): printable characters other than "-", single hyphens or blanks between.
bool valid_label(std::string_view l)
{
    if (l.empty() || l.size() > kMaxLabel)
        return false;
    for (std::size_t i = 0; i < l.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(l[i]);
        const bool sep = c == '-' || c == ' ';
        if (!sep && (c < 0x21 || c > 0x7E))
            return false;
        if (sep && (i == 0 || i + 1 == l.size() || l[i - 1] == '-' || l[i - 1] == ' '))
            return false;
    }
    return true;
}

// Reads "label-----" and the rest of the line (whitespace only) at t.pos.
bool read_boundary_label(Text &t, std::string_view &label)
{
    const std::size_t end = t.line_end();
    std::size_t stop = end;
    while (stop > t.pos && is_space(t.s[stop - 1]))
        --stop;
    const std::size_t n = stop - t.pos;
    if (n < kDashes.size())
        return false;
    const char *begin = reinterpret_cast<const char *>(t.s.data() + t.pos);
    if (std::string_view(begin + n - kDashes.size(), kDashes.size()) != kDashes)
        return false;
    label = std::string_view(begin, n - kDashes.size());
    t.pos = end;
    return valid_label(label);
}

} // namespace

std::size_t encoded_size(std::string_view label, std::size_t der_len)
{
    const std::size_t chars = 4 * ((der_len + 2) / 3);
    const std::size_t lines = (chars + 63) / 64;
    return kBegin.size() + label.size() + kDashes.size() + 1 + chars + lines + kEnd.size() +
           label.size() + kDashes.size() + 1;
}

void encode(std::string_view label, std::span<const std::uint8_t> der, char *out)
{
    auto put = [&out](std::string_view s) {
        std::memcpy(out, s.data(), s.size());
        out += s.size();
    };
    put(kBegin);
    put(label);
    put(kDashes);
    put("\n");
    for (std::size_t i = 0; i < der.size(); i += kLineBytes) {
        const std::size_t n = der.size() - i < kLineBytes ? der.size() - i : kLineBytes;
        int len = 0;
        nrv_b64_encode(der.data() + i, static_cast<int>(n), out, &len);
        out += len;
        put("\n");
    }
    put(kEnd);
    put(label);
    put(kDashes);
    put("\n");
}

bool looks_like_pem(std::span<const std::uint8_t> text)
{
    Text t{text};
    while (t.pos < text.size()) {
        if (t.starts_with(kBegin))
            return true;
        t.pos = t.line_end();
    }
    return false;
}

Result decode(std::span<const std::uint8_t> text, char (&label_out)[kMaxLabel + 1], std::uint8_t *der,
              std::size_t &der_len, std::size_t *rest)
{
    der_len = 0;
    label_out[0] = '\0';
    Text t{text};
    // Explanatory text before the block is allowed (RFC 7468, section 2).
    while (t.pos < text.size() && !t.starts_with(kBegin))
        t.pos = t.line_end();
    if (t.pos >= text.size())
        return Result::malformed;
    t.pos += kBegin.size();
    std::string_view label;
    if (!read_boundary_label(t, label))
        return Result::malformed;

    std::uint32_t acc = 0;
    int group = 0, pad = 0, pad_needed = 0;
    std::size_t out = 0;
    for (;;) {
        if (t.pos >= text.size())
            return Result::malformed; // no END line
        if (t.starts_with(kEnd))
            break;
        const std::size_t line_end = t.line_end();
        const std::string_view line(reinterpret_cast<const char *>(text.data() + t.pos), line_end - t.pos);
        if (line.find(':') != std::string_view::npos) {
            // A header line: legacy encryption announces itself in its headers.
            return line.starts_with("Proc-Type:") || line.starts_with("DEK-Info:") ? Result::encrypted
                                                                                   : Result::malformed;
        }
        for (std::size_t p = t.pos; p < line_end; ++p) {
            const std::uint8_t c = text[p];
            if (is_space(c))
                continue;
            if (c == '=') {
                if (pad == 0) {
                    // The last group: 2 characters carry one byte, 3 carry two; the bits left
                    // over must be zero in the canonical encoding.
                    if (group == 2 && (acc & 0xF) == 0) {
                        der[out++] = static_cast<std::uint8_t>(acc >> 4);
                    } else if (group == 3 && (acc & 0x3) == 0) {
                        der[out++] = static_cast<std::uint8_t>(acc >> 10);
                        der[out++] = static_cast<std::uint8_t>(acc >> 2);
                    } else {
                        return Result::malformed;
                    }
                    pad_needed = 4 - group;
                }
                if (++pad > pad_needed)
                    return Result::malformed;
                continue;
            }
            const int v = b64_value(c);
            if (v < 0 || pad > 0)
                return Result::malformed;
            acc = (acc << 6) | static_cast<std::uint32_t>(v);
            if (++group == 4) {
                der[out++] = static_cast<std::uint8_t>(acc >> 16);
                der[out++] = static_cast<std::uint8_t>(acc >> 8);
                der[out++] = static_cast<std::uint8_t>(acc);
                group = 0;
                acc = 0;
            }
        }
        t.pos = line_end;
    }
    // Without padding the text must end on a whole group; with it, the padding must be complete.
    if (pad > 0 ? pad != pad_needed : group != 0)
        return Result::malformed;

    t.pos += kEnd.size();
    std::string_view end_label;
    if (!read_boundary_label(t, end_label) || end_label != label)
        return Result::malformed;
    if (rest != nullptr) {
        *rest = t.pos;
    } else {
        for (; t.pos < text.size(); ++t.pos)
            if (!is_space(text[t.pos]))
                return Result::malformed;
    }
    std::memcpy(label_out, label.data(), label.size());
    label_out[label.size()] = '\0';
    der_len = out;
    return out == 0 ? Result::malformed : Result::ok;
}

} // namespace pem
