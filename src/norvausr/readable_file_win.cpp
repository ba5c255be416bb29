// Opening a readable file on Windows, refusing directories.
#include "norvausr/readable_file.h"

#include <fcntl.h>
#include <io.h>

#include "norvausr/win_support.h"

std::FILE *open_readable_file(const char *path)
{
    if (path == nullptr)
        return nullptr;
    const std::wstring w = nrvwin::wide_path(path);
    if (w.empty())
        return nullptr;
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open; the check below says so
    // outright.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) == FILE_TYPE_DISK &&
        (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        CloseHandle(h);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, "rb");
    if (f == nullptr)
        _close(fd);
    return f;
}
