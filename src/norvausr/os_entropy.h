// The operating system's entropy source.
#ifndef NORVAUSR_OS_ENTROPY_H
#define NORVAUSR_OS_ENTROPY_H

#include <stddef.h>


/* Fills n bytes at out from the operating system's entropy source (BCryptGenRandom on
 * Windows; getrandom elsewhere, falling back to /dev/urandom where the call is missing or
 * refused). Returns 1 when all n bytes were filled, 0 otherwise; on failure the bytes at out are zeroed, so a caller can never use a partial or
 * guessable result by mistake. */
int nrv_os_entropy(unsigned char *out, size_t n);


#endif
