// A FILE that is closed when its scope ends.
#ifndef NORVAUSR_FILE_GUARD_H
#define NORVAUSR_FILE_GUARD_H

#include <cstdio>

// Closes the file it holds when it goes out of scope, so early returns cannot leak it.
struct NrvFileGuard {
    std::FILE *f = nullptr;
    explicit NrvFileGuard(std::FILE *file) : f(file) {}
    NrvFileGuard(const NrvFileGuard &) = delete;
    NrvFileGuard &operator=(const NrvFileGuard &) = delete;
    ~NrvFileGuard()
    {
        if (f != nullptr)
            std::fclose(f);
    }
};

#endif
