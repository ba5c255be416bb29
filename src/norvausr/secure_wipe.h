// nrv_secure_wipe: the one wipe that the compiler cannot drop.
#ifndef NORVAUSR_SECURE_WIPE_H
#define NORVAUSR_SECURE_WIPE_H

#include <stddef.h>


/* Overwrites n bytes at p with zeros in a way the compiler may not drop, even right before a
 * free. A null p or n of 0 does nothing. Every release path of key material goes through here. */
void nrv_secure_wipe(void *p, size_t n);


#endif
