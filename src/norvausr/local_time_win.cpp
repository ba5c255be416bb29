// Local time on Windows (localtime_s).
#include "norvausr/local_time.h"

bool nrv_local_time(std::time_t t, std::tm *out) { return out != nullptr && localtime_s(out, &t) == 0; }
