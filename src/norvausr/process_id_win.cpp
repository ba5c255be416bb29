// Process ids on Windows: no fork, so one process id serves.
#include "norvausr/process_id.h"

long nrv_process_id() { return 1; }
