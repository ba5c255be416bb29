// Small helpers shared by the fuzz targets.
#ifndef FUZZ_UTIL_H
#define FUZZ_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unistd.h>

namespace fuzz {

// Stops the run with a message: libFuzzer reports the abort as a crash and keeps the input.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

// Whether status s is one of the statuses a call documents.
inline bool one_of(int s, std::initializer_list<int> allowed)
{
    for (int a : allowed)
        if (s == a)
            return true;
    return false;
}

// A private scratch directory for the whole run; targets that touch files chdir into it so
// nothing outside it is ever written.
inline const std::string &scratch_dir()
{
    static const std::string dir = [] {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/norva-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            fail("mkdtemp");
        return tmpl;
    }();
    return dir;
}

inline void enter_scratch_dir()
{
    if (chdir(scratch_dir().c_str()) != 0)
        fail("chdir to the scratch directory");
}

inline bool write_file(const char *path, const void *data, size_t n)
{
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

inline std::string read_file(const char *path)
{
    std::string out;
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

} // namespace fuzz

#endif
