// Creating a file that must not exist yet, on Windows.
#include "norvausr/new_file.h"

#include <fcntl.h>
#include <io.h>

#include "norvausr/win_support.h"

bool nrv_name_taken(const char *path)
{
    const std::wstring w = nrvwin::wide_path(path);
    if (w.empty())
        return false;
    if (GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD e = GetLastError();
    return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_ACCESS_DENIED;
}

NewFileResult nrv_create_new_file(const char *path, bool private_file, std::FILE **out)
{
    *out = nullptr;
    const std::wstring w = nrvwin::wide_path(path);
    if (w.empty())
        return NewFileResult::failed;
    nrvwin::OwnerOnly owner;
    if (private_file && !owner.valid)
        return NewFileResult::failed;
    // CREATE_NEW: "never overwrite" holds even when a file appears after the existence checks.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, private_file ? &owner.sa : nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS
                   ? NewFileResult::exists
                   : NewFileResult::failed;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_TEXT);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileW(w.c_str());
        return NewFileResult::failed;
    }
    *out = _fdopen(fd, "wt");
    if (*out == nullptr) {
        _close(fd);
        DeleteFileW(w.c_str());
        return NewFileResult::failed;
    }
    return NewFileResult::created;
}
