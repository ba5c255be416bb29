// The calling process's id, by which per-process state notices that it was inherited by fork.
#ifndef NORVAUSR_PROCESS_ID_H
#define NORVAUSR_PROCESS_ID_H

// The id of the calling process (getpid, GetCurrentProcessId).
long nrv_process_id();

#endif
