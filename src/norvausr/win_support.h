// Helpers shared by the Windows sides of the platform services (included only from *_win.cpp).
#ifndef NORVAUSR_WIN_SUPPORT_H
#define NORVAUSR_WIN_SUPPORT_H

#include <windows.h>

#include <string>

namespace nrvwin {

// A path as the wide-character APIs take it, converted from the process's ANSI code page as
// fopen and the A functions read it. Empty when it cannot be converted.
std::wstring wide_path(const char *path);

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
