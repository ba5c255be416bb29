// Shared helpers of the Windows platform services.
#include "norvausr/win_support.h"

#include <cstring>

namespace nrvwin {

// Asks for the length first, then converts into a string of exactly that size; null or a failed
// conversion gives an empty string.
std::wstring wide_path(const char *path)
{
    if (path == nullptr)
        return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, w.data(), n) != n)
        return {};
    // With -1 as the input length, n counts the terminating null, so "a.txt" gives n = 6 and is
    // cut to 5 characters.
    w.resize(static_cast<std::size_t>(n - 1));
    return w;
}

OwnerOnly::OwnerOnly()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return;
    alignas(8) unsigned char info[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD len = 0;
    const BOOL got = GetTokenInformation(token, TokenUser, info, sizeof info, &len);
    CloseHandle(token);
    if (!got)
        return;
    PSID user = reinterpret_cast<TOKEN_USER *>(info)->User.Sid;
    // The token data sits in a local buffer, so the SID is copied into the object, where the
    // descriptor can point to it after the constructor returns.
    if (!IsValidSid(user) || !CopySid(sizeof sid, sid, user))
        return;
    auto *list = reinterpret_cast<PACL>(acl);
    if (!InitializeAcl(list, sizeof acl, ACL_REVISION) ||
        !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, reinterpret_cast<PSID>(sid)) ||
        !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&sd, reinterpret_cast<PSID>(sid), FALSE) ||
        !SetSecurityDescriptorDacl(&sd, TRUE, list, FALSE) ||
        !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = &sd;
    sa.bInheritHandle = FALSE;
    // Set last, so any earlier failure leaves it false.
    valid = true;
}

} // namespace nrvwin
