#include "norvausr/text_mode.h"

void nrv_text_mode(std::FILE *) {}
