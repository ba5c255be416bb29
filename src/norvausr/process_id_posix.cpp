// Process ids on POSIX systems (getpid).
#include "norvausr/process_id.h"

#include <unistd.h>

long nrv_process_id() { return static_cast<long>(getpid()); }
