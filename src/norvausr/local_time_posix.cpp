// Local time on POSIX systems (localtime_r).
#include "norvausr/local_time.h"

bool nrv_local_time(std::time_t t, std::tm *out) { return out != nullptr && localtime_r(&t, out) != nullptr; }
