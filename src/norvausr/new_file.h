// Creating a file that must not exist yet (the EC key files, which are never overwritten).
#ifndef NORVAUSR_NEW_FILE_H
#define NORVAUSR_NEW_FILE_H

#include <cstdio>

// Whether something occupies the name: a file, a directory, a dangling link, or an entry we may
// not look at. A directory that cannot be searched says nothing about the name (false): creating
// the file there fails and is reported as such.
bool nrv_name_taken(const char *path);

enum class NewFileResult { created, exists, failed };

// Creates path exclusively and opens it for writing in text mode. A private file is owner-only
// from its creation (mode exactly 0600 on POSIX, a DACL for the user alone on Windows). *out is
// the stream when created, else null.
NewFileResult nrv_create_new_file(const char *path, bool private_file, std::FILE **out);

#endif
