// PEM armour (RFC 7468): one labelled block of base64 around a DER encoding.
//
// Writing: "-----BEGIN label-----", the base64 text in lines of 64 characters, "-----END
// label-----", each line ended by a line feed.
//
// Reading is strict about the block and lenient about layout: explanatory text may come before
// the BEGIN line, blanks, tabs and line ends (LF or CR LF) are skipped inside the base64 text,
// and line lengths are not enforced. Refused: a label that is not a single RFC 7468 label of at
// most 64 characters, END with another label, header lines, characters outside the alphabet,
// padding that is not the canonical end of the text (including unused bits that are not zero),
// an empty body, and anything but whitespace after the END line.
#ifndef KEYFORMAT_PEM_H
#define KEYFORMAT_PEM_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pem {

inline constexpr std::size_t kMaxLabel = 64;

// Exact size of the armoured text of der_len bytes under label.
std::size_t encoded_size(std::string_view label, std::size_t der_len);

// Writes exactly encoded_size(label, der.size()) characters to out (no terminator).
void encode(std::string_view label, std::span<const std::uint8_t> der, char *out);

// True when text holds a BEGIN line, so that it is to be read as PEM rather than DER.
bool looks_like_pem(std::span<const std::uint8_t> text);

enum class Result {
    ok,
    malformed, // not one well-formed block
    encrypted, // legacy encrypted PEM ("Proc-Type: 4,ENCRYPTED" header)
};

// Decodes the single block of text. label receives the label (at most kMaxLabel characters and
// a terminator); der (capacity at least text.size() * 3 / 4 + 3 bytes) receives the bytes and
// der_len their count. With rest, text may go on after the END line: *rest is the offset just
// past it. On failure der may hold partial bytes, which the caller wipes.
Result decode(std::span<const std::uint8_t> text, char (&label)[kMaxLabel + 1], std::uint8_t *der,
              std::size_t &der_len, std::size_t *rest = nullptr);

} // namespace pem

#endif
