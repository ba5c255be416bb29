// Opening any file that can be read, for a reader that takes a bounded number of bytes: a pipe,
// a device or /dev/stdin serves as well as a regular file. Only a directory is refused.
#ifndef NORVAUSR_READABLE_FILE_H
#define NORVAUSR_READABLE_FILE_H

#include <cstdio>

// path opened for binary reading; null when it cannot be opened or is a directory. Opening a
// named pipe waits for its writer, as any reader of a pipe does.
std::FILE *open_readable_file(const char *path);

#endif
