// Sizing helper for callers of nrv_b64_decode.
#ifndef NORVA_BASE64_H
#define NORVA_BASE64_H

#include <cstddef>

// Exactly the number of bytes nrv_b64_decode writes for the zero-terminated text src (0 for
// null): 3 per group of four alphabet characters, n - 1 for a last group of n.
std::size_t b64_decoded_size(const char *src);

#endif
