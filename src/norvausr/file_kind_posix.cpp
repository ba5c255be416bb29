// File kinds on POSIX systems (stat).
#include "norvausr/file_kind.h"

#include <sys/stat.h>

NrvFileKind nrv_file_kind(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return NRV_FILE_MISSING;
    if (S_ISREG(st.st_mode))
        return NRV_FILE_REGULAR;
    return S_ISDIR(st.st_mode) ? NRV_FILE_DIRECTORY : NRV_FILE_OTHER;
}
