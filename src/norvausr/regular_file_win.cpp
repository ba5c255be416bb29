// Opening a regular file on Windows, refusing devices and oversized files.
#include "norvausr/regular_file.h"

#include <fcntl.h>
#include <io.h>

#include "norvausr/win_support.h"

std::FILE *open_regular_file(const char *path, std::uint64_t max_bytes, std::uint64_t *size)
{
    if (path == nullptr || size == nullptr)
        return nullptr;
    const std::wstring w = nrvwin::wide_path(path);
    if (w.empty())
        return nullptr;
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    // A disk file that is no directory: a pipe, console or device (NUL, COM1) is never read.
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER bytes{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(h, &bytes) ||
        static_cast<std::uint64_t>(bytes.QuadPart) > max_bytes) {
        CloseHandle(h);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, "rb");
    if (f == nullptr) {
        _close(fd);
        return nullptr;
    }
    *size = static_cast<std::uint64_t>(bytes.QuadPart);
    return f;
}
