// The fork counter by which every random source with state notices that it was copied by fork.
#ifndef NORVAUSR_FORK_EPOCH_H
#define NORVAUSR_FORK_EPOCH_H

#include <stdint.h>

/* The number of forks the calling process and its ancestors went through since the library
 * first asked (a child's own fork handler counts it, so a state that recorded the epoch when it
 * was seeded reads a different one in any descendant). Never a process id: a descendant can
 * be given back the id of a process that has died, but never that process's epoch. Constant 0
 * on Windows, which has no fork. The first call installs the handler; a fork made through a raw
 * clone system call that skips the C library's fork handlers is not counted. */
unsigned nrv_fork_epoch(void);

/* Three words that tell this process from its parent at this moment (process id, a monotonic
 * clock's seconds and nanoseconds): what a child stirs into its copy of a generator when the
 * operating system gives no entropy. Not secret and not random. */
void nrv_process_stamp(uint32_t out[3]);

#endif
