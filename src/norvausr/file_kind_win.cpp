// File kinds on Windows (GetFileAttributesA; devices such as NUL count as other).
#include "norvausr/file_kind.h"

#include <windows.h>

NrvFileKind nrv_file_kind(const char *path)
{
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return NRV_FILE_MISSING;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return NRV_FILE_DIRECTORY;
    return (attributes & FILE_ATTRIBUTE_DEVICE) ? NRV_FILE_OTHER : NRV_FILE_REGULAR;
}
