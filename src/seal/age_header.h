// The age v1 header: the version line, the recipient stanzas and the MAC line.
#ifndef SEAL_AGE_HEADER_H
#define SEAL_AGE_HEADER_H

#include <cstddef>
#include <string>
#include <vector>

// One recipient stanza: its arguments (the first names the kind) and its decoded body.
struct AgeStanza {
    std::vector<std::string> args;
    std::vector<unsigned char> body;
};

// A header longer than this is refused before it is parsed (real ones are under 2 KiB per
// recipient).
constexpr std::size_t kAgeHeaderMax = 1 << 20;

/* The whole header text for the stanzas, its MAC keyed from the file key (16 bytes). */
std::string age_header_write(const std::vector<AgeStanza> &stanzas, const unsigned char file_key[16]);

enum class AgeHeaderScan { need_more, complete, too_long };
/* Where the header ends in the len bytes read so far: complete with *end just after the MAC
 * line's line feed, need_more, or too_long once kAgeHeaderMax bytes hold no end. */
AgeHeaderScan age_header_find_end(const char *buf, std::size_t len, std::size_t *end);

/* Parses a complete header (text up to its end). Returns null with the stanzas, the length of
 * the MAC's input (up to and including "---") and the 32-byte MAC, or a message that says what
 * is wrong. */
const char *age_header_parse(const char *text, std::size_t len, std::vector<AgeStanza> &stanzas,
                             std::size_t *mac_input_len, unsigned char mac[32]);

/* Whether mac is the MAC of the first mac_input_len bytes under the file key (constant time). */
bool age_header_mac_ok(const char *text, std::size_t mac_input_len, const unsigned char mac[32],
                       const unsigned char file_key[16]);

#endif
