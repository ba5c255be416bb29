// Shared by the timing-check programs: marking secrets for memcheck and reporting.
#ifndef TESTS_CT_CT_CHECK_H
#define TESTS_CT_CT_CHECK_H

#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstdlib>

// The bytes become "undefined": memcheck then reports every branch or address that uses them.
inline void ct_secret(const void *p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
// The bytes may be looked at again (a released result).
inline void ct_public(const void *p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

// A wrong result is a failure of its own: the check must run the real work.
inline void ct_require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "ct check failed: %s\n", what);
        std::exit(1);
    }
}

#endif
