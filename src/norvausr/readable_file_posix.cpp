// Opening a readable file on POSIX systems, refusing directories.
#include "norvausr/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE *open_readable_file(const char *path)
{
    if (path == nullptr)
        return nullptr;
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    std::FILE *f = fdopen(fd, "rb");
    if (f == nullptr)
        close(fd);
    return f;
}
