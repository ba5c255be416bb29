// Opening a file to read on POSIX systems.
#include "norvausr/text_file.h"

std::FILE *nrv_fopen_read(const char *path, bool binary) { return std::fopen(path, binary ? "rb" : "r"); }
