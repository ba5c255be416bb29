// Bech32 (BIP 173): a human-readable part, the separator "1", data in a 32-letter alphabet and a
// six-letter checksum. age's keys use it without the 90-character limit.
#ifndef KEYFORMAT_BECH32_H
#define KEYFORMAT_BECH32_H

/* The data part may be a secret (age's AGE-SECRET-KEY-1... identities), so decoding looks up
 * letters and runs the checksum without branching or indexing on them; only the position of
 * the separator (the length of the human-readable part) and the final verdict are public. */

#include <cstddef>

/* Writes hrp, "1", the data bytes in 5-bit groups and the checksum, lower case, with a
 * terminating NUL. hrp: 1 to 83 characters from 33 to 126, no upper case. Returns the length
 * written (without the NUL), or 0 when cap is too small or hrp is not acceptable. */
std::size_t bech32_encode(char *out, std::size_t cap, const char *hrp, const unsigned char *data, std::size_t len);

/* Decodes text (len characters, all upper or all lower case). max_len > 0 limits the length
 * (BIP 173's 90), 0 means no limit. The human-readable part is written in lower case, with a
 * NUL, to hrp (hrp_cap bytes with the NUL); the data bytes to out (at most out_cap), their
 * count to *out_len. Returns 1, or 0 for anything that is not valid Bech32 (bad letters, mixed
 * case, a wrong checksum, padding of more than four bits or non-zero padding, no room). */
int bech32_decode(const char *text, std::size_t len, std::size_t max_len, char *hrp, std::size_t hrp_cap,
                  unsigned char *out, std::size_t out_cap, std::size_t *out_len);

#endif
