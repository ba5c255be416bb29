// The ChaCha20-Poly1305 AEAD (RFC 8439) with a 32-byte key and a 12-byte nonce.
#ifndef CIPHERS_CHACHA20_POLY1305_H
#define CIPHERS_CHACHA20_POLY1305_H

#include <cstddef>

#define CHACHA20_POLY1305_TAG_BYTES 16

/* out (len + 16 bytes) = the ciphertext of in, then the tag over aad and the ciphertext. in
 * and out may start at the same address. */
void chacha20_poly1305_seal(const unsigned char key[32], const unsigned char nonce[12], const unsigned char *aad,
                            std::size_t aad_len, const unsigned char *in, std::size_t len, unsigned char *out);

/* in holds len bytes of ciphertext and then the 16-byte tag. The tag is checked before anything
 * is decrypted: returns 1 and out (len bytes) = the plaintext, or 0 with out untouched when the
 * tag is wrong. in and out may start at the same address. */
int chacha20_poly1305_open(const unsigned char key[32], const unsigned char nonce[12], const unsigned char *aad,
                           std::size_t aad_len, const unsigned char *in, std::size_t len, unsigned char *out);

#endif
