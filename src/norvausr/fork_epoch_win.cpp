// The fork counter on Windows, which has no fork: always the first epoch.
#include "norvausr/fork_epoch.h"

#include <windows.h>

unsigned nrv_fork_epoch(void) { return 0; }

void nrv_process_stamp(uint32_t out[3])
{
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    out[0] = static_cast<uint32_t>(GetCurrentProcessId());
    out[1] = static_cast<uint32_t>(now.QuadPart);
    out[2] = static_cast<uint32_t>(static_cast<uint64_t>(now.QuadPart) >> 32);
}
