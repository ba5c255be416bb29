// Processor count on POSIX systems: the affinity mask (taskset, cgroups' cpusets) where Linux
// has one, else the processors online.
#include "norvausr/cpu_count.h"

#ifdef __linux__
#include <sched.h>
#endif
#include <unistd.h>

int nrv_cpu_count()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
#endif
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}
