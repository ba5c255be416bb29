// How many processors the calling process may run on, for sizing its threads.
#ifndef NORVAUSR_CPU_COUNT_H
#define NORVAUSR_CPU_COUNT_H

// The processors this process may use (its affinity mask where there is one), at least 1.
int nrv_cpu_count();

#endif
