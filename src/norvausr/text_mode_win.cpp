// Text mode on Windows (CR LF line ends).
#include "norvausr/text_mode.h"

#include <fcntl.h>
#include <io.h>

void nrv_binary_stdio()
{
    std::fflush(stdout);
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

void nrv_text_mode(std::FILE *f)
{
    if (f != nullptr) {
        std::fflush(f);
        _setmode(_fileno(f), _O_TEXT);
    }
}
