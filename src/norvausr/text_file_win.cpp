// Opening a file to read on Windows: through the wide API, so that the path is read in the code
// page the writers use and may be longer than MAX_PATH.
#include "norvausr/text_file.h"

#include "norvausr/win_support.h"

std::FILE *nrv_fopen_read(const char *path, bool binary)
{
    const std::wstring w = nrvwin::wide_path(path);
    return w.empty() ? nullptr : _wfopen(w.c_str(), binary ? L"rb" : L"r");
}
