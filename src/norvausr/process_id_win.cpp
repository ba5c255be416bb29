// Process ids on Windows: the id that names a writer's temporaries, so that the next writer can
// tell a killed writer's leftovers from a live one's.
#include "norvausr/process_id.h"

#include <windows.h>

long nrv_process_id() { return static_cast<long>(GetCurrentProcessId()); }
