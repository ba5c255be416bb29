// Version numbers and texts.
#include "norva.h"
#include "norvausr/format_text.h"

namespace {
// Fixed text, the same on whatever platform this is compiled.
constexpr const char *kPlatformTag = "Win32x86";
constexpr const char *kBuildKind = "Release Build";
constexpr const char *kBuildTag = "XVBT";
} // namespace

// Each of the four numbers is optional: a null pointer skips it.
int nrv_get_verkey(int *major, int *minor, int *release, int *revision, char *text)
{
    if (major)
        *major = NRVVER_MAJOR;
    if (minor)
        *minor = NRVVER_MINOR;
    if (release)
        *release = NRVVER_RELEASE;
    if (revision)
        *revision = NRVVER_REVISION;
    // The build kind comes first here, the platform in nrv_get_verstr; this gives "Release Build,
    // Win32x86 XVBT", 28 characters plus the terminator.
    nrv_format_text(text, "%s, %s %s", kBuildKind, kPlatformTag, kBuildTag);
    return NRV_OK;
}

int nrv_get_verstr(char *text)
{
    // The third number is the revision, not the release.
    nrv_format_text(text, "%d.%d.%d (%s %s %s)", NRVVER_MAJOR, NRVVER_MINOR, NRVVER_REVISION,
                    kPlatformTag, kBuildKind, kBuildTag);
    return NRV_OK;
}
