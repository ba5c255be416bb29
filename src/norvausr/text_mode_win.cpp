// Text mode on Windows (CR LF line ends).
#include "norvausr/text_mode.h"

#include <fcntl.h>
#include <io.h>

void nrv_text_mode(std::FILE *f)
{
    if (f != nullptr) {
        std::fflush(f);
        _setmode(_fileno(f), _O_TEXT);
    }
}
