// Opening a file that must be an ordinary one: what a pipe or device would give could block
// forever or never end (/dev/zero), so such a path is refused before anything is read.
#ifndef NORVAUSR_REGULAR_FILE_H
#define NORVAUSR_REGULAR_FILE_H

#include <cstdint>
#include <cstdio>

// path opened for binary reading, its size in *size; null when it cannot be opened, is not a
// regular file, or is larger than max_bytes. Opening never blocks.
std::FILE *open_regular_file(const char *path, std::uint64_t max_bytes, std::uint64_t *size);

#endif
