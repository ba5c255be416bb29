// Helpers shared by the Windows sides of the platform services (included only from *_win.cpp).
#ifndef NORVAUSR_WIN_SUPPORT_H
#define NORVAUSR_WIN_SUPPORT_H

#include <windows.h>

#include <string>

namespace nrvwin {

// A path as the wide-character APIs take it, converted from the code page the A functions and
// fopen read it in (ANSI, or OEM once the host switched with SetFileApisToOEM). A path too long
// for the plain form (MAX_PATH with room for our temporaries' suffix) gets the "\\?\" form of
// its full path. Empty when it cannot be converted.
std::wstring wide_path(const char *path);

// A file name (no directory) between that code page and UTF-16, without any path handling.
// Empty when it cannot be converted.
std::wstring wide_name(const char *name);
std::string narrow_name(const wchar_t *name);

// Security attributes whose descriptor grants full access to the current user alone, with no
// ACEs inherited from the directory: the Windows form of a 0600 file. valid is false when the
// user's SID cannot be read; callers then refuse to create the file rather than make it public.
struct OwnerOnly {
    SECURITY_ATTRIBUTES sa{};
    SECURITY_DESCRIPTOR sd{};
    alignas(8) unsigned char acl[256]{};
    alignas(8) unsigned char sid[SECURITY_MAX_SID_SIZE]{};
    bool valid = false;
    OwnerOnly();
    OwnerOnly(const OwnerOnly &) = delete;
    OwnerOnly &operator=(const OwnerOnly &) = delete;
};

} // namespace nrvwin

#endif
