// The base64 of age files: RFC 4648 alphabet, canonical, without "=" in the header and with it
// in the armour. Header and armour carry only public bytes (arguments, wrapped keys, ciphertext).
#ifndef SEAL_AGE_BASE64_H
#define SEAL_AGE_BASE64_H

#include <cstddef>
#include <string>

// The unpadded text of n bytes: ceil(4n / 3) characters.
std::string age_b64_encode(const unsigned char *in, std::size_t n);

/* Decodes unpadded text exactly: every character from the alphabet, no "=", a length that is
 * not 1 modulo 4 and zero bits in the last character's unused part (the canonical form).
 * Returns 1 with *out_len bytes written (at most cap), or 0. */
int age_b64_decode(const char *in, std::size_t len, unsigned char *out, std::size_t cap, std::size_t *out_len);

// The same for text with "=" padding to a multiple of four (OpenSSH keys, the armour): the
// padding must be exactly what the length needs.
int age_b64_decode_padded(const char *in, std::size_t len, unsigned char *out, std::size_t cap, std::size_t *out_len);

// The padded text (RFC 4648 with "=").
std::string age_b64_encode_padded(const unsigned char *in, std::size_t n);

// The value of a base64 character, or -1.
int age_b64_value(unsigned char c);

#endif
