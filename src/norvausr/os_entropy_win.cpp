// Operating-system entropy on Windows.
#include "norvausr/os_entropy.h"

#include <windows.h>

#include <bcrypt.h>

#include <climits>
#include <cstring>

int nrv_os_entropy(unsigned char *out, size_t n)
{
    if (out == nullptr)
        return n == 0;
    size_t got = 0;
    while (got < n) {
        const ULONG chunk = static_cast<ULONG>(n - got > ULONG_MAX ? ULONG_MAX : n - got);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out + got, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            std::memset(out, 0, n);
            return 0;
        }
        got += chunk;
    }
    return 1;
}
