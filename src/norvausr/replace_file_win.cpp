// The Windows half under the file-replacing driver (replace_os.h). A file on disk (or a new
// name) is written to a temporary of ours beside it, created with CREATE_NEW (a private file with
// an owner-only DACL from the start), flushed to disk and moved into place by MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH. A device (NUL, CON, COM1, ...) is written
// in place; a secret goes to no device but the NUL sink. A directory and a read-only file are
// refused and left alone. A replaced file's attributes and explicit DACL carry over.
#include "norvausr/replace_os.h"

#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "norvausr/win_support.h"

#include <aclapi.h>

namespace {

// The reserved device name a path's last component is (NUL, CON, COM1, "nul.txt", ...), upper
// case, or empty.
std::string device_name(const char *path)
{
    const char *base = path;
    for (const char *c = path; *c; ++c)
        if (*c == '\\' || *c == '/' || *c == ':')
            base = c + 1;
    std::string name;
    for (const char *c = base; *c && *c != '.'; ++c)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    static const char *const kDevices[] = {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"};
    for (const char *d : kDevices)
        if (name == d)
            return name;
    if (name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
        name[3] >= '1' && name[3] <= '9')
        return name;
    return {};
}

// Wraps a handle in a stream with a buffer of ours. False (handle closed) on failure.
bool attach_stream(REPLACEFILE *w, HANDLE h)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return false;
    }
    std::FILE *f = _fdopen(fd, "wb");
    if (f == nullptr) {
        _close(fd);
        return false;
    }
    return replace_adopt_stream(w, f);
}

bool open_device(REPLACEFILE *w, const char *path, ReplaceMode mode)
{
    if (mode == ReplaceMode::secret && device_name(path) != "NUL")
        return false;
    const std::wstring p = nrvwin::wide_path(path);
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return h != INVALID_HANDLE_VALUE && attach_stream(w, h);
}

// What the user set on a replaced file that a new file would not have: its attributes (hidden,
// system, not indexed) and an explicit DACL, carried over to the temporary before it takes the
// name. A private file is owner-only whatever the old one was, so only its attributes carry over.
void keep_settings(const std::wstring &target, DWORD attrs, HANDLE temp, const std::wstring &temp_name,
                   bool private_file)
{
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if ((attrs & kKept) != 0)
        SetFileAttributesW(temp_name.c_str(), (attrs & kKept) | FILE_ATTRIBUTE_NORMAL);
    if (private_file)
        return;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (dacl != nullptr && GetSecurityDescriptorControl(sd, &control, &revision)) {
        const SECURITY_INFORMATION inherit = (control & SE_DACL_PROTECTED) != 0
                                                 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION;
        const SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION | inherit;
        SetSecurityInfo(temp, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    }
    LocalFree(sd);
}

bool busy(DWORD e) { return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION || e == ERROR_ACCESS_DENIED; }

// Another program holding the target open (an editor, an indexer, a virus scanner) makes the
// move fail for a moment: try again for about two seconds before giving up. The last error is
// left for the caller.
bool move_file(const std::wstring &from, const std::wstring &to, DWORD flags)
{
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD e = GetLastError();
        if (!busy(e) || attempt >= 40) {
            SetLastError(e);
            return false;
        }
        Sleep(50);
    }
}

} // namespace

namespace replace_os {

Plan plan(REPLACEFILE *w, const char *path, ReplaceMode mode)
{
    Plan p;
    if (!device_name(path).empty()) {
        p.kind = open_device(w, path, mode) ? Plan::in_place : Plan::refused;
        return p;
    }
    const std::wstring target = nrvwin::wide_path(path);
    if (target.empty())
        return p;
    const DWORD attrs = GetFileAttributesW(target.c_str());
    // A directory is no file to replace, and a read-only file stays as it is, as it would for
    // opening it to write: the move would otherwise replace it.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return p;
    p.kind = Plan::beside;
    p.target = path;
    p.exists = attrs != INVALID_FILE_ATTRIBUTES;
    return p;
}

bool may_create(const char *path) { return device_name(path).empty(); }

// Every file Windows can replace is replaced whole; nothing falls back to writing in place.
bool open_in_place(REPLACEFILE *, const char *, ReplaceMode) { return false; }

Made create_temporary(REPLACEFILE *w, const std::string &temp, const Plan &plan, ReplaceMode mode)
{
    nrvwin::OwnerOnly owner;
    const bool private_file = mode != ReplaceMode::plain;
    if (private_file && !owner.valid)
        return Made::failed;
    const std::wstring name = nrvwin::wide_path(temp.c_str());
    if (name.empty())
        return Made::failed;
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE | WRITE_DAC, 0, private_file ? &owner.sa : nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS)
            return Made::exists;
        return e == ERROR_FILENAME_EXCED_RANGE ? Made::too_long : Made::failed;
    }
    if (plan.exists) {
        const std::wstring target = nrvwin::wide_path(plan.target.c_str());
        const DWORD attrs = GetFileAttributesW(target.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES)
            keep_settings(target, attrs, h, name, private_file);
    }
    if (!attach_stream(w, h)) {
        DeleteFileW(name.c_str());
        return Made::failed;
    }
    return Made::ok;
}

bool sync_file(std::FILE *f) { return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) != 0; }

// Every move is written through (MOVEFILE_WRITE_THROUGH): nothing is left to sync.
void sync_dir(const std::string &) {}

bool rename_over(const std::string &from, const std::string &to)
{
    return move_file(nrvwin::wide_path(from.c_str()), nrvwin::wide_path(to.c_str()), MOVEFILE_REPLACE_EXISTING);
}

PlaceResult rename_new(const std::string &from, const std::string &to)
{
    if (move_file(nrvwin::wide_path(from.c_str()), nrvwin::wide_path(to.c_str()), 0))
        return PlaceResult::placed;
    const DWORD e = GetLastError();
    return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? PlaceResult::exists : PlaceResult::failed;
}

void remove_file(const std::string &path)
{
    const std::wstring p = nrvwin::wide_path(path.c_str());
    if (!p.empty())
        DeleteFileW(p.c_str());
}

bool set_aside(const std::string &target, const std::string &saved, bool *moved)
{
    *moved = false;
    const std::wstring t = nrvwin::wide_path(target.c_str());
    if (GetFileAttributesW(t.c_str()) == INVALID_FILE_ATTRIBUTES)
        return true;
    *moved = move_file(t, nrvwin::wide_path(saved.c_str()), MOVEFILE_REPLACE_EXISTING);
    return *moved;
}

// A replaced file is freed after the move returns; nothing to hold.
int hold(const std::string &) { return -1; }
void unhold(int) {}

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::size_t name_max(const std::string &) { return 255; }

// Names are counted in UTF-16 units.
std::size_t name_length(const std::string &name) { return nrvwin::wide_name(name.c_str()).size(); }

void each_entry(const std::string &dir, const std::function<void(const char *)> &fn)
{
    const std::wstring pattern = nrvwin::wide_path((dir + "\\*").c_str());
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::string name = nrvwin::narrow_name(found.cFileName);
        if (!name.empty())
            fn(name.c_str());
    } while (FindNextFileW(h, &found));
    FindClose(h);
}

bool process_gone(long pid)
{
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER; // no such process (access denied: alive)
    DWORD code = 0;
    const bool gone = GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
    CloseHandle(h);
    return gone;
}

void remove_if_ours(const std::string &path)
{
    const std::wstring p = nrvwin::wide_path(path.c_str());
    const DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
        DeleteFileW(p.c_str());
}

} // namespace replace_os
