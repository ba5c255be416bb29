// nrv_format_text.
#include "norvausr/format_text.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>

int nrv_format_text(char *dest, const char *format, ...)
{
    assert(format != nullptr && "fmt != NULL");
    if (dest == nullptr)
        return 0;
    va_list args;
    va_start(args, format);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    int written = std::vsprintf(dest, format, args);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    va_end(args);
    return written < 0 ? 0 : written;
}
