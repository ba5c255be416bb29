// Text mode on POSIX systems, where it changes nothing.
#include "norvausr/text_mode.h"

void nrv_text_mode(std::FILE *) {}

void nrv_binary_stdio() {}
