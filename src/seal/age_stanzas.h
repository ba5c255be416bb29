// The three recipient kinds of age files made and opened here: X25519, scrypt and ssh-rsa.
#ifndef SEAL_AGE_STANZAS_H
#define SEAL_AGE_STANZAS_H

#include <cstddef>
#include <string>

#include "seal/age_header.h"

struct RSAPUBKEY;
struct RSAPRIVKEY;

// The work factor sealing uses by default, and the largest one opening accepts by default
// (2^22 · 1 KiB = 4 GiB of memory and some seconds; beyond it a header could stall the reader).
constexpr unsigned kAgeScryptDefaultLog2N = 18;
constexpr unsigned kAgeScryptMaxLog2N = 22;

/* Unwrap results: the file key was recovered (1), the stanza is not for this identity or does not
 * open with it (0), or the stanza is of this kind but malformed (-1, with a message). */
enum { AGE_UNWRAP_NOT_MINE = 0, AGE_UNWRAP_OK = 1, AGE_UNWRAP_BAD = -1 };

// X25519: the stanza for the recipient's public key. false when no entropy could be had.
bool age_x25519_wrap(const unsigned char recipient[32], const unsigned char file_key[16], AgeStanza &out);
int age_x25519_unwrap(const unsigned char identity[32], const AgeStanza &s, unsigned char file_key[16],
                      const char **why);

// scrypt: the passphrase stanza with work factor 2^log2_n.
bool age_scrypt_wrap(const unsigned char *pass, std::size_t pass_len, unsigned log2_n,
                     const unsigned char file_key[16], AgeStanza &out);
int age_scrypt_unwrap(const unsigned char *pass, std::size_t pass_len, unsigned max_log2_n, const AgeStanza &s,
                      unsigned char file_key[16], const char **why);

/* ssh-rsa: the file key under RSA-OAEP-SHA256 with the label "age-encryption.org/v1/ssh-rsa",
 * tagged with the first four bytes of the SHA-256 of the key's SSH wire form. */
bool age_ssh_rsa_wrap(const RSAPUBKEY *pub, const unsigned char file_key[16], AgeStanza &out);
int age_ssh_rsa_unwrap(const RSAPUBKEY *pub, const RSAPRIVKEY *priv, const AgeStanza &s,
                       unsigned char file_key[16], const char **why);

/* The SSH wire form of an RSA public key (string "ssh-rsa", mpint e, mpint n) and its one-line
 * text "ssh-rsa AAAA...". */
std::string age_ssh_rsa_wire(const RSAPUBKEY *pub);
std::string age_ssh_rsa_line(const RSAPUBKEY *pub);
/* Reads "ssh-rsa BASE64 [comment]" into a new record (e must be 65537, the modulus 1024 to 16384
 * bits). Returns null with a message when it is not such a key. */
RSAPUBKEY *age_ssh_rsa_parse(const char *text, std::size_t len, const char **why);

#endif
