// Shared helpers of the Windows platform services.
#include "norvausr/win_support.h"

#include <cstring>

namespace nrvwin {

namespace {

// The code page of the A functions: ANSI unless the host switched them to OEM.
UINT file_code_page() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

// Paths from this long on are given to the wide APIs in the "\\?\" form: below MAX_PATH less
// the room a temporary's suffix and a directory's 8.3 limit need.
constexpr std::size_t kPlainPathMax = MAX_PATH - 40;

} // namespace

std::wstring wide_name(const char *name)
{
    if (name == nullptr)
        return {};
    const UINT cp = file_code_page();
    const int n = MultiByteToWideChar(cp, 0, name, -1, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(cp, 0, name, -1, w.data(), n) != n)
        return {};
    w.resize(static_cast<std::size_t>(n - 1));
    return w;
}

std::string narrow_name(const wchar_t *name)
{
    const UINT cp = file_code_page();
    const int n = WideCharToMultiByte(cp, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(cp, 0, name, -1, s.data(), n, nullptr, nullptr) != n)
        return {};
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
}

std::wstring wide_path(const char *path)
{
    std::wstring w = wide_name(path);
    if (w.size() < kPlainPathMax || w.compare(0, 4, L"\\\\?\\") == 0)
        return w;
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return w;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n)
        return w;
    full.resize(got);
    if (full.compare(0, 2, L"\\\\") == 0) // a network path: \\server\share\...
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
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
