// Opening a regular file on POSIX systems, refusing pipes, devices and oversized files.
#include "norvausr/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE *open_regular_file(const char *path, std::uint64_t max_bytes, std::uint64_t *size)
{
    if (path == nullptr || size == nullptr)
        return nullptr;
    // Without blocking: opening a pipe to read would otherwise wait for a writer.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes ||
        flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE *f = fdopen(fd, "rb");
    if (f == nullptr) {
        close(fd);
        return nullptr;
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return f;
}
