// Thread-safe local time on every platform.
#ifndef NORVAUSR_LOCAL_TIME_H
#define NORVAUSR_LOCAL_TIME_H

#include <ctime>

// The local breakdown of t, thread-safe on every platform (localtime_r, localtime_s). False
// when the platform cannot break t down; out is then unspecified.
bool nrv_local_time(std::time_t t, std::tm *out);

#endif
