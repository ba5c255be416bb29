#ifndef NORVAUSR_PRIVATE_FILE_H
#define NORVAUSR_PRIVATE_FILE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens path for writing text, creating it with mode 0600 or replacing an existing file, which
 * then also gets mode 0600 (the mode is set on the open descriptor before anything is
 * truncated, so a file whose mode cannot be narrowed keeps its content). Returns null, with
 * nothing changed, when the file cannot be opened or its mode cannot be set. */
FILE *nrv_create_private_file(const char *path);

#ifdef __cplusplus
}

/* Closes the file it holds when it goes out of scope. close() reports whether everything
 * buffered reached the file. */
struct NrvFileGuard {
    FILE *f = nullptr;
    explicit NrvFileGuard(FILE *file) : f(file) {}
    NrvFileGuard(const NrvFileGuard &) = delete;
    NrvFileGuard &operator=(const NrvFileGuard &) = delete;
    ~NrvFileGuard()
    {
        if (f != nullptr)
            fclose(f);
    }
    /* True when no write failed and the close succeeded. */
    bool close()
    {
        if (f == nullptr)
            return false;
        bool ok = ferror(f) == 0;
        ok = fclose(f) == 0 && ok;
        f = nullptr;
        return ok;
    }
};
#endif

#endif
