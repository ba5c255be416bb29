// Key files read as text: the one reader behind exporting, importing and loading a key file.
// The file is read whole through wiped buffers (never the C library's), and its lines are told
// apart without reading the numbers.
#ifndef KEYFORMAT_KEY_TEXT_H
#define KEYFORMAT_KEY_TEXT_H

#include <cstddef>

#include "norvausr/wiped_buffer.h"

namespace keytext {

// Longest key file read: two lines of far more digits than a 16384-bit key's primes.
inline constexpr std::size_t kMaxFile = 16 * 1024;

struct KeyText {
    WipedBuffer bytes;             // the file, each counted line ended by a zero byte
    const char *line[2] = {};      // the first two non-empty lines, zero-terminated
    std::size_t digits[2] = {};    // hex digits of each
    int lines = 0;                 // non-empty lines
    bool malformed = false;        // a line that is not blanks, an optional "+" and hex digits
};

// Reads the key file at path into kt. Only lines the key readers take without complaint pass as
// well formed: leading blanks or tabs, an optional "+", hex digits, and a line end of LF or
// CR LF. Returns 0, NRVERR_FILE_NOT_FOUND (cannot be opened, or a directory), NRVERR_INVALID_KEY
// (longer than kMaxFile), NRVERR_FILE_IO (a read error) or NRV_STATUS_NOMEM.
int read(const char *path, KeyText &kt);

// Bits of the key whose numbers are the first `count` lines, from their digits.
int bits_of(const KeyText &kt, int count);

} // namespace keytext

#endif
