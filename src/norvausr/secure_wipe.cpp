// nrv_secure_wipe.
#include "norvausr/secure_wipe.h"

#include <cstring>

void nrv_secure_wipe(void *p, size_t n)
{
    if (p == nullptr || n == 0)
        return;
    std::memset(p, 0, n);
    // The empty asm takes p as an input and clobbers memory: the compiler must assume the zeros
    // are read, so the memset survives dead-store elimination even before free().
    __asm__ __volatile__("" : : "r"(p) : "memory");
}
